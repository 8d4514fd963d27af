// The batch conversion writes its table lines from the record bytes: on a file that holds
// every value type, display option, status reading and scenario-type rule the definitions
// allow, its tables are byte for byte those of the loaded file's export.
#include <gtest/gtest.h>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UK7AsciiWriter.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

const char kValues[] =
    "EL_D,1,\"\",0,\"Date\"\n"
    "EL_T,2,\"\",1,\"Time\"\n"
    "EL_F,3,\"\",2,\"Count\"\n"
    "EL_M,4,\"\",3,\"Value\"\n"
    "EL_N,4,\"\",3,\"Filter\"\n"
    "EL_X,7,\"\",3,\"Other\"\n";

// Type AAA reads every value type with every kind of value and display option; the other
// types test the choice of a record's type and the records that are read the usual way.
const char kTypes[] =
    "S 1,0x10,AAA,\"all values\",40\n"
    "E VAL_DATE,4,EL_D\n"
    "E VAL_TIME,7,EL_T\n"
    "E VAL_CN,10,EL_M\n"
    "E VAL_CN,10,EL_M,D=2\n"
    "E VAL_CN,10,EL_M,SIG_0=\"zero\",SIG_65535=\"SAT\"\n"
    "E VAL_CN,10,EL_M,D=HEX\n"
    "E VAL_CN,10,EL_M,D=CHAR\n"
    "E VAL_TEMP,12,EL_M,D=1\n"
    "E VAL_TEMP,12,EL_M,SIG_0=\"a label longer than sixteen characters\"\n"
    "E VAL_TEMP2,14,EL_M,D=2\n"
    "E VAL_TEMP2,14,EL_M,D=18\n"
    "E VAL_BYTECN,16,EL_M\n"
    "E VAL_BYTECN,16,EL_M,D=CHAR\n"
    "E VAL_BYTECN,16,EL_M,D=HEX\n"
    "E VAL_BYTECN,16,EL_M,D=3,SIG_7=\"seven\"\n"
    "E VAL_BAT,17,EL_M,D=2\n"
    "E VAL_BAT2,18,EL_M,D=2\n"
    "E VAL_HUM,20,EL_M,D=1\n"
    "E VAL_HUM,20,EL_M,SIG_40=\"forty\"\n"
    "E VAL_CN3BYTES,21,EL_M\n"
    "E VAL_CN3BYTES,21,EL_M,D=1\n"
    "E VAL_CN3BYTES,21,EL_M,D=HEX\n"
    "E VAL_CN3BYTES,21,EL_M,SIG_5=\"five\",SIG_0=\"a label too long for the cache of readings\"\n"
    "E VAL_SCN,24,EL_M\n"
    "E VAL_BYTEHEX,25,EL_M\n"
    "E VAL_BYTEREAL,25,EL_M\n"
    "E VAL_CN,26,EL_F,T=SUN,F=1\n"
    "E VAL_SCN,28,EL_F,T=IR,F=EL_N\n"
    "E VAL_SCN,28,EL_F,D=2,SIG_1=\"one\"\n"
    "E VAL_TEMP,30,EL_F\n"
    "E VAL_DATE,31,EL_M\n"
    "E VAL_CN,32,EL_D\n"
    "E VAL_CN,32,EL_T\n"
    "E VAL_DATE,33,EL_T\n"
    "E VAL_TIME,33,EL_D\n"
    "E VAL_CN,34,EL_X\n"
    "E VAL_BYTECN,36,EL_N\n"
    "E VAL_CN,37,EL_M\n"
    // Conditions: a required byte, then either of two; the next type of the code takes
    // what they refuse, a condition past the record's end never matches.
    "S 2,0x20,BBB,\"conditions\",14\n"
    "C &BEQ,10,1\n"
    "C BEQ,11,2\n"
    "C BEQ,11,3\n"
    "E VAL_BYTECN,10,EL_M\n"
    "E VAL_BYTECN,11,EL_M\n"
    "S 3,0x20,CCC,\"far condition\",14\n"
    "C BEQ,200,1\n"
    "E VAL_BYTECN,10,EL_M\n"
    "S 4,0x20,DDD,\"the rest\",14\n"
    "E VAL_CN,10,EL_M\n"
    "E VAL_TIME,11,EL_T\n"
    // Any length: short records end inside the values.
    "S 5,0x30,EEE,\"any length\",0\n"
    "E VAL_CN,10,EL_M\n"
    "E VAL_TIME,12,EL_T\n"
    "E VAL_CN3BYTES,14,EL_M,D=HEX\n"
    // No values: the line is the record's digits.
    "S 6,0x40,FFF,\"no values\",8\n"
    // Types of other instruments are not ours.
    "S 7,0x50,GGG,\"other instrument\",12\n"
    "I SP900000-SP999999\n"
    "E VAL_CN,10,EL_M\n"
    "S 8,0x50,HHH,\"our instrument\",12\n"
    "I SP000000-SP000999\n"
    "E VAL_CN,10,EL_M,D=1\n"
    // A value beyond any record.
    "S 9,0x60,III,\"far value\",12\n"
    "E VAL_CN,300,EL_M\n"
    "E VAL_CN,10,EL_M\n"
    // Two types of one name share their table.
    "S 10,0x70,AAA,\"same table\",12\n"
    "E VAL_DATE,4,EL_D\n"
    "E VAL_CN,10,EL_F,T=SUN,F=1\n";

