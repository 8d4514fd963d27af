// The calibration store "ravidozizo.ini": reading rules, the round trip under both
// decimal separators, moving and deleting days, names that cannot be sections.
#include <gtest/gtest.h>

#include <filesystem>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TestSupport.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UNumbers.h"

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
  for (const std::string& key : ini.ReadSection(data.SectionName)) EXPECT_EQ(key.rfind("38915-", 0), 0u) << key;
  EXPECT_EQ(ini.ReadSection(data.SectionName).size(), 4u);
  ASSERT_TRUE(WriteEmptyCalibrationKeys(data.SectionName, 38920, {1}));
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 2u);
  EXPECT_EQ(data.Calibrations[1]->FindCoef(1)->A, 0);  // a new day: its keys are empty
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

TEST_F(CalibrStoreTest, StoreBesideAWritableProgramFolder) {
  SetCalibrationStorePath("");
  // The test program's folder can be written: the store lies beside it, alone.
  EXPECT_EQ(CalibrationStorePath(), ProgramDir() + "ravidozizo.ini");
  EXPECT_EQ(CalibrationFiles().Shared, "");
}

TEST_F(CalibrStoreTest, WhichFilesForAProgramFolder) {
  const std::string program = dir / "prog/";
  const std::string beside = program + "ravidozizo.ini";
  const std::string user = std::string(std::getenv("XDG_CONFIG_HOME")) + "/QUARN Ovrance/ravidozizo.ini";
  std::filesystem::create_directories(program);
  struct Case {
    bool fileExists, folderWritable, fileWritable;
    std::string own, shared;
  } cases[] = {
      {false, true, true, beside, ""},     {true, true, true, beside, ""},
      {true, true, false, user, beside},   // the administrator's file in a folder the user may write
      {true, false, false, user, beside},  // the normal install
      {false, false, false, user, beside},
  };
  for (const Case& c : cases) {
    ::unlink(beside.c_str());
    if (c.fileExists) WriteFile(beside, "[31512]\r\n");
    const TCalibrationFiles files = CalibrationFilesFor(program, [&](const std::string& path) {
      return path == program ? c.folderWritable : path == beside ? c.fileWritable : true;
    });
    EXPECT_EQ(files.Own, c.own) << c.fileExists << c.folderWritable << c.fileWritable;
    EXPECT_EQ(files.Shared, c.shared) << c.fileExists << c.folderWritable << c.fileWritable;
  }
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

  // A change goes to the user's file, which then holds the whole section; the site's file
  // stays as it was.
  TCalibr c;
  c.Day = 38920;
  c.AddCoef(1)->S = 8;
  ASSERT_TRUE(SaveCalibration(data.SectionName, c));
  EXPECT_EQ(ReadFile(site), siteText);
  LoadCalibrations(data);
  ASSERT_EQ(data.Calibrations.size(), 3u);
  EXPECT_EQ(data.Calibrations[2]->Day, 38920);
  TIniFile own(user);
  EXPECT_EQ(own.ReadString("31512", "38912-1", "<none>"), "1;2;3;4;5;6");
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
