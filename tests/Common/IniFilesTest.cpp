#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UStoreWrites.h"

using namespace std::string_literals;

namespace {


std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Runs `body` in a child process and gives its exit code.
template <class F>
int InChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reading ---------------------------------------------------------------------------

struct ReadCase {
  const char* section;
  const char* ident;
  const char* expected;
};

TEST(TIniFile, ReadsWithTheProfileRules) {
  TTempDir dir;
  const std::string path = dir / "rules.ini";
  WriteFile(path,
            "\xEF\xBB\xBF"
            "Orphan=outside any section\r\n"
            "[General]\r\n"
            "  Name  =  Value with blanks  \r\n"
            "Quoted=\"  kept blanks \"\r\n"
            "Single='single'\r\n"
            "Unbalanced=\"only one\r\n"
            "Inner=a \"b\" c\r\n"
            "Empty=\r\n"
            "Bare line\n"
            "; Commented=yes\r\n"
            "   ;Indented=comment\r\n"
            "Dup=first\r\n"
            "DUP=second\r\n"
            "Eq=a=b=c\r\n"
            "[ general ]\r\n"
            "Later=in the second General\r\n"
            "Dup=third\r\n"
            "[Other]\n"
            "Key=lf line end\n");
  // A file on disk, and the same bytes read once: the same answers.
  TIniFile file(path);
  TIniText text(ReadFile(path));
  for (TCustomIniFile* each : {static_cast<TCustomIniFile*>(&file), static_cast<TCustomIniFile*>(&text)}) {
    TCustomIniFile& ini = *each;
    const ReadCase cases[] = {
        {"General", "Name", "Value with blanks"},
        {"GENERAL", "name", "Value with blanks"},
        {" General ", " Name ", "Value with blanks"},
        {"General", "Quoted", "  kept blanks "},
        {"General", "Single", "single"},
        {"General", "Unbalanced", "\"only one"},
        {"General", "Inner", "a \"b\" c"},
        {"General", "Empty", ""},
        {"General", "Bare line", ""},
        {"General", "Commented", "<def>"},
        {"General", "; Commented", "<def>"},
        {"General", "Indented", "<def>"},
        {"General", "Dup", "first"},
        {"General", "Eq", "a=b=c"},
        // Only the first section of a name is searched.
        {"General", "Later", "<def>"},
        {"Other", "Key", "lf line end"},
        {"", "Orphan", "<def>"},
        {"Missing", "Key", "<def>"},
    };
    for (const ReadCase& c : cases)
      EXPECT_EQ(ini.ReadString(c.section, c.ident, "<def>"), c.expected) << c.section << "/" << c.ident;
    EXPECT_TRUE(ini.ValueExists("general", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("General", "Commented"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_FALSE(ini.SectionExists("Orphan"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Other"}));
    EXPECT_EQ(ini.ReadSection("general"),
              (std::vector<std::string>{"Name", "Quoted", "Single", "Unbalanced", "Inner", "Empty",
                                        "Bare line", "Dup", "Eq"}));
  }
  EXPECT_THROW(text.WriteString("General", "Name", "x"), EIniFileError);
  EXPECT_EQ(text.ReadString("General", "Name", ""), "Value with blanks");
}

TEST(TIniFile, MissingFileGivesDefaultsAndIsNotCreated) {
  TTempDir dir;
  TIniFile ini(dir / "none.ini");
  EXPECT_EQ(ini.ReadString("General", "Key", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("General", "Key", 7), 7);
  EXPECT_TRUE(ini.ReadBool("General", "Key", true));
  EXPECT_FALSE(ini.SectionExists("General"));
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_TRUE(ini.ReadSection("General").empty());
  ini.DeleteKey("General", "Key");
  ini.EraseSection("General");
  EXPECT_FALSE(FileExists(dir / "none.ini"));
}

struct IntCase {
  const char* text;
  int expected;
};

TEST(TCustomIniFile, IntegersAndBooleansFromTexts) {
  TTempDir dir;
  TIniFile ini(dir / "n.ini");
  const IntCase cases[] = {
      {"42", 42},
      {" -7 ", -7},
      {"0x1F", 31},
      {"0XfF", 255},
      {"$10", 16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"2147483648", 99},
      {"12abc", 99},
      {"abc", 99},
      {"", 99},
      {"0x", 99},
      {"0x123456789", 99},
      // Letters beyond F are no digits.
      {"$G", 99},
      {"0xZZ", 99},
      {"$1g", 99},
      {"0x7:", 99},
      {"1.5", 99},
      {"+3", 3},
  };
  for (const IntCase& c : cases) {
    ini.WriteString("N", "V", c.text);
    EXPECT_EQ(ini.ReadInteger("N", "V", 99), c.expected) << "'" << c.text << "'";
  }
  ini.WriteString("N", "B", "0");
  EXPECT_FALSE(ini.ReadBool("N", "B", true));
  ini.WriteString("N", "B", "2");
  EXPECT_TRUE(ini.ReadBool("N", "B", false));
  ini.WriteString("N", "B", "yes");  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("N", "B", false));
  EXPECT_TRUE(ini.ReadBool("N", "B", true));

  ini.WriteBool("N", "T", true);
  ini.WriteBool("N", "F", false);
  ini.WriteInteger("N", "I", -5);
  EXPECT_EQ(ini.ReadString("N", "T", ""), "1");
  EXPECT_EQ(ini.ReadString("N", "F", ""), "0");
  EXPECT_EQ(ini.ReadString("N", "I", ""), "-5");
}

// Writing ---------------------------------------------------------------------------

TEST(TIniFile, AwkwardValuesRoundTrip) {
  TTempDir dir;
  const std::string path = dir / "values.ini";
  const std::vector<std::string> values = {
      "",
      " ",
      "\t",
      "  leading",
      "trailing  ",
      "\ttab both\t",
      "a|b|c",
      "a=b=c",
      "/home/user/My Data/file 1.k7",
      "\"quoted\"",
      "'single'",
      "\"",
      "\"\"",
      "tab\tinside",
      "x ; not a comment",
      "[not a section]",
      "degree \xB0",
      "\" a \"",
  };
  {
    TIniFile ini(path);
    for (size_t i = 0; i < values.size(); ++i) ini.WriteString("Values", "V" + std::to_string(i), values[i]);
  }
  TIniFile again(path);
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(again.ReadString("Values", "V" + std::to_string(i), "<def>"), values[i]) << "value " << i;
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(BareLineFeeds(bytes), 0u);
  EXPECT_NE(bytes.find("V1=\" \"\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("V6=a|b|c\r\n"), std::string::npos);
}

TEST(TIniFile, WritesKeepTheFileOrderCommentsAndUnknownLines) {
  TTempDir dir;
  const std::string path = dir / "order.ini";
  WriteFile(path,
            "; settings\n"
            "[General]\n"
            "Alpha = 1\n"
            "garbage line\n"
            "Beta=2\n"
            "; end of general\n"
            "\n"
            "[Debug]\n"
            "X=0\n");
  TIniFile ini(path);
  ini.WriteString("general", "BETA", "two");  // replaced in place, the file's spelling kept
  ini.WriteString("General", "Gamma", "3");   // after the last line of the section
  ini.WriteString("New", "Key", "v");         // a new section at the end
  ini.WriteString("Debug", "Y", "1");
  EXPECT_EQ(ReadFile(path),
            "; settings\r\n"
            "[General]\r\n"
            "Alpha = 1\r\n"
            "garbage line\r\n"
            "Beta=two\r\n"
            "; end of general\r\n"
            "Gamma=3\r\n"
            "\r\n"
            "[Debug]\r\n"
            "X=0\r\n"
            "Y=1\r\n"
            "\r\n"
            "[New]\r\n"
            "Key=v\r\n");
}

TEST(TIniFile, NewFileAndBomAreWrittenAsExpected) {
  TTempDir dir;
  TIniFile fresh(dir / "fresh.ini");
  fresh.WriteString("General", "A", "1");
  fresh.WriteString("Debug", "B", "0");
  EXPECT_EQ(ReadFile(dir / "fresh.ini"), "[General]\r\nA=1\r\n\r\n[Debug]\r\nB=0\r\n");

  WriteFile(dir / "bom.ini", "\xEF\xBB\xBF[S]\r\nK=1\r\n");
  TIniFile bom(dir / "bom.ini");
  bom.WriteString("s", "k", "2");
  EXPECT_EQ(ReadFile(dir / "bom.ini"), "\xEF\xBB\xBF[S]\r\nK=2\r\n");
}

TEST(TIniFile, DeleteKeyAndEraseSectionRemoveEveryMatch) {
  TTempDir dir;
  const std::string path = dir / "del.ini";
  WriteFile(path, "[A]\r\nK=1\r\nk=2\r\nOther=3\r\n\r\n[B]\r\nK=4\r\n\r\n[a]\r\nLate=5\r\n");
  TIniFile ini(path);
  ini.DeleteKey("a", "K");
  EXPECT_FALSE(ini.ValueExists("A", "K"));
  EXPECT_EQ(ini.ReadString("A", "Other", ""), "3");
  EXPECT_EQ(ini.ReadString("B", "K", ""), "4");
  ini.EraseSection("A");
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_EQ(ReadFile(path), "[B]\r\nK=4\r\n\r\n");
}

TEST(TIniFile, NamesAndValuesTheFileCannotHoldAreRefused) {
  TTempDir dir;
  const std::string path = dir / "bad.ini";
  WriteFile(path, "[S]\r\nK=1\r\n");
  TIniFile ini(path);
  const std::pair<std::string, std::string> bad[] = {
      {"", "v"}, {"a=b", "v"}, {"[x", "v"}, {";x", "v"}, {"line\nbreak", "v"}, {"K", "two\r\nlines"},
  };
  for (const auto& [ident, value] : bad)
    EXPECT_THROW(ini.WriteString("S", ident, value), EIniFileError) << ident;
  EXPECT_THROW(ini.WriteString("a]b", "K", "v"), EIniFileError);
  EXPECT_EQ(ReadFile(path), "[S]\r\nK=1\r\n");
}

TEST(TIniFile, WhatTheReaderKeepsTheWriterWritesBack) {
  // Lines end at LF: a lone CR or a NUL inside a name or a value is read as part of it, so
  // the writer must be able to write it back (a script list read from such a file must stay
  // savable).
  TTempDir dir;
  const std::string source = dir / "source.ini";
  using namespace std::string_literals;
  WriteFile(source, "[Sec\rtion]\r\nCmd=a\rb\r\nNul=x\0y\r\nQ=\"\r edge\r\"\r\nK\rey=1\r\n"s);
  TIniFile read(source);
  const std::string section = read.ReadSections().at(0);
  EXPECT_EQ(section, "Sec\rtion");
  std::vector<std::pair<std::string, std::string>> values;
  for (const std::string& ident : read.ReadSection(section)) values.emplace_back(ident, read.ReadString(section, ident, "?"));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].second, "a\rb");
  EXPECT_EQ(values[1].second, "x\0y"s);
  EXPECT_EQ(values[2].second, "\r edge\r");
  EXPECT_EQ(values[3].first, "K\rey");

  {
    TIniFile file(dir / "copy.ini");
    TMemIniFile mem(dir / "mem.ini");
    for (const auto& [ident, value] : values) {
      ASSERT_NO_THROW(file.WriteString(section, ident, value)) << ident;
      ASSERT_NO_THROW(mem.WriteString(section, ident, value)) << ident;
    }
    ASSERT_TRUE(mem.UpdateFile());
  }
  for (const char* copy : {"copy.ini", "mem.ini"}) {
    TIniFile again(dir / copy);
    for (const auto& [ident, value] : values) EXPECT_EQ(again.ReadString(section, ident, "?"), value) << copy;
    EXPECT_EQ(BareLineFeeds(ReadFile(dir / copy)), 0u);
  }
}

// Files saved as "Unicode" (UTF-16 after its byte-order mark) are read as UTF-8, the bytes
// of the system's names, and written back in their encoding; text the program writes goes
// as its characters (UTF-8, else Windows-1252 bytes), and no character becomes "?".
TEST(TIniFile, Utf16FilesAreReadAsUtf8AndWrittenBackInTheirEncoding) {
  const std::u16string before =
      u"; Station \u03A9\r\n[General]\r\nPARDirectory=/data/Donn\u00E9es/Par/\r\nSite=\u0391thens\r\n"
      u"Sep=\u20AC\r\nBase=\u65E5\u672C \U0001F600\r\n\r\n[Debug]\r\nA=1\r\n";
  const std::u16string after =
      u"; Station \u03A9\r\n[General]\r\nPARDirectory=/data/Donn\u00E9es/Par/\r\nSite=\u0391thens\r\n"
      u"Sep=\u00E9t\u00E9\r\nBase=\u65E5\u672C \U0001F600\r\nNew=\u0152uvre \u00B0 "
      u"\u00E9\r\nName=\u65E5\r\n\r\n"
      u"[Debug]\r\nA=1\r\n";
  TTempDir dir;
  for (const bool big : {false, true}) {
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") + (whole ? ", read whole" : ", per value"));
      const std::string bom = big ? "\xFE\xFF" : "\xFF\xFE";
      const std::string path = dir / "unicode.ini";
      WriteFile(path, bom + Utf16Bytes(before, big));
      std::unique_ptr<TCustomIniFile> ini;
      if (whole)
        ini = std::make_unique<TMemIniFile>(path);
      else
        ini = std::make_unique<TIniFile>(path);
      EXPECT_EQ(ini->ReadString("General", "PARDirectory", ""), "/data/Donn\u00E9es/Par/");  // UTF-8
      EXPECT_EQ(ini->ReadString("general", "Sep", ""), "\xE2\x82\xAC");
      EXPECT_EQ(ini->ReadString("General", "Site", ""), "\xCE\x91thens");
      EXPECT_EQ(ini->ReadString("General", "Base", ""), "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
      EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"General", "Debug"}));
      ini->WriteString("General", "Sep", "\xE9t\xE9");               // Windows-1252 text of the program
      ini->WriteString("General", "New", "\x8Cuvre \xB0 \xC3\xA9");  // and a UTF-8 name beside it
      ini->WriteString("General", "Name", "\xE6\x97\xA5");
      ini->WriteString("General", "Site", "\xCE\x91thens");  // as read: the line stays as it was
      if (whole) {
        ASSERT_TRUE(static_cast<TMemIniFile&>(*ini).UpdateFile());
      }
      EXPECT_EQ(ReadFile(path), bom + Utf16Bytes(after, big));
      EXPECT_EQ(TIniFile(path).ReadString("General", "New", ""), "\xC5\x92uvre \xC2\xB0 \xC3\xA9");
      EXPECT_EQ(TIniFile(path).ReadString("General", "Name", ""), "\xE6\x97\xA5");
    }
  }
  // Only the mark itself, or an odd byte at the end: the lines that are there, and no other.
  WriteFile(dir / "empty.ini", "\xFF\xFE");
  TIniFile(dir / "empty.ini").WriteString("S", "K", "v");
  EXPECT_EQ(ReadFile(dir / "empty.ini"), "\xFF\xFE" + Utf16Bytes(u"[S]\r\nK=v\r\n"));
  WriteFile(dir / "odd.ini", "\xFF\xFE" + Utf16Bytes(u"[S]\r\nK=v") + "x");
  EXPECT_EQ(TIniFile(dir / "odd.ini").ReadString("S", "K", ""), "v");
}

// Sections and names are found by the text they show, whatever bytes the file and the caller
// use for it: a write goes into the section found, which keeps its bytes, and a new section
// is written in the file's encoding.
TEST(TIniFile, NamesMatchByTheTextTheyShow) {
  TTempDir dir;
  const std::string path = dir / "names.ini";
  const struct {
    const char* what;
    std::string before, after;
  } files[] = {
      {"Windows-1252", "[Radiom\xE8tre]\r\nCl\xE9=1\r\n",
       "[Radiom\xE8tre]\r\nCl\xE9=2\r\nNew=3\r\n\r\n[Caf\xE9]\r\nK=v\r\n"},
      {"UTF-8", "[Radiom\xC3\xA8tre]\r\nCl\xC3\xA9=1\r\n",
       "[Radiom\xC3\xA8tre]\r\nCl\xC3\xA9=2\r\nNew=3\r\n\r\n[Caf\xC3\xA9]\r\nK=v\r\n"},
      {"UTF-16", "\xFF\xFE" + Utf16Bytes(u"[Radiom\u00E8tre]\r\nCl\u00E9=1\r\n"),
       "\xFF\xFE" + Utf16Bytes(u"[Radiom\u00E8tre]\r\nCl\u00E9=2\r\nNew=3\r\n\r\n[Caf\u00E9]\r\nK=v\r\n")},
  };
  for (const auto& f : files)
    for (const auto& [section, key] : {std::pair<std::string, std::string>{"Radiom\xE8tre", "Cl\xE9"},
                                       {"RADIOM\xC3\xA8TRE", "CL\xC3\xA9"}}) {
      SCOPED_TRACE(std::string(f.what) + " " + section);
      WriteFile(path, f.before);
      TIniFile ini(path);
      EXPECT_TRUE(ini.SectionExists(section));
      EXPECT_EQ(ini.ReadString(section, key, ""), "1");
      ini.WriteString(section, key, "2");
      ini.WriteString(section, "New", "3");
      ini.WriteString("Caf\xE9", "K", "v");
      EXPECT_EQ(ReadFile(path), f.after);
      EXPECT_EQ(ini.ReadSections().size(), 2u);
    }
}

// Lines of a UTF-16 file that no write touched keep their bytes, however alike they read:
// two texts that Windows-1252 gives as one, a "?" beside the character it would stand for, a
// surrogate without its pair (no character, yet a file may hold one).
TEST(TIniFile, Utf16LinesLeftAloneKeepTheirBytes) {
  const std::u16string files[] = {
      u"[A]\r\nSite=\u0141\u00F3d\u017A\r\n[B]\r\nSite=\u015A\u00F3d\u017A\r\n",
      u"[B]\r\nK=??\r\n[A]\r\nK=\u65E5\u672C\r\n",
      u"[A]\r\nK=\u65E5\u672C\r\n[B]\r\nK=??\r\n",
      u"[A]\r\nT=\u03A9\r\n[B]\r\nT=\u03A3\r\n[C]\r\nT=?\r\n",
      u"[A]\r\nLone=x\xD800y\r\nLow=\xDC00\r\nPair=\xD83D\xDE00\r\n",
  };
  TTempDir dir;
  for (const bool big : {false, true})
    for (const std::u16string& text : files) {
      const std::string bom = big ? "\xFE\xFF" : "\xFF\xFE", path = dir / "same.ini";
      WriteFile(path, bom + Utf16Bytes(text, big));
      TIniFile(path).WriteString("New", "K", "v");
      EXPECT_EQ(ReadFile(path), bom + Utf16Bytes(text + u"\r\n[New]\r\nK=v\r\n", big));
      TMemIniFile mem(path);
      mem.WriteString("A", "Other", "w");
      ASSERT_TRUE(mem.UpdateFile());
      EXPECT_EQ(TIniFile(path).ReadString("A", "Other", ""), "w");
      // Each line read is its own text: the two sites are two names.
      if (text == files[0]) {
        EXPECT_NE(mem.ReadString("A", "Site", ""), mem.ReadString("B", "Site", ""));
      }
    }
}

// A lone CR ends a line in a UTF-16 file as in a text file; a name or value holding one
// cannot be written there and is refused, the file left as it was.
TEST(TIniFile, Utf16LinesEndAtALoneCr) {
  TTempDir dir;
  const std::string path = dir / "mac.ini";
  const std::string original = "\xFF\xFE" + Utf16Bytes(u"[S]\rK=1\rL=\u00E9\r\r\n[T]\nM=2");
  WriteFile(path, original);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "K", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "L", ""), "\xC3\xA9");
  EXPECT_EQ(ini.ReadString("T", "M", ""), "2");
  EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"K", "L"}));
  EXPECT_THROW(ini.WriteString("S", "K", "a\rb"), EIniFileError);
  EXPECT_THROW(ini.WriteString("S", "K\rX", "1"), EIniFileError);
  EXPECT_EQ(ReadFile(path), original);
  TMemIniFile mem(path);
  std::vector<std::string> refused;
  mem.RefusedWrites = &refused;
  mem.WriteString("S", "K", "a\rb");
  mem.WriteString("S", "K", "3");
  EXPECT_EQ(refused, (std::vector<std::string>{"[S] K"}));
  ASSERT_TRUE(mem.UpdateFile());
  EXPECT_EQ(ReadFile(path), "\xFF\xFE" + Utf16Bytes(u"[S]\r\nK=3\r\nL=\u00E9\r\n\r\n[T]\r\nM=2\r\n"));
}

