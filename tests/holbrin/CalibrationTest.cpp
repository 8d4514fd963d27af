// The calibration file: its lines, fields and byte-exact round trip.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UCalibration.h"

TEST(CalibrationFile, FieldsPastTheEndAreEmpty) {
  EXPECT_EQ(GetField("1200 1300 ", 0, ' '), "1200");
  EXPECT_EQ(GetField("1200 1300 ", 1, ' '), "1300");
  EXPECT_EQ(GetField("1200 1300 ", 2, ' '), "");
  // Without the final blank a third filter must not show the second one's count.
  EXPECT_EQ(GetField("1200 1300", 2, ' '), "");
  EXPECT_EQ(GetField("1200 1300", 5, ' '), "");
  EXPECT_EQ(GetField("", 0, ' '), "");
  EXPECT_EQ(GetField("a,,b", 1, ','), "");
  EXPECT_EQ(GetField("a,,b", 2, ','), "b");
}

TEST(CalibrationFile, LinesGiveDateKeyAndCoefficients) {
  const auto list = ParseCalibrations("2004 3 9 1200 1300 \r\n\r\n   \r\n2005 7 14 1 2 3 \r\n2006 1 2");
  ASSERT_EQ(list.size(), 3u);  // blank lines are no calibration
  EXPECT_EQ(list[0].DateKey, "2004 3 9");
  EXPECT_EQ(list[0].Coefs, "1200 1300 ");
  EXPECT_EQ(GetField(list[0].Coefs, 0, ' '), "1200");
  EXPECT_EQ(GetField(list[0].Coefs, 1, ' '), "1300");
  EXPECT_EQ(GetField(list[0].Coefs, 2, ' '), "");
  EXPECT_EQ(list[1].DateKey, "2005 7 14");
  EXPECT_EQ(list[2].DateKey, "2006 1 2");
  EXPECT_EQ(list[2].Coefs, "");
}

TEST(CalibrationFile, NewDateKeyAndCoefficients) {
  EXPECT_EQ(DateKeyOf(DateTimeOf(2006, 3, 5, 14, 30)), "2006 3 5");
  EXPECT_EQ(DateKeyOf(DateTimeOf(2012, 11, 30)), "2012 11 30");
  EXPECT_EQ(CoefsText({"0", "0", "0"}), "0 0 0 ");
  EXPECT_EQ(CoefsText({}), "");
}

TEST(CalibrationFile, SavedCoefficientsKeepTheStoredOnesBeyondTheValues) {
  const struct {
    const char *stored, *saved;
  } cases[] = {
      {"", "5 6 "},
      {"1", "5 6 "},
      {"1 2", "5 6 "},
      {"1 2 ", "5 6 "},
      {"1 2 3", "5 6 3"},
      {"1 2 3,5  4e2 ", "5 6 3,5  4e2 "},
  };
  for (const auto& c : cases) EXPECT_EQ(SavedCoefs({"5", "6"}, c.stored), c.saved) << c.stored;
}

TEST(CalibrationFile, RoundTripByteForByte) {
  TTempDir dir;
  const std::string name = CalibrationFileName(dir / "data/../Calibration/", 12);
  EXPECT_EQ(name, dir / "data/../Calibration/calibr12.cal");

  const std::string text = "2004 3 9 1200 1300 \r\n2005 7 14 12345,5 0 \r\n2006 3 5 0 0 \r\n";
  std::vector<TCalibr> list;
  EXPECT_TRUE(LoadCalibrations(name, list));  // no file yet: an empty list
  EXPECT_TRUE(list.empty());
  std::string error;
  ASSERT_TRUE(SaveCalibrations(name, ParseCalibrations(text), &error)) << error;  // makes the folder
  EXPECT_EQ(ReadFile(dir / "Calibration/calibr12.cal"), text);
  ASSERT_TRUE(LoadCalibrations(name, list));
  ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
  EXPECT_EQ(ReadFile(name), text);
}

