// The real program converting a K7 file without a display; the expected tables are
// worked out by hand from the record bytes below and our definition files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "K7Builder.h"
#include "UCmdLine.h"
#include "UK7File.h"
#include "UUtils.h"
#include "TestSupport.h"

namespace {

class BatchConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyShippedPar(dir_ / "Par");
  }
  TProgramResult Zolt(const std::vector<std::string>& params) {
    std::vector<std::string> argv{std::string(ZOLT_BIN_DIR) + "/zolt"};
    argv.insert(argv.end(), params.begin(), params.end());
    return RunProgram(argv, dir_.Path());
  }
  TTempDir dir_;
};

std::string GoldenImage() {
  k7::TRecordBuilder tmp1(0x40, 18), bat(0x50, 16), tmp2(0x40, 18), broken(0x40, 18), nsu(0x10, 36);
  tmp1.Date(2007, 3, 25, 8, 5, 9).U16(10, 0x01F4).U16(12, 0x0190).U16(14, 0x1000);
  bat.Date(2007, 3, 25, 12, 0, 0).U8(10, 0x96).U16(11, 0x04D2).U8(13, 0x50);
  tmp2.Date(2007, 3, 25, 9, 0, 0).U16(10, 0xFFFB).U16(12, 0xFFFF).U16(14, 0xFFFD);
  broken.Date(2007, 3, 25, 10, 0, 0).EndMarker(0xFD);
  nsu.Date(2007, 3, 24, 10, 30, 0).U16(10, 0x0208);
  for (int f = 0; f < 9; ++f) nsu.U16(12 + 2 * f, static_cast<uint16_t>(100 * (f + 1)));
  nsu.U16(30, 0xFFF9).U16(32, 0xFFFF);
  return k7::K7Image(k7::ParamBlock(1, "SP000123"), {tmp1.Bytes(), bat.Bytes(), k7::EmptyRecord(), tmp2.Bytes(),
                                                     broken.Bytes(), nsu.Bytes()});
}