// A UTF-16 file saved without its byte-order mark is read as UTF-16 (NUL bytes at every other
// place) and written back so; an odd byte at the end of a UTF-16 file stays there.
TEST(TIniFile, Utf16WithoutByteOrderMarkAndAnOddLastByteAreKept) {
  const std::u16string text = u"[General]\r\nSite=\u65E5\u672C \u00E9t\u00E9\r\nA=1\r\n";
  const std::u16string written = u"[General]\r\nSite=\u65E5\u672C \u00E9t\u00E9\r\nA=2\r\n";
  TTempDir dir;
  const std::string path = dir / "unmarked.ini";
  for (const bool big : {false, true})
    for (const std::string& bom : {std::string(), std::string(big ? "\xFE\xFF" : "\xFF\xFE")})
      for (const std::string& tail : {std::string(), std::string("\x7F")}) {
        SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") +
                     (bom.empty() ? ", no mark" : ", mark") + (tail.empty() ? "" : ", odd last byte"));
        WriteFile(path, bom + Utf16Bytes(text, big) + tail);
        EXPECT_EQ(TIniFile(path).ReadString("General", "Site", ""),
                  "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9t\xC3\xA9");
        TIniFile(path).WriteString("General", "A", "2");
        EXPECT_EQ(ReadFile(path), bom + Utf16Bytes(written, big) + tail);
        TMemIniFile mem(path);
        mem.WriteString("General", "A", "3");
        ASSERT_TRUE(mem.UpdateFile());
        EXPECT_EQ(TIniFile(path).ReadString("General", "A", ""), "3");
        EXPECT_EQ(ReadFile(path).size() % 2, tail.size());
      }
  // Mostly characters of other scripts: the first character tells.
  const std::u16string far = u"[\u65E5\u672C]\r\n\u5730\u540D=\u6771\u4EAC\u90FD\u5343\u4EE3\u7530\u533A\r\n";
  for (const bool big : {false, true}) {
    WriteFile(path, Utf16Bytes(far, big));
    TIniFile(path).WriteString("\xE6\x97\xA5\xE6\x9C\xAC", "A", "1");
    EXPECT_EQ(ReadFile(path), Utf16Bytes(far + u"A=1\r\n", big));
  }
}

