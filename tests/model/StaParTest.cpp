#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "AtomicFile.h"
#include "TestSupport.h"
#include "UNumbers.h"
#include "UParFile.h"
#include "UStaPar.h"

namespace {

const std::string FixtureDir = std::string(ZOLT_FIXTURES_DIR) + "/par/";
const std::string DataParDir = std::string(ZOLT_SOURCE_DIR) + "/data/Par/";

// Sets the process decimal separator for one test and puts the old one back.
struct TSeparatorGuard {
  explicit TSeparatorGuard(char sep) : old(DecimalSeparator) { DecimalSeparator = sep; }
  ~TSeparatorGuard() { DecimalSeparator = old; }
  char old;
};

// A 512-digit block, zero but for the given bytes.
std::string BlockWith(const std::map<int, uint8_t>& bytes) {
  std::string block(ParBlockDigits, '0');
  for (const auto& [index, value] : bytes) {
    const std::string hex = ByteToHex(value);
    block[2 * index] = hex[0];
    block[2 * index + 1] = hex[1];
  }
  return block;
}

// The block of the fixture PAR file t0001.par: every parameter at a known raw value.
std::string FixtureBlock() {
  return BlockWith({{0, 0x01},
                    {5, 0x88},  // bit 3 set, bit 2 clear, bit 7 set (nobody's)
                    {16, 0x04},
                    {17, 0xD2},  // 1234 tenths
                    {20, 95},    // offset 100: -5
                    {21, 7},     // hours offset 12: -5, that is W4
                    {22, 0x0A},
                    {24, 0xBE},
                    {25, 0xEF},
                    {26, 0x5A},  // high nibble 5, low nibble 10
                    {27, 42},
                    {28, 0x00},
                    {29, 29},  // 0.29
                    {30, 0xFF},
                    {31, 0xFF},
                    {32, 0xFF},
                    {33, 0xFF},
                    {255, 0x7F}});
}

std::unique_ptr<TParamsList> DecodeFixture(const std::string& id = "T0001",
                                           const std::string& block = FixtureBlock()) {
  TDecodQuarn decoder(FixtureDir);
  return decoder.Decode(block, id);
}

std::unique_ptr<TParFileLine> LineFromText(const std::string& pLine) {
  TParFile file;
  file.LoadFromText(pLine);
  return file.Lines.empty() ? nullptr : std::move(file.Lines[0]);
}

std::string ReadStationHex() {
  return Trim(ReadFile(FixtureDir + "station.hex"));
}

// Decoding -------------------------------------------------------------------------

TEST(StaParDecode, FixtureValuesFormatsAndOrder) {
  TRecordingNotifier notifier;
  TSeparatorGuard sep('.');
  auto list = DecodeFixture();
  ASSERT_TRUE(list);
  // Lines with a wrong word count, outside the block, a lower-case "p" or tabs are gone;
  // lines stopped by a bad number stay.
  std::vector<std::string> ids;
  for (const auto& item : *list) ids.push_back(item->NameID);
  EXPECT_EQ(ids, (std::vector<std::string>{"OBT3", "OBT2", "NDIV", "NOFF", "NHEU", "OH12", "OH16", "NLOW",
                                           "NHIG", "NUNK", "NCEN", "NW32", "NEND", "NBAD", "NPRT"}));
  struct Case {
    const char* id;
    const char* text;
    uint8_t format;
    double value;
  };
  const Case cases[] = {
      {"OBT3", "Yes", pfYesNo, 1},         {"OBT2", "No", pfYesNo, 0},
      {"NDIV", "123.4", pfDecimal, 123.4}, {"NOFF", "-5", pfSignedDecimal, -5},
      {"NHEU", "W4", pfSignedDecimal, -5}, {"OH12", "00A", pfHexa, 10},
      {"OH16", "BEEF", pfHexa, 0xBEEF},    {"NLOW", "10", pfDecimal, 10},
      {"NHIG", "5", pfDecimal, 5},         {"NUNK", "42", pfDecimal, 42},
      {"NCEN", "0.29", pfDecimal, 0.29},   {"NW32", "-1", pfDecimal, -1},
      {"NEND", "127", pfDecimal, 127},     {"NBAD", "1", pfDecimal, 1},
  };
  for (const auto& c : cases) {
    const TParValue* v = list->FindByNameID(c.id);
    ASSERT_NE(v, nullptr) << c.id;
    EXPECT_EQ(v->ToText(), c.text) << c.id;
    EXPECT_EQ(v->Format, c.format) << c.id;
    EXPECT_DOUBLE_EQ(v->Value, c.value) << c.id;
  }
  // Min and Max are scaled with the line's own offset, multiplier and divisor.
  const TParValue* hours = list->FindByNameID("NHEU");
  EXPECT_EQ(hours->Min, -12);
  EXPECT_EQ(hours->Max, 11);
  EXPECT_DOUBLE_EQ(list->FindByNameID("NDIV")->Max, 999.9);
  EXPECT_EQ(list->FindByNameID("NDIV")->Precision, 1);
  // Stopped at its first word: defaults for everything.
  const TParFileLine& bad = *list->FindByNameID("NBAD")->Line;
  EXPECT_EQ(bad.ByteOffset, 0);
  EXPECT_EQ(bad.BitCount, 0);
  EXPECT_EQ(bad.Mul, 1);
  EXPECT_EQ(bad.Div, 1);
  EXPECT_EQ(bad.Kind, 'D');
  // Stopped at Min: what came before is kept (multiplier, divisor, kind), Min and Max are not.
  const TParValue* part = list->FindByNameID("NPRT");
  EXPECT_EQ(part->Line->ByteOffset, 42);
  EXPECT_EQ(part->Line->Mul, 3);
  EXPECT_EQ(part->Line->Div, 0);
  EXPECT_EQ(part->Format, pfHexa);
  EXPECT_EQ(part->Max, 0);
  EXPECT_EQ(list->FindByNameID("NLOP"), nullptr);
  EXPECT_EQ(notifier.Texts("warning"), (std::vector<std::string>{" Unknown Kind Q"}));
}

TEST(StaParDecode, DecimalSeparatorOfTheProcess) {
  TRecordingNotifier notifier;
  TSeparatorGuard sep(',');
  auto list = DecodeFixture();
  ASSERT_TRUE(list);
  TParValue* tenths = list->FindByNameID("NDIV");
  EXPECT_EQ(tenths->ToText(), "123,4");
  EXPECT_EQ(list->FindByNameID("NCEN")->ToText(), "0,29");
  EXPECT_EQ(tenths->FromText("12.37"), parNotANumber);
  EXPECT_EQ(tenths->FromText("12,37"), parOk);
  EXPECT_DOUBLE_EQ(tenths->Value, 12.3);  // truncated on its way into the block
  EXPECT_EQ(tenths->ToText(), "12,3");
}

TEST(StaParDecode, DescriptionsAndSystemFlags) {
  TRecordingNotifier notifier;
  auto list = DecodeFixture();
  ASSERT_TRUE(list);
  struct Case {
    const char* id;
    const char* description;
    bool system;
  };
  const Case cases[] = {
      {"OBT3", "Bit three of byte five", true},
      {"OBT2", "Bit two of byte five", false},  // "system" in lower case marks nothing
      {"NDIV", "Tenths of a unit", false},      // the first line for an id wins
      {"NHEU", "", true},                       // short line: what it has
      {"NCEN", "", false},
      {"NOFF", "Flag with a blank", false},  // fields are not trimmed
      {"NLOW", "", false},
  };
  for (const auto& c : cases) {
    const TParValue* v = list->FindByNameID(c.id);
    ASSERT_NE(v, nullptr) << c.id;
    EXPECT_EQ(v->Description, c.description) << c.id;
    EXPECT_EQ(v->System, c.system) << c.id;
  }
}

TEST(StaParDecode, ShortBlockReadsMissingDigitsAsZero) {
  TRecordingNotifier notifier;
  const std::string full = FixtureBlock();
  auto list = DecodeFixture("T0001", full.substr(0, 34));  // bytes 0 to 16
  ASSERT_TRUE(list);
  EXPECT_EQ(list->FindByNameID("OBT3")->ToText(), "Yes");
  EXPECT_DOUBLE_EQ(list->FindByNameID("NDIV")->Value, 102.4);  // 0x04 then 00: 0x0400
  EXPECT_DOUBLE_EQ(list->FindByNameID("NEND")->Value, 0);
  auto empty = DecodeFixture("T0001", "");
  ASSERT_TRUE(empty);
  EXPECT_DOUBLE_EQ(empty->FindByNameID("OH16")->Value, 0);
}

// Files ----------------------------------------------------------------------------

TEST(StaParFiles, LookupAliasesAndMissingFiles) {
  TRecordingNotifier notifier;
  struct Case {
    const char* id;
    bool decodes;
    const char* used;   // UsedParFile after the fixture folder
    const char* named;  // ParFileName after the fixture folder
  };
  const Case cases[] = {
      {"T0001", true, "t0001.par", "t0001.par"},  // found without regard to case
      {"t0001", true, "t0001.par", "t0001.par"},
      {"T0002", true, "Alias.PAR", "T0002.PAR"},          // the first alias line wins
      {"x0001", true, "Alias.PAR", "x0001.PAR"},          // the key is the id in upper case
      {"T0003", false, "T0003.PAR", "T0003.PAR"},         // an alias in lower case never matches
      {"T0004", false, "Missing.PAR", "T0004.PAR"},       // the alias target is missing
      {"T0006", false, "../par/t0001.par", "T0006.PAR"},  // targets stay in the folder
      {"T0007", false, "*", "T0007.PAR"},                 // names are names, not masks
      {"T0009", false, "T0009.PAR", "T0009.PAR"},
      {"../par/t0001", false, "../par/t0001.PAR", "../par/t0001.PAR"},  // ids are plain names
      {"t0001.par", false, "t0001.par.PAR", "t0001.par.PAR"},
      {"", false, ".PAR", ".PAR"},
  };
  for (const auto& c : cases) {
    TDecodQuarn decoder(FixtureDir);
    EXPECT_EQ(decoder.ErrorString(), "Unknown error!");
    auto list = decoder.Decode(FixtureBlock(), c.id);
    EXPECT_EQ(list != nullptr, c.decodes) << c.id;
    EXPECT_EQ(decoder.UsedParFile, FixtureDir + c.used) << c.id;
    EXPECT_EQ(decoder.ParFileName, FixtureDir + c.named) << c.id;
    if (c.decodes) {
      EXPECT_EQ(decoder.Error, 0) << c.id;
    } else {
      EXPECT_EQ(decoder.Error, 2) << c.id;
      EXPECT_EQ(decoder.ErrorString(),
                FixtureDir + c.used + "\nUnable to load the parameters description file (PAR file)")
          << c.id;
    }
  }
  TDecodQuarn decoder(FixtureDir);
  auto aliased = decoder.Decode(FixtureBlock(), "T0002");
  ASSERT_TRUE(aliased);
  ASSERT_EQ(aliased->Count(), 1);
  EXPECT_EQ((*aliased)[0]->NameID, "NALI");
  EXPECT_DOUBLE_EQ((*aliased)[0]->Value, 1);
}

TEST(StaParFiles, WithoutCorrespondenceOrDescriptionFiles) {
  TTempDir dir;
  WriteFile(dir / "T0001.PAR", ReadFile(FixtureDir + "t0001.par"));
  WriteFile(dir / "Alias.PAR", ReadFile(FixtureDir + "Alias.PAR"));
  TRecordingNotifier notifier;
  TDecodQuarn decoder(dir.Path());  // a folder without its "/" is taken too
  auto list = decoder.Decode(FixtureBlock(), "T0001");
  ASSERT_TRUE(list);
  EXPECT_EQ(decoder.UsedParFile, dir / "T0001.PAR");
  EXPECT_FALSE(list->FindByNameID("OBT3")->System);
  EXPECT_EQ(list->FindByNameID("OBT3")->Description, "");
  EXPECT_FALSE(decoder.Decode(FixtureBlock(), "T0002"));
  EXPECT_EQ(decoder.Error, 2);
  EXPECT_EQ(decoder.UsedParFile, dir / "T0002.PAR");
}

TEST(StaParFiles, HeaderTitleAndLineEnds) {
  TParFile file;
  EXPECT_TRUE(file.LoadFromFile(FixtureDir + "t0001.par"));
  EXPECT_EQ(file.Status, 0);
  EXPECT_EQ(file.Header, "0TEST0199");
  EXPECT_EQ(file.Title, "Fixture of the station-parameter decoder");
  ASSERT_FALSE(file.Lines.empty());
  EXPECT_EQ(file.Lines[0]->Kind, 'B');  // no CR left on the last word
  TParFile missing;
  EXPECT_FALSE(missing.LoadFromFile(FixtureDir + "none.par"));
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(TextToLines("a\r\nb\rc\n\nd"), (TStringList{"a", "b", "c", "", "d"}));
}

// Editing --------------------------------------------------------------------------

TEST(StaParEdit, FromTextResultsAndStoredValues) {
  TRecordingNotifier notifier;
  TSeparatorGuard sep('.');
  struct Case {
    const char* id;
    const char* text;
    int32_t result;
    double value;  // after the call (unchanged on refusal)
    const char* shown;
  };
  const Case cases[] = {
      {"NDIV", "12.37", parOk, 12.3, "12.3"},
      {"NDIV", "999.9", parOk, 999.9, "999.9"},
      {"NDIV", "12,5", parNotANumber, 123.4, "123.4"},
      {"NDIV", "nan", parNotANumber, 123.4, "123.4"},
      {"NDIV", "inf", parNotANumber, 123.4, "123.4"},
      {"NDIV", "0x1Ap0", parNotANumber, 123.4, "123.4"},
      {"NDIV", "", parNotANumber, 123.4, "123.4"},
      {"NDIV", "-0.1", parBelowMin, 123.4, "123.4"},
      {"NDIV", "1000", parAboveMax, 123.4, "123.4"},
      {"NOFF", "0", parOk, 0, "+0"},
      {"NOFF", "7.9", parOk, 7, "+7"},
      {"NOFF", "-100", parOk, -100, "-100"},
      {"NOFF", "-101", parBelowMin, -5, "-5"},
      {"NOFF", "101", parAboveMax, -5, "-5"},
      {"NHEU", "3", parOk, 3, "E3"},
      {"NHEU", "E3", parOk, 3, "E3"},
      {"NHEU", "W4", parOk, -5, "W4"},
      {"NHEU", "w11", parOk, -12, "W11"},
      {"NHEU", "W12", parBelowMin, -5, "W4"},
      {"NHEU", "E12", parAboveMax, -5, "W4"},
      {"NHEU", "X3", parNotANumber, -5, "W4"},
      {"OH16", "12345", parOk, 0x1234, "1234"},  // read from the first four digits
      {"OH16", " ff ", parOk, 0xFF, "00FF"},
      {"OH16", "12G4", parNotANumber, 0xBEEF, "BEEF"},
      {"OH16", "1234Z", parNotANumber, 0xBEEF, "BEEF"},
      {"OH16", "-1", parNotANumber, 0xBEEF, "BEEF"},
      {"OH16", "", parNotANumber, 0xBEEF, "BEEF"},
      {"NCEN", "0.29", parOk, 0.29, "0.29"},
      {"NCEN", "655.35", parOk, 655.35, "655.35"},
      {"NW32", "1e10", parAboveMax, -1, "-1"},
      {"NW32", "-2147483648", parOk, -2147483648.0, "-2.1474836E9"},  // 8 digits at most in fixed form
  };
  for (const auto& c : cases) {
    auto list = DecodeFixture();
    ASSERT_TRUE(list);
    TParValue* v = list->FindByNameID(c.id);
    ASSERT_NE(v, nullptr) << c.id;
    EXPECT_EQ(v->FromText(c.text), c.result) << c.id << " " << c.text;
    EXPECT_DOUBLE_EQ(v->Value, c.value) << c.id << " " << c.text;
    EXPECT_EQ(v->ToText(), c.shown) << c.id << " " << c.text;
  }
}

TEST(StaParEdit, WritingCombinesSharedDigitsAndKeepsNeighbours) {
  TRecordingNotifier notifier;
  auto list = DecodeFixture();
  ASSERT_TRUE(list);
  TParValue* low = list->FindByNameID("NLOW");
  TParValue* high = list->FindByNameID("NHIG");
  TParValue* bit3 = list->FindByNameID("OBT3");
  TParValue* bit2 = list->FindByNameID("OBT2");

  // Two parameters of one byte written into a NUL text give one byte with both nibbles.
  std::string scratch(ParBlockDigits, '\0');
  EXPECT_TRUE(high->WriteToBlock(scratch));
  EXPECT_TRUE(low->WriteToBlock(scratch));
  EXPECT_EQ(scratch.substr(52, 2), "5A");
  EXPECT_EQ(std::count(scratch.begin(), scratch.end(), '\0'), ParBlockDigits - 2);

  // A negative or too-wide value is masked to its width: the neighbour keeps its bits.
  for (double wild : {-1.0, 300.0, -2147483648.0, 1e12}) {
    std::string block(ParBlockDigits, '\0');
    high->WriteToBlock(block);
    low->Value = wild;
    EXPECT_TRUE(low->WriteToBlock(block));
    EXPECT_DOUBLE_EQ(high->Line->ValueFromBlock(block), 5) << wild;
    EXPECT_EQ(block[52], '5') << wild;
  }
  std::string bits(ParBlockDigits, '\0');
  bit3->Value = 0;
  bit2->Value = 3;  // only its own bit may be set
  bit3->WriteToBlock(bits);
  bit2->WriteToBlock(bits);
  EXPECT_EQ(bits.substr(10, 2), "04");
  EXPECT_DOUBLE_EQ(bit3->Line->ValueFromBlock(bits), 0);

  // A text too short for the parameter is left alone.
  std::string shortBlock(34, '0');
  EXPECT_FALSE(list->FindByNameID("NDIV")->WriteToBlock(shortBlock));
  EXPECT_EQ(shortBlock, std::string(34, '0'));
  TParValue lineless;
  EXPECT_FALSE(lineless.WriteToBlock(scratch));
}

// Every raw value read and written back gives the same digits; with enough decimals the
// display text taken back gives the same value too.
TEST(StaParEdit, ReadWriteRoundTripOverEveryRawValue) {
  TSeparatorGuard sep('.');
  struct Case {
    const char* text;
    bool displayHoldsValue;  // the decimals shown hold the whole value
  };
  const Case cases[] = {
      {"P Cents NCEN 1 0 16 0 0 65535 0 1 100 2 D", true},
      {"P Signed_tenths NSTE 2 0 16 0 0 65535 30000 0 10 1 D", true},
      {"P Sevenths NSEV 3 0 16 0 0 65535 0 0 7 8 D", false},
      {"P Scaled NSCA 4 0 16 0 0 65535 1000 3 7 8 S", false},
      {"P Shifted NSHI 5 0 16 3 0 8191 0 0 100 2 D", true},
  };
  for (const auto& [text, displayHoldsValue] : cases) {
    auto line = LineFromText(text);
    ASSERT_TRUE(line) << text;
    TParValue value;
    value.Min = line->MinValue;
    value.Max = line->MaxValue;
    value.Precision = line->Precision();
    value.Format = pfDecimal;
    value.NameID = line->NameID();
    const uint32_t count = 1u << (line->BitCount - line->Shift);
    for (uint32_t raw = 0; raw < count; ++raw) {
      std::string block(ParBlockDigits, '0');
      const uint32_t stored = raw << line->Shift;
      for (int k = 0; k < 4; ++k) block[3 - k] = HexDigitChar(static_cast<int>((stored >> (4 * k)) & 15));
      const double v = line->ValueFromBlock(block);
      std::string back(ParBlockDigits, '\0');
      ASSERT_TRUE(line->WriteToBlock(back, v));
      ASSERT_EQ(back.substr(0, 4), block.substr(0, 4)) << text << " raw " << raw;
      ASSERT_EQ(line->ValueFromBlock(back), v) << text << " raw " << raw;
      if (displayHoldsValue) {
        value.Value = v;
        const std::string shown = value.ToText();
        value.Line = std::move(line);
        ASSERT_EQ(value.FromText(shown), parOk) << text << " " << shown;
        ASSERT_EQ(value.Value, v) << text << " " << shown;
        line = std::move(value.Line);
      }
    }
  }
  // The full 32-bit width with an offset, sampled: the difference wraps both ways (raws
  // near the top of the signed range and the all-ones patterns come first).
  auto wide = LineFromText("P Wide NWID 1 0 32 0 0 -1 -10 0 100 2 D");
  ASSERT_TRUE(wide);
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t raw = i < 16   ? 0x7FFFFFF0u + static_cast<uint32_t>(i)
                         : i < 32 ? 0xFFFFFFF0u + static_cast<uint32_t>(i - 16)
                                  : static_cast<uint32_t>(rng());
    std::string block(ParBlockDigits, '0');
    for (int k = 0; k < 8; ++k) block[7 - k] = HexDigitChar(static_cast<int>((raw >> (4 * k)) & 15));
    std::string back(ParBlockDigits, '\0');
    ASSERT_TRUE(wide->WriteToBlock(back, wide->ValueFromBlock(block)));
    ASSERT_EQ(back.substr(0, 8), block.substr(0, 8)) << raw;
  }
}

