// The calibration store "ravidozizo.ini": reading rules, the round trip under both
// decimal separators, moving and deleting days, names that cannot be sections.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TestSupport.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UInstrument.h"
#include "UNumbers.h"
#include "UTextCodec.h"
#include "UUtils.h"

using namespace zplug;

namespace {

class CalibrStoreTest : public ::testing::Test {
 protected:
  CalibrStoreTest() {
    SetCalibrationStorePath(dir / "ravidozizo.ini");
    data.SectionName = "31512";
  }
  ~CalibrStoreTest() override {
    SetCalibrationStorePath("");
    DecimalSeparator = saved;
  }
  void Store(const std::string& text) { WriteFile(dir / "ravidozizo.ini", text); }

  TTempDir dir;
  TBgrData data;
  char saved = DecimalSeparator;
};

}  // namespace

TEST_F(CalibrStoreTest, ReadingRules) {
  DecimalSeparator = '.';
  Store(
      "[other]\r\n38912-1=9;9;9;9;9;9\r\n"
      "[31512]\r\n"
      "38912-4=1.5;2;3\r\n"          // five fields or fewer: all six are 0
      "38912-TEMP=abc\r\n"           // not a number: 29
      "38913-temp=24,5\r\n"          // either decimal mark, suffix without case
      "38913-UseTemp=1\r\n"
      "38913-2= 1191,04 ; 1438.7769;1;1;2.5E-6;x\r\n"  // blanks trimmed, 0 for what does not convert
      "38914-USETEMP=0\r\n"          // a day with no coefficients
      "x-4=1;2;3;4;5;6\r\n"          // day not an integer: skipped
      "38915-y=1;2;3;4;5;6\r\n"      // filter not an integer: skipped
      "nodash=1\r\n");
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 3u);
  const TCalibr& first = *data.Calibrations[0];
  EXPECT_EQ(first.Day, 38912);
  EXPECT_EQ(first.Temp, 29);
  EXPECT_FALSE(first.UseTemp);
  ASSERT_NE(first.FindCoef(4), nullptr);
  EXPECT_EQ(first.FindCoef(4)->A, 0);
  EXPECT_EQ(first.FindCoef(4)->S, 0);
  const TCalibr& second = *data.Calibrations[1];
  EXPECT_EQ(second.Temp, 24.5);
  EXPECT_TRUE(second.UseTemp);
  const TCoef* k = second.FindCoef(2);
  ASSERT_NE(k, nullptr);
  EXPECT_DOUBLE_EQ(k->A, 1191.04);
  EXPECT_DOUBLE_EQ(k->B, 1438.7769);
  EXPECT_DOUBLE_EQ(k->S, 2.5e-6);
  EXPECT_EQ(k->TempCoef, 0);
  EXPECT_EQ(data.Calibrations[2]->Day, 38914);
  EXPECT_TRUE(data.Calibrations[2]->Items.empty());
  EXPECT_EQ(data.Calibrations[2]->Temp, 0);  // no TEMP key
}

TEST_F(CalibrStoreTest, RoundTripUnderBothSeparators) {
  for (const auto& [writeSep, readSep] : {std::pair{',', '.'}, std::pair{'.', ','}}) {
    ::unlink((dir / "ravidozizo.ini").c_str());
    DecimalSeparator = writeSep;
    TCalibr c;
    c.Day = 38912.75;  // the day of the keys is truncated
    c.Temp = 24.5;
    c.UseTemp = true;
    TCoef* k = c.AddCoef(3);
    k->A = 1191.042972, k->B = 1438.7769, k->N = 1, k->D = 1, k->S = 2.5e-6, k->TempCoef = -0.0125;
    ASSERT_TRUE(SaveCalibration(data.SectionName, c));
    const std::string text = ReadFile(dir / "ravidozizo.ini");
    EXPECT_NE(text.find("38912-3=1191.042972;1438.7769;1;1;2.5E-6;-0.0125"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("38912-TEMP=24") + writeSep + "5"), std::string::npos) << text;
    EXPECT_NE(text.find("38912-USETEMP=1"), std::string::npos) << text;

    DecimalSeparator = readSep;
    LoadCalibrations(data);
    ASSERT_EQ(data.Calibrations.size(), 1u);
    const TCalibr& back = *data.Calibrations[0];
    EXPECT_EQ(back.Day, 38912);
    EXPECT_EQ(back.Temp, 24.5);
    EXPECT_TRUE(back.UseTemp);
    const TCoef* r = back.FindCoef(3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->A, k->A);
    EXPECT_EQ(r->B, k->B);
    EXPECT_EQ(r->S, k->S);
    EXPECT_EQ(r->TempCoef, k->TempCoef);
  }
}