// What is written into a file goes in that file's encoding: into a file of UTF-8 text a
// Windows-1252 name or value goes as UTF-8 (bytes that make UTF-8 already stay as they are),
// so the file stays UTF-8 and the next new names go as UTF-8 too; into a UTF-16 file as the
// text the file gives back. The file-backed and the in-memory class write the same bytes,
// and every value reads back, from memory and from the file, as the file holds it.
TEST(TIniFile, TextIsWrittenInTheFilesEncoding) {
  using Write = std::array<std::string, 3>;
  const struct {
    const char* what;
    std::string before;
    std::vector<Write> writes;
    std::string after;
  } cases[] = {
      {"UTF-8",
       "[Site]\r\nName=Caf\xC3\xA9\r\n",
       {{"Site", "Name",
         "Montr\xE9"
         "al"},
        {"Site", "Other", "\xC3\xA9t\xC3\xA9"},
        {"Site", "Mixed", "\xC3\xA9\xE9"},
        {"Lyon \xE9", "Cl\xE9", "x"},
        {"Site", "Looks", "\xC3\xA9"}},
       "[Site]\r\nName=Montr\xC3\xA9"
       "al\r\nOther=\xC3\xA9t\xC3\xA9\r\nMixed=\xC3\xA9\xC3\xA9\r\n"
       "Looks=\xC3\xA9\r\n\r\n[Lyon \xC3\xA9]\r\nCl\xC3\xA9=x\r\n"},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF[Site]\r\nA=1\r\n",
       {{"Site", "A", "\xE9t\xE9"}, {"\xC9t\xE9", "K", "\x80"}},
       "\xEF\xBB\xBF[Site]\r\nA=\xC3\xA9t\xC3\xA9\r\n\r\n[\xC3\x89t\xC3\xA9]\r\nK=\xE2\x82\xAC\r\n"},
      // ASCII until a UTF-8 text comes: from then on a file of UTF-8 text.
      {"ASCII, then UTF-8",
       "[Site]\r\nA=1\r\n",
       {{"Site", "Name", "Caf\xC3\xA9"},
        {"Caf\xE9", "K",
         "Montr\xE9"
         "al"}},
       "[Site]\r\nA=1\r\nName=Caf\xC3\xA9\r\n\r\n[Caf\xC3\xA9]\r\nK=Montr\xC3\xA9"
       "al\r\n"},
      {"Windows-1252",
       "[Site]\r\nName=Caf\xE9\r\n",
       {{"Site", "N", "\xE9t\xE9"}},
       "[Site]\r\nName=Caf\xE9\r\nN=\xE9t\xE9\r\n"},
      {"UTF-16",
       "\xFF\xFE" + Utf16Bytes(u"[Site]\r\nA=1\r\n"),
       {{"Site", "A", "\xE9t\xE9"}, {"Caf\xE9", "K", "\xED\xA0\x80\xED\xB0\x80"}},
       "\xFF\xFE" + Utf16Bytes(u"[Site]\r\nA=\u00E9t\u00E9\r\n\r\n[Caf\u00E9]\r\nK=\U00010000\r\n")},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "file.ini", c.before);
    WriteFile(dir / "mem.ini", c.before);
    TIniFile file(dir / "file.ini");
    TMemIniFile mem(dir / "mem.ini");
    for (const Write& w : c.writes) {
      file.WriteString(w[0], w[1], w[2]);
      mem.WriteString(w[0], w[1], w[2]);
    }
    ASSERT_TRUE(mem.UpdateFile());
    EXPECT_EQ(ReadFile(dir / "file.ini"), c.after);
    EXPECT_EQ(ReadFile(dir / "mem.ini"), c.after);
    TIniFile again(dir / "mem.ini");
    for (const Write& w : c.writes) {
      EXPECT_EQ(mem.ReadString(w[0], w[1], "?"), again.ReadString(w[0], w[1], "!")) << w[1];
      EXPECT_EQ(file.ReadString(w[0], w[1], "?"), again.ReadString(w[0], w[1], "!")) << w[1];
    }
  }
}