TEST(StaParEdit, LineGeometry) {
  struct Case {
    const char* line;
    bool kept;
  };
  const Case cases[] = {
      {"P A NA 1 255 8 0 0 1 0 0 0 0 D", true},         {"P A NA 1 252 32 31 0 1 0 0 0 0 D", true},
      {"P A NA 1 253 32 0 0 1 0 0 0 0 D", false},       {"P A NA 1 255 16 0 0 1 0 0 0 0 D", false},
      {"P A NA 1 0 33 0 0 1 0 0 0 0 D", false},         {"P A NA 1 0 -1 0 0 1 0 0 0 0 D", false},
      {"P A NA 1 0 8 32 0 1 0 0 0 0 D", false},         {"P A NA 1 0 8 -1 0 1 0 0 0 0 D", false},
      {"P A NA 1 -1 8 0 0 1 0 0 0 0 D", false},         {"P A NA 1 256 0 0 0 1 0 0 0 0 D", false},
      {"P A NA 1 2147483647 8 0 0 1 0 0 0 0 D", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LineFromText(c.line) != nullptr, c.kept) << c.line;

  // A 32-bit number at the very end of the block, with the largest shift: the shift
  // carries the sign bit through the whole width.
  auto last = LineFromText("P A NA 1 252 32 31 0 1 0 0 0 0 D");
  std::string block(ParBlockDigits, '0');
  block.replace(504, 8, "80000000");
  EXPECT_DOUBLE_EQ(last->ValueFromBlock(block), -1);
  EXPECT_DOUBLE_EQ(last->ValueFromBlock(block.substr(0, 505)), -1);  // the rest reads as 0
  EXPECT_DOUBLE_EQ(last->ValueFromBlock(block.substr(0, 504)), 0);
  // A 12-bit parameter covers one byte and shows three hexadecimal digits.
  auto twelve = LineFromText("P A NA 1 0 12 0 0 4095 0 0 0 0 H");
  EXPECT_EQ(twelve->ByteCount(), 1);
}

// Robustness -----------------------------------------------------------------------

// Garbage blocks of any length and random P lines: nothing is read or written outside
// the texts (the sanitizers watch), writes touch only the parameter's own digits.
TEST(StaParRobustness, RandomBlocksAndLines) {
  TRecordingNotifier notifier;
  std::mt19937 rng(20240615);
  const std::string pool = "0123456789ABCDEFabcdefGXx \xFF\xB0";
  auto randomText = [&](size_t length) {
    std::string text(length, '\0');
    for (char& c : text) {
      const auto r = rng() % (pool.size() + 1);
      c = r == pool.size() ? '\0' : pool[r];
    }
    return text;
  };
  auto randomInt = [&](int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
  };
  auto checkWrite = [&](const TParFileLine& line, double value, std::string block) {
    const std::string before = block;
    const bool written = line.WriteToBlock(block, value);
    ASSERT_EQ(block.size(), before.size());
    const size_t start = 2 * static_cast<size_t>(line.ByteOffset);
    const size_t end = start + 2 * static_cast<size_t>(line.ByteCount());
    for (size_t i = 0; i < block.size(); ++i) {
      if (!written || i < start || i >= end) {
        ASSERT_EQ(block[i], before[i]) << i;
      }
    }
  };
  const size_t lengths[] = {0, 1, 2, 33, 511, 512, 513};
  for (int iteration = 0; iteration < 400; ++iteration) {
    const size_t length = iteration < 7 ? lengths[iteration] : rng() % 600;
    const std::string block = randomText(length);
    auto list = DecodeFixture("T0001", block);
    ASSERT_TRUE(list);
    for (const auto& item : *list) {
      const std::string shown = item->ToText();
      item->FromText(shown);
      item->FromText(randomText(rng() % 12));
      checkWrite(*item->Line, item->Value, block);
    }
    // Random P lines, most of them outside the block or malformed.
    std::string par;
    for (int i = 0; i < 10; ++i) {
      par += "P N" + std::to_string(i) + " ID" + std::to_string(i) + " 1 " +
             std::to_string(randomInt(-3, 300)) + " " + std::to_string(randomInt(-3, 40)) + " " +
             std::to_string(randomInt(-3, 40)) + " " + std::to_string(static_cast<int32_t>(rng())) + " " +
             std::to_string(static_cast<int32_t>(rng())) + " " + std::to_string(static_cast<int32_t>(rng())) +
             " " + std::to_string(randomInt(-3, 3)) + " " + std::to_string(randomInt(-3, 3)) + " " +
             std::to_string(randomInt(-2, 30)) + " " + std::string(1, "BDHSQbdhs"[rng() % 9]) + "\n";
      par += randomText(rng() % 40) + "\n";
    }
    TParFile file;
    file.LoadFromText(par);
    for (auto& line : file.Lines) {
      ASSERT_TRUE(line->IsInsideBlock());
      auto value = TParValue::FromLine(std::move(line), block);
      value->ToText();
      value->FromText(value->ToText());
      checkWrite(*value->Line, value->Value, block);
      checkWrite(*value->Line,
                 std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), randomInt(-40, 40)),
                 std::string(ParBlockDigits, '\0'));
    }
  }
}