TEST_F(CalibrStoreTest, AFilterNamedTwiceInADayIsReadOnceSoASaveKeepsWhatTheRadianceUses) {
  DecimalSeparator = '.';
  // "38912-4" and "38912-04" are two keys of one filter; "038912-4" is the same day again.
  Store("[31512]\r\n38912-4=1;2;3;4;5;6\r\n38912-04=7;8;9;10;11;12\r\n038912-4=0;0;0;0;0;0\r\n"
        "38912-+4=1;1;1;1;1;1\r\n38912-5=2;2;2;2;2;2\r\n");
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 1u);
  const TCalibr& read = *data.Calibrations[0];
  ASSERT_EQ(read.Items.size(), 2u);
  EXPECT_EQ(read.Items[0]->FilterNumber, 4);
  EXPECT_EQ(read.Items[0]->A, 1);
  EXPECT_EQ(read.Items[0]->TempCoef, 6);
  EXPECT_EQ(read.Items[1]->FilterNumber, 5);

  // Saved into a new store and read again: the same coefficients.
  SetCalibrationStorePath(dir / "again.ini");
  ASSERT_TRUE(SaveCalibration(data.SectionName, read));
  TBgrData again;
  again.SectionName = data.SectionName;
  LoadCalibrations(again);
  ASSERT_EQ(again.Calibrations.size(), 1u);
  ASSERT_EQ(again.Calibrations[0]->Items.size(), 2u);
  EXPECT_EQ(again.Calibrations[0]->FindCoef(4)->A, 1);
  EXPECT_EQ(again.Calibrations[0]->FindCoef(4)->TempCoef, 6);
}

TEST_F(CalibrStoreTest, MovingADayLeavesNoKeyOfTheOldDay) {
  TCalibr c;
  c.Day = 38912;
  c.AddCoef(1)->A = 5;
  c.AddCoef(2)->A = 6;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 38912, {1, 2}));
  c.Day = 38915;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  TIniFile ini(dir / "ravidozizo.ini");
  int keys = 0;
  for (const std::string& key : ini.ReadSection(data.SectionName))
    if (const auto read = ParseCalibrationKey(key)) {
      EXPECT_EQ(read->Day, 38915) << key;
      ++keys;
    }
  EXPECT_EQ(keys, 4);
  ASSERT_TRUE(AddCalibrationDay(data.SectionName, 38920));
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 2u);
  EXPECT_EQ(data.Calibrations[1]->Day, 38920);
  EXPECT_TRUE(data.Calibrations[1]->Items.empty());  // a new day: no coefficients yet
}

// One day's keys written two ways ("39165-01" before "39165-1", "039165-TEMP" before
// "39165-TEMP"): the first is read for every suffix, and Save, Move and Delete act on
// every form, so that what is saved is what is read next and a deleted day stays deleted.
TEST_F(CalibrStoreTest, KeysOfOneDayWrittenTwoWays) {
  DecimalSeparator = '.';
  const std::string twoWays =
      "[31512]\r\n39165-01=0;0;1;0;500;0\r\n39165-1=0;0;1;0;300;0\r\n"
      "039165-TEMP=10\r\n39165-TEMP=20\r\n039165-USETEMP=1\r\n39165-usetemp=0\r\n"
      "39165-2=0;0;1;0;7;0\r\n";
  Store(twoWays);
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 1u);
  TCalibr& c = *data.Calibrations[0];
  EXPECT_EQ(c.FindCoef(1)->S, 500);
  EXPECT_EQ(c.Temp, 10);
  EXPECT_TRUE(c.UseTemp);
  ASSERT_EQ(c.Items.size(), 2u);

  // Save: the edit is read back, and every form of a key holds it.
  c.FindCoef(1)->S = 999;
  c.Temp = 15;
  c.UseTemp = false;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 1u);
  EXPECT_EQ(data.Calibrations[0]->FindCoef(1)->S, 999);
  EXPECT_EQ(data.Calibrations[0]->Temp, 15);
  EXPECT_FALSE(data.Calibrations[0]->UseTemp);
  TIniFile saved(dir / "ravidozizo.ini");
  for (const char* key : {"39165-01", "39165-1"}) EXPECT_EQ(saved.ReadString("31512", key, ""), "0;0;1;0;999;0");
  for (const char* key : {"039165-TEMP", "39165-TEMP"}) EXPECT_EQ(saved.ReadString("31512", key, ""), "15");

  // Delete and Move, from the store as it was: no form of the day is left to come back.
  for (const long to : {0L, 39170L}) {
    Store(twoWays);
    LoadCalibrations(data);
    TCalibr& day = *data.Calibrations[0];
    ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 39165, {1, 2}));
    if (to) {
      day.Day = static_cast<double>(to);
      ASSERT_TRUE(SaveCalibration(data.SectionName, day));
    }
    LoadCalibrations(data);
    ASSERT_EQ(data.Calibrations.size(), to ? 1u : 0u) << to;
    if (to) {
      EXPECT_EQ(data.Calibrations[0]->Day, to);
      EXPECT_EQ(data.Calibrations[0]->FindCoef(1)->S, 500);
      EXPECT_EQ(data.Calibrations[0]->Temp, 10);
    }
  }
}