// NUL bytes in an 8-bit file (a zero-filled tail after a crash, a NUL inside a value) never
// make it UTF-16, however the line ends a write adds move them: it keeps its values after any
// number of writes, through either class. A file saved as UTF-16 without its mark stays
// UTF-16, and gets its mark when what is written could no longer tell.
TEST(TIniFile, NulBytesNeverTurnAn8BitFileIntoUtf16) {
  const std::string files[] = {
      "\0\0\n[s]\nk=v\nx\0"s,  // 00 00 0a 5b 73 5d 0a 6b 3d 76 0a 78 00
      "[s]\r\nk=v\r\n" + std::string(24, '\0'),
      "[s]\nk=v\n" + std::string(25, '\0'),
      "[s]\r\nk=v\r\nName=a\0b\0c\0\r\n"s,
      "\0[s]\r\nk=v\r\n"s,
  };
  TTempDir dir;
  const std::string path = dir / "nul.ini";
  for (const std::string& original : files)
    for (const bool whole : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(original) + (whole ? ", in memory" : ", per value"));
      WriteFile(path, original);
      EXPECT_EQ(TIniFile(path).ReadString("s", "k", ""), "v");
      std::vector<std::pair<std::string, std::string>> written{{"k", "w"}};
      for (int i = 0; i < 6; ++i)
        written.emplace_back("n" + std::to_string(i), std::string(i, '\0') + "x" + std::to_string(i));
      for (size_t i = 0; i < written.size(); ++i) {
        if (whole) {
          TMemIniFile mem(path);
          mem.WriteString("s", written[i].first, written[i].second);
          ASSERT_TRUE(mem.UpdateFile());
        } else {
          TIniFile(path).WriteString("s", written[i].first, written[i].second);
        }
        TIniFile again(path);
        for (size_t j = 0; j <= i; ++j)
          EXPECT_EQ(again.ReadString("s", written[j].first, "?"), written[j].second) << "after write " << i;
      }
    }

  // UTF-16 without its mark: written back so while its bytes tell; a character whose bytes
  // hold a CR, or a first line that would not tell once the section before it went, makes
  // the file take its mark.
  WriteFile(path, Utf16Bytes(u"[A]\r\nK=1\r\n[\u65E5]\r\nL=2\r\n"));
  TIniFile(path).WriteString("A", "K", "3");
  EXPECT_EQ(ReadFile(path), Utf16Bytes(u"[A]\r\nK=3\r\n[\u65E5]\r\nL=2\r\n"));
  TIniFile(path).WriteString("A", "M", "\u0D15");
  EXPECT_EQ(ReadFile(path), "\xFF\xFE" + Utf16Bytes(u"[A]\r\nK=3\r\nM=\u0D15\r\n[\u65E5]\r\nL=2\r\n"));
  const std::u16string nulFirst = std::u16string(1, u'\0') + u"[B]\r\nL=2\r\n";
  WriteFile(path, Utf16Bytes(u"[A]\r\nK=1\r\n" + nulFirst));
  TIniFile(path).EraseSection("A");
  EXPECT_EQ(ReadFile(path), "\xFF\xFE" + Utf16Bytes(nulFirst));
  EXPECT_EQ(TIniFile(path).ReadString("B", "L", ""), "2");
}