// Our own PAR files ----------------------------------------------------------------

TEST(StaParData, SampleStationDecodes) {
  TRecordingNotifier notifier;
  TSeparatorGuard sep('.');
  const std::string block = ReadStationHex();
  ASSERT_EQ(block.size(), static_cast<size_t>(ParBlockDigits));
  EXPECT_EQ(block.substr(256, 16), "5350303030313233");  // the instrument id "SP000123"
  const std::map<std::string, std::string> expected = {
      {"NNUM", "412"},     {"NCOU", "33"}, {"NDEP", "31"},   {"NDIS", "2"},    {"NCOM", "501"},
      {"NLAT", "+2613.6"}, {"NHEU", "E0"}, {"NMIN", "5"},    {"NSEC", "53"},   {"NALT", "+151"},
      {"OAUT", "Yes"},     {"OMDM", "No"}, {"OHEA", "Yes"},  {"OPOL", "Yes"},  {"NSKY", "6"},
      {"NRNG", "3"},       {"NBDR", "9"},  {"OFIL", "01FF"}, {"NTRK", "1.50"}, {"NINT", "15"},
  };
  for (const char* id : {"SP000123", "SP400001", "sp800003"}) {
    TDecodQuarn decoder(DataParDir);
    auto list = decoder.Decode(block, id);
    ASSERT_TRUE(list) << id << " " << decoder.ErrorString();
    EXPECT_EQ(ExtractFileName(decoder.UsedParFile), "SP000123.PAR") << id;
    ASSERT_EQ(list->Count(), static_cast<int>(expected.size())) << id;
    for (const auto& item : *list) {
      ASSERT_TRUE(expected.count(item->NameID)) << item->NameID;
      EXPECT_EQ(item->ToText(), expected.at(item->NameID)) << id << " " << item->NameID;
      EXPECT_FALSE(item->Description.empty()) << item->NameID;
      EXPECT_EQ(item->System, item->NameID == "NBDR" || item->NameID == "OFIL") << item->NameID;
    }
    EXPECT_DOUBLE_EQ(list->FindByNameID("NLAT")->Value, 2613.6);  // 43.56 degrees north
    EXPECT_DOUBLE_EQ(list->FindByNameID("NHEU")->Value, 0);
  }
  EXPECT_TRUE(notifier.boxes.empty());
  TDecodQuarn unknown(DataParDir);
  EXPECT_FALSE(unknown.Decode(block, "SP999999"));
  EXPECT_EQ(unknown.Error, 2);
}

