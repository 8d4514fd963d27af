// The main window's settings without widgets: defaults on a fresh store, a save and load
// round trip over the registry and an INI file with awkward values, a value that cannot be
// read, and the closing rule.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"
#include "UZOLTSettings.h"
#include "ZOLT_Win.h"

namespace {

// Runs TZOLTSettings and CanCloseWindow directly, with no window: stores are filled, loaded into
// settings objects and compared field by field. A load reaches beyond the object it fills, because
// it also sets the global DecimalSeparator and passes options to the list that ScnList points to,
// so the fixture lends its own list and puts both globals back. Registry stores use this key with
// an empty section name, while INI stores use a named section. The key is shared by the tests and
// deleted after each fixture test, so none finds another's values.
const std::string kKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";

// Gives the global scenario list and the decimal separator back as they were.
class SettingsTest : public ::testing::Test {
 protected:
  // Both globals are saved before ScnList is redirected, and a test must not load settings before
  // this has run. The separator is only saved; tests that depend on it set their own starting
  // value.
  void SetUp() override {
    savedSeparator_ = DecimalSeparator;
    savedList_ = ScnList;
    ScnList = &list_;
  }
  // Runs even when an ASSERT ends the test early. list_ dies with the fixture, so ScnList has to
  // stop pointing at it here, and a key left behind would break the test that expects a fresh
  // store.
  void TearDown() override {
    DecimalSeparator = savedSeparator_;
    ScnList = savedList_;
    TRegistryStore().DeleteKey(kKey);
  }
  // Receives the options a load passes on, so tests can check them without touching the program's
  // own list.
  TListScn list_;