// Section and key names compare without case for every letter, in every encoding: an
// instrument named "RADIOMÈTRE" finds "[Radiomètre]"; of two sections that show the name, the
// one written in the name's own bytes is still the one used, whatever the case.
TEST(TIniFile, NamesCompareWithoutCaseBeyondAscii) {
  const std::string files[] = {
      "[Radiom\xE8tre]\r\nCl\xE9=1\r\n",
      "[Radiom\xC3\xA8tre]\r\nCl\xC3\xA9=1\r\n",
      "\xFF\xFE" + Utf16Bytes(u"[Radiom\u00E8tre]\r\nCl\u00E9=1\r\n"),
      Utf16Bytes(u"[Radiom\u00E8tre]\r\nCl\u00E9=1\r\n", true),
  };
  TTempDir dir;
  const std::string path = dir / "case.ini";
  for (const std::string& file : files)
    for (const auto& [section, key] : {std::pair<std::string, std::string>{"RADIOM\xC8TRE", "CL\xC9"},
                                       {"RADIOM\xC3\x88TRE", "CL\xC3\x89"},
                                       {"radiom\xC3\xA8tre", "cl\xE9"}}) {
      SCOPED_TRACE(testing::PrintToString(file) + " " + section);
      WriteFile(path, file);
      TIniFile ini(path);
      EXPECT_TRUE(ini.SectionExists(section));
      EXPECT_EQ(ini.ReadString(section, key, ""), "1");
      ini.WriteString(section, key, "2");
      EXPECT_EQ(ini.ReadSections().size(), 1u);
      EXPECT_EQ(ini.ReadSection(section).size(), 1u);
      EXPECT_EQ(TMemIniFile(path).ReadString(section, key, ""), "2");
    }
  WriteFile(path, "[Radiom\xC3\xA8tre]\r\nK=utf8\r\n\r\n[Radiom\xE8tre]\r\nK=ansi\r\n");
  EXPECT_EQ(TIniFile(path).ReadString("RADIOM\xC8TRE", "K", ""), "ansi");
  EXPECT_EQ(TIniFile(path).ReadString("RADIOM\xC3\x88TRE", "K", ""), "utf8");
}