const char kInstruments[] = "T SP000123\nN \"One\"\nF 1,380,SUN,1\nF 2,10000,IR,3\n";

// Readings that have a text of their own somewhere (status marks, signs, zeros, limits).
const uint16_t kWords[] = {0x0000, 0x0001, 0x0005, 0x0007, 0x0009, 0x000A, 0x0028, 0x0050, 0x0190, 0x0C80,
                           0x7FFF, 0x8000, 0x8001, 0xFFF8, 0xFFF9, 0xFFFA, 0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE,
                           0xFFFF};
const uint32_t kTriples[] = {0, 5, 9999, 10000, 99999, 100000, 999999, 1000000, 0x7FFFFF, 0xFFFFFF};

class TBytes {
 public:
  explicit TBytes(uint32_t seed) : state_(seed) {}
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); }

// A record of `length` bytes: code, length, random bytes, end mark, length again.
std::string Record(uint8_t code, int length, TBytes& bytes) {
  std::string r(static_cast<size_t>(length), '\0');
  r[0] = static_cast<char>(code);
  r[1] = static_cast<char>(length);
  for (int i = 2; i < length - 2; ++i) r[static_cast<size_t>(i)] = static_cast<char>(bytes.Next());
  if (length >= 2) {
    r[static_cast<size_t>(length - 2)] = '\xFE';
    r[static_cast<size_t>(length - 1)] = static_cast<char>(length);
  }
  return r;
}

void Put(std::string& r, size_t at, uint8_t b) {
  if (at < r.size()) r[at] = static_cast<char>(b);
}

// Date and time at 4 and 7: mostly valid BCD, sometimes with one byte of any value.
void PutDateTime(std::string& r, int i) {
  const uint8_t valid[] = {Bcd(i % 100), Bcd(1 + i % 12), Bcd(1 + i % 28), Bcd(i % 24), Bcd(i % 60), Bcd(i * 7 % 60)};
  for (size_t k = 0; k < 6; ++k) Put(r, 4 + k, valid[k]);
  if (i % 3 == 0) Put(r, 4 + static_cast<size_t>(i / 3 % 6), static_cast<uint8_t>(i / 18));
}