 private:
  char savedSeparator_ = '.';
  TListScn* savedList_ = nullptr;
};

// An INI store that fails on the reads it is told to.
class TFailingStore : public TIniFile {
 public:
  using TIniFile::TIniFile;
  // The check looks at the item name alone, so a listed name fails in whatever section it is read
  // from. Throwing before the base call means the default passed in is not returned either; the
  // loader has to recover by itself.
  std::string ReadString(const std::string& s, const std::string& i, const std::string& d) override {
    if (failing.count(i)) throw std::runtime_error("cannot read " + i);
    return TIniFile::ReadString(s, i, d);
  }
  int ReadInteger(const std::string& s, const std::string& i, int d) override {
    if (failing.count(i)) throw std::runtime_error("cannot read " + i);
    return TIniFile::ReadInteger(s, i, d);
  }
  bool ReadBool(const std::string& s, const std::string& i, bool d) override {
    if (failing.count(i)) throw std::runtime_error("cannot read " + i);
    return TIniFile::ReadBool(s, i, d);
  }
  // Only the presence of a key counts; the mapped number is ignored.
  std::map<std::string, int> failing;
};

// Every field away from its default, texts with blanks, tabs, "|" and quotes.
void SetAwkward(TZOLTSettings& s, const std::string& soundFile) {
  s.PortNum = "/dev/serial/by-id/usb adapter";
  s.Speed = 9;
  s.TypeCom = 0;
  s.AutoRecord = true;
  s.AutoRecordPath = "/tmp/my records/";
  s.AutoConnect = true;
  s.ShowINIEvt = true;
  s.ShowScnError = true;
  s.ConfirmWrite = false;
  s.SetYear4Digits(false);
  s.SetQuotedDateTime(true);
  s.SetShowZeroDate(false);
  s.SetForceDisplayDecimalValue(true);
  s.StopAfter2FF = false;
  s.OptimizeTransmission = true;
  s.SmartSetTime = false;
  s.HardSetTime = true;
  s.CreateASCIIFiles = true;
  // Index 0 is the list separator, 1 the decimal, 2 the time and 3 the date separator. All four
  // differ, so a swap between two of them shows up in the comparison.
  s.SetSeparator(0, "\t");
  s.SetSeparator(1, ",");
  s.SetSeparator(2, " ");
  s.SetSeparator(3, "|");
  // Must stay within 0..5, otherwise a load replaces it with 0 and the round trip fails.
  s.ASCIIPeriod = 3;
  // A store that trims its texts would lose the blanks at both ends.
  s.BaseASCIIName = "  site name  ";
  // The quotes are part of the value; a store that strips enclosing quotes would give back ATZ
  // alone.
  s.SetMODEMInitStr("\"ATZ\"");
  s.SetMODEMNbRings(5);
  s.WriteTransReport = true;
  s.AddASCIIHeader = true;
  s.AutoRing = true;
  s.SoundEndTrans = true;
  // For a full round trip the file must exist, since a load replaces the path of a missing sound
  // file with the default one.
  s.SoundEndTransFile = soundFile;
}

// EXPECT rather than ASSERT, so one run reports every field that differs. A new setting needs a
// line here and a non-default value in SetAwkward, or its loss in a save or load goes unnoticed.
void ExpectSame(const TZOLTSettings& a, const TZOLTSettings& b) {
  EXPECT_EQ(a.PortNum, b.PortNum);
  EXPECT_EQ(a.Speed, b.Speed);
  EXPECT_EQ(a.TypeCom, b.TypeCom);
  EXPECT_EQ(a.AutoRecord, b.AutoRecord);
  EXPECT_EQ(a.AutoRecordPath, b.AutoRecordPath);
  EXPECT_EQ(a.AutoConnect, b.AutoConnect);
  EXPECT_EQ(a.ShowINIEvt, b.ShowINIEvt);
  EXPECT_EQ(a.ShowScnError, b.ShowScnError);
  EXPECT_EQ(a.ConfirmWrite, b.ConfirmWrite);
  EXPECT_EQ(a.Year4Digits, b.Year4Digits);
  EXPECT_EQ(a.QuotedDateTime, b.QuotedDateTime);
  EXPECT_EQ(a.ShowZeroDate, b.ShowZeroDate);
  EXPECT_EQ(a.ForceDisplayDecimalValue, b.ForceDisplayDecimalValue);
  EXPECT_EQ(a.StopAfter2FF, b.StopAfter2FF);
  EXPECT_EQ(a.OptimizeTransmission, b.OptimizeTransmission);
  EXPECT_EQ(a.SmartSetTime, b.SmartSetTime);
  EXPECT_EQ(a.HardSetTime, b.HardSetTime);
  EXPECT_EQ(a.CreateASCIIFiles, b.CreateASCIIFiles);
  EXPECT_EQ(a.SepList, b.SepList);
  EXPECT_EQ(a.SepDec, b.SepDec);
  EXPECT_EQ(a.SepTime, b.SepTime);
  EXPECT_EQ(a.SepDate, b.SepDate);
  EXPECT_EQ(a.ASCIIPeriod, b.ASCIIPeriod);
  EXPECT_EQ(a.BaseASCIIName, b.BaseASCIIName);
  EXPECT_EQ(a.MODEMInitStr, b.MODEMInitStr);
  EXPECT_EQ(a.MODEMNbRings, b.MODEMNbRings);
  EXPECT_EQ(a.WriteTransReport, b.WriteTransReport);
  EXPECT_EQ(a.AddASCIIHeader, b.AddASCIIHeader);
  EXPECT_EQ(a.AutoRing, b.AutoRing);
  EXPECT_EQ(a.SoundEndTrans, b.SoundEndTrans);
  EXPECT_EQ(a.SoundEndTransFile, b.SoundEndTransFile);
}

}  // namespace

