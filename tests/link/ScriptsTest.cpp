// User scripts: the list file and the exchange file through the INI class, the building of
// a send command, the judging of a reply, and scripts running as tasks at the start of a
// download against a fake port and a fake clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "LinkFakes.h"
#include "TestSupport.h"
#include "UScripts.h"
#include "UUtils.h"
#include "ZOLTLink.h"

using namespace std::string_literals;

namespace {

constexpr char STX = '\x02';
constexpr char ETB = '\x17';

std::string Checksum(const std::string& text) {
  return k7::Checksum(text);
}
// STX, text, ETB and the checksum: a command or reply as the line carries it.
std::string Framed(const std::string& text) {
  const std::string frame = STX + text + ETB;
  return frame + Checksum(frame);
}

TScriptSendCommand* AddSend(TScript& script, const std::string& cmd, bool framed = true, bool checksum = true) {
  auto command = std::make_unique<TScriptSendCommand>();
  command->Cmd = cmd;
  command->IsSTXETB = framed;
  command->IsCheckSum = checksum;
  return static_cast<TScriptSendCommand*>(script.AddCommand(std::move(command)));
}

TScriptGetCommand* AddGet(TScript& script, int timeOut = 10) {
  auto command = std::make_unique<TScriptGetCommand>();
  command->TimeOut = timeOut;
  return static_cast<TScriptGetCommand*>(script.AddCommand(std::move(command)));
}

TScript* AddScript(TScriptsList& list, const std::string& name, uint8_t activation = saActive) {
  auto script = std::make_unique<TScript>();
  script->Name = name;
  script->ScriptActivation = activation;
  return list.Add(std::move(script));
}

// Everything a script is made of, as one text, to compare two scripts.
std::string Describe(const TScript& s) {
  std::string text = s.Name + "|" + std::to_string(s.ScriptActivation) + "|" + std::to_string(s.SaveTransaction) +
                     "|" + s.SaveTransactionFile;
  for (int j = 0; j < s.Count(); ++j) {
    if (auto* send = dynamic_cast<const TScriptSendCommand*>(s.Items(j)))
      text += "|S" + std::to_string(send->IsCheckSum) + std::to_string(send->IsSTXETB) + send->Cmd;
    else if (auto* get = dynamic_cast<const TScriptGetCommand*>(s.Items(j)))
      text += "|G" + std::to_string(get->TimeOut) + std::to_string(get->ETXETBTrame) +
              std::to_string(get->AnalyseChecksum) + std::to_string(get->WaitEndOfTimeout);
    if (s.Items(j)->Script != &s) text += "|wrong owner";
  }
  return text;
}

// Files ----------------------------------------------------------------------------------------

TEST(ScriptFiles, AwkwardValuesComeBackByteForByteAndKeysAreWrittenInTableOrder) {
  TTempDir dir;
  TScriptsList list;
  list.FileName = dir / "Scripts.lst";
  TScript* s = AddScript(list, "a, b; \"c\" 100% @home", saOnce);
  s->SaveTransaction = true;
  s->SaveTransactionFile = " ../odd, name.txt ";
  AddSend(*s, "\"%DATEPC\"", true, false);
  AddGet(*s, -3)->WaitEndOfTimeout = true;
  AddSend(*s, "'q'", false, true);
  TScript* plain = AddScript(list, "", saInactive);
  AddSend(*plain, "=;[x]");
  ASSERT_TRUE(list.SaveToFile());
  EXPECT_FALSE(list.Modified);

  TScriptsList loaded;
  ASSERT_TRUE(loaded.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(Describe(*loaded.Items(0)), Describe(*s));
  EXPECT_EQ(Describe(*loaded.Items(1)), Describe(*plain));
  EXPECT_EQ(loaded.FileName, dir / "Scripts.lst");

  // The section of the second script, exactly as written.
  const std::string text = ReadFile(dir / "Scripts.lst");
  EXPECT_NE(text.find("[General]\r\nCount=2\r\n"), std::string::npos);
  EXPECT_NE(text.find("[Scr1]\r\nCount=1\r\nName=\r\nScriptActivation=2\r\nSaveTransactionFile=ScriptResult.txt\r\n"
                      "SaveTransaction=0\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("[Scr1Cmd0]\r\nTypeCmd=1\r\nIsCheckSum=1\r\nIsSTXETB=1\r\nCmd==;[x]\r\n"), std::string::npos);
  EXPECT_NE(text.find("[Scr0Cmd1]\r\nTypeCmd=2\r\nTimeOut=-3\r\nETXETBTrame=1\r\nAnalyseChecksum=1\r\n"
                      "WaitEndOfTimeout=1\r\n"),
            std::string::npos);
}

TEST(ScriptFiles, LoadingFillsWhatIsMissingAndSkipsUnknownCommands) {
  TTempDir dir;
  WriteFile(dir / "Scripts.lst",
            "[General]\r\nCount=4\r\n"
            // Three commands, the second without a type: first and third stay, in order.
            "[Scr0]\r\nCount=3\r\nName=First\r\nScriptActivation=257\r\nSaveTransaction=7\r\n"
            "[Scr0Cmd0]\r\nTypeCmd=1\r\nCmd=one\r\nIsCheckSum=0\r\n"
            "[Scr0Cmd1]\r\nCmd=lost\r\n"
            "[Scr0Cmd2]\r\nTypeCmd=2\r\n"
            // A type other than 1 or 2 is lost as well.
            "[Scr1]\r\nCount=2\r\n"
            "[Scr1Cmd0]\r\nTypeCmd=3\r\nCmd=lost\r\n"
            "[Scr1Cmd1]\r\nTypeCmd=1\r\nIsSTXETB=0\r\n"
            // No section for the third: no script.
            "[Other]\r\nCount=9\r\n"
            // An empty section: an empty active script.
            "[Scr3]\r\n");
  TScriptsList list;
  ASSERT_TRUE(list.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(list.Count(), 3);
  const TScript& first = *list.Items(0);
  EXPECT_EQ(first.ScriptActivation, saOnce);  // the low 8 bits
  EXPECT_TRUE(first.SaveTransaction);         // any integer but 0
  EXPECT_EQ(first.SaveTransactionFile, "ScriptResult.txt");
  ASSERT_EQ(first.Count(), 2);
  EXPECT_EQ(Describe(first), "First|1|1|ScriptResult.txt|S01one|G10110");
  EXPECT_EQ(Describe(*list.Items(1)), "|0|0|ScriptResult.txt|S10");
  EXPECT_EQ(Describe(*list.Items(2)), "|0|0|ScriptResult.txt");
  EXPECT_FALSE(list.Modified);
}

// Reads of an INI document in memory, counted.
class TCountingIni : public TMemIniFile {
 public:
  using TMemIniFile::TMemIniFile;
  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) override {
    ++reads;
    return TMemIniFile::ReadString(section, ident, def);
  }
  int reads = 0;
};

TEST(ScriptFiles, ACountIsNeverTrustedBeyondTheSectionsTheFileHolds) {
  // A huge count costs nothing: only the sections that are there are read, in the order of
  // their numbers (gaps and all), below the count and the bound of what any script holds;
  // names the writer never spells so ("Cmd01") are no command sections.
  TTempDir dir;
  WriteFile(dir / "big.sca",
            "[Def]\r\nCount=1000000\r\nName=Big\r\n[DefCmd7]\r\nTypeCmd=1\r\nCmd=seven\r\n"
            "[defcmd0]\r\nTypeCmd=1\r\nCmd=zero\r\n[DefCmd01]\r\nTypeCmd=1\r\nCmd=no\r\n"
            "[DefCmd2]\r\nTypeCmd=2\r\n[DefCmd9999]\r\nTypeCmd=1\r\nCmd=last\r\n"
            "[DefCmd10000]\r\nTypeCmd=1\r\nCmd=beyond the bound\r\n[DefCmd-1]\r\nTypeCmd=1\r\n");
  TCountingIni ini(dir / "big.sca");
  TScript script;
  script.LoadFromIni(ini, "Def");
  EXPECT_EQ(Describe(script), "Big|0|0|ScriptResult.txt|S11zero|G10110|S11seven|S11last");
  EXPECT_LT(ini.reads, 40);
  ASSERT_TRUE(ImportScript(dir / "big.sca"));
  EXPECT_EQ(Describe(*ImportScript(dir / "big.sca")), Describe(script));

  // The same for the list, whose count also stays below the bound of what any list holds.
  struct TCase {
    const char* count;
    std::vector<std::string> names;
  };
  const TCase cases[] = {
      {"1000000", {"zero", "five"}},
      {"2147483647", {"zero", "five"}},
      {"6", {"zero", "five"}},
      {"5", {"zero"}},
      {"-3", {}},
      {"x", {}},
  };
  for (const TCase& c : cases) {
    WriteFile(dir / "Scripts.lst", std::string("[General]\r\nCount=") + c.count +
                                       "\r\n[Scr5]\r\nName=five\r\n[Scr0]\r\nName=zero\r\nCount=1000000\r\n"
                                       "[Scr0Cmd3]\r\nTypeCmd=2\r\n[Scr10000]\r\nName=beyond the bound\r\n");
    TScriptsList list;
    ASSERT_TRUE(list.LoadFromFile(dir / "Scripts.lst"));
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i)->Name);
    EXPECT_EQ(names, c.names) << c.count;
    if (list.Count() > 0) {
      EXPECT_EQ(Describe(*list.Items(0)), "zero|0|0|ScriptResult.txt|G10110");
    }
  }
}

TEST(ScriptFiles, ValuesTheReaderKeepsAreWrittenBackAndALineBreakCostsNothingElse) {
  using namespace std::string_literals;
  TTempDir dir;
  // An imported script whose values hold a lone CR and a NUL: the list is still saved whole.
  WriteFile(dir / "odd.sca", "[Def]\r\nCount=1\r\nName=Odd\rName\r\n[DefCmd0]\r\nTypeCmd=1\r\nCmd=A\0B\rC\r\n"s);
  TScriptsList list;
  list.FileName = dir / "Scripts.lst";
  AddSend(*AddScript(list, "Changed"), "VER");
  list.Add(ImportScript(dir / "odd.sca"));
  ASSERT_EQ(Describe(*list.Items(1)), "Odd\rName|0|0|ScriptResult.txt|S11A\0B\rC"s);
  std::string error;
  ASSERT_TRUE(list.SaveToFile(&error)) << error;
  TScriptsList loaded;
  ASSERT_TRUE(loaded.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(loaded.Count(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Describe(*loaded.Items(i)), Describe(*list.Items(i)));
  ASSERT_TRUE(ExportScript(*list.Items(1), dir / "again.sca", &error)) << error;
  EXPECT_EQ(Describe(*ImportScript(dir / "again.sca")), Describe(*list.Items(1)));

  // A line break the file cannot hold (typed into a name or a command): the save says which
  // value it left out, and writes everything else.
  list.Items(0)->Name = "Two\nlines";
  static_cast<TScriptSendCommand*>(list.Items(1)->Items(0))->Cmd = "X\nY";
  AddScript(list, "Third");
  EXPECT_FALSE(list.SaveToFile(&error));
  EXPECT_NE(error.find("[Scr0] Name"), std::string::npos) << error;
  EXPECT_NE(error.find("[Scr1Cmd0] Cmd"), std::string::npos) << error;
  EXPECT_TRUE(list.Modified);  // said again at the next save, at the latest at the end
  TScriptsList partial;
  ASSERT_TRUE(partial.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(partial.Count(), 3);
  EXPECT_EQ(Describe(*partial.Items(0)), "|0|0|ScriptResult.txt|S11VER");
  EXPECT_EQ(Describe(*partial.Items(1)), "Odd\rName|0|0|ScriptResult.txt|S11"s);
  EXPECT_EQ(partial.Items(2)->Name, "Third");
  EXPECT_FALSE(ExportScript(*list.Items(0), dir / "again.sca", &error));
  EXPECT_NE(error.find("[Def] Name"), std::string::npos) << error;
  EXPECT_EQ(Describe(*ImportScript(dir / "again.sca")), "|0|0|ScriptResult.txt|S11VER");
}

TEST(ScriptFiles, MissingFileGivesAnEmptyListAndSavingAnEmptyListRemovesTheFile) {
  TTempDir dir;
  TScriptsList list;
  EXPECT_TRUE(list.LoadFromFile(dir / "Scripts.lst"));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.SaveOnExit());
  EXPECT_FALSE(FileExists(dir / "Scripts.lst"));

  // Three scripts saved, one removed, saved again: its sections are gone.
  for (const char* name : {"A", "B", "C"}) AddSend(*AddScript(list, name), name);
  ASSERT_TRUE(list.SaveToFile());
  ASSERT_TRUE(list.Remove(list.Items(1)));
  ASSERT_TRUE(list.SaveToFile());
  const std::string text = ReadFile(dir / "Scripts.lst");
  EXPECT_NE(text.find("[Scr1]\r\nCount=1\r\nName=C"), std::string::npos);
  EXPECT_NE(text.find("[Scr1Cmd0]"), std::string::npos);
  EXPECT_EQ(text.find("[Scr2"), std::string::npos);
  EXPECT_EQ(text.find("Name=B"), std::string::npos);

  while (list.Count() > 0) list.Remove(list.Items(0));
  ASSERT_TRUE(list.SaveToFile());
  EXPECT_FALSE(FileExists(dir / "Scripts.lst"));
  TScriptsList reloaded;
  EXPECT_TRUE(reloaded.LoadFromFile(dir / "Scripts.lst"));
  EXPECT_EQ(reloaded.Count(), 0);
}

TEST(ScriptFiles, AnUnreadableListIsNeverReplacedNorRemoved) {
  TTempDir dir;
  // A folder in the file's place cannot be read by anyone, root included.
  ASSERT_EQ(::mkdir((dir / "Scripts.lst").c_str(), 0755), 0);
  WriteFile(dir / "Scripts.lst/keep", "x");
  TScriptsList list;
  EXPECT_FALSE(list.LoadFromFile(dir / "Scripts.lst"));
  EXPECT_TRUE(list.LoadFailed());
  EXPECT_TRUE(list.SaveOnExit());  // nothing to write, nothing touched
  EXPECT_TRUE(DirectoryExists(dir / "Scripts.lst"));

  AddScript(list, "new");
  std::string error;
  EXPECT_FALSE(list.SaveOnExit(&error));
  EXPECT_NE(error.find("Scripts.lst"), std::string::npos);
  while (list.Count() > 0) list.Remove(list.Items(0));
  EXPECT_FALSE(list.SaveToFile());
  EXPECT_EQ(ReadFile(dir / "Scripts.lst/keep"), "x");

  // A file that cannot be written leaves no temporary file behind.
  TScriptsList elsewhere;
  elsewhere.FileName = dir / "missing/Scripts.lst";
  AddScript(elsewhere, "x");
  EXPECT_FALSE(elsewhere.SaveToFile(&error));
  EXPECT_FALSE(error.empty());
}

// An empty list deletes its file: another user's link as a folder of its path is not followed
// to delete the user's file of that name.
TEST(ScriptFiles, AnEmptyListDeletesNothingThroughAnotherUsersLink) {
  TTempDir dir;
  const std::string priv = dir / "private";
  ASSERT_EQ(::mkdir(priv.c_str(), 0755), 0);
  WriteFile(priv + "/Scripts.lst", "[General]\r\nCount=0\r\n");
  const std::string his = dir / "his";
  ASSERT_EQ(::mkdir(his.c_str(), 0777), 0);
  ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
  PlantLink(priv, his + "/Par", kOtherUid);
  TScriptsList list;
  list.FileName = his + "/Par/Scripts.lst";
  std::string error;
  EXPECT_FALSE(list.SaveToFile(&error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(priv + "/Scripts.lst"), "[General]\r\nCount=0\r\n");
}

// A script imported with NUL bytes in its name (or a NUL tail after its text) is saved with
// the list and read back as saved, save after save: the NULs never make the list read as
// UTF-16, so it never comes back empty.
TEST(ScriptFiles, NulBytesInAnImportedScriptNeverEmptyTheList) {
  TTempDir dir;
  std::string pairs;
  for (int i = 0; i < 300; ++i) pairs += std::string("x\0", 2);
  for (const std::string& name : {pairs + "y", "y" + pairs + "y", std::string("a\0b", 3)}) {
    SCOPED_TRACE(testing::PrintToString(name.substr(0, 8)));
    WriteFile(dir / "in.sca", "[Def]\r\nCount=1\r\nName=" + name +
                                  "\r\n[DefCmd0]\r\nTypeCmd=1\r\nCmd=VER\r\n" + std::string(64, '\0'));
    TScriptsList list;
    ASSERT_TRUE(list.LoadFromFile(dir / "Scripts.lst"));
    list.Add(ImportScript(dir / "in.sca"));
    ASSERT_EQ(list.Items(0)->Name, name);
    const std::string expected = Describe(*list.Items(0));
    for (int save = 0; save < 3; ++save) {
      ASSERT_TRUE(list.SaveToFile());
      TScriptsList again;
      ASSERT_TRUE(again.LoadFromFile(dir / "Scripts.lst"));
      ASSERT_EQ(again.Count(), 1) << "save " << save;
      EXPECT_EQ(Describe(*again.Items(0)), expected);
    }
    while (list.Count() > 0) list.Remove(list.Items(0));
    ASSERT_TRUE(list.SaveToFile());  // emptied by the user: the file goes
    EXPECT_FALSE(FileExists(dir / "Scripts.lst"));
  }
}

// The list is written from the program's texts as their bytes: a command's bytes in
// Windows-1252 beside a name in UTF-8 read back as they were, and go to the instrument so.
TEST(ScriptFiles, EveryTextOfASavedListReadsBackByteForByte) {
  TTempDir dir;
  WriteFile(dir / "Scripts.lst", "[General]\r\nCount=1\r\n[Scr0]\r\nCount=0\r\nName=\xC3\xA9t\xC3\xA9\r\n");
  TScriptsList list;
  ASSERT_TRUE(list.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(list.Count(), 1);
  AddSend(*list.Items(0), "T\xB0");
  AddSend(*AddScript(list, "\xE9t\xE9"), "\xC3\xA9");
  ASSERT_TRUE(list.SaveToFile());
  TScriptsList again;
  ASSERT_TRUE(again.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(again.Count(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Describe(*again.Items(i)), Describe(*list.Items(i)));
}

// A list file that holds something, yet gives no script (bytes of another kind, UTF-16 whose
// bytes do not tell, a count without its scripts), is said and never deleted by the save of
// the empty list read from it; scripts the user makes afterwards are saved in its place, and
// only that list, once emptied, deletes it. A file that says it holds none, or holds nothing,
// is deleted as before.
TEST(ScriptFiles, AnEmptyListReadFromAFileThatGaveNoScriptNeverDeletesIt) {
  TTempDir dir;
  const std::string path = dir / "Scripts.lst";
  const std::string kept[] = {
      "\x89PNG\r\n\x1A\n"s + std::string(8, '\0') + "IHDR",
      Utf16Bytes(u"\u65E5[General]\r\nCount=1\r\n[Scr0]\r\nName=A\r\n"),
      "[General]\r\nCount=2\r\n",
  };
  for (const std::string& bytes : kept) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    WriteFile(path, bytes);
    TScriptsList list;
    ASSERT_TRUE(list.LoadFromFile(path));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Undecoded());
    std::string error;
    EXPECT_TRUE(list.SaveToFile(&error)) << error;
    EXPECT_EQ(ReadFile(path), bytes);
    list.Modified = true;
    EXPECT_TRUE(list.SaveOnExit(&error)) << error;
    EXPECT_EQ(ReadFile(path), bytes);

    AddSend(*AddScript(list, "new"), "VER");
    ASSERT_TRUE(list.SaveToFile(&error)) << error;
    EXPECT_FALSE(list.Undecoded());
    TScriptsList again;
    ASSERT_TRUE(again.LoadFromFile(path));
    EXPECT_EQ(again.Count(), 1);
    list.Remove(list.Items(0));
    ASSERT_TRUE(list.SaveToFile(&error)) << error;
    EXPECT_FALSE(FileExists(path));
  }
  for (const std::string& bytes : {"[General]\r\nCount=0\r\n"s, ""s, " \r\n\r\n"s, "\0\0\0\0"s}) {
    WriteFile(path, bytes);
    TScriptsList list;
    ASSERT_TRUE(list.LoadFromFile(path));
    EXPECT_FALSE(list.Undecoded());
    ASSERT_TRUE(list.SaveToFile());
    EXPECT_FALSE(FileExists(path));
  }
}

TEST(ScriptFiles, ExportReplacesTheWholeFileAndImportAppendsAnEqualScript) {
  TTempDir dir;
  WriteFile(dir / "x.sca", "[Old]\r\nKey=1\r\n[DefCmd5]\r\nTypeCmd=1\r\n");
  TScriptsList list;
  TScript* s = AddScript(list, "Clock, check", saInactive);
  s->SaveTransaction = true;
  AddSend(*s, "%DATEPC");
  AddGet(*s, 30)->AnalyseChecksum = false;
  AddScript(list, "Second");
  ASSERT_TRUE(ExportScript(*s, dir / "x.sca"));
  const std::string text = ReadFile(dir / "x.sca");
  EXPECT_EQ(text.find("Old"), std::string::npos);
  EXPECT_EQ(text.find("DefCmd5"), std::string::npos);
  EXPECT_EQ(text.rfind("[Def]\r\nCount=2\r\nName=Clock, check\r\n", 0), 0u);

  std::unique_ptr<TScript> imported = ImportScript(dir / "x.sca");
  ASSERT_TRUE(imported);
  list.Add(std::move(imported));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(Describe(*list.Items(2)), Describe(*s));

  // The demonstration's sample.
  std::unique_ptr<TScript> sample = ImportScript(std::string(ZOLT_SOURCE_DIR) + "/data/samples/VersionAndClock.sca");
  ASSERT_TRUE(sample);
  EXPECT_EQ(Describe(*sample), "Version and clock|0|1|ScriptResult.txt|S11VER|G20110|S11%DATEPC|G20110");

  EXPECT_FALSE(ImportScript(dir / "none.sca"));
  WriteFile(dir / "empty.sca", "[Other]\r\nName=x\r\n");
  ASSERT_TRUE(ImportScript(dir / "empty.sca"));
  EXPECT_EQ(Describe(*ImportScript(dir / "empty.sca")), "|0|0|ScriptResult.txt");
}

// Building a command -------------------------------------------------------------------------

TEST(ScriptCommandText, SubCommandsFramingAndChecksum) {
  TFakeClock clock;
  clock.SetUTC(DateTimeOf(2023, 3, 5, 7, 4, 9));  // local: one hour later
  const TDateTime local = Now();
  struct Case {
    const char* cmd;
    bool framed, checksum;
    std::string bytes;
    const char* unknown;  // the first unknown name, reported
    bool isUnknown, sub;
  } cases[] = {
      {"%DATEPC", true, true, Framed("230305080409"), "", false, true},
      {"D%DATEPCT", false, false, "D230305080409T", "", false, true},
      {"VR", false, true, "VR" + Checksum("VR"), "", false, false},
      {"VR", true, false, std::string(1, STX) + "VR" + ETB, "", false, false},
      {"", false, false, "", "", false, false},
      // An unknown name is left out and the rest of the text is built (whether it is sent
      // is the run's choice).
      {"S%TIMEPCx", true, true, Framed("Sx"), "TIMEPC", true, true},
      {"S%DATE", true, true, Framed("S"), "DATE", true, true},
      {"S%", true, true, Framed("S"), "", true, true},
      {"%NOPE00A%DATEPC", false, false, "A230305080409", "NOPE00", true, true},
      {"%AAAAAAx%BBBBBBy", false, true, "xy" + Checksum("xy"), "AAAAAA", true, true},
  };
  for (const Case& c : cases) {
    TScript script;
    TScriptSendCommand* send = AddSend(script, c.cmd, c.framed, c.checksum);
    const TScriptCommandText built = BuildScriptCommand(*send, local);
    EXPECT_EQ(built.Bytes, c.bytes) << c.cmd;
    EXPECT_EQ(built.Unknown, c.isUnknown) << c.cmd;
    EXPECT_EQ(built.UnknownSubCommand, c.unknown) << c.cmd;
    EXPECT_EQ(built.HadSubCommand, c.sub) << c.cmd;
  }
}

// Judging a reply -----------------------------------------------------------------------------

struct TJudge {
  TScriptGetCommand command;
  TScriptReception reception;
  uint8_t Add(const std::string& bytes) {
    return AppendReceived(command, reception, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  }
  uint8_t TimeOut() {
    reception.TimedOut = true;
    return AnalyseReply(command, reception);
  }
};

TEST(ScriptReply, FramedReplyInPiecesIsJudgedOnceItsChecksumIsThere) {
  const std::string good = Framed("Z12");
  for (bool bad : {false, true}) {
    TJudge j;
    std::string last = good.substr(good.size() - 2);
    if (bad) last[1] = last[1] == '0' ? '1' : '0';
    EXPECT_EQ(j.Add("junk" + good.substr(0, 2)), rsWaiting);
    EXPECT_EQ(j.Add(good.substr(2, good.size() - 4)), rsWaiting);  // up to the ETB
    EXPECT_EQ(j.Add(last.substr(0, 1)), rsWaiting);
    EXPECT_EQ(j.Add(last.substr(1) + "tail"), bad ? rsBadChecksum : rsComplete);
    EXPECT_EQ(j.reception.Reply, "Z12");
    EXPECT_EQ(j.Add(""), j.reception.State);  // an empty block changes nothing
  }
}

TEST(ScriptReply, JudgingRules) {
  // STX "Z" ETB has the checksum 4F: lower-case digits do not match.
  const std::string frameZ = std::string(1, STX) + "Z" + ETB;
  ASSERT_EQ(Checksum(frameZ), "4F");
  struct Case {
    const char* what;
    bool framed, analyse;
    std::vector<std::string> blocks;
    uint8_t state;
    std::string reply;
  } cases[] = {
      {"lower-case checksum", true, true, {frameZ + "4f"}, rsBadChecksum, "Z"},
      {"right checksum", true, true, {frameZ + "4F"}, rsComplete, "Z"},
      {"no ETB yet", true, true, {"\x02Z"}, rsWaiting, "\x02Z"},
      {"ETB before STX is no frame", true, true, {"\x17\x02Z"}, rsWaiting, "\x17\x02Z"},
      {"framed without checksum analysis", true, false, {frameZ}, rsComplete, frameZ},
      {"framing off: the first block is the reply", false, true, {"OK 12"}, rsComplete, "OK 12"},
      {"framing off, text up to a NUL byte", false, false, {std::string("AB\0CD", 5)}, rsComplete, "AB"},
  };
  for (const Case& c : cases) {
    TJudge j;
    j.command.ETXETBTrame = c.framed;
    j.command.AnalyseChecksum = c.analyse;
    for (const auto& b : c.blocks) j.Add(b);
    EXPECT_EQ(j.reception.State, c.state) << c.what;
    EXPECT_EQ(j.reception.Reply, c.reply) << c.what;
  }
}

TEST(ScriptReply, WaitEndOfTimeoutJudgesEverythingAtTheTimeOutAndNothingIsNoReply) {
  TJudge j;
  j.command.WaitEndOfTimeout = true;
  EXPECT_EQ(j.Add(Framed("A")), rsWaiting);
  EXPECT_EQ(j.Add(Framed("B")), rsWaiting);
  EXPECT_EQ(j.TimeOut(), rsComplete);
  EXPECT_EQ(j.reception.Reply, "A");  // the first frame of all that arrived

  // Unframed, nothing received: no reply even at the time-out.
  TJudge empty;
  empty.command.ETXETBTrame = false;
  EXPECT_EQ(empty.TimeOut(), rsWaiting);
  EXPECT_EQ(empty.reception.Reply, "");
}

// Running ----------------------------------------------------------------------------------------

const std::string kParamFrame = "\x02S0000000000" + k7::ToHex(k7::ParamBlock(1, "SP000123")) + "\x17";
const std::string kTimeReply = "\x02h120000150323\x17";
// The fake clock's local time, as the transaction file stamps it.
const std::string kStamp = "15/03/2023,13:00:00,";

class ScriptRunTest : public ::testing::Test {
 protected:
  ScriptRunTest() : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view) {
    UseQuietLink(link, dir.Path());
    link.ModeExpert = true;
    link.StartScripts = [this] {
      ++startCalls;
      return list.StartScripts(link);
    };
    link.ComTasks.ProcessTasks();
  }

  // Parameter block and instrument time: the scripts run, then the first record is asked.
  void StartDownload() {
    port->Receive(kParamFrame);
    port->writes.clear();
    port->Receive(kTimeReply);
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) link.ComTasksTimerTimer();
  }
  std::vector<std::string> Lines(const std::string& file) const {
    std::vector<std::string> lines;
    for (const auto& l : TextToLines(ReadFile(file))) lines.push_back(l);
    return lines;
  }

  TFakeClock clock;
  TDefinitions definitions;
  TTempDir dir;
  TFakeView view;
  TFakePort* port;
  TZOLTLink link;
  TScriptsList list;
  int startCalls = 0;
};

using Commands = std::vector<std::string>;

TEST_F(ScriptRunTest, SendOnlyScriptsAllRunBeforeTheFirstRecordIsAsked) {
  TScript* first = AddScript(list, "first");
  AddSend(*first, "A");
  AddSend(*first, "B", false, false);
  AddScript(list, "off", saInactive);
  TScript* once = AddScript(list, "once", saOnce);
  AddSend(*once, "C");
  TScript* waits = AddScript(list, "waits");
  AddGet(*waits);
  AddSend(*waits, "D");
  StartDownload();
  EXPECT_EQ(startCalls, 1);
  // Both send-only scripts ran inside their starts; the third waits for its reply.
  EXPECT_EQ(port->writes, (Commands{Framed("A"), "B", Framed("C")}));
  EXPECT_EQ(link.ComTasks.Count(), 1);
  EXPECT_EQ(once->ScriptActivation, saInactive);
  EXPECT_TRUE(list.Modified);
  EXPECT_TRUE(waits->Busy());
  EXPECT_FALSE(first->Busy());
  EXPECT_FALSE(list.Remove(waits));

  port->Receive(Framed("R"));
  EXPECT_EQ(port->writes, (Commands{Framed("A"), "B", Framed("C"), Framed("D"), "aT"}));
  EXPECT_EQ(link.ComTasks.Count(), 0);
  EXPECT_FALSE(waits->Busy());
  for (const char* line : {"Starting task first", "Send A", "Send B", "Ending task first", "Reception",
                           "Replied OK", "Send D", "Ending task waits"})
    EXPECT_TRUE(view.MemoHas(line)) << line;

  // At the next start the once script stays quiet.
  port->writes.clear();
  EXPECT_EQ(list.StartScripts(link), 2);
  EXPECT_EQ(port->writes, (Commands{Framed("A"), "B"}));
}

TEST_F(ScriptRunTest, TransactionFileRecordsAReplyATimeOutAndAnUnknownSubCommand) {
  TScript* s = AddScript(list, "rec");
  s->SaveTransaction = true;
  s->SaveTransactionFile = dir / "ScriptResult.txt";
  AddSend(*s, "Q%DATEPC");
  AddGet(*s, 3);
  AddSend(*s, "X%NOPE00");
  AddGet(*s, 0);  // counts as ten seconds
  AddSend(*s, "END", false, false);
  StartDownload();
  EXPECT_EQ(port->writes, (Commands{Framed("Q230315130000")}));
  port->Receive(Framed("OK"));
  // The unknown sub-command is not sent; the script waits on the second reply.
  EXPECT_EQ(port->writes.size(), 1u);
  EXPECT_TRUE(view.MemoHas("ERROR: script rec: unknown SubCommand : NOPE00; the command is not sent."));
  Ticks(99);
  EXPECT_EQ(port->writes.size(), 1u);
  port->Receive("\x02late");  // never completes
  Ticks(1);
  EXPECT_EQ(port->writes, (Commands{Framed("Q230315130000"), "END", "aT"}));

  const std::vector<std::string> expected = {
      kStamp + "Send command: Send Q%DATEPC",
      kStamp + "Send real command: Q230315130000",
      kStamp + "Send command: Reception",
      kStamp + "Reply: OK",
      kStamp + "Reply analysed: OK",
      kStamp + "Send command: Send X%NOPE00",
      "Error unknown SubCommand : NOPE00",
      kStamp + "Send command: Reception",
      kStamp + "Reply: \x02late",
      kStamp + "Reply analysed: TimeOut",
      kStamp + "Send command: Send END",
  };
  EXPECT_EQ(Lines(dir / "ScriptResult.txt"), expected);
  EXPECT_EQ(BareLineFeeds(ReadFile(dir / "ScriptResult.txt")), 0u);
}

// Without a transaction file an unknown sub-command is left out and the rest of the text is
// sent; the memo names it. The commands around it run as usual.
TEST_F(ScriptRunTest, WithoutTransactionFileAnUnknownSubCommandIsLeftOutAndTheRestSent) {
  TScript* s = AddScript(list, "plain");
  AddSend(*s, "A");
  AddSend(*s, "S%NOPE00T%DATEPC");
  AddSend(*s, "B", false, false);
  StartDownload();
  EXPECT_EQ(port->writes, (Commands{Framed("A"), Framed("ST230315130000"), "B", "aT"}));
  EXPECT_TRUE(view.MemoHas("ERROR: script plain: unknown SubCommand : NOPE00; it is left out of the command."));
}

TEST_F(ScriptRunTest, WaitEndOfTimeoutRecordsTheForcedWaitAndALateReplyAdvancesOnce) {
  TScript* s = AddScript(list, "late");
  s->SaveTransaction = true;
  s->SaveTransactionFile = dir / "late.txt";
  AddSend(*s, "A");
  AddGet(*s, 5)->WaitEndOfTimeout = true;
  TScript* next = AddScript(list, "next");
  AddGet(*next, 50);
  StartDownload();
  port->Receive(Framed("ONE"));
  port->Receive(Framed("TWO"));
  Ticks(4);
  EXPECT_EQ(link.ComTasks.Current()->Name, "late");
  Ticks(1);
  EXPECT_TRUE(view.MemoHas("Replied OK after timeout"));
  // The first script ended; the second runs and is not advanced by the same time-out.
  ASSERT_EQ(link.ComTasks.Count(), 1);
  EXPECT_EQ(link.ComTasks.Current()->Name, "next");
  EXPECT_EQ(link.ComTasks.Current()->Counter, 50);
  const std::vector<std::string> lines = Lines(dir / "late.txt");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], kStamp + "Force waiting timeout");
  EXPECT_EQ(lines[3], kStamp + "Reply: ONE");
  EXPECT_EQ(lines[4], kStamp + "Reply analysed: OK");
}

TEST_F(ScriptRunTest, BadChecksumWaitsForTheTimeOutAndClosingThePortEndsTheScript) {
  TScript* s = AddScript(list, "bad");
  AddGet(*s, 2);
  AddSend(*s, "AFTER");
  AddGet(*s, 100);
  StartDownload();
  std::string bad = Framed("Z");
  bad.back() = 'f';
  port->Receive(bad);
  EXPECT_TRUE(port->writes.empty());
  Ticks(2);
  EXPECT_EQ(port->writes, (Commands{Framed("AFTER")}));
  EXPECT_FALSE(view.MemoHas("Replied OK"));
  link.ConnectBtnClick(false);
  EXPECT_EQ(link.ComTasks.Count(), 0);
  EXPECT_FALSE(s->Busy());
}

// A run works on its own copy: the listed script may change under it without harm.
TEST_F(ScriptRunTest, RunIsUntouchedByChangesToTheListedScript) {
  TScript* s = AddScript(list, "copy");
  AddGet(*s, 5);
  AddSend(*s, "KEEP");
  StartDownload();
  static_cast<TScriptSendCommand*>(s->Items(1))->Cmd = "CHANGED";
  s->RemoveCommand(s->Items(0));
  port->Receive(Framed("R"));
  EXPECT_EQ(port->writes, (Commands{Framed("KEEP"), "aT"}));
}

}  // namespace