TEST(CalibrationFile, ByteOrderMarksAtTheStartOfALineAreDroppedSoASaveAndLoadKeepsEveryLine) {
  // The file's own mark, then lines opened by marks (files joined together): a line of marks
  // alone is blank, and no date key keeps one. What the first read gives, a save and a
  // second read give again.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string text = bom + bom + "\r\n" + bom + "2004 3 9 1200 \r\n" + bom + bom + "2005 7 14 1 2 \r\n" + bom +
                           "\r\n2006 1 2 " + bom + " \r\n";
  const auto list = ParseCalibrations(text);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].DateKey, "2004 3 9");
  EXPECT_EQ(list[1].DateKey, "2005 7 14");
  EXPECT_EQ(list[1].Coefs, "1 2 ");
  EXPECT_EQ(list[2].Coefs, bom + " ");  // inside a line a mark is text like any other

  TTempDir dir;
  const std::string name = dir / "calibr1.cal";
  std::string error;
  ASSERT_TRUE(SaveCalibrations(name, ParseCalibrations(bom + bom + "   \r\n" + bom + "x\r\n"), &error)) << error;
  std::vector<TCalibr> again;
  ASSERT_TRUE(LoadCalibrations(name, again));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].DateKey, "x  ");
  ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
  ASSERT_TRUE(LoadCalibrations(name, again));
  ASSERT_EQ(again.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(again[i].DateKey, list[i].DateKey);
    EXPECT_EQ(again[i].Coefs, list[i].Coefs);
  }
}

TEST(CalibrationFile, UnwritableFolderIsReported) {
  TTempDir dir;
  WriteFile(dir / "Calibration", "a file where the folder should be");
  std::string error;
  EXPECT_FALSE(SaveCalibrations(dir / "Calibration/calibr1.cal", {{"2004 3 9", "1 "}}, &error));
  EXPECT_FALSE(error.empty());
}

// A line the user did not change is written back byte for byte, whatever its fields: fewer
// than three, exactly three, blanks doubled or at the end. The date saved gets its new
// counts; a date whose counts are set back to those read is written as read again.
TEST(CalibrationFile, LinesNotChangedKeepTheirBytes) {
  const char* const lines[] = {"2004", "2005 7", "2006 1 2", "2007  3 9 1200", "2008 3 9 1200 1300", " 2009 3 9 5 ",
                               "2010 3 9 1 2 3,5  4e2   "};
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  auto list = ParseCalibrations(text + "2011 1 1 0 0 \r\n");
  ASSERT_EQ(list.size(), std::size(lines) + 1);
  list.back().Coefs = SavedCoefs({"12345", "900"}, list.back().Coefs);
  EXPECT_EQ(CalibrationsText(list), text + "2011 1 1 12345 900 \r\n");

  // A changed line is written from its date key and counts; set back, it is the line read.
  list[1].Coefs = "7 ";
  EXPECT_EQ(CalibrationsText({list[1]}), "2005 7  7 \r\n");
  list[1].Coefs = "";
  EXPECT_EQ(CalibrationsText({list[1]}), "2005 7\r\n");
  // A calibration made in the window has no line read: it is written from its fields.
  EXPECT_EQ(CalibrationsText({{"2006 3 5", "0 0 "}}), "2006 3 5 0 0 \r\n");
}

// However many marks open a line, they go at once and the line is read as without them.
TEST(CalibrationFile, ALineOfManyByteOrderMarks) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string marks;
  for (int i = 0; i < 20000; ++i) marks += bom;
  const auto list = ParseCalibrations(marks + "\r\n" + marks + "2004 3 9 1200 \r\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].DateKey, "2004 3 9");
  EXPECT_EQ(CalibrationsText(list), "2004 3 9 1200 \r\n");
}