TEST_F(SettingsTest, FreshStoreGivesTheDefaults) {
  TRegistryIniFile store(kKey);
  TZOLTSettings s;
  // Starts from the wrong separator, so the '.' found below can only come from the load.
  DecimalSeparator = ',';
  ASSERT_TRUE(s.LoadSettingsFrom(store, "", "/opt/zolt/"));
  EXPECT_EQ(s.PortNum, "ttyS0");
  EXPECT_EQ(s.Speed, 4);
  EXPECT_EQ(BaudRateOfCode(s.Speed), 1200);
  EXPECT_EQ(s.TypeCom, 1);  // direct cable
  EXPECT_EQ(s.SepList, ",");
  EXPECT_EQ(s.SepDec, ".");
  EXPECT_EQ(s.SepTime, ":");
  EXPECT_EQ(s.SepDate, "/");
  EXPECT_EQ(DecimalSeparator, '.');
  EXPECT_TRUE(s.Year4Digits);
  EXPECT_TRUE(s.ShowZeroDate);
  EXPECT_TRUE(s.ConfirmWrite);
  EXPECT_TRUE(s.StopAfter2FF);
  EXPECT_TRUE(s.SmartSetTime);
  EXPECT_EQ(s.MODEMNbRings, 2);
  EXPECT_EQ(s.ASCIIPeriod, 0);
  EXPECT_EQ(s.AutoRecordPath, AddBackslash(std::getenv("HOME")));
  // The default is built from the folder given as the last argument; this test does not create the
  // file there.
  EXPECT_EQ(s.SoundEndTransFile, "/opt/zolt/ROOSTER.WAV");
  // The options reach the scenario list.
  EXPECT_TRUE(list_.Year4Digits);
  EXPECT_TRUE(list_.ShowZeroDate);
  EXPECT_EQ(list_.SepDec, ".");
  // Nothing was written by reading.
  EXPECT_TRUE(TRegistryStore().ValueNames(kKey).empty());
}

TEST_F(SettingsTest, AwkwardValuesSurviveASaveAndLoadThroughBothStores) {
  TTempDir dir;
  const std::string sound = dir / "end sound.wav";
  // Any content will do, but the file has to be there before the load.
  WriteFile(sound, "RIFF");
  struct Store {
    std::string name, section;
    std::unique_ptr<TCustomIniFile> store;
  };
  std::vector<Store> stores;
  // The registry store is already bound to its key and takes no section, while the INI store needs
  // one; the base class pointer lets the same loop body serve both.
  stores.push_back({"registry", "", std::make_unique<TRegistryIniFile>(kKey)});
  stores.push_back({"ini", "General", std::make_unique<TIniFile>(dir / "alt config.ini")});
  for (auto& st : stores) {
    SCOPED_TRACE(st.name);
    TZOLTSettings written;
    SetAwkward(written, sound);
    written.SaveSettingsTo(*st.store, st.section, "/srv/par dir/", "");
    TZOLTSettings read;
    // Reset between save and load, so that the ',' checked below must have been set by reading the
    // store.
    DecimalSeparator = '.';
    read.LoadSettingsFrom(*st.store, st.section, "/opt/zolt/");
    ExpectSame(written, read);
    EXPECT_EQ(DecimalSeparator, ',');
    EXPECT_EQ(list_.SepList, "\t");
    EXPECT_EQ(list_.SepTime, " ");
    EXPECT_EQ(st.store->ReadString(st.section, "PARDirectory", "?"), "/srv/par dir/");
    // The "?" default tells a stored empty text from a missing one: a value that was never written
    // would come back as "?".
    EXPECT_EQ(st.store->ReadString(st.section, "PlugInsDirectory", "?"), "");
  }
  // The registry keeps numbers and flags as dwords, texts as strings.
  TRegistryStore registry;
  EXPECT_EQ(registry.Read(kKey, "Speed")->kind, TRegValue::DWord);
  EXPECT_EQ(registry.Read(kKey, "AutoRecord")->kind, TRegValue::DWord);
  EXPECT_EQ(registry.Read(kKey, "SepList")->kind, TRegValue::String);
}