TEST(TMemIniFile, ReadsAndWritesByTheRulesOfTheFileClassInOneStep) {
  // The same edits through both classes give the same bytes, and the same reads.
  TTempDir dir;
  const std::string start =
      "; head\r\nOrphan=1\r\n[General]\r\nA = 1\r\nDup=first\r\nDUP=second\r\n\r\n[Other]\r\nX=\" q \"\r\n"
      "[general]\r\nLate=2\r\n";
  WriteFile(dir / "file.ini", start);
  WriteFile(dir / "mem.ini", "\xEF\xBB\xBF" + start);
  TIniFile file(dir / "file.ini");
  TMemIniFile mem(dir / "mem.ini");
  for (TCustomIniFile* ini : {static_cast<TCustomIniFile*>(&file), static_cast<TCustomIniFile*>(&mem)}) {
    EXPECT_EQ(ini->ReadString("GENERAL", "dup", ""), "first");
    EXPECT_EQ(ini->ReadString("General", "Late", "none"), "none");  // the first section of a name only
    EXPECT_EQ(ini->ReadString("Other", "X", ""), " q ");
    EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"General", "Other"}));
    EXPECT_EQ(ini->ReadSection("general"), (std::vector<std::string>{"A", "Dup"}));
    EXPECT_FALSE(ini->ValueExists("", "Orphan"));
    ini->WriteString("general", "a", "one");
    ini->WriteString("General", "New", " padded ");
    ini->WriteString("Fresh", "K", "v");
    ini->DeleteKey("General", "Dup");
    ini->EraseSection("Other");
    ini->WriteInteger("Other", "N", -5);
    EXPECT_EQ(ini->ReadInteger("other", "n", 0), -5);
    EXPECT_THROW(ini->WriteString("General", "Bad", "two\nlines"), EIniFileError);
  }
  EXPECT_EQ(ReadFile(dir / "mem.ini"), "\xEF\xBB\xBF" + start);  // nothing written yet
  ASSERT_TRUE(mem.UpdateFile());
  EXPECT_EQ(ReadFile(dir / "mem.ini"), "\xEF\xBB\xBF" + ReadFile(dir / "file.ini"));
  EXPECT_EQ(ReadFile(dir / "file.ini"),
            "; head\r\nOrphan=1\r\n[General]\r\nA=one\r\nNew=\" padded \"\r\n\r\n[general]\r\nLate=2\r\n\r\n"
            "[Fresh]\r\nK=v\r\n\r\n[Other]\r\nN=-5\r\n");

  // Refused writes can be left out and listed instead; a file that cannot be written is said.
  std::vector<std::string> refused;
  mem.RefusedWrites = &refused;
  mem.WriteString("General", "Bad", "two\nlines");
  mem.WriteString("Good", "K", "v");
  EXPECT_EQ(refused, std::vector<std::string>{"[General] Bad"});
  EXPECT_EQ(mem.ReadString("Good", "K", ""), "v");
  TMemIniFile elsewhere(dir / "missing/x.ini");
  elsewhere.WriteString("S", "K", "v");
  std::string error;
  EXPECT_FALSE(elsewhere.UpdateFile(&error));
  EXPECT_NE(error.find("missing/x.ini"), std::string::npos);
}

TEST(TIniFile, FailedWritesRaiseAndLeaveTheOldFile) {
  TTempDir dir;
  // No folder: nothing can be created.
  TIniFile noFolder(dir / "missing/alt.ini");
  EXPECT_THROW(noFolder.WriteString("General", "A", "1"), EIniFileError);
  EXPECT_FALSE(DirectoryExists(dir / "missing"));

  // A folder where the file should be is neither read as empty nor replaced.
  ::mkdir((dir / "taken.ini").c_str(), 0755);
  TIniFile taken(dir / "taken.ini");
  EXPECT_EQ(taken.ReadString("General", "A", "def"), "def");
  EXPECT_THROW(taken.WriteString("General", "A", "1"), EIniFileError);
  EXPECT_TRUE(DirectoryExists(dir / "taken.ini"));

  // The new contents cannot be written in full (a file size limit stands in for a full
  // disk, since tests may run as root): the old file stays and no temporary is left.
  const std::string path = dir / "full.ini";
  WriteFile(path, "[General]\r\nA=old\r\n");
  const int rc = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TIniFile ini(path);
    try {
      ini.WriteString("General", "A", std::string(200, 'x'));
    } catch (const EIniFileError& e) {
      return std::string(e.what()).find(path) != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(path), "[General]\r\nA=old\r\n");
  EXPECT_EQ(FolderEntries(dir.Path()).size(), 2u);  // taken.ini and full.ini
}