// Writing every parameter back unchanged reproduces the sample block, and no parameter
// covers the bytes the K7 file keeps for itself (type, id, clocks, bytes 40 and 41).
TEST(StaParData, SampleStationWritesBackUnchanged) {
  TRecordingNotifier notifier;
  const std::string block = ReadStationHex();
  TDecodQuarn decoder(DataParDir);
  auto list = decoder.Decode(block, "SP000123");
  ASSERT_TRUE(list);
  std::string scratch(ParBlockDigits, '\0');
  for (const auto& item : *list) EXPECT_TRUE(item->WriteToBlock(scratch)) << item->NameID;
  int written = 0;
  for (int i = 0; i < ParBlockDigits; ++i) {
    if (scratch[i] == '\0') continue;
    ++written;
    const int byte = i / 2;
    EXPECT_EQ(scratch[i], block[i]) << "digit " << i;
    EXPECT_FALSE(byte == 0 || byte == 40 || byte == 41 || (byte >= 128 && byte <= 135) ||
                 (byte >= 144 && byte <= 155))
        << "byte " << byte;
  }
  EXPECT_GT(written, 40);
}

}  // namespace

namespace {

// The parameter template of the editor ---------------------------------------------------

// An unchanged list gives the block back, the bits of shared digits that no parameter
// describes included (byte 5 holds bit 7, which nobody describes).
TEST(StaParTemplate, UnchangedListGivesTheBlockBack) {
  TRecordingNotifier notifier;
  const std::string block = FixtureBlock();
  auto list = DecodeFixture("T0001", block);
  ASSERT_TRUE(list);
  const std::string tmpl = BuildParamTemplate(*list, block);
  ASSERT_EQ(tmpl.size(), size_t(ParBlockDigits));
  EXPECT_EQ(tmpl.substr(10, 2), "88");
  for (int i = 0; i < ParBlockDigits; ++i)
    if (tmpl[i] != 'X') EXPECT_EQ(tmpl[i], block[i]) << "digit " << i;
  // Places no parameter writes stay open: byte 1, byte 6.
  EXPECT_EQ(tmpl.substr(2, 2), "XX");
  EXPECT_EQ(tmpl.substr(12, 2), "XX");

  // The same on the sample station with its real description files.
  const std::string station = ReadStationHex();
  TDecodQuarn decoder(DataParDir);
  auto sample = decoder.Decode(station, "SP000123");
  ASSERT_TRUE(sample);
  const std::string sampleTemplate = BuildParamTemplate(*sample, station);
  for (int i = 0; i < ParBlockDigits; ++i)
    if (sampleTemplate[i] != 'X') EXPECT_EQ(sampleTemplate[i], station[i]) << "digit " << i;
}

TEST(StaParTemplate, EditsLandInTheirBitsOnly) {
  TRecordingNotifier notifier;
  const std::string block = FixtureBlock();
  auto list = DecodeFixture("T0001", block);
  ASSERT_TRUE(list);
  // Both one-bit parameters of byte 5 set: bits 3 and 2 join bit 7 of the block.
  list->FindByNameID("OBT2")->Value = 1;
  list->FindByNameID("OBT3")->Value = 1;
  EXPECT_EQ(BuildParamTemplate(*list, block).substr(10, 2), "8C");
  // Both cleared: only the undescribed bit 7 is left.
  list->FindByNameID("OBT2")->Value = 0;
  list->FindByNameID("OBT3")->Value = 0;
  EXPECT_EQ(BuildParamTemplate(*list, block).substr(10, 2), "80");
  // Nibbles sharing byte 26.
  ASSERT_EQ(list->FindByNameID("NHIG")->FromText("3"), parOk);
  EXPECT_EQ(BuildParamTemplate(*list, block).substr(52, 2), "3A");
  // Without a block the undescribed bits read 0; an empty list opens every place.
  EXPECT_EQ(BuildParamTemplate(*list, "").substr(10, 2), "00");
  EXPECT_EQ(BuildParamTemplate(TParamsList(), block), std::string(ParBlockDigits, 'X'));
}

}  // namespace