// The three failing items are stored as false, " " and 9, while their defaults are true, ":" and
// 4. Finding the defaults therefore proves that the stored values were not used.
TEST_F(SettingsTest, AValueThatCannotBeReadTakesItsDefaultAndTheRestIsRead) {
  TTempDir dir;
  TZOLTSettings written;
  SetAwkward(written, "");
  TIniFile ini(dir / "zolt.ini");
  written.SaveSettingsTo(ini, "General", "", "");

  // Opened on the same path after the save, while the first INI object still exists, so the saved
  // values must already have reached the file.
  TFailingStore store(dir / "zolt.ini");
  store.failing = {{"ConfirmWrite", 1}, {"SepTime", 1}, {"Speed", 1}};
  TZOLTSettings read;
  read.LoadSettingsFrom(store, "General", "/opt/zolt/");
  EXPECT_TRUE(read.ConfirmWrite);
  EXPECT_EQ(read.SepTime, ":");
  EXPECT_EQ(read.Speed, 4);
  // Keys before and after the failing ones keep their stored values.
  EXPECT_EQ(read.PortNum, written.PortNum);
  EXPECT_FALSE(read.Year4Digits);
  EXPECT_EQ(read.SepDate, "|");
  EXPECT_EQ(read.SepList, "\t");
  EXPECT_EQ(read.MODEMNbRings, 5);
  EXPECT_TRUE(read.SoundEndTrans);
}

TEST_F(SettingsTest, StoredValuesAreNormalised) {
  TRegistryStore registry;
  // Written straight to the registry, past the setters and SaveSettingsTo, so the load alone has
  // to correct the values.
  ASSERT_TRUE(registry.WriteString(kKey, "SepDec", ""));
  ASSERT_TRUE(registry.WriteString(kKey, "AutoRecordPath", "/data/auto"));
  ASSERT_TRUE(registry.WriteDWord(kKey, "Speed", 99));          // not a baud-rate code
  ASSERT_TRUE(registry.WriteString(kKey, "ASCIIPeriod", "7"));  // outside 0..5
  ASSERT_TRUE(registry.WriteString(kKey, "SoundEndTransFile", "/no/such/sound.wav"));
  TRegistryIniFile store(kKey);
  TZOLTSettings s;
  DecimalSeparator = ',';
  s.LoadSettingsFrom(store, "", "/opt/zolt/");
  EXPECT_EQ(s.SepDec, ".");
  EXPECT_EQ(DecimalSeparator, '.');
  EXPECT_EQ(s.AutoRecordPath, "/data/auto/");
  EXPECT_EQ(s.Speed, 4);
  EXPECT_EQ(s.ASCIIPeriod, 0);
  EXPECT_EQ(s.SoundEndTransFile, "/opt/zolt/ROOSTER.WAV");

  // An empty path that is stored differs from one that is absent: it stays empty, with neither the
  // home folder nor a slash put in. Loading into the same object also shows that the earlier
  // "/data/auto/" is overwritten.
  ASSERT_TRUE(registry.WriteString(kKey, "AutoRecordPath", ""));
  s.LoadSettingsFrom(store, "", "/opt/zolt/");
  EXPECT_EQ(s.AutoRecordPath, "");
}

TEST_F(SettingsTest, DebugOptionsLiveInTheirOwnSection) {
  TTempDir dir;
  TIniFile ini(dir / "zolt.ini");
  TZOLTSettings s;
  // Missing options count as a successful load; only a failed read makes it return false.
  ASSERT_TRUE(s.LoadDebugSettingsFrom(ini));
  EXPECT_TRUE(s.SeeRS232DebugPanel);  // absent: the panel shows
  EXPECT_FALSE(s.MakeTransLogFile);
  s.MakeCnxErrors = true;
  s.SeeRS232DebugPanel = false;
  s.SaveDebugSettingsTo(ini);
  EXPECT_EQ(ini.ReadString("Debug", "MakeCnxErrors", ""), "1");
  // A second object, so that what is checked comes from the file and not from the values just set
  // in s.
  TZOLTSettings t;
  ASSERT_TRUE(t.LoadDebugSettingsFrom(ini));
  EXPECT_TRUE(t.MakeCnxErrors);
  EXPECT_FALSE(t.SeeRS232DebugPanel);
}