TEST_F(CalibrStoreTest, NamesThatCannotBeSectionsAndFailedWritesAreRefused) {
  TCalibr c;
  c.Day = 38912;
  for (const char* name : {"", "SP]x", "a\nb", "a\rb"}) {
    std::string error;
    EXPECT_FALSE(SaveCalibration(name, c, &error)) << name;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(IsValidSectionName(name));
  }
  EXPECT_FALSE(FileExists(dir / "ravidozizo.ini"));
  data.SectionName = "";
  Store("[]\r\n38912-TEMP=3\r\n");
  LoadCalibrations(data);
  EXPECT_TRUE(data.Calibrations.empty());

  // A store that cannot be written: reported, not hidden.
  WriteFile(dir / "plain", "x");
  SetCalibrationStorePath(dir / "plain/ravidozizo.ini");
  std::string error;
  EXPECT_FALSE(SaveCalibration("31512", c, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(CalibrStoreTest, TheUsersFileOverTheOneBesideTheProgram) {
  const std::string user = std::string(std::getenv("XDG_CONFIG_HOME")) + "/QUARN Ovrance/ravidozizo.ini";
  const TCalibrationFiles files = CalibrationFilesFor("/opt/zolt/");
  EXPECT_EQ(files.Own, user);
  EXPECT_EQ(files.Shared, "/opt/zolt/ravidozizo.ini");
  // Whether the program's folder can be written or not: the user's file is written and read.
  SetCalibrationStorePath("");
  EXPECT_EQ(CalibrationStorePath(), user);
  EXPECT_EQ(CalibrationFiles().Shared, ProgramDir() + "ravidozizo.ini");
}

TEST_F(CalibrStoreTest, SiteFileBesideAReadOnlyProgramIsReadAndChangesGoToTheUsersFile) {
  const std::string user = dir / "user/ravidozizo.ini";
  const std::string site = dir / "prog/ravidozizo.ini";
  SetCalibrationStorePath(user, site);
  std::filesystem::create_directories(dir / "prog");
  const std::string siteText =
      "[31512]\r\n38912-1=1;2;3;4;5;6\r\n38912-TEMP=20\r\n38915-1=7;7;7;7;7;7\r\n"
      "[IRT-7]\r\n38000-1=9;9;9;9;9;9\r\n";
  WriteFile(site, siteText);

  // The user has no file of their own: the site's calibrations.
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 2u);
  EXPECT_EQ(data.Calibrations[0]->Temp, 20);
  ASSERT_NE(data.Calibrations[0]->FindCoef(1), nullptr);
  EXPECT_EQ(data.Calibrations[0]->FindCoef(1)->S, 5);

  // A change goes to the user's file, which holds only the change; the site's file stays
  // as it was.
  TCalibr c;
  c.Day = 38920;
  c.AddCoef(1)->S = 8;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  EXPECT_EQ(ReadFile(site), siteText);
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 3u);
  EXPECT_EQ(data.Calibrations[2]->Day, 38920);
  TIniFile own(user);
  EXPECT_EQ(own.ReadString("31512", "38912-1", "<none>"), "<none>");
  EXPECT_FALSE(own.SectionExists("IRT-7"));

  // A day deleted by the user stays deleted, also when every day of the section is gone.
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 38912, {1}));
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 2u);
  EXPECT_EQ(data.Calibrations[0]->Day, 38915);
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 38915, {1}));
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 38920, {1}));
  LoadCalibrations(data);
  EXPECT_TRUE(data.Calibrations.empty());

  // Another instrument's section, which the user's file does not hold, is still the site's.
  data.SectionName = "IRT-7";
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 1u);
  EXPECT_EQ(data.Calibrations[0]->Day, 38000);
}

