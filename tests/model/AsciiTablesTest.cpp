// ASCII tables of K7 files: names, headers, period files, date order and duplicates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UUtils.h"

namespace {

std::string Tmp(int y, int mo, int d, int h, int mi, int s, uint16_t temp) {
  k7::TRecordBuilder r(0x40, 18);
  r.Date(y, mo, d, h, mi, s).U16(10, temp).U16(12, 0x0190).U16(14, 0x1000);
  return r.Bytes();
}

std::string Bat(int y, int mo, int d, int h, int mi, int s) {
  k7::TRecordBuilder r(0x50, 16);
  r.Date(y, mo, d, h, mi, s).U8(10, 0x96).U16(11, 1234).U8(13, 0x50);
  return r.Bytes();
}

class AsciiTables : public ::testing::Test {
 protected:
  // A K7 file of our standard instrument holding the given records.
  std::unique_ptr<TK7File> Make(const std::vector<std::string>& records) {
    const std::string name = dir_ / ("in" + std::to_string(++made_) + ".k7");
    WriteFile(name, k7::K7Image(k7::ParamBlock(1, "SP000123"), records));
    return std::make_unique<TK7File>(name);
  }
  TDefinitions definitions_;
  TTempDir dir_;
  int made_ = 0;
};

TEST(ParseDateTimeText, Table) {
  const std::pair<const char*, TDateTime> cases[] = {
      {"25/3/2007,8:5:9,10.0", DateTimeOf(2007, 3, 25, 8, 5, 9)},
      {"\"25/03/2007\",\"08:05:09\",x", DateTimeOf(2007, 3, 25, 8, 5, 9)},
      {"\"25-03-07\";\"08.05.09\"", DateTimeOf(2007, 3, 25, 8, 5, 9)},
      {" 25/ 3/99, 8:5:9", DateTimeOf(1999, 3, 25, 8, 5, 9)},
      {"25/3/2007,25:0:0,x", DateTimeOf(2007, 3, 25, 0, 0, 0)},  // a bad time keeps the date
      {"32/1/2007,1:0:0", 0},
      {"29/2/2007,1:0:0", 0},
      {"Date,Time,Temperature", 0},
      {"25--3/2007,8:5:9", 0},  // separators are one character
      {"25/3/2007,8:5", 0},
      {"", 0},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(ParseDateTimeText(line), expected) << line;
}

TEST_F(AsciiTables, PeriodFileNames) {
  auto k7 = Make({Tmp(2007, 3, 24, 7, 5, 0, 500)});
  ASSERT_EQ(k7->Events.Count(), 1);
  TEvenement* e = k7->Events[0];
  const std::pair<int, const char*> cases[] = {
      {1, "/o/p0724032007.TMP"}, {2, "/o/p24032007.TMP"}, {3, "/o/p032007.TMP"},
      {4, "/o/p2007.TMP"},       {5, "/o/p.TMP"},         {9, "/o/p.TMP"},
  };
  for (const auto& [period, name] : cases) EXPECT_EQ(TK7File::MakePeriodFileName(e, "/o/p", period), name);
  // An undated record is filed under 30 December 1899 at hour 00.
  e->Date = 0;
  EXPECT_EQ(TK7File::MakePeriodFileName(e, "/o/p", 1), "/o/p0030121899.TMP");
}

TEST_F(AsciiTables, ExportWritesOneTablePerTypeAndReplacesFiles) {
  k7::TRecordBuilder bad(0x40, 18);
  bad.Date(2007, 3, 25, 9, 0, 0).EndMarker(0xFD);
  auto k7 = Make({Tmp(2007, 3, 25, 8, 5, 9, 500), Bat(2007, 3, 25, 12, 0, 0), bad.Bytes(),
                  Tmp(2007, 3, 25, 9, 0, 0, 0xFFFB), k7::EmptyRecord()});
  const std::string name = dir_ / "site.k7";
  for (int run = 0; run < 2; ++run) ASSERT_TRUE(k7->ExportASCII(name, true));
  EXPECT_EQ(ReadFile(dir_ / "site.TMP"),
            "Date,Time,Temperature,Box temperature,Air temperature\r\n"
            "25/3/2007,8:5:9,10.0,0.0,11.20\r\n"
            "25/3/2007,9:0:0,Abs.,0.0,11.20\r\n");
  EXPECT_EQ(ReadFile(dir_ / "site.BAT"), "Date,Time,Battery,Solar panel,Humidity\r\n25/3/2007,12:0:0,6.00,12.34,40.0\r\n");
  // A name without extension gets one; no header when not asked.
  ASSERT_TRUE(k7->ExportASCII(dir_ / "plain", false));
  EXPECT_EQ(ReadFile(dir_ / "plain.BAT"), "25/3/2007,12:0:0,6.00,12.34,40.0\r\n");
}

TEST_F(AsciiTables, ExportReportsAFolderThatCannotBeWritten) {
  auto k7 = Make({Tmp(2007, 3, 25, 8, 5, 9, 500)});
  std::string error;
  EXPECT_FALSE(k7->ExportASCII(dir_ / "missing/site.k7", true, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(AsciiTables, DailyTablesMergeInDateOrderWithoutDuplicates) {
  auto first = Make({Tmp(2007, 3, 25, 10, 0, 0, 500), Tmp(2007, 3, 24, 23, 0, 0, 510),
                     Tmp(2007, 3, 25, 8, 0, 0, 520)});
  const std::string prefix = dir_ / "d";
  ASSERT_TRUE(first->ExportASCIIByPeriod(prefix, 2, true));
  const std::string day24 = ReadFile(prefix + "24032007.TMP");
  const std::string day25 = ReadFile(prefix + "25032007.TMP");
  EXPECT_EQ(day24, "24/3/2007,23:0:0,11.0,0.0,11.20\r\n");
  EXPECT_EQ(day25, "25/3/2007,8:0:0,12.0,0.0,11.20\r\n25/3/2007,10:0:0,10.0,0.0,11.20\r\n");

  // The same memory again adds nothing; a line deleted by hand comes back at its place;
  // a new record goes between; a header line stays on top.
  WriteFile(prefix + "25032007.TMP", "Date,Time\r\n25/3/2007,10:0:0,10.0,0.0,11.20\r\n");
  auto second = Make({Tmp(2007, 3, 25, 10, 0, 0, 500), Tmp(2007, 3, 24, 23, 0, 0, 510),
                      Tmp(2007, 3, 25, 8, 0, 0, 520), Tmp(2007, 3, 25, 9, 0, 0, 530)});
  ASSERT_TRUE(second->ExportASCIIByPeriod(prefix, 2, true));
  EXPECT_EQ(ReadFile(prefix + "24032007.TMP"), day24);
  EXPECT_EQ(ReadFile(prefix + "25032007.TMP"),
            "Date,Time\r\n25/3/2007,8:0:0,12.0,0.0,11.20\r\n25/3/2007,9:0:0,13.0,0.0,11.20\r\n"
            "25/3/2007,10:0:0,10.0,0.0,11.20\r\n");
}

// New lines dated after the whole table are appended; anything else takes the sorted merge.
// Either way the table is the one the sorted merge gives.
TEST_F(AsciiTables, AppendingAndSortedMergeGiveTheSameTable) {
  auto line = [](int hour, int temp) {
    return "25/3/2007," + std::to_string(hour) + ":0:0," + std::to_string(temp) + ".0,0.0,11.20";
  };
  const std::string l8 = line(8, 12), l9 = line(9, 13), l10 = line(10, 10);
  auto rec = [](int hour, uint16_t raw) { return Tmp(2007, 3, 25, hour, 0, 0, raw); };
  struct Case {
    const char* name;
    const char* before;  // null: no table yet
    std::vector<std::string> records;
    std::string after;
  };
  const Case cases[] = {
      {"append", "", {rec(9, 530), rec(10, 500)}, l9 + "\r\n" + l10 + "\r\n"},
      {"appendAfterLines", "L8", {rec(9, 530), rec(10, 500)}, l8 + "\r\n" + l9 + "\r\n" + l10 + "\r\n"},
      {"bareLineFeeds", "L8\nHeader", {rec(10, 500)}, l8 + "\r\nHeader\r\n" + l10 + "\r\n"},
      {"older", "L10", {rec(9, 530)}, l9 + "\r\n" + l10 + "\r\n"},
      // Not in date order: the copy of 9:00 near the top is found.
      {"unsortedCopy", "L9+L8+", {rec(9, 530)}, l9 + "\r\n" + l8 + "\r\n"},
      {"outOfOrderRun", "L8", {rec(10, 500), rec(9, 530)}, l8 + "\r\n" + l9 + "\r\n" + l10 + "\r\n"},
      {"newTableOutOfOrder", nullptr, {rec(9, 530), rec(8, 520)}, l8 + "\r\n" + l9 + "\r\n"},
      {"repeatInRun", "L8", {rec(9, 530), rec(9, 530)}, l8 + "\r\n" + l9 + "\r\n"},
      {"headerOnTop", "Date,Time", {rec(9, 530)}, "Date,Time\r\n" + l9 + "\r\n"},
  };
  for (const Case& c : cases) {
    const std::string prefix = dir_ / c.name;
    if (c.before) {
      std::string text = c.before;
      auto put = [&](const std::string& key, const std::string& value) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
      };
      put("L10", l10);
      put("L8", l8);
      put("L9", l9);
      put("+", "\r\n");
      if (!text.empty() && text.find('\n') == std::string::npos) text += "\r\n";
      WriteFile(prefix + ".TMP", text);
    }
    auto k7 = Make(c.records);
    ASSERT_TRUE(k7->ExportASCIIByPeriod(prefix, 5, false)) << c.name;
    EXPECT_EQ(ReadFile(prefix + ".TMP"), c.after) << c.name;
  }
}

TEST_F(AsciiTables, DuplicateCheckIgnoresLetterCase) {
  auto k7 = Make({Tmp(2007, 3, 25, 9, 0, 0, 0xFFFB)});
  const std::string prefix = dir_ / "e";
  WriteFile(prefix + ".TMP", "25/3/2007,9:0:0,ABS.,0.0,11.20\r\n");
  ASSERT_TRUE(k7->ExportASCIIByPeriod(prefix, 5, false));
  EXPECT_EQ(ReadFile(prefix + ".TMP"), "25/3/2007,9:0:0,ABS.,0.0,11.20\r\n");
}

TEST_F(AsciiTables, UnreadableTableIsNeverOverwritten) {
  auto k7 = Make({Tmp(2007, 3, 25, 9, 0, 0, 500), Bat(2007, 3, 25, 12, 0, 0)});
  const std::string prefix = dir_ / "u";
  ASSERT_EQ(::mkdir((prefix + ".TMP").c_str(), 0755), 0);  // stands where the table should be
  std::string error;
  EXPECT_FALSE(k7->ExportASCIIByPeriod(prefix, 5, false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(DirectoryExists(prefix + ".TMP"));
  // The other tables are still written.
  EXPECT_EQ(ReadFile(prefix + ".BAT"), "25/3/2007,12:0:0,6.00,12.34,40.0\r\n");
}

// A clock whose local time is UTC, set to the given moment.
void SetLocalNow(TFakeClock& clock, int year, int month, int day, int hour, int minute) {
  clock.localOffsetHours = 0;
  TDateTime now = 0;
  ASSERT_TRUE(TryEncodeDateTime(year, month, day, hour, minute, 0, 0, now));
  clock.SetUTC(now);
}

TEST_F(AsciiTables, PeriodZeroIsATimeStampedExportAndUnknownPeriodsWriteNothing) {
  TFakeClock clock;
  SetLocalNow(clock, 2007, 3, 26, 6, 2);
  auto k7 = Make({Tmp(2007, 3, 25, 9, 0, 0, 500)});
  ASSERT_TRUE(k7->ExportASCIIByPeriod(dir_ / "z", 0, true));
  EXPECT_TRUE(FileExists(dir_ / "z03260602.TMP"));
  EXPECT_FALSE(k7->ExportASCIIByPeriod(dir_ / "z", 6, true));
  EXPECT_FALSE(k7->ExportASCIIByPeriod(dir_ / "z", -1, true));
  EXPECT_EQ(ListFiles(dir_.Path(), "z*", 0)->size(), 1u);
}

// Two transmissions in one local minute, or on the same date and minute a year later: the
// second's tables take a free name and the first's stay as they were.
TEST_F(AsciiTables, PeriodZeroNeverReplacesAnEarlierTable) {
  TFakeClock clock;
  SetLocalNow(clock, 2007, 3, 26, 6, 2);
  auto first = Make({Tmp(2007, 3, 25, 9, 0, 0, 500), Bat(2007, 3, 25, 9, 0, 0)});
  auto second = Make({Tmp(2007, 3, 26, 5, 0, 0, 600)});
  auto third = Make({Bat(2007, 3, 26, 5, 30, 0), Tmp(2007, 3, 26, 5, 30, 0, 700)});
  ASSERT_TRUE(first->ExportASCIIByPeriod(dir_ / "z", 0, false));
  const std::string firstTable = ReadFile(dir_ / "z03260602.TMP");
  ASSERT_TRUE(second->ExportASCIIByPeriod(dir_ / "z", 0, false));
  ASSERT_TRUE(third->ExportASCIIByPeriod(dir_ / "z", 0, false));
  EXPECT_EQ(ReadFile(dir_ / "z03260602.TMP"), firstTable);
  EXPECT_TRUE(FileExists(dir_ / "z03260602.BAT"));
  EXPECT_NE(ReadFile(dir_ / "z03260602_1.TMP"), firstTable);
  // A set of tables takes one name: none of the third's may exist before.
  EXPECT_FALSE(FileExists(dir_ / "z03260602_1.BAT"));
  EXPECT_TRUE(FileExists(dir_ / "z03260602_2.TMP"));
  EXPECT_TRUE(FileExists(dir_ / "z03260602_2.BAT"));
  // A year later, same date and minute.
  SetLocalNow(clock, 2008, 3, 26, 6, 2);
  ASSERT_TRUE(second->ExportASCIIByPeriod(dir_ / "z", 0, false));
  EXPECT_TRUE(FileExists(dir_ / "z03260602_3.TMP"));
  EXPECT_EQ(ReadFile(dir_ / "z03260602.TMP"), firstTable);
  // A prefix whose dot swallows the stamp writes as before, with nothing left to vary.
  ASSERT_TRUE(first->ExportASCIIByPeriod(dir_ / "p.q", 0, false));
  ASSERT_TRUE(first->ExportASCIIByPeriod(dir_ / "p.q", 0, false));
  EXPECT_TRUE(FileExists(dir_ / "p.TMP"));
  EXPECT_EQ(first->ExportableCount(), 2);
  EXPECT_EQ(Make({k7::EmptyRecord()})->ExportableCount(), 0);
}

}  // namespace

namespace {

// The batch tables follow a link to a shared folder and leave a protected table alone.
TEST(StreamedExport, WritesThroughLinksAndRefusesProtectedTables) {
  TDefinitions definitions;
  TTempDir dir, shared;
  std::string image;
  ASSERT_TRUE(ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7", image));
  WriteFile(shared / "site.TMP", "old\r\n");
  ASSERT_EQ(::symlink((shared / "site.TMP").c_str(), (dir / "site.TMP").c_str()), 0);
  std::string error;
  ASSERT_TRUE(ExportK7ImageASCII(image, dir / "site.k7", false, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "site.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(ReadFile(shared / "site.TMP"), "old\r\n");
  EXPECT_EQ(ReadFile(shared / "site.TMP"), ReadFile(dir / "site.TMP"));

  ASSERT_EQ(::chmod((dir / "site.BAT").c_str(), 0444), 0);
  const std::string protectedTable = ReadFile(dir / "site.BAT");
  EXPECT_FALSE(ExportK7ImageASCII(image, dir / "site.k7", false, &error));
  EXPECT_NE(error.find("site.BAT"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(dir / "site.BAT"), protectedTable);
  ASSERT_EQ(::stat((dir / "site.BAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// New tables follow the umask; a table the user owns keeps its mode when it is replaced, one
// of another user does not pass its mode on (a world-writable table left in a drop folder).
TEST(StreamedExport, TablesFollowTheUmaskAndKeepOnlyTheUsersOwnMode) {
  TDefinitions definitions;
  TTempDir dir;
  std::string image;
  ASSERT_TRUE(ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7", image));
  const mode_t before = ::umask(077);
  const auto modeOf = [&](const std::string& ext) {
    struct stat st {};
    EXPECT_EQ(::stat((dir / ("site" + ext)).c_str(), &st), 0) << ext;
    return std::make_pair(st.st_mode & 07777, st.st_uid);
  };
  std::string error;
  EXPECT_TRUE(ExportK7ImageASCII(image, dir / "site.k7", false, &error)) << error;
  const auto tables = *ListFiles(dir.Path(), "site.*", 0);
  ASSERT_GE(tables.size(), 3u);
  for (const auto& table : tables) EXPECT_EQ(modeOf(ExtractFileExt(table)).first, 0600u) << table;
  const std::string mine = ExtractFileExt(tables[0]), his = ExtractFileExt(tables[1]);
  ASSERT_EQ(::chmod((dir / ("site" + mine)).c_str(), 0640), 0);
  ASSERT_EQ(::chmod((dir / ("site" + his)).c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir / ("site" + his)).c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_TRUE(ExportK7ImageASCII(image, dir / "site.k7", false, &error)) << error;
  ::umask(before);
  EXPECT_EQ(modeOf(mine), std::make_pair(mode_t{0640}, ::geteuid()));
  EXPECT_EQ(modeOf(his), std::make_pair(mode_t{0600}, ::geteuid()));
}

// The record-at-a-time export of a whole image writes what ExportASCII of the loaded file
// writes, on our sample files.
TEST(StreamedExport, MatchesTheLoadedFileExport) {
  TDefinitions definitions;
  TTempDir dir;
  for (const char* sample : {"SP000123_20070325.k7", "SP800001_20070324.k7"}) {
    const std::string path = std::string(ZOLT_SOURCE_DIR) + "/data/samples/" + sample;
    TK7File loaded(path);
    ASSERT_GT(loaded.Events.Count(), 10);
    ASSERT_TRUE(loaded.ExportASCII(dir / "loaded.k7", true));
    std::string image;
    ASSERT_TRUE(ReadFileBytes(path, image));
    ASSERT_TRUE(ExportK7ImageASCII(image, dir / "streamed.k7", true));
    auto loadedTables = *ListFiles(dir.Path(), "loaded.*", 0);
    ASSERT_GE(loadedTables.size(), 5u);
    for (const auto& table : loadedTables) {
      const std::string ext = ExtractFileExt(table);
      EXPECT_EQ(ReadFile(dir / ("streamed" + ext)), ReadFile(dir / table)) << sample << ext;
      ::unlink((dir / table).c_str());
      ::unlink((dir / ("streamed" + ext)).c_str());
    }
  }
}

TEST(StreamedExport, FailureLeavesNoTemporaryFile) {
  TDefinitions definitions;
  TTempDir dir;
  std::string image;
  ASSERT_TRUE(ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7", image));
  std::string error;
  EXPECT_FALSE(ExportK7ImageASCII(image, dir / "missing/site.k7", true, &error));
  EXPECT_NE(error.find("missing/site."), std::string::npos) << error;
  // A folder where one table should go: that table fails, nothing half-written stays.
  ASSERT_EQ(::mkdir((dir / "site.NSU").c_str(), 0755), 0);
  EXPECT_FALSE(ExportK7ImageASCII(image, dir / "site.k7", true, &error));
  const auto left = ListFiles(dir.Path(), "*", 0);
  for (const auto& name : *left) EXPECT_NE(name[0], '.') << name;
}

}  // namespace

namespace {

// A filter number taken from a value that follows the filtered one: the streamed export
// applies the instrument to whole records, as a file read from disk does.
TEST(StreamedExport, FilterNumberFromALaterValue) {
  TTempDir par;
  WriteFile(par / "InsList.dat", "T SP000123\nN \"One\"\nF 2,380,SUN,2\n");
  WriteFile(par / "ScnElList.dat", "EL_S,3,\"\",2,\"S\"\nEL_N,4,\"\",3,\"N\"\n");
  WriteFile(par / "ScnList.dat", "S,1,0x10,XX,\"x\",16\nE,VAL_CN,10,EL_S,F=EL_N,T=SUN\nE,VAL_BYTECN,12,EL_N\n");
  TDefinitions definitions(par.Path() + "/");
  k7::TRecordBuilder r(0x10, 16);
  r.Date(2007, 3, 25, 8, 0, 0).U16(10, 5).U8(12, 2);
  const std::string image = k7::K7Image(k7::ParamBlock(1, "SP000123"), {r.Bytes()});
  TTempDir out;
  WriteFile(out / "in.k7", image);
  TK7File loaded(out / "in.k7");
  ASSERT_TRUE(loaded.ExportASCII(out / "loaded.k7", true));
  ASSERT_TRUE(ExportK7ImageASCII(image, out / "streamed.k7", true));
  EXPECT_EQ(ReadFile(out / "loaded.XX"), "SUN 380 nm,N\r\n5,2\r\n");
  EXPECT_EQ(ReadFile(out / "streamed.XX"), ReadFile(out / "loaded.XX"));
}

}  // namespace

// The tables of our sample files, byte for byte as the converter has always written them
// (kept in tests/model/golden): a faster number, date or line writer must not move a byte.
TEST(StreamedExport, SampleTablesMatchTheKeptTables) {
  TDefinitions definitions;
  TTempDir dir;
  const std::string golden = std::string(ZOLT_SOURCE_DIR) + "/tests/model/golden";
  size_t compared = 0;
  for (const char* sample : {"SP000123_20070325", "SP800001_20070324"}) {
    std::string image;
    ASSERT_TRUE(ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/samples/" + sample + ".k7", image));
    ASSERT_TRUE(ExportK7ImageASCII(image, dir / (std::string(sample) + ".k7"), true));
    const auto kept = *ListFiles(golden, std::string(sample) + ".*", 0);
    const auto written = *ListFiles(dir.Path(), std::string(sample) + ".*", 0);
    EXPECT_EQ(written.size(), kept.size()) << sample;
    for (const auto& table : kept) {
      EXPECT_EQ(ReadFile(dir / table), ReadFile(golden + "/" + table)) << table;
      ++compared;
    }
  }
  EXPECT_GE(compared, 10u);
}