// A debug option that cannot be read takes its default; the options after it are still read.
TEST_F(SettingsTest, ADebugOptionThatCannotBeReadCostsNoOther) {
  TTempDir dir;
  TFailingStore ini(dir / "zolt.ini");
  ini.WriteBool("Debug", "DebugModemEchoOn", true);
  ini.WriteBool("Debug", "MakeTransLogFile", true);
  ini.WriteBool("Debug", "MakeCnxErrors", true);
  ini.WriteBool("Debug", "SeeRS232DebugPanel", false);
  ini.failing["DebugModemEchoOn"] = 1;
  ini.failing["MakeCnxErrors"] = 1;
  TZOLTSettings s;
  // Set to true beforehand, and one stored as true as well: the false found afterwards shows that
  // a failed read assigns the default instead of leaving the field alone.
  s.DebugModemEchoOn = s.MakeCnxErrors = true;
  EXPECT_FALSE(s.LoadDebugSettingsFrom(ini));  // the caller writes them back
  EXPECT_FALSE(s.DebugModemEchoOn);
  EXPECT_TRUE(s.MakeTransLogFile);
  EXPECT_FALSE(s.MakeCnxErrors);
  EXPECT_FALSE(s.SeeRS232DebugPanel);
}

// Needs no fixture, because CanCloseWindow gets its state as arguments and does the rest through
// the hooks. Each row gives the state and answers first, then the expected result and which hooks
// must run.
TEST(CloseRule, DecisionTable) {
  struct Case {
    bool connected, modified, stopAnswer;
    TModalResult saveAnswer;
    bool saveSucceeds;
    bool canClose, asksStop, stops, asksSave, saves;
  };
  // In the second row the file is modified too, yet only the stop question is expected, so a
  // running transmission is dealt with before unsaved changes. In the last row the answer is Yes
  // but the save fails: the question and the save both happen, and the window stays open.
  const Case cases[] = {
      // During a transmission closing is always refused; "Yes" stops the transmission.
      {true, false, true, mrNone, false, false, true, true, false, false},
      {true, true, false, mrNone, false, false, true, false, false, false},
      // Nothing to save: close without a question.
      {false, false, false, mrNone, false, true, false, false, false, false},
      // Unsaved changes: Cancel stays, No drops them, Yes closes only after a good save.
      {false, true, false, mrCancel, false, false, false, false, true, false},
      {false, true, false, mrNo, false, true, false, false, true, false},
      {false, true, false, mrYes, true, true, false, false, true, true},
      {false, true, false, mrYes, false, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a hook called for one row cannot count for the next.
    bool askedStop = false, stopped = false, askedSave = false, saved = false;
    TCloseHooks hooks;
    hooks.AskStopTransmission = [&] {
      askedStop = true;
      return c.stopAnswer;
    };
    hooks.StopTransmission = [&] { stopped = true; };
    hooks.AskSaveChanges = [&] {
      askedSave = true;
      return c.saveAnswer;
    };
    hooks.Save = [&] {
      saved = true;
      return c.saveSucceeds;
    };
    // Names the row in any failure below, since all rows share the same EXPECT lines.
    SCOPED_TRACE(::testing::Message() << "connected " << c.connected << " modified " << c.modified
                                      << " answer " << c.saveAnswer << " save ok " << c.saveSucceeds);
    EXPECT_EQ(CanCloseWindow(c.connected, c.modified, hooks), c.canClose);
    EXPECT_EQ(askedStop, c.asksStop);
    EXPECT_EQ(stopped, c.stops);
    EXPECT_EQ(askedSave, c.asksSave);
    EXPECT_EQ(saved, c.saves);
  }
}