namespace {

// The site's file beside a read-only program and the user's file over it.
class CalibrationLayersTest : public CalibrStoreTest {
 protected:
  CalibrationLayersTest() {
    SetCalibrationStorePath(user, site);
    std::filesystem::create_directories(dir / "prog");
    DecimalSeparator = '.';
  }
  // The calibration in force on a day, read afresh from the files.
  const TCalibr* InForce(double time) {
    LoadCalibrations(data);
    return data.CalibrAt(time);
  }
  // The day in force at the time and the "S" of its filter 1 (0 without one).
  std::pair<double, double> DayAndS(double time) {
    const TCalibr* c = InForce(time);
    const TCoef* k = c ? c->FindCoef(1) : nullptr;
    return {c ? c->Day : 0, k ? k->S : 0};
  }
  std::vector<double> Days() {
    LoadCalibrations(data);
    std::vector<double> days;
    for (const auto& c : data.Calibrations) days.push_back(c->Day);
    std::sort(days.begin(), days.end());
    return days;
  }
  const std::string user = dir / "user/ravidozizo.ini";
  const std::string site = dir / "prog/ravidozizo.ini";
};

}  // namespace

// 39163 is 24/03/2007, 39165 26/03/2007. The user's first change (a "New" deleted again)
// no longer hides what the site adds afterwards; what the user changed or deleted stays so.
TEST_F(CalibrationLayersTest, ADayTheSiteAddsLaterIsInForceUnlessTheUserChangedOrDeletedIt) {
  WriteFile(site, "[31512]\r\n39163-1=0;0;1;0;1;0\r\n39160-1=0;0;1;0;2;0\r\n39150-1=0;0;1;0;3;0\r\n");
  ASSERT_TRUE(AddCalibrationDay(data.SectionName, 39200));
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 39200, {1}));
  LoadCalibrations(data);
  TCalibr& changed = *data.FindOrAddCalibr(39160);
  changed.FindCoef(1)->S = 20;
  ASSERT_TRUE(SaveCalibration(data.SectionName, changed));
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 39150, {1}));

  // The administrator adds 26/03, changes the day the user changed and the one the user
  // deleted.
  WriteFile(site,
            "[31512]\r\n39163-1=0;0;1;0;1;0\r\n39160-1=0;0;1;0;8;0\r\n39150-1=0;0;1;0;9;0\r\n"
            "39165-1=0;0;1;0;4;0\r\n");
  EXPECT_EQ(Days(), (std::vector<double>{39160, 39163, 39165}));
  const TCalibr* c = InForce(39165.5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Day, 39165);
  EXPECT_EQ(c->FindCoef(1)->S, 4);
  EXPECT_EQ(InForce(39160.5)->FindCoef(1)->S, 20);

  // The same through the radiance of a record of 26/03/2007 (A = 0: the count over S).
  TFilterDef def;
  def.Number = 1;
  data.AddFilter(&def);
  auto s = std::make_unique<TCNSerie>();
  s->AcqTime = 39165.5;
  s->HeadTemp = 20;
  const TCN* cn = data.InitCN(s.get(), 1, 100, 140);
  data.Sequences.push_back(std::move(s));
  const auto radiance = data.ComputeRadiance(*cn);
  ASSERT_TRUE(radiance);
  EXPECT_EQ(*radiance, 10);

  // The user's file holds the user's changes only.
  TIniFile own(user);
  for (const std::string& key : own.ReadSection(data.SectionName))
    if (const auto read = ParseCalibrationKey(key)) {
      EXPECT_EQ(read->Day, 39160) << key;
    }
}