// A file saved as UTF-16 ("Unicode") gives its dates, and a save keeps its encoding.
TEST(CalibrationFile, Utf16FilesAreReadAndWrittenBackInTheirEncoding) {
  const auto utf16 = [](const std::string& ascii, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  TTempDir dir;
  const std::string name = dir / "calibr12.cal";
  for (const bool big : {false, true}) {
    WriteFile(name, utf16("2004 3 9 1200 1300 \r\n2005 7 14 1 2 \r\n", big));
    std::vector<TCalibr> list;
    ASSERT_TRUE(LoadCalibrations(name, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].DateKey, "2005 7 14");
    EXPECT_EQ(list[1].Coefs, "1 2 ");
    list[1].Coefs = "3 4 ";
    std::string error;
    ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
    EXPECT_EQ(ReadFile(name), utf16("2004 3 9 1200 1300 \r\n2005 7 14 3 4 \r\n", big));
  }
}

// A first line that starts with the bytes of a UTF-16 mark (the blank lines before it are not
// kept) never makes the next read take the file for UTF-16: every date reads back as saved,
// and a second save writes the same bytes.
TEST(CalibrationFile, AFirstLineOpenedByTheBytesOfAUtf16MarkReadsBackAsSaved) {
  TTempDir dir;
  const std::string name = dir / "calibr3.cal";
  for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
    SCOPED_TRACE(testing::PrintToString(mark));
    WriteFile(name, "\r\n  \r\n" + mark + "2004 3 9 1200 \r\n2005 7 14 1 2 \r\n");
    std::vector<TCalibr> list;
    ASSERT_TRUE(LoadCalibrations(name, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].DateKey, mark + "2004 3 9");
    std::string error;
    ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
    const std::string saved = ReadFile(name);
    std::vector<TCalibr> again;
    ASSERT_TRUE(LoadCalibrations(name, again));
    ASSERT_EQ(again.size(), 2u);
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(again[i].DateKey, list[i].DateKey);
      EXPECT_EQ(again[i].Coefs, list[i].Coefs);
    }
    ASSERT_TRUE(SaveCalibrations(name, again, &error)) << error;
    EXPECT_EQ(ReadFile(name), saved);
  }
}

// A file saved as UTF-16 without its mark is read as UTF-16, and a save writes it back so,
// every character on its pair of bytes; it takes its mark only when its first line would no
// longer tell what it is.
TEST(CalibrationFile, Utf16WithoutItsMarkIsReadAndWrittenBackAligned) {
  TTempDir dir;
  const std::string name = dir / "calibr12.cal";
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    WriteFile(name, Utf16Bytes(u"2004 3 9 1200 1300 \r\n2005 7 14 1 2 \u00E9\r\n", big));
    std::vector<TCalibr> list;
    ASSERT_TRUE(LoadCalibrations(name, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].DateKey, "2004 3 9");
    EXPECT_EQ(list[1].DateKey, "2005 7 14");
    EXPECT_EQ(list[1].Coefs, "1 2 \xC3\xA9");
    list[0].Coefs = SavedCoefs({"3", "4"}, list[0].Coefs);
    std::string error;
    ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
    EXPECT_EQ(ReadFile(name), Utf16Bytes(u"2004 3 9 3 4 \r\n2005 7 14 1 2 \u00E9\r\n", big));

    // A new first line that starts beyond ASCII: the mark goes first.
    list.insert(list.begin(), TCalibr{"\xE6\x97\xA5 1 1", "5 "});
    ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
    EXPECT_EQ(ReadFile(name),
              std::string(big ? "\xFE\xFF" : "\xFF\xFE") +
                  Utf16Bytes(u"\u65E5 1 1 5 \r\n2004 3 9 3 4 \r\n2005 7 14 1 2 \u00E9\r\n", big));
    std::vector<TCalibr> again;
    ASSERT_TRUE(LoadCalibrations(name, again));
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].DateKey, "\xE6\x97\xA5 1 1");
  }
}

// Lines written into a new file read back as saved, whatever the first one starts with: a
// NUL (a line read from a UTF-16 file) before ASCII, in a file of odd length, is no UTF-16.
TEST(CalibrationFile, ANewFileReadsBackWhateverItsFirstLineStartsWith) {
  TTempDir dir;
  const std::string name = dir / "calibr1.cal";
  const std::vector<TCalibr> list =
      ParseCalibrations(std::string("\0"
                                    "4A 3 9 12 \r\n",
                                    13));
  ASSERT_EQ(list.size(), 1u);
  std::string error;
  ASSERT_TRUE(SaveCalibrations(name, list, &error)) << error;
  EXPECT_EQ(ReadFile(name).size() % 2, 1u);
  std::vector<TCalibr> again;
  ASSERT_TRUE(LoadCalibrations(name, again));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].DateKey, list[0].DateKey);
  EXPECT_EQ(again[0].Coefs, list[0].Coefs);
}