TEST_F(BatchConversion, WritesTheTablesOfAK7FileByteForByte) {
  WriteFile(dir_ / "golden.k7", GoldenImage());
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  TProgramResult r = Zolt({"-ASCII", "golden.k7", "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "out/golden.TMP"),
            "Date,Time,Temperature,Box temperature,Air temperature\r\n"
            "25/3/2007,8:5:9,10.0,0.0,11.20\r\n"
            "25/3/2007,9:0:0,Abs.,----,>>>>\r\n");
  EXPECT_EQ(ReadFile(dir_ / "out/golden.BAT"),
            "Date,Time,Battery,Solar panel,Humidity\r\n"
            "25/3/2007,12:0:0,6.00,12.34,40.0\r\n");
  EXPECT_EQ(ReadFile(dir_ / "out/golden.NSU"),
            "Date,Time,Temperature,SUN 340 nm,SUN 380 nm,SUN 440 nm,SUN 500 nm,SUN 670 nm,SUN 870 nm,"
            "SUN 936 nm,SUN 1020 nm Si,SUN 1640 nm InGaAs,SUNI 1020 nm InGaAs,Dark\r\n"
            "24/3/2007,10:30:0,12.0,100,200,300,400,500,600,700,800,900,!!!!,SAT\r\n");
}

TEST_F(BatchConversion, ConvertsSeveralFilesAndFailsWhenOneCannotBeRead) {
  WriteFile(dir_ / "a.k7", GoldenImage());
  WriteFile(dir_ / "b.k7", GoldenImage());
  ASSERT_EQ(::mkdir((dir_ / "o1").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "o2").c_str(), 0755), 0);
  TProgramResult ok = Zolt({"-ASCII", "a.k7", "o1", "-ascii", "b.k7", "o2"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ReadFile(dir_ / "o1/a.BAT"), ReadFile(dir_ / "o2/b.BAT"));

  TProgramResult missing = Zolt({"-ASCII", "nothere.k7", "o1", "-ASCII", "a.k7", "nofolder"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("File not found: nothere.k7"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("Cannot write the ASCII tables of a.k7"), std::string::npos) << missing.err;
}

// A name that stands for no regular file says what it is, and the run fails.
TEST_F(BatchConversion, ANameThatIsNoRegularFileSaysWhatItIs) {
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.k7").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.k7").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere.k7", (dir_ / "dangling.k7").c_str()), 0);
  const struct {
    const char* name;
    std::string said;
  } cases[] = {
      {"folder.k7", "folder.k7 is a folder, not a K7 file."},
      {"pipe.k7", "pipe.k7 is a named pipe (FIFO), not a K7 file."},
      {"/dev/null", "/dev/null is a character device, not a K7 file."},
      {"dangling.k7", "File not found: dangling.k7"},
      {"missing/x.k7", "File not found: missing/x.k7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TProgramResult r = Zolt({"-ASCII", c.name, "out"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  EXPECT_TRUE(ListFiles(dir_ / "out", "*", 0)->empty());
}

// Tables written into a shared sticky folder (as /tmp) where another user made a table's name
// a link to a file of the user: the link is not followed, the run says which table and fails.
// A link of the user's own is followed.
TEST_F(BatchConversion, ALinkAnotherUserPlantedInASharedFolderIsNotWrittenThrough) {
  WriteFile(dir_ / "golden.k7", GoldenImage());
  const std::string victim = dir_ / "victim.txt";
  for (const bool planted : {true, false}) {
    SCOPED_TRACE(planted ? "another user's link" : "the user's link");
    const std::string shared = MakeStickyFolder(dir_ / (planted ? "shared" : "shared2"));
    WriteFile(victim, "the user's own file\n");
    PlantLink(victim, shared + "/golden.NSU", planted ? kOtherUid : ::geteuid());
    const TProgramResult r = Zolt({"-ASCII", "golden.k7", shared + "/"});
    if (planted) {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find("Cannot write the ASCII tables of golden.k7"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(shared + "/golden.NSU"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("is a link made by another user"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(victim), "the user's own file\n");
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ReadFile(victim).substr(0, 10), "Date,Time,");
      EXPECT_EQ(ReadFile(shared + "/golden.BAT").substr(0, 10), "Date,Time,");
    }
    struct stat st {};
    ASSERT_EQ(::lstat((shared + "/golden.NSU").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// Started where no definition files are: said once, with the folder searched, and the run
// fails instead of reporting tables that were never written.
TEST(BatchConversionWithoutDefinitions, SaysWhereItLookedAndFails) {
  TTempDir dir;
  WriteFile(dir / "a.k7", GoldenImage());
  WriteFile(dir / "b.k7", GoldenImage());
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  const TProgramResult r = RunProgram(
      {std::string(ZOLT_BIN_DIR) + "/zolt", "-ASCII", "a.k7", "out", "-ASCII", "b.k7", "out"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string said = "No definition files were found in the PAR folder " + dir.Path() + "/Par/";
  const size_t at = r.err.find(said);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No ASCII table of a.k7 was written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No ASCII table of b.k7 was written"), std::string::npos) << r.err;
  EXPECT_TRUE(ListFiles(dir / "out", "*", 0)->empty());
}

}  // namespace

namespace {

// Several groups run at once; their messages come in command-line order all the same.
TEST_F(BatchConversion, SeveralGroupsReportInCommandLineOrder) {
  std::vector<std::string> params;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".k7";
    if (i % 3 != 1) WriteFile(dir_ / name, GoldenImage());
    ASSERT_EQ(::mkdir((dir_ / ("o" + std::to_string(i))).c_str(), 0755), 0);
    params.insert(params.end(), {"-ASCII", name, "o" + std::to_string(i)});
  }
  TProgramResult r = Zolt(params);
  EXPECT_EQ(r.exitCode, 1);
  const size_t first = r.err.find("File not found: f1.k7"), second = r.err.find("File not found: f4.k7"),
               third = r.err.find("File not found: f7.k7");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  ASSERT_NE(third, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  for (int i : {0, 2, 3, 5, 6})
    EXPECT_EQ(ReadFile(dir_ / ("o" + std::to_string(i) + "/f" + std::to_string(i) + ".TMP")),
              ReadFile(dir_ / "o0/f0.TMP"));
}

}  // namespace

namespace {

// Several groups write tables of the same names into one folder: the tables are those of
// the groups run one after another in command-line order, in every run. The first group's
// file is by far the larger: run at the same time as the second, it would finish last and
// its table would be the one left. A group whose tables meet no other's is converted too.
TEST_F(BatchConversion, GroupsIntoOneFolderGiveTheTablesOfTheGroupsInOrder) {
  std::vector<std::string> many;
  for (int i = 0; i < 60000; ++i) {
    k7::TRecordBuilder tmp(0x40, 18), bat(0x50, 16);
    tmp.Date(2007, 3, 1 + i % 28, i % 24, i % 60, 0).U16(10, static_cast<uint16_t>(400 + i % 500));
    bat.Date(2007, 3, 1 + i % 28, i % 24, i % 60, 0).U8(10, 0x96).U16(11, 0x04D2).U8(13, 0x50);
    many.push_back(tmp.Bytes());
    many.push_back(bat.Bytes());
  }
  k7::TRecordBuilder late(0x40, 18);
  late.Date(2008, 1, 2, 3, 4, 5).U16(10, 0x0321);
  for (const char* folder : {"first", "second", "third", "out", "seq"})
    ASSERT_EQ(::mkdir((dir_ / folder).c_str(), 0755), 0);
  WriteFile(dir_ / "first/site.k7", k7::K7Image(k7::ParamBlock(1, "SP000123"), many));
  WriteFile(dir_ / "second/site.k7", k7::K7Image(k7::ParamBlock(1, "SP000123"), {late.Bytes()}));
  WriteFile(dir_ / "third/other.k7", GoldenImage());

  // One after another, one run each: what the groups must give.
  for (const char* k7 : {"first/site.k7", "second/site.k7", "third/other.k7"}) {
    const TProgramResult r = Zolt({"-ASCII", k7, "seq"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const TProgramResult r = Zolt(
      {"-ASCII", "first/site.k7", "out", "-ASCII", "second/site.k7", "out", "-ASCII", "third/other.k7", "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto expected = ListFiles(dir_ / "seq", "*", 0);
  ASSERT_EQ(*expected, (TStringList{"other.BAT", "other.NSU", "other.TMP", "site.BAT", "site.TMP"}));
  EXPECT_EQ(*ListFiles(dir_ / "out", "*", 0), *expected);
  for (const std::string& name : *expected) EXPECT_EQ(ReadFile(dir_ / ("out/" + name)), ReadFile(dir_ / ("seq/" + name))) << name;
  // The table both groups write is the second group's, of one line; the first group's other
  // table stays.
  EXPECT_EQ(ReadFile(dir_ / "out/site.TMP"),
            "Date,Time,Temperature,Box temperature,Air temperature\r\n2/1/2008,3:4:5,40.1,-40.0,-40.00\r\n");
  EXPECT_GT(ReadFile(dir_ / "out/site.BAT").size(), 1000000u);
}

// A file nothing can be read from fails with a word, as a file too short for its block does
// (random bytes, empty records followed by bytes that are no record); a download of an empty
// memory (its block alone, or with empty records only) is a good file: said, and no failure.
TEST_F(BatchConversion, FilesWithoutRecordsAreSaidAndFailOnlyWhenNoK7File) {
  std::mt19937 random(24);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  const std::string block = k7::ParamBlock(1, "SP000123");
  const std::string blanks = k7::K7Image(block, {k7::EmptyRecord(), k7::EmptyRecord(), k7::EmptyRecord(40)});
  const struct {
    const char* file;
    std::string bytes;
    int exitCode;
    std::string said;
  } cases[] = {
      {"noise.k7", noise, 1, NoRecordReadText("noise.k7")},
      {"tail.k7", blanks + noise.substr(0, 300), 1, NoRecordReadText("tail.k7")},
      {"short.k7", block.substr(0, 255), 1, "Not a K7 file (shorter than its parameter block): short.k7"},
      {"empty.k7", "", 1, "Not a K7 file (shorter than its parameter block): empty.k7"},
      {"block.k7", block, 0, HoldsNoRecordText("block.k7")},
      {"blanks.k7", blanks, 0, HoldsNoRecordText("blanks.k7")},
  };
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(dir_ / c.file, c.bytes);
    const TProgramResult r = Zolt({"-ASCII", c.file, "out"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // The empty memory and a good file in one run: the run succeeds.
  WriteFile(dir_ / "good.k7", GoldenImage());
  EXPECT_EQ(Zolt({"-ASCII", "block.k7", "out", "-ASCII", "good.k7", "out"}).exitCode, 0);
  EXPECT_EQ(NoRecordReadText("noise.k7"),
            "No record could be read from noise.k7:\nit is not a K7 file of any known instrument, or it holds no record.");
  EXPECT_EQ(HoldsNoRecordText("block.k7"),
            "block.k7 holds no record (a download of an empty memory): no ASCII table was written.");
  EXPECT_EQ(*ListFiles(dir_ / "out", "*", 0), (TStringList{"good.BAT", "good.NSU", "good.TMP"}));
}

}  // namespace