// Names from one file found in another whatever bytes each uses for their characters: a
// Windows-1252 "ParCorSP.dat" names a PAR file saved under its UTF-8 name, and a
// parameter's id written in Windows-1252 finds its description in a UTF-8 "ParDesc.dat".
TEST(StaParFiles, NamesBeyondAsciiMatchAcrossEncodings) {
  TRecordingNotifier notifier;
  TTempDir dir;
  std::string par = ReadFile(FixtureDir + "t0001.par");
  par.replace(par.find(" OBT3 "), 6, " OBT\xC9 ");
  WriteFile(dir / "Mod\xC3\xA8le.PAR", par);
  WriteFile(dir / "ParCorSP.dat", "Mod\xE8le.PAR|T0002.PAR\r\n");
  WriteFile(dir / "ParDesc.dat", "OBT\xC3\x89|SYSTEM|Bit three, accented\r\n");
  TDecodQuarn decoder(dir.Path() + "/");
  auto list = decoder.Decode(FixtureBlock(), "T0002");
  ASSERT_TRUE(list);
  EXPECT_EQ(decoder.UsedParFile, dir / "Mod\xC3\xA8le.PAR");
  const TParValue* value = list->FindByNameID("OBT\xC9");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(list->FindByNameID("OBT\xC3\x89"), value);  // the id asked in other bytes
  EXPECT_EQ(list->FindByNameID("obt\xC3\x89"), nullptr);
  EXPECT_TRUE(value->System);
  EXPECT_EQ(value->Description, "Bit three, accented");
}