// A user's file of the earlier layout holds a whole copy of the site's section, made at the
// user's first change; it stood for the whole section and is read so. Its next change
// keeps that meaning, and what the site adds afterwards is then in force.
TEST_F(CalibrationLayersTest, AWholeSectionOfTheEarlierLayoutKeepsItsMeaning) {
  WriteFile(site,
            "[31512]\r\n39150-1=0;0;1;0;1;0\r\n39160-1=0;0;1;0;2;0\r\n39163-1=0;0;1;0;3;0\r\n"
            "[IRT-7]\r\n38000-1=0;0;1;0;1;0\r\n");
  // The copy: the user changed 39160, deleted 39150; the site added 39163 since.
  std::filesystem::create_directories(dir / "user");
  WriteFile(user, "[31512]\r\n39160-1=0;0;1;0;20;0\r\n39160-TEMP=0\r\n39160-USETEMP=0\r\n39170-1=0;0;1;0;7;0\r\n");
  const std::vector<double> earlier{39160, 39170};
  EXPECT_EQ(Days(), earlier);
  EXPECT_EQ(InForce(39160.5)->FindCoef(1)->S, 20);

  // Any change keeps the days it had; nothing the user saved is dropped.
  ASSERT_TRUE(AddCalibrationDay(data.SectionName, 39180));
  EXPECT_EQ(Days(), (std::vector<double>{39160, 39170, 39180}));
  ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 39180, {1}));
  EXPECT_EQ(Days(), earlier);
  EXPECT_EQ(InForce(39160.5)->FindCoef(1)->S, 20);
  EXPECT_EQ(InForce(39170.5)->FindCoef(1)->S, 7);

  // A day the site adds from now on is in force; another instrument is still the site's.
  WriteFile(site,
            "[31512]\r\n39150-1=0;0;1;0;1;0\r\n39160-1=0;0;1;0;2;0\r\n39163-1=0;0;1;0;3;0\r\n"
            "39190-1=0;0;1;0;5;0\r\n[IRT-7]\r\n38000-1=0;0;1;0;1;0\r\n");
  EXPECT_EQ(Days(), (std::vector<double>{39160, 39170, 39190}));
  data.SectionName = "IRT-7";
  EXPECT_EQ(Days(), std::vector<double>{38000});
}

// A key the site writes one way and the user's save another: the user's is in force.
TEST_F(CalibrationLayersTest, TheUsersKeyHidesTheSitesKeyWrittenAnotherWay) {
  WriteFile(site, "[31512]\r\n39165-01=0;0;1;0;500;0\r\n039165-TEMP=10\r\n");
  LoadCalibrations(data);
  TCalibr& c = *data.Calibrations[0];
  c.FindCoef(1)->S = 999;
  c.Temp = 12;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  const TCalibr* read = InForce(39165);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->FindCoef(1)->S, 999);
  EXPECT_EQ(read->Temp, 12);
  EXPECT_EQ(read->Items.size(), 1u);
}

// The names of the user's file that name a day (its keys and marks), in file order.
static std::vector<std::string> NamesOfDay(const std::string& file, const std::string& section, int day) {
  TIniFile own(file);
  std::vector<std::string> names;
  for (const std::string& name : own.ReadSection(section))
    if (name.find(std::to_string(day)) != std::string::npos) names.push_back(name);
  return names;
}

// A day the user makes with New (39200, a day the site's file does not hold) and then
// deletes, saves and deletes, or saves and moves away: the user's file keeps nothing of
// that day, and the calibration the site adds later on it is in force.
TEST_F(CalibrationLayersTest, ADayTheUserMadeNeverHidesTheSitesLaterCalibrationOfIt) {
  enum EThen { Delete, SaveThenDelete, SaveThenMove };
  for (const EThen then : {Delete, SaveThenDelete, SaveThenMove}) {
    std::filesystem::remove_all(dir / "user");
    WriteFile(site, "[31512]\r\n39160-1=0;0;1;0;2;0\r\n");
    ASSERT_TRUE(AddCalibrationDay(data.SectionName, 39200)) << then;
    EXPECT_EQ(Days(), (std::vector<double>{39160, 39200})) << then;
    TCalibr own;
    own.Day = 39200;
    own.AddCoef(1)->S = 20;
    if (then != Delete) {
      ASSERT_TRUE(SaveCalibration(data.SectionName, own)) << then;
    }
    ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 39200, {1})) << then;
    if (then == SaveThenMove) {
      own.Day = 39210;
      ASSERT_TRUE(SaveCalibration(data.SectionName, own)) << then;
    }
    EXPECT_EQ(NamesOfDay(user, data.SectionName, 39200), std::vector<std::string>{}) << then;

    WriteFile(site, "[31512]\r\n39160-1=0;0;1;0;2;0\r\n39200-1=0;0;1;0;4;0\r\n39200-TEMP=18\r\n");
    EXPECT_EQ(DayAndS(39200.5), std::pair(39200.0, 4.0)) << then;
    const TCalibr* c = data.CalibrAt(39200.5);
    EXPECT_EQ(c ? c->Temp : -1, 18) << then;
    if (then == SaveThenMove) {
      EXPECT_EQ(DayAndS(39210.5), std::pair(39210.0, 20.0));
    }
  }
}