// Anyone who may read the folder of a settings file may lock it: a write waits a few seconds
// for him, then is refused with the reason, and the writes after it do not wait again. The old
// file stays; once the lock is gone, writes go through.
TEST(TIniFile, ALockHeldByAnotherUserIsWaitedForOnlyAFewSeconds) {
  TTempDir dir;
  const std::string path = dir / "alt.ini";
  WriteFile(path, "[General]\r\nA=old\r\n");
  THeldLock held(dir.Path(), kOtherUid);
  ASSERT_TRUE(held.Held());
  auto writes = std::async(std::launch::async, [&] {
    std::vector<std::string> errors;
    TIniFile ini(path);
    for (int i = 0; i < 20; ++i) try {
        ini.WriteString("General", "A", "new");
        errors.emplace_back();
      } catch (const EIniFileError& e) {
        errors.emplace_back(e.what());
      }
    return errors;
  });
  const bool ended = writes.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  held.Release();
  ASSERT_TRUE(ended) << "the writes still wait for the lock";
  for (const std::string& error : writes.get()) {
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("its folder " + dir.Path() + "/ is held locked by another program"),
              std::string::npos)
        << error;
  }
  EXPECT_EQ(ReadFile(path), "[General]\r\nA=old\r\n");
  TIniFile(path).WriteString("General", "A", "new");
  EXPECT_EQ(TIniFile(path).ReadString("General", "A", ""), "new");
}

TEST(TIniFile, TwoProcessesWritingOneFileLoseNothing) {
  TTempDir dir;
  const std::string path = dir / "shared.ini";
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    if (pids[p] == 0) {
      int rc = 0;
      try {
        TIniFile ini(path);
        for (int i = 0; i < 50; ++i) ini.WriteString("P" + std::to_string(p), "K" + std::to_string(i), "v");
      } catch (...) {
        rc = 1;
      }
      ::_exit(rc);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadSection("P0").size(), 50u);
  EXPECT_EQ(ini.ReadSection("P1").size(), 50u);
}

// Writers of one store side by side -------------------------------------------------

const std::string kStoreKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";

// The two stores that several programs write at once: the registry file (ZOLT, its plug-ins and
// the updater share it; its lock is "<file>.lock") and an INI file (locked through its folder).
struct TStoreCase {
  const char* what;
  std::string (*file)(const TTempDir& dir);
  std::string (*lock)(const std::string& file);
  bool (*write)(const std::string& file, int writer, int value);
  size_t (*count)(const std::string& file, int writer);
};

const TStoreCase kStores[] = {
    {"the registry file", [](const TTempDir& dir) { return dir / "QUARN Ovrance/registry.reg"; },
     [](const std::string& file) { return file + ".lock"; },
     [](const std::string& file, int writer, int value) {
       return TRegistryStore(file).WriteDWord(kStoreKey + "\\P" + std::to_string(writer),
                                              "V" + std::to_string(value), static_cast<uint32_t>(value));
     },
     [](const std::string& file, int writer) {
       return TRegistryStore(file).ValueNames(kStoreKey + "\\P" + std::to_string(writer)).size();
     }},
    {"an INI file", [](const TTempDir& dir) { return dir / "shared.ini"; },
     [](const std::string& file) { return ExtractFilePath(file); },
     [](const std::string& file, int writer, int value) {
       try {
         TIniFile(file).WriteString("P" + std::to_string(writer), "V" + std::to_string(value), "v");
         return true;
       } catch (const EIniFileError&) {
         return false;
       }
     },
     [](const std::string& file, int writer) {
       return TIniFile(file).ReadSection("P" + std::to_string(writer)).size();
     }},
};

// One processor core that this process may run on.
int OneCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) return cpu;
  return 0;
}

// Four processes each writing 200 values into one store, all on one processor core: a writer
// that locks again at once never keeps the others out until they give up, and no value is lost.
TEST(StoreWriters, FourProcessesOnOneCoreLoseNothing) {
  const int core = OneCore();
  for (const TStoreCase& store : kStores) {
    SCOPED_TRACE(store.what);
    const TTempDir dir{TTempDir::TInMemory()};
    const std::string file = store.file(dir);
    ::mkdir(ExtractFilePath(file).c_str(), 0700);
    pid_t pids[4];
    for (int p = 0; p < 4; ++p) {
      pids[p] = ::fork();
      if (pids[p] == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
        int lost = 0;
        for (int i = 0; i < 200; ++i) lost += store.write(file, p, i) ? 0 : 1;
        ::_exit(lost == 0 ? 0 : 1);
      }
    }
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost values";
    }
    for (int p = 0; p < 4; ++p) EXPECT_EQ(store.count(file, p), 200u) << "writer " << p;
  }
}