std::string MakeImage() {
  TBytes bytes(7);
  std::vector<std::string> records;
  const size_t words = std::size(kWords), triples = std::size(kTriples);
  for (int i = 0; i < 6000; ++i) {
    std::string r = Record(0x10, 40, bytes);
    if (i % 2 == 0) PutDateTime(r, i / 2);
    if (i < 400) {
      // Every special reading in every word, byte and three-byte value.
      const uint16_t w = kWords[static_cast<size_t>(i) % words];
      for (size_t at : {10, 12, 14, 18, 24, 26, 28, 30, 32}) {
        Put(r, at, static_cast<uint8_t>(w >> 8));
        Put(r, at + 1, static_cast<uint8_t>(w));
      }
      for (size_t at : {16, 17, 20, 36}) Put(r, at, static_cast<uint8_t>(i));
      const uint32_t t = kTriples[static_cast<size_t>(i) % triples];
      for (size_t k = 0; k < 3; ++k) Put(r, 21 + k, static_cast<uint8_t>(t >> (16 - 8 * k)));
    }
    records.push_back(r);
  }
  for (int i = 0; i < 64; ++i) {
    std::string r = Record(0x20, 14, bytes);
    PutDateTime(r, i);
    Put(r, 10, static_cast<uint8_t>(i % 3));
    Put(r, 11, static_cast<uint8_t>(i / 3 % 5));
    records.push_back(r);
  }
  for (int length = 4; length <= 24; ++length) {
    std::string r = Record(0x30, length, bytes);
    if (length >= 12) PutDateTime(r, length);
    records.push_back(r);
  }
  for (uint8_t code : {0x40, 0x50, 0x60, 0x70}) {
    for (int i = 0; i < 5; ++i) {
      std::string r = Record(code, code == 0x40 ? 8 : 12, bytes);
      if (code != 0x40) PutDateTime(r, i);
      records.push_back(r);
    }
  }
  // Records that no table takes: empty, too short, without end mark, of no type, of a
  // length its type does not have.
  std::string empty = Record(0x10, 40, bytes);
  empty[0] = '\xFF';
  std::string unmarked = Record(0x10, 40, bytes);
  unmarked[38] = '\x00';
  for (const std::string& r : {empty, Record(0x10, 2, bytes), unmarked, Record(0x99, 12, bytes),
                               Record(0x10, 30, bytes), Record(0x40, 10, bytes)})
    records.push_back(r);
  // Mixed in, as in a real download.
  std::vector<std::string> mixed;
  for (size_t i = 0; i < records.size(); ++i) mixed.push_back(records[(i * 7919) % records.size()]);
  return k7::K7Image(k7::ParamBlock(1, "SP000123"), mixed);
}

struct TOptions {
  bool force, quoted, zero, year4;
  const char* sepList;
  const char* sepTime;
  const char* sepDate;
  char decimal;
};

class AsciiWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(par_ / "ScnElList.dat", kValues);
    WriteFile(par_ / "ScnList.dat", kTypes);
    WriteFile(par_ / "InsList.dat", kInstruments);
    definitions_ = std::make_unique<TDefinitions>(par_.Path() + "/");
    ASSERT_EQ(ScnList->Count(), 10);
    ASSERT_EQ((*ScnList)[0]->Count(), 38);
  }
  void TearDown() override { DecimalSeparator = '.'; }
  TTempDir par_, dir_;
  std::unique_ptr<TDefinitions> definitions_;
};