// A day made with New holds no key until the user saves: the site's coefficients of that
// day added later are in force, for every filter the user did not save.
TEST_F(CalibrationLayersTest, ANewDayRecordsOnlyWhatTheUserSaved) {
  WriteFile(site, "[31512]\r\n39160-1=0;0;1;0;2;0\r\n");
  ASSERT_TRUE(AddCalibrationDay(data.SectionName, 39200));
  for (const std::string& name : NamesOfDay(user, data.SectionName, 39200))
    EXPECT_FALSE(ParseCalibrationKey(name)) << name;  // no key of the day's calibration
  const std::string later =
      "[31512]\r\n39160-1=0;0;1;0;2;0\r\n39200-1=0;0;1;0;4;0\r\n39200-2=0;0;1;0;5;0\r\n";
  WriteFile(site, later);
  const TCalibr* c = InForce(39200.5);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->FindCoef(1), nullptr);
  EXPECT_EQ(c->FindCoef(1)->S, 4);
  ASSERT_NE(c->FindCoef(2), nullptr);
  EXPECT_EQ(c->FindCoef(2)->S, 5);
  EXPECT_EQ(Days(), (std::vector<double>{39160, 39200}));  // one day, not two

  // The user saves filter 1 of the new day before the site adds it: filter 2 is the site's.
  std::filesystem::remove_all(dir / "user");
  WriteFile(site, "[31512]\r\n39160-1=0;0;1;0;2;0\r\n");
  ASSERT_TRUE(AddCalibrationDay(data.SectionName, 39200));
  TCalibr own;
  own.Day = 39200;
  own.AddCoef(1)->S = 20;
  ASSERT_TRUE(SaveCalibration(data.SectionName, own));
  WriteFile(site, later);
  c = InForce(39200.5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FindCoef(1)->S, 20);
  ASSERT_NE(c->FindCoef(2), nullptr);
  EXPECT_EQ(c->FindCoef(2)->S, 5);
}

// Moving a day away records a deletion only for a day the site's file holds at that moment:
// the site's day stays out of force when the site changes it, while the user's own day
// leaves the way free for the site's later calibration of it.
TEST_F(CalibrationLayersTest, MovingADayAwayHidesOnlyASiteDay) {
  WriteFile(site, "[31512]\r\n39160-1=0;0;1;0;2;0\r\n");
  TCalibr siteDay;
  siteDay.Day = 39160;
  siteDay.AddCoef(1)->S = 2;
  TCalibr ownDay;
  ownDay.Day = 39200;
  ownDay.AddCoef(1)->S = 20;
  ASSERT_TRUE(AddCalibrationDay(data.SectionName, 39200));
  ASSERT_TRUE(SaveCalibration(data.SectionName, ownDay));
  for (TCalibr* moved : {&siteDay, &ownDay}) {
    ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, static_cast<long>(moved->Day), {1}));
    moved->Day += 100;
    ASSERT_TRUE(SaveCalibration(data.SectionName, *moved));
  }
  EXPECT_EQ(NamesOfDay(user, data.SectionName, 39160), std::vector<std::string>{"Deleted.39160"});
  EXPECT_EQ(NamesOfDay(user, data.SectionName, 39200), std::vector<std::string>{});

  WriteFile(site, "[31512]\r\n39160-1=0;0;1;0;8;0\r\n39200-1=0;0;1;0;9;0\r\n");
  EXPECT_EQ(Days(), (std::vector<double>{39200, 39260, 39300}));
  EXPECT_EQ(DayAndS(39200.5), std::pair(39200.0, 9.0));
  EXPECT_EQ(DayAndS(39260.5), std::pair(39260.0, 2.0));
  EXPECT_EQ(DayAndS(39300.5), std::pair(39300.0, 20.0));
}