// Another program that holds a store's lock for tens of milliseconds at a time and takes it
// again within a millisecond of letting it go: a writer beside it still gets the lock, every time.
TEST(StoreWriters, AWriterGetsInBesideAHolderThatLocksAgainAtOnce) {
  for (const TStoreCase& store : kStores) {
    SCOPED_TRACE(store.what);
    TTempDir dir;
    const std::string file = store.file(dir);
    ::mkdir(ExtractFilePath(file).c_str(), 0700);
    ASSERT_TRUE(store.write(file, 0, 0));  // the lock file is there
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int fd = ::open(store.lock(file).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (;;) {
        ::usleep(30000);
        ::flock(fd, LOCK_UN);
        ::usleep(500);
        ::flock(fd, LOCK_EX);
      }
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    int lost = 0;
    for (int i = 1; i <= 10; ++i) lost += store.write(file, 0, i) ? 0 : 1;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(store.count(file, 0), 11u);
  }
}

// TRegistryIniFile ------------------------------------------------------------------

class RegistryIni : public ::testing::Test {
 protected:
  TTempDir dir_;
  std::shared_ptr<TRegistryStore> store_ = std::make_shared<TRegistryStore>(dir_ / "reg/registry.reg");
  const std::string key_ = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";
};

TEST_F(RegistryIni, SectionsAreSubkeysAndNumbersAreDwords) {
  TRegistryIniFile ini(key_, store_);
  EXPECT_TRUE(store_->KeyExists(key_));  // opening creates the key
  ini.WriteString("", "PARDirectory", "/srv/par");
  ini.WriteInteger("", "DefaultPalmCom", -1);
  ini.WriteBool("Debug", "MakeTransLogFile", true);

  const auto dir = store_->Read(key_, "PARDirectory");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->kind, TRegValue::String);
  const auto com = store_->Read(key_, "DefaultPalmCom");
  ASSERT_TRUE(com);
  EXPECT_EQ(com->kind, TRegValue::DWord);
  EXPECT_EQ(com->dword, 0xFFFFFFFFu);
  const auto flag = store_->Read(key_ + "\\Debug", "MakeTransLogFile");
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->kind, TRegValue::DWord);
  EXPECT_EQ(flag->dword, 1u);

  EXPECT_EQ(ini.ReadInteger("", "DefaultPalmCom", 5), -1);
  EXPECT_EQ(ini.ReadString("", "DefaultPalmCom", ""), "-1");
  EXPECT_TRUE(ini.ReadBool("debug", "maketranslogfile", false));
  EXPECT_EQ(ini.ReadString("", "pardirectory", ""), "/srv/par");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Debug"});
  EXPECT_EQ(ini.ReadSection(""), (std::vector<std::string>{"PARDirectory", "DefaultPalmCom"}));
  EXPECT_TRUE(ini.SectionExists("DEBUG"));
  EXPECT_TRUE(ini.ValueExists("", "PARDIRECTORY"));
}

TEST_F(RegistryIni, IntegersAlsoComeFromTexts) {
  TRegistryIniFile ini(key_, store_);
  ASSERT_TRUE(store_->WriteString(key_, "Text", "17"));
  ASSERT_TRUE(store_->WriteString(key_, "Hex", "0x10"));
  ASSERT_TRUE(store_->WriteString(key_, "Zero", "0"));
  ASSERT_TRUE(store_->WriteString(key_, "Word", "abc"));
  TRegValue bin;
  bin.kind = TRegValue::Binary;
  bin.bytes = std::string("\x01\x00\x00\x00", 4);
  ASSERT_TRUE(store_->Write(key_, "Bin", bin));
  EXPECT_EQ(ini.ReadInteger("", "Text", 0), 17);
  EXPECT_EQ(ini.ReadInteger("", "Hex", 0), 16);
  EXPECT_FALSE(ini.ReadBool("", "Zero", true));
  EXPECT_EQ(ini.ReadInteger("", "Word", 3), 3);
  EXPECT_EQ(ini.ReadInteger("", "Bin", 3), 3);
  EXPECT_EQ(ini.ReadString("", "Bin", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("", "Missing", 4), 4);
}

TEST_F(RegistryIni, EraseSectionAndDeleteKey) {
  TRegistryIniFile ini(key_, store_);
  ini.WriteBool("Debug", "A", true);
  ini.WriteBool("Debug", "B", false);
  ini.WriteString("", "Keep", "x");
  ini.DeleteKey("Debug", "a");
  EXPECT_EQ(ini.ReadSection("Debug"), std::vector<std::string>{"B"});
  ini.DeleteKey("Debug", "NotThere");  // nothing to do is no failure
  ini.EraseSection("debug");
  EXPECT_FALSE(ini.SectionExists("Debug"));
  EXPECT_EQ(ini.ReadString("", "Keep", ""), "x");
}

TEST_F(RegistryIni, FailedWritesRaise) {
  WriteFile(dir_ / "plain", "not a folder");
  auto store = std::make_shared<TRegistryStore>(dir_ / "plain/registry.reg");
  TRegistryIniFile ini(key_, store);
  EXPECT_THROW(ini.WriteString("", "A", "1"), EIniFileError);
  EXPECT_THROW(ini.WriteInteger("", "A", 1), EIniFileError);
  EXPECT_THROW(ini.WriteBool("", "A", true), EIniFileError);
  EXPECT_EQ(ini.ReadString("", "A", "def"), "def");
}

// A registry write given up on says the store's lock as its reason, and the writes around it
// (another store, the next values) are each tried: one store that cannot be written stops none.
TEST_F(RegistryIni, AWriteGivenUpOnSaysTheLockAndStopsNoWriteAroundIt) {
  TRegistryIniFile status(key_ + "\\Status", store_);
  TIniFile other(dir_ / "other.ini");
  THeldLock held(store_->FilePath() + ".lock", ::geteuid());
  ASSERT_TRUE(held.Held());
  const std::string failure = WriteEach({[&] { status.WriteString("", "LastTransScnStr", "NSU"); },
                                         [&] { other.WriteString("General", "A", "1"); },
                                         [&] { status.WriteInteger("", "ZOLTFrm_Left", 10); }});
  EXPECT_EQ(failure.rfind("Failed to set data for 'LastTransScnStr' (", 0), 0u) << failure;
  EXPECT_NE(failure.find(store_->FilePath() + ".lock is held locked by another program"), std::string::npos)
      << failure;
  EXPECT_EQ(other.ReadString("General", "A", ""), "1");
  held.Release();
  status.WriteString("", "LastTransScnStr", "NSU");
  EXPECT_EQ(status.ReadString("", "LastTransScnStr", ""), "NSU");
}

TEST_F(RegistryIni, KeyOnlyConstructorUsesTheDefaultFileOfTheMoment) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  {
    TRegistryIniFile ini(key_);
    ini.WriteInteger("", "Answer", 42);
  }
  ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  const std::string folder = dir_ / "config/QUARN Ovrance";
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  TRegistryStore store(folder + "/registry.reg");
  EXPECT_EQ(store.ReadInteger(key_, "Answer"), 42);
}

}  // namespace