TEST_F(AsciiWriter, TablesMatchTheLoadedFileExportForEveryValueAndOption) {
  const std::string image = MakeImage();
  WriteFile(dir_ / "in.k7", image);
  const TOptions variants[] = {
      {false, false, false, true, ",", ":", "/", '.'},
      {true, true, true, false, ";", "h", "-", ','},
      {false, true, false, true, "", "::", "", ','},
  };
  for (const TOptions& o : variants) {
    ScnList->ForceDisplayDecimalValue = o.force;
    ScnList->QuotedDateTime = o.quoted;
    ScnList->ShowZeroDate = o.zero;
    ScnList->Year4Digits = o.year4;
    ScnList->SepList = o.sepList;
    ScnList->SepTime = o.sepTime;
    ScnList->SepDate = o.sepDate;
    DecimalSeparator = o.decimal;
    const std::string label = std::string("force ") + (o.force ? "on" : "off") + ", separator " + o.sepList;
    TK7File loaded(dir_ / "in.k7");
    ASSERT_TRUE(loaded.ExportASCII(dir_ / "loaded.k7", true)) << label;
    ASSERT_TRUE(ExportK7ImageASCII(image, dir_ / "streamed.k7", true)) << label;
    const auto tables = *ListFiles(dir_.Path(), "loaded.*", 0);
    // AAA (two types), BBB, DDD, EEE, FFF, HHH, III; never CCC or GGG.
    std::string names;
    for (const auto& table : tables) names += " " + table;
    EXPECT_EQ(tables.size(), 7u) << label << ":" << names;
    EXPECT_EQ(ListFiles(dir_.Path(), "streamed.*", 0)->size(), tables.size()) << label;
    for (const auto& table : tables) {
      const std::string ext = ExtractFileExt(table);
      const std::string expected = ReadFile(dir_ / table);
      EXPECT_GT(expected.size(), 20u) << table;
      EXPECT_EQ(ReadFile(dir_ / ("streamed" + ext)), expected) << label << " " << ext;
    }
    // Texts longer than the short copies and the cache of readings take their own way.
    if (!o.force) {
      const std::string all = ReadFile(dir_ / "streamed.AAA");
      EXPECT_NE(all.find("a label longer than sixteen characters"), std::string::npos) << label;
      EXPECT_NE(all.find("a label too long for the cache of readings"), std::string::npos) << label;
    }
  }
}

// What the record-bytes writer takes on itself and what it leaves to the usual decoding.
TEST_F(AsciiWriter, ChoosesTypesAndLeavesUnreadableRecordsToTheDecoding) {
  TK7AsciiWriter writer("SP000123");
  TBytes bytes(3);
  struct TCase {
    std::string record;
    const char* type;  // null: no table takes the record
    bool written;      // the line is written from the bytes
  };
  std::string unmarked = Record(0x10, 40, bytes);
  unmarked[38] = 0;
  std::string required = Record(0x20, 14, bytes), either = required, neither = required;
  required[10] = 1, required[11] = 2;
  either[10] = 1, either[11] = 3;
  neither[10] = 0, neither[11] = 2;
  const TCase cases[] = {
      {Record(0x10, 40, bytes), "AAA", true},
      {Record(0x10, 39, bytes), nullptr, false},
      {unmarked, nullptr, false},
      {Record(0x10, 2, bytes), nullptr, false},
      {required, "BBB", true},
      {either, "BBB", true},
      {neither, "DDD", true},
      {Record(0x30, 24, bytes), "EEE", true},
      {Record(0x30, 16, bytes), "EEE", false},
      {Record(0x40, 8, bytes), "FFF", true},
      {Record(0x50, 12, bytes), "HHH", true},
      {Record(0x60, 12, bytes), "III", false},
  };
  for (const TCase& c : cases) {
    const TScnType* type = writer.TypeOf(c.record);
    ASSERT_EQ(type ? type->Name : std::string("none"), c.type ? std::string(c.type) : std::string("none"))
        << k7::ToHex(c.record);
    if (!type) continue;
    const std::string_view line = writer.Line(type, c.record);
    EXPECT_EQ(!line.empty(), c.written) << k7::ToHex(c.record);
  }
  // A type without values writes the record's digits.
  const std::string digits = k7::FromHex("4008AB00CDEFFE08");
  EXPECT_EQ(writer.Line(writer.TypeOf(digits), digits), "4008AB00CDEFFE08\r\n");
}

}  // namespace