// A file of the store that is there but cannot be read (no read permission, or its folder
// cannot be searched) is never taken for one that is not there: the load says which file and
// why, and no calibration is in force, so that neither the site's coefficients stand in for
// the user's nor the user's changes alone for the section. Nothing is written over the
// user's file while it cannot be read; a site's day deleted meanwhile stays deleted.
TEST_F(CalibrationLayersTest, AFileOfTheStoreThatCannotBeReadIsSaidAndNeverTakenForAMissingOne) {
  const unsigned other = AccessTestUser();
  LetOthersSearch(dir);
  std::filesystem::create_directories(dir / "user");
  const std::string siteText = "[31512]\r\n39160-1=0;0;1;0;2;0\r\n39170-1=0;0;1;0;3;0\r\n";
  const std::string userText = "[31512]\r\nOverlay=1\r\n39160-1=0;0;1;0;20;0\r\n";
  const struct {
    const char* what;
    std::string blocked;
    mode_t mode, restored;
    std::string file;  // the file that cannot be read
  } cases[] = {
      {"the user's file", user, 0200, 0600, user},
      {"the user's folder", dir / "user", 0600, 0700, user},
      {"the site's file", site, 0200, 0600, site},
      {"the site's folder", dir / "prog", 0600, 0700, site},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(site, siteText);
    WriteFile(user, userText);
    for (const std::string& path : {dir / "user", dir / "prog", user, site})
      ASSERT_EQ(::chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
    {
      TFileAccessAs as(other);
      ASSERT_EQ(DayAndS(39160.5), std::pair(39160.0, 20.0));
    }
    ASSERT_EQ(::chmod(c.blocked.c_str(), c.mode), 0);
    const bool own = c.file == user;
    {
      TFileAccessAs as(other);
      std::string error;
      EXPECT_FALSE(LoadCalibrations(data, &error));
      EXPECT_TRUE(data.Calibrations.empty());
      EXPECT_EQ(error, "The calibration file " + c.file + " cannot be read (Permission denied)");
      TCalibr saved;
      saved.Day = 39180;
      saved.AddCoef(1)->S = 8;
      EXPECT_EQ(SaveCalibration(data.SectionName, saved, &error), !own);
      EXPECT_EQ(AddCalibrationDay(data.SectionName, 39190, &error), !own);
      EXPECT_EQ(DeleteCalibrationKeys(data.SectionName, 39170, {1}, &error), !own);
    }
    ASSERT_EQ(::chmod(c.blocked.c_str(), c.restored), 0);
    if (own) {
      EXPECT_EQ(ReadFile(user), userText);
      EXPECT_EQ(Days(), (std::vector<double>{39160, 39170}));
    } else {
      EXPECT_EQ(Days(), (std::vector<double>{39160, 39180, 39190}));
    }
    std::string error;
    EXPECT_TRUE(LoadCalibrations(data, &error));
    EXPECT_EQ(error, "");
  }

  // A section of the earlier layout records the site's days it hid at its next change: while
  // the site's file cannot be read, the change is refused and the user's file stays.
  const std::string earlier = "[31512]\r\n39160-1=0;0;1;0;20;0\r\n";
  WriteFile(user, earlier);
  ASSERT_EQ(::chmod((dir / "prog").c_str(), 0600), 0);
  {
    TFileAccessAs as(other);
    TCalibr saved;
    saved.Day = 39180;
    std::string error;
    EXPECT_FALSE(SaveCalibration(data.SectionName, saved, &error));
    EXPECT_NE(error.find(site), std::string::npos) << error;
  }
  ASSERT_EQ(::chmod((dir / "prog").c_str(), 0700), 0);
  EXPECT_EQ(ReadFile(user), earlier);
}

namespace {

// The sections of an INI text (UTF-16 read as UTF-8) that show the name.
int SectionsNamed(std::string bytes, const std::string& name) {
  if (bytes.starts_with(kUtf16LeBom)) bytes = Utf16ToUtf8(bytes.substr(2));
  int count = 0;
  for (const std::string& line : TextToLines(bytes)) {
    const std::string t = Trim(line);
    if (t.size() > 2 && t.front() == '[' && t.back() == ']' && SameName(t.substr(1, t.size() - 2), name))
      ++count;
  }
  return count;
}

}  // namespace

// An instrument named with a letter beyond ASCII, kept in the workstation's bytes or in
// UTF-8, and whatever the case of its letters: the site's file and the user's find its
// section in Windows-1252, UTF-8 and UTF-16 alike, and a save writes into the section found,
// in that file's encoding.
TEST_F(CalibrationLayersTest, AnAccentedNameFindsItsSectionInEveryEncoding) {
  struct Encoding {
    const char* what;
    std::string (*bytes)(const std::string& ansiText);
  } encodings[] = {
      {"Windows-1252", [](const std::string& t) { return t; }},
      {"UTF-8", [](const std::string& t) { return ShownText(t); }},
      {"UTF-8 with its mark", [](const std::string& t) { return std::string(kUtf8Bom) + ShownText(t); }},
      {"UTF-16", [](const std::string& t) { return std::string(kUtf16LeBom) + TextToUtf16(t); }},
  };
  std::filesystem::create_directories(dir / "user");
  for (const Encoding& e : encodings)
    for (const std::string name :
         {"Radiom\xE8tre", "Radiom\xC3\xA8tre", "RADIOM\xC3\xA8TRE", "RADIOM\xC8TRE", "RADIOM\xC3\x88TRE"}) {
      SCOPED_TRACE(std::string(e.what) + " " + name);
      WriteFile(site, e.bytes("[Radiom\xE8tre-2]\r\n38000-1=9;9;9;9;9;9\r\n"
                              "[Radiom\xE8tre]\r\n38912-1=1;2;3;4;5;6\r\n"));
      ::unlink(user.c_str());
      data.SectionName = name;
      EXPECT_EQ(DayAndS(38912.5), std::make_pair(38912.0, 5.0));

      // The user's file, written by an editor in the same encoding.
      WriteFile(user, e.bytes("[Radiom\xE8tre]\r\nOverlay=1\r\n38915-1=0;0;1;0;7;0\r\n"));
      EXPECT_EQ(DayAndS(38915.5), std::make_pair(38915.0, 7.0));
      TCalibr c;
      c.Day = 38920;
      c.AddCoef(1)->S = 8;
      ASSERT_TRUE(SaveCalibration(data.SectionName, c));
      EXPECT_EQ(DayAndS(38920.5), std::make_pair(38920.0, 8.0));
      EXPECT_EQ(DayAndS(38915.5), std::make_pair(38915.0, 7.0));
      const std::string saved = ReadFile(user);
      EXPECT_EQ(SectionsNamed(saved, name), 1);
      EXPECT_EQ(saved.substr(0, e.bytes("[Ra").size()), e.bytes("[Ra"));  // the file's own encoding
      if (std::string(e.what) != "Windows-1252")
        EXPECT_EQ(saved,
                  e.bytes("[Radiom\xE8tre]\r\nOverlay=1\r\n38915-1=0;0;1;0;7;0\r\n38920-1=0;0;0;0;8;0\r\n"
                          "38920-TEMP=0\r\n38920-USETEMP=0\r\n"));
      ASSERT_TRUE(DeleteCalibrationKeys(data.SectionName, 38915, {1}));
      EXPECT_EQ(DayAndS(38915.5), std::make_pair(38912.0, 5.0));
      EXPECT_EQ(SectionsNamed(ReadFile(user), name), 1);
    }
}

// A new section goes into a file of UTF-8 text as UTF-8, whatever bytes the name used.
TEST_F(CalibrationLayersTest, ANewSectionIsWrittenInTheFilesEncoding) {
  std::filesystem::create_directories(dir / "user");
  WriteFile(user, "[Caf\xC3\xA9]\r\nOverlay=1\r\n");
  data.SectionName = "Radiom\xE8tre";
  TCalibr c;
  c.Day = 38920;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  EXPECT_NE(ReadFile(user).find("[Radiom\xC3\xA8tre]\r\n"), std::string::npos);
  EXPECT_EQ(DayAndS(38920.5).first, 38920.0);
}

// A user's file that holds the name twice, as an editor wrote it in UTF-8 and as an earlier
// save added it in the workstation's bytes: the section those bytes name, which holds the
// user's saves, is the one read and written, as before; nothing is added.
TEST_F(CalibrationLayersTest, ASectionWrittenInTheNamesOwnBytesIsTheOneUsed) {
  std::filesystem::create_directories(dir / "user");
  WriteFile(site, "[Radiom\xC3\xA8tre]\r\n38912-1=1;2;3;4;5;6\r\n");
  WriteFile(user,
            "[Radiom\xC3\xA8tre]\r\n38000-1=0;0;1;0;3;0\r\n\r\n"
            "[Radiom\xE8tre]\r\nOverlay=1\r\n38915-1=0;0;1;0;7;0\r\n");
  data.SectionName = "Radiom\xE8tre";
  EXPECT_EQ(DayAndS(38912.5), std::make_pair(38912.0, 5.0));
  EXPECT_EQ(DayAndS(38915.5), std::make_pair(38915.0, 7.0));
  TCalibr c;
  c.Day = 38920;
  c.AddCoef(1)->S = 8;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  EXPECT_EQ(ReadFile(user),
            "[Radiom\xC3\xA8tre]\r\n38000-1=0;0;1;0;3;0\r\n\r\n"
            "[Radiom\xE8tre]\r\nOverlay=1\r\n38915-1=0;0;1;0;7;0\r\n38920-1=0;0;0;0;8;0\r\n"
            "38920-TEMP=0\r\n38920-USETEMP=0\r\n");
  EXPECT_EQ(DayAndS(38920.5), std::make_pair(38920.0, 8.0));
}
