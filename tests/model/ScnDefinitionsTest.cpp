// The value and scenario definition files: loading, record lookup and captions, on small
// fixtures and on the definition set that ships with the program.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "TestSupport.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

// Loads value lists and scenario lists from small fixtures and from the shipped data folder, then
// checks what the loaders keep, drop or default. A value list goes in first, because each E line
// of a scenario list is resolved against the values reached through the global ScnElList. Lookup
// tests then build a record as hexadecimal text with MakeRecord and pass it to Find with an
// instrument id, which picks a type by code, length, conditions and id ranges. ScnDefinitions owns
// the lists and swaps the globals; ScnFind and ShippedDefinitions extend its SetUp and add their
// own files.
const std::string kFixtures = std::string(ZOLT_FIXTURES_DIR) + "/scn/";
const std::string kParDir = std::string(ZOLT_SOURCE_DIR) + "/data/Par/";

// Installs fresh global lists for a test and puts the previous ones back afterwards.
class ScnDefinitions : public ::testing::Test {
 protected:
  // The old pointers must be read before they are replaced. Derived fixtures call this first, so
  // that the globals already point at the lists of the test when they load files.
  void SetUp() override {
    savedEl_ = ScnElList;
    savedScn_ = ScnList;
    ScnElList = &elements;
    ScnList = &scenarios;
  }
  // The globals must go back before the fixture object dies, or they would point at destroyed
  // lists. Derived fixtures don't override this, and GoogleTest calls it even when an ASSERT ended
  // the test early.
  void TearDown() override {
    ScnElList = savedEl_;
    ScnList = savedScn_;
  }
  // An ASSERT needs a function returning void and leaves only that function. The caller goes on
  // after a failed load, with the test already marked as failed.
  void LoadFixtureElements() { ASSERT_TRUE(elements.LoadFromFile(kFixtures + "ScnElList.dat")); }
  // Takes the first type of that name in load order, or nullptr. The pointer belongs to the
  // scenarios list, so it must not be used after the list is cleared.
  TScnType* TypeNamed(const std::string& name) {
    for (const auto& type : scenarios.Items)
      if (type->Name == name) return type.get();
    return nullptr;
  }

  // Items of scenarios point at value descriptions held by elements. Members are destroyed in
  // reverse order, so declaring elements first keeps the descriptions alive until the scenarios
  // are gone.
  TListElScn elements;
  TListScn scenarios;

 private:
  TListElScn* savedEl_ = nullptr;
  TListScn* savedScn_ = nullptr;
};

// A record as upper-case hexadecimal text: code, length, zero bytes, the given bytes at
// their offsets, then 0xFE and the length again.
std::string MakeRecord(uint8_t code, int length, const std::map<int, uint8_t>& bytes = {}) {
  // The length must be at least 1, since the code is written without a check. MakeRecord(0x31, 12,
  // {{5, 1}}) gives 31 0C 00 00 00 01 00 00 00 00 FE 0C, that is 24 digits.
  std::vector<uint8_t> body(static_cast<size_t>(length), 0);
  body[0] = code;
  if (length > 1) body[1] = static_cast<uint8_t>(length);
  // Four bytes are the least that hold both pairs. At length 3 the trailer would start at byte 1
  // and overwrite the length there.
  if (length > 3) {
    body[static_cast<size_t>(length - 2)] = 0xFE;
    body[static_cast<size_t>(length - 1)] = static_cast<uint8_t>(length);
  }
  // These come last, so a test can override any byte, even the code or the trailer. Every offset
  // must be below the length.
  for (const auto& [offset, value] : bytes) body[static_cast<size_t>(offset)] = value;
  std::string hex;
  for (uint8_t b : body) hex += ByteToHex(b);
  return hex;
}

// Value descriptions ---------------------------------------------------------------

TEST_F(ScnDefinitions, ValueListReadsFieldsAndDefaults) {
  LoadFixtureElements();
  // The comment line and the four-field line are skipped.
  std::vector<std::string> names;
  // The order of the file is kept, and so are duplicates and leading blanks: EL_SUN stands at
  // indexes 2 and 7, and the blank stays part of " EL_BLANK".
  for (const auto& desc : elements.Items) names.push_back(desc->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"EL_DATE", "EL_TIME", "EL_SUN", "EL_MES", "EL_ODD", "EL_EXTRA",
                                             " EL_BLANK", "EL_SUN", "EL_EMPTY"}));

  const TValueDesc* date = elements.FindByName("EL_DATE");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->Kind, 1);
  EXPECT_EQ(date->ImageIndex, 0);
  EXPECT_EQ(date->Caption, "Date");

  const TValueDesc* mes = elements.FindByName("EL_MES");
  ASSERT_NE(mes, nullptr);
  EXPECT_EQ(mes->Kind, 4);
  EXPECT_EQ(mes->ImageIndex, 3);  // "x" is not a number

  const TValueDesc* odd = elements.FindByName("EL_ODD");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->Kind, 0);
  EXPECT_EQ(odd->ImageIndex, 5);
  EXPECT_EQ(odd->Caption, "Odd quoted caption");

  const TValueDesc* extra = elements.FindByName("EL_EXTRA");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->ImageIndex, 7);
  EXPECT_EQ(extra->Caption, "Extra");

  const TValueDesc* empty = elements.FindByName("EL_EMPTY");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Kind, 0);
  EXPECT_EQ(empty->ImageIndex, 3);
  EXPECT_EQ(empty->Caption, "");
}

TEST_F(ScnDefinitions, FindByNameIsExactAndTakesTheFirst) {
  LoadFixtureElements();
  // Comparing pointers shows which of the two EL_SUN entries was found; an equal name alone could
  // not tell index 2 from index 7.
  EXPECT_EQ(elements.FindByName("EL_SUN"), elements[2]);
  EXPECT_EQ(elements.FindByName("EL_SUN")->Caption, "Sun");
  EXPECT_EQ(elements.FindByName("el_sun"), nullptr);
  EXPECT_EQ(elements.FindByName("EL_FOUR"), nullptr);
  EXPECT_EQ(elements.FindByName("EL_BLANK"), nullptr);
  EXPECT_NE(elements.FindByName(" EL_BLANK"), nullptr);
}

TEST_F(ScnDefinitions, MissingFilesReturnFalseAndLeaveTheListsAlone) {
  LoadFixtureElements();
  const int before = elements.Count();
  // The new folder holds no files, so both loads below fail. The lists are filled beforehand to
  // show that a failed load doesn't empty them.
  TTempDir dir;
  EXPECT_FALSE(elements.LoadFromFile(dir / "ScnElList.dat"));
  EXPECT_EQ(elements.Count(), before);
  ASSERT_TRUE(scenarios.LoadFromFile(kFixtures + "codes.dat"));
  const int types = scenarios.Count();
  EXPECT_FALSE(scenarios.LoadFromFile(dir / "ScnList.dat"));
  EXPECT_EQ(scenarios.Count(), types);
}

// Line ends and encodings --------------------------------------------------------------

TEST_F(ScnDefinitions, LineEndsAndByteOrderMarkAreNotPartOfTheFields) {
  TTempDir dir;
  // One text mixes CR LF, a lone CR, a lone LF, an empty line and a last line without an end. If
  // the lone CR did not end a line, EL_B and EL_C would merge and the count would be 3. The byte
  // order mark is a literal of its own because the E of EL_A is a hexadecimal digit and would be
  // drawn into the \xBF escape.
  WriteFile(dir / "ScnElList.dat",
            "\xEF\xBB\xBF"
            "EL_A,4,\"a\",3,\"A\"\r\n"
            "EL_B,4,\"b\",3,\"B\"\r"
            "EL_C,4,\"c\",3,\"C\"\n\r\n"
            "EL_D,4,\"d\",3,\"D\"");
  ASSERT_TRUE(elements.LoadFromFile(dir / "ScnElList.dat"));
  ASSERT_EQ(elements.Count(), 4);
  EXPECT_EQ(elements[0]->Name, "EL_A");
  EXPECT_EQ(elements[0]->Caption, "A");
  EXPECT_EQ(elements[1]->Caption, "B");
  EXPECT_EQ(elements[2]->Name, "EL_C");
  EXPECT_EQ(elements[3]->Caption, "D");

  // A byte order mark left on the text would hide the letter S and no type would be defined. A CR
  // left at the end would show in the last field, as "SUN" plus CR.
  WriteFile(dir / "ScnList.dat",
            "\xEF\xBB\xBF"
            "S 1,0x51,BOM,\"First line\",36\r\n"
            "I SP000000-SP000009\r\n"
            "C &BEQ,10,65\r\n"
            "E VAL_CN,10,EL_A,T=SUN\r\n");
  ASSERT_TRUE(scenarios.LoadFromFile(dir / "ScnList.dat"));
  ASSERT_EQ(scenarios.Count(), 1);
  const TScnType* type = scenarios[0];
  EXPECT_EQ(type->Code, 0x51);
  EXPECT_EQ(type->Length, 36);
  EXPECT_EQ(type->InstrumentRanges, (std::vector<std::string>{"SP000000", "SP000009"}));
  ASSERT_EQ(type->Conditions.size(), 1u);
  EXPECT_EQ(type->Conditions[0].Active, 1);
  EXPECT_EQ(type->Conditions[0].Value, 65);
  ASSERT_EQ(type->Count(), 1);
  EXPECT_EQ((*type)[0]->FilterType, "SUN");
}

TEST_F(ScnDefinitions, FileNamesAreFoundWithoutCase) {
  TTempDir dir;
  // The name on disk differs from the requested one in case only. On a file system that tells case
  // apart, the loader has to search the folder to find it.
  WriteFile(dir / "scnellist.DAT", "EL_A,4,\"a\",3,\"A\"\n");
  EXPECT_TRUE(elements.LoadFromFile(dir / "ScnElList.dat"));
  EXPECT_EQ(elements.Count(), 1);
}

// Scenario types: S, I and E lines ----------------------------------------------------

TEST_F(ScnDefinitions, OnlyWellFormedCodesDefineTypes) {
  LoadFixtureElements();
  ASSERT_TRUE(scenarios.LoadFromFile(kFixtures + "codes.dat"));
  std::vector<std::string> names;
  for (const auto& type : scenarios.Items) names.push_back(type->Name);
  // One hex digit, no "0x", code 0, a blank before the code, a non-hex digit, four fields
  // and a lower-case kind letter define nothing; a third digit or a blank after the two
  // digits is not read.
  ASSERT_EQ(names, (std::vector<std::string>{"GOOD", "THREE", "TRAIL", "UPPER", "LAST"}));
  EXPECT_EQ(TypeNamed("THREE")->Code, 0x12);
  EXPECT_EQ(TypeNamed("TRAIL")->Code, 0x15);

  const TScnType* good = TypeNamed("GOOD");
  EXPECT_EQ(good->Number, 1);
  EXPECT_EQ(good->Code, 0x11);
  EXPECT_EQ(good->Label, "Good type");
  EXPECT_EQ(good->Length, 0);
  // The E lines after the broken S lines did not land on the type before them.
  ASSERT_EQ(good->Count(), 1);
  EXPECT_EQ((*good)[0]->Offset, 10);

  const TScnType* upper = TypeNamed("UPPER");
  EXPECT_EQ(upper->Code, 0x2A);
  EXPECT_EQ(upper->Number, -1);
  EXPECT_EQ(upper->Label, "Upper X lower digits");
  EXPECT_EQ(upper->Length, 0);
  EXPECT_EQ(upper->InstrumentRanges, (std::vector<std::string>{"SP1", "SP2"}));
  // A bare "S" closes the type: the E line after it belongs to nothing.
  EXPECT_EQ(upper->Count(), 0);

  const TScnType* last = TypeNamed("LAST");
  EXPECT_EQ(last->Code, 0x2B);
  EXPECT_EQ(last->Length, 40);
  ASSERT_EQ(last->Count(), 1);
  EXPECT_EQ((*last)[0]->Offset, 16);
  EXPECT_EQ((*last)[0]->ValueType, VAL_CN);
  // The item refers to the very description in the value list, so the value list has to outlive
  // the scenario list.
  EXPECT_EQ((*last)[0]->ValueDesc, elements.FindByName("EL_MES"));
}

// A code field is "0x" or "0X" and at least two more characters, of which the first two are
// read as hexadecimal digits: whatever follows them does not count.
TEST_F(ScnDefinitions, CodesReadTheTwoCharactersAfter0x) {
  LoadFixtureElements();
  // A code of -1 stands for a field that must define no type. In "0x1A2" only 1A is read, giving
  // 0x1A; in "0x1G2" the second character is no digit, so the line is refused; "0x000" reads as 0,
  // which is not a usable code.
  const std::pair<const char*, int> cases[] = {
      {"0x1A", 0x1A}, {"0x1A2", 0x1A}, {"0X1a ", 0x1A}, {"0x1A\"", 0x1A}, {"0xff0", 0xFF},
      {"0x1", -1},    {"0x1 ", -1},    {"0xG12", -1},   {"0x1G2", -1},     {" 0x1A", -1},
      {"0x", -1},     {"x1A", -1},     {"0x000", -1},
  };
  for (const auto& [field, code] : cases) {
    SCOPED_TRACE(field);
    TTempDir dir;
    WriteFile(dir / "ScnList.dat", std::string("S 1,") + field + ",TYPE,\"Type\",0\nE VAL_CN,10,EL_MES\n");
    // A local list for each case, because loading adds to what a list already holds and the counts
    // below expect one type at most.
    TListScn list;
    ASSERT_TRUE(list.LoadFromFile(dir / "ScnList.dat"));
    if (code < 0) {
      EXPECT_EQ(list.Count(), 0);
      continue;
    }
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0]->Code, code);
    EXPECT_EQ(list[0]->Count(), 1);
  }
}

TEST_F(ScnDefinitions, ItemLinesAndOptions) {
  LoadFixtureElements();
  ASSERT_TRUE(scenarios.LoadFromFile(kFixtures + "options.dat"));
  ASSERT_EQ(scenarios.Count(), 1);
  const TScnType& type = *scenarios[0];
  // Unknown value type (case counts), a blank before the value name, an unknown value,
  // two fields and a negative offset drop the line.
  std::vector<int32_t> offsets;
  for (const auto& item : type.Items) offsets.push_back(item->Offset);
  // The checks below address items by their position here: type[11] is offset 0, type[12] the
  // largest 32-bit offset and type[13] offset 42. A kept line added to the fixture shifts every
  // index after it.
  EXPECT_EQ(offsets, (std::vector<int32_t>{12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 0, 2147483647, 42, 44,
                                           46, 48}));

  const TScnTypeItem& sun = *type[0];
  EXPECT_EQ(sun.ValueType, VAL_CN);
  EXPECT_EQ(sun.FilterType, "SUN");
  EXPECT_EQ(sun.FilterNumber, 3);
  EXPECT_TRUE(sun.HasAngle);
  EXPECT_FLOAT_EQ(sun.Angle, 6.0f);

  const TScnTypeItem& byName = *type[1];
  // The number is -1 when the filter is named by another value; without any filter option it is 0,
  // as type[10] shows below.
  EXPECT_EQ(byName.FilterNumber, -1);
  EXPECT_EQ(byName.FilterElement, "EL_FILT");
  EXPECT_EQ(byName.FilterType, "IR");

  // D: HEX and CHAR in any case; a lower-case key is not an option; decimals kept in 0..18.
  struct DisplayCase {
    int index;
    uint8_t display;
    int32_t decimals;
  };
  const DisplayCase displays[] = {{2, 2, 0},  {3, 0, 0}, {4, 1, 0}, {5, 0, 3},
                                  {6, 0, 18}, {7, 0, 0}, {8, 0, 0}};
  for (const auto& c : displays) {
    EXPECT_EQ(type[c.index]->Display, c.display) << "item " << c.index;
    EXPECT_EQ(type[c.index]->Decimals, c.decimals) << "item " << c.index;
  }

  const TScnTypeItem& sig = *type[9];
  ASSERT_NE(sig.SigLabels, nullptr);
  // Labels keep their order and repeated values are not merged. 65535 appears twice, and
  // FindSigLabel returns the first, "SAT", not "second".
  EXPECT_EQ(*sig.SigLabels,
            (std::vector<std::pair<std::string, int>>{{"SAT", 65535}, {"zero", 0}, {"second", 65535}}));
  ASSERT_NE(sig.FindSigLabel(65535), nullptr);
  EXPECT_EQ(*sig.FindSigLabel(65535), "SAT");
  ASSERT_NE(sig.FindSigLabel(0), nullptr);
  EXPECT_EQ(*sig.FindSigLabel(0), "zero");
  EXPECT_EQ(sig.FindSigLabel(1), nullptr);
  // An item without labels has no label list at all, so FindSigLabel must give nullptr without
  // touching the list.
  EXPECT_EQ(type[0]->SigLabels, nullptr);
  EXPECT_EQ(type[0]->FindSigLabel(0), nullptr);

  // No "=", an empty field, ANG not a number or beyond a float, lower-case f, unknown key.
  const TScnTypeItem& none = *type[10];
  EXPECT_FALSE(none.HasAngle);
  EXPECT_EQ(none.FilterNumber, 0);
  EXPECT_EQ(none.FilterElement, "");
  EXPECT_EQ(none.SigLabels, nullptr);
  EXPECT_EQ(none.Display, 0);

  EXPECT_EQ(type[11]->ValueType, VAL_TEMP);
  EXPECT_EQ(type[13]->ValueType, VAL_CN3BYTES);
  EXPECT_FLOAT_EQ(type[13]->Angle, -12.25f);
  EXPECT_EQ(type[13]->FilterNumber, 0);
  EXPECT_EQ(type[14]->ValueType, VAL_HUM);
  EXPECT_EQ(type[15]->ValueType, VAL_SCN);
  EXPECT_EQ(type[16]->ValueType, VAL_BYTEHEX);
  EXPECT_EQ(type[16]->ValueDesc->Name, " EL_BLANK");
}

TEST_F(ScnDefinitions, Captions) {
  LoadFixtureElements();
  ASSERT_TRUE(scenarios.LoadFromFile(kFixtures + "options.dat"));
  const TScnType& type = *scenarios[0];
  // Captions print angles with the process-wide separator, so it is set here and put back at the
  // end. The checks in between are EXPECTs, which don't leave the test, so the restoring line is
  // reached.
  const char saved = DecimalSeparator;
  DecimalSeparator = '.';
  // The literal is split because 3 is a hexadecimal digit: written in one piece, the escape would
  // read \xB03 instead of the degree sign followed by 3.
  EXPECT_EQ(type[0]->Caption(),
            "Sun Filter SUN n\xB0"
            "3 Angle 6.0");
  EXPECT_EQ(type[1]->Caption(), "Sun");  // the filter comes from another value
  // The angle -12.25 is a tie at one decimal and becomes -12.3, so the caption rounds halves away
  // from zero.
  EXPECT_EQ(type[13]->Caption(), "Count Angle -12.3");
  EXPECT_EQ(type[14]->Caption(),
            "Count Filter SUN n\xB0"
            "2");
  EXPECT_EQ(type[15]->Caption(),
            "Count Filter n\xB0"
            "7");
  DecimalSeparator = ',';
  EXPECT_EQ(type[0]->Caption(),
            "Sun Filter SUN n\xB0"
            "3 Angle 6,0");
  DecimalSeparator = saved;
}

TEST_F(ScnDefinitions, ItemsNeedTheValueList) {
  // The type itself still loads. Its E lines are dropped because no value name can be resolved
  // without a value list.
  ScnElList = nullptr;
  ASSERT_TRUE(scenarios.LoadFromFile(kFixtures + "options.dat"));
  ASSERT_EQ(scenarios.Count(), 1);
  EXPECT_EQ(scenarios[0]->Count(), 0);
}

// Conditions and record lookup --------------------------------------------------------

TEST(ScnCondition, ConstructionAndMatching) {
  struct Case {
    const char* text;
    uint8_t active;
    uint8_t required;
    const char* record;
    bool matches;
  };
  // Byte n of a record is the digit pair starting at 2n, so offset 1 of "00AB" is AB, or 171. The
  // "&" sets Required even when the rest is unusable, as in "&BEQ,1,x". Doubling the offset
  // 2147483647 in 32 bits would wrap to -2, hence the last but one case.
  const Case cases[] = {
      {"BEQ,1,171", 1, 0, "00AB", true},
      {"&BEQ,1,171", 1, 1, "00AB", true},
      {"BEQ,1,171", 1, 0, "00AC", false},
      {"BEQ,1,10", 1, 0, "000", false},  // half a byte is not a byte
      {"BEQ,0,16", 1, 0, "10", true},
      {"BNE,1,171", 0, 0, "00AB", false},  // unknown operator
      {"beq,1,171", 0, 0, "00AB", false},
      {" BEQ,1,171", 0, 0, "00AB", false},
      {"BEQ, 1,171", 1, 0, "00AB", true},  // leading blanks of a number are allowed
      {"BEQ,1", 0, 0, "00AB", false},
      {"BEQ,one,171", 0, 0, "00AB", false},
      {"&BEQ,1,x", 0, 1, "00AB", false},
      {"BEQ,-1,0", 0, 0, "00AB", false},
      {"BEQ,1,256", 0, 0, "0000", false},
      {"BEQ,1,-1", 0, 0, "00FF", false},
      {"BEQ,2147483647,0", 1, 0, "0000", false},  // no overflow into a read before the text
      {"", 0, 0, "00", false},
  };
  for (const auto& c : cases) {
    const TScnCondition condition(c.text);
    EXPECT_EQ(condition.Active, c.active) << c.text;
    EXPECT_EQ(condition.Required, c.required) << c.text;
    EXPECT_EQ(condition.Matches(c.record), c.matches) << c.text << " on " << c.record;
  }
  TScnCondition plain;
  EXPECT_EQ(plain.Active, 0);
  EXPECT_FALSE(plain.Matches("0000"));
}

TEST(ScnType, InstrumentRanges) {
  // Without any range a type accepts every id, the empty one included. The first
  // AddInstrumentRange turns this into a restriction.
  TScnType type("X", "x", 0x10, 0);
  EXPECT_TRUE(type.MatchesInstrument("anything"));
  EXPECT_TRUE(type.MatchesInstrument(""));
  type.AddInstrumentRange("SP000000", "SP999999");
  // As signed characters 0xB0 and 0xF0 would be negative and sort below 0x10, so "ZZ\xB0" would
  // fall out of this range.
  type.AddInstrumentRange("ZZ\x10", "ZZ\xF0");
  struct Case {
    const char* id;
    bool matches;
  };
  // Both ends belong to the range and ids compare as text, not as numbers. "SP1" lies inside since
  // 1 sorts after 0 and before 9; "SP9999999" lies outside because it continues the upper bound
  // and so sorts after it.
  const Case cases[] = {
      {"SP000000", true},   {"SP123456", true}, {"SP999999", true},  {"SP1", true},  // shorter ids compare
                                                                                     // character by character
      {"SP9999999", false}, {"SP", false},      {"sp123456", false}, {"SQ000000", false}, {"", false},
      {"ZZ\xB0", true},     {"ZZ\x05", false},  // bytes above 0x7F compare unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(type.MatchesInstrument(c.id), c.matches) << c.id;
}

class ScnFind : public ScnDefinitions {
 protected:
  // The order matters: the globals first, then the values, then the scenarios, whose E lines need
  // both.
  void SetUp() override {
    ScnDefinitions::SetUp();
    LoadFixtureElements();
    ASSERT_TRUE(scenarios.LoadFromFile(kFixtures + "matching.dat"));
  }
  // Turns a missing type into "-", so that the tables can compare plain text and a failure prints
  // both names.
  std::string Found(const std::string& record, const std::string& id = "SP000001") {
    const TScnType* type = scenarios.Find(record, id);
    return type ? type->Name : "-";
  }
};

TEST_F(ScnFind, ConditionCombinations) {
  struct Case {
    uint8_t code;
    std::map<int, uint8_t> bytes;
    const char* expected;
  };
  // Plain conditions are alternatives, so TWO_BEQ is found with byte 5 at 1 or at 2. Required ones
  // must hold whatever else matches, and a required match is enough by itself: BEQ_REQ is found
  // with byte 5 at 7. A type whose conditions are all inactive is never found, unlike a type that
  // has none.
  const Case cases[] = {
      {0x31, {{5, 1}}, "ONLY_REQ"},
      {0x31, {{5, 2}}, "-"},
      {0x32, {{5, 1}}, "TWO_BEQ"},
      {0x32, {{5, 2}}, "TWO_BEQ"},
      {0x32, {{5, 3}}, "-"},
      {0x33, {{5, 1}, {6, 0}}, "BEQ_REQ"},
      {0x33, {{5, 2}, {6, 1}}, "-"},        // the required byte 6 fails
      {0x33, {{5, 7}, {6, 0}}, "BEQ_REQ"},  // a matching "&BEQ" is a match
      {0x34, {{5, 1}}, "-"},                // an unknown operator never matches
      {0x35, {{5, 0}}, "-"},                // negative offset: inactive
      {0x36, {}, "-"},                      // offset far beyond the record
      {0x37, {{5, 1}}, "-"},
      {0x38, {{5, 1}}, "-"},  // 257 is not taken as 1
      {0x3D, {{5, 1}}, "-"},  // a required condition that cannot be checked
      {0x3E, {{5, 1}}, "-"},
      {0x39, {}, "FIRST"},  // the same code twice: the first wins
      {0x40, {}, "-"},      // no type for the code
  };
  for (const auto& c : cases)
    EXPECT_EQ(Found(MakeRecord(c.code, 12, c.bytes)), c.expected) << "code " << int(c.code);
}

TEST_F(ScnFind, LengthCountsWholeBytes) {
  const std::string twelve = MakeRecord(0x3A, 12);
  EXPECT_EQ(Found(twelve), "LEN12");
  EXPECT_EQ(Found(twelve + "0"), "LEN12");  // an odd last digit is not a byte
  // 23 digits are 11 whole bytes, so LEN12 no longer fits and the search goes on to ANYLEN. With
  // 25 digits the count is still 12.
  EXPECT_EQ(Found(twelve.substr(0, 23)), "ANYLEN");
  EXPECT_EQ(Found(MakeRecord(0x3A, 13)), "ANYLEN");
  // The code is the first byte, however short the text.
  EXPECT_EQ(Found("39"), "FIRST");
  EXPECT_EQ(Found("3"), "-");
  EXPECT_EQ(Found(""), "-");
}

TEST_F(ScnFind, InstrumentRanges) {
  const std::string record = MakeRecord(0x3B, 12);
  EXPECT_EQ(Found(record, "SP000000"), "RANGE");
  EXPECT_EQ(Found(record, "SP654321"), "RANGE");
  EXPECT_EQ(Found(record, "SP999999"), "RANGE");
  EXPECT_EQ(Found(record, "SQ000000"), "-");
  EXPECT_EQ(Found(record, ""), "-");

  // Of the I lines only those with exactly two parts give a range.
  const TScnType* ranges = TypeNamed("RANGES");
  ASSERT_NE(ranges, nullptr);
  // The bounds lie flat in pairs: A100 to A199, then B to C. "BZZZ" is found below because it
  // sorts after "B" and before "C".
  EXPECT_EQ(ranges->InstrumentRanges, (std::vector<std::string>{"A100", "A199", "B", "C"}));
  const std::string other = MakeRecord(0x3C, 12);
  EXPECT_EQ(Found(other, "A150"), "RANGES");
  EXPECT_EQ(Found(other, "BZZZ"), "RANGES");
  EXPECT_EQ(Found(other, "SP1"), "-");
  EXPECT_EQ(Found(other, "SP5"), "-");
}

TEST_F(ScnFind, TypesOfALaterFileComeAfter) {
  TTempDir dir;
  // Code 0x39 is already taken by FIRST, so EXTRA is loaded but not found, while 0x3F is new. The
  // length 0 in both lines accepts a record of any length, here 12 bytes.
  WriteFile(dir / "Extra.dat", "S 30,0x39,EXTRA,\"Extra\",0\nS 31,0x3F,NEW,\"New\",0\n");
  ASSERT_TRUE(scenarios.LoadFromFile(dir / "Extra.dat"));
  EXPECT_EQ(Found(MakeRecord(0x39, 12)), "FIRST");
  EXPECT_EQ(Found(MakeRecord(0x3F, 12)), "NEW");
  EXPECT_EQ(scenarios[scenarios.Count() - 1]->Name, "NEW");
}

TEST(ListScn, DefaultOutputOptions) {
  const TListScn list;
  EXPECT_TRUE(list.Year4Digits);
  EXPECT_FALSE(list.QuotedDateTime);
  EXPECT_FALSE(list.ShowZeroDate);
  EXPECT_FALSE(list.ForceDisplayDecimalValue);
  EXPECT_EQ(list.SepDec, ".");
  EXPECT_EQ(list.SepTime, ":");
  EXPECT_EQ(list.SepDate, "/");
  EXPECT_EQ(list.SepList, ",");
  EXPECT_EQ(list.Count(), 0);
}

TEST(ValueTypes, NamesAndNumbers) {
  // Names must match exactly, case and blanks included; 0 is the answer for a name that is no
  // value type.
  const std::pair<const char*, int32_t> cases[] = {
      {"VAL_CN", 1},     {"VAL_TEMP", 2},      {"VAL_DATE", 3},     {"VAL_TIME", 4},
      {"VAL_BYTECN", 5}, {"VAL_BYTEHEX", 6},   {"VAL_BYTEREAL", 7}, {"VAL_TEMP2", 8},
      {"VAL_BAT", 9},    {"VAL_CN3BYTES", 10}, {"VAL_SCN", 11},     {"VAL_BAT2", 12},
      {"VAL_HUM", 13},   {"val_cn", 0},        {"VAL_CN ", 0},      {"", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ValueTypeFromName(name), number) << name;
}

// The definition set of the program ---------------------------------------------------

class ShippedDefinitions : public ScnDefinitions {
 protected:
  void SetUp() override {
    ScnDefinitions::SetUp();
    ASSERT_TRUE(elements.LoadFromFile(kParDir + "ScnElList.dat"));
    ASSERT_TRUE(scenarios.LoadFromFile(kParDir + "ScnList.dat"));
    // Taken between the two loads, this marks the border: types at lower indexes come from
    // ScnList.dat, those from it onwards from ExtraScn.dat.
    scnListTypes_ = scenarios.Count();
    ASSERT_TRUE(scenarios.LoadFromFile(kParDir + "ExtraScn.dat"));
  }
  // Lines of a definition file that start with the letter.
  static int CountLines(const std::string& file, char kind) {
    // Counts in the raw text, independently of the loaders, so a line they drop shows up as a
    // difference. Lines are split at LF only, and the letter must be the very first character.
    int n = 0;
    for (const auto& line : SplitString(ReadFile(kParDir + file), '\n', 0, false))
      if (!line.empty() && line[0] == kind) ++n;
    return n;
  }
  int scnListTypes_ = 0;
};

TEST_F(ShippedDefinitions, EveryLineIsRead) {
  // A line that the loaders drop silently would lose a value of every record.
  EXPECT_EQ(scenarios.Count(), CountLines("ScnList.dat", 'S') + CountLines("ExtraScn.dat", 'S'));
  int items = 0, conditions = 0, ranges = 0;
  for (const auto& type : scenarios.Items) {
    items += type->Count();
    conditions += static_cast<int>(type->Conditions.size());
    ranges += static_cast<int>(type->InstrumentRanges.size() / 2);
    for (const auto& condition : type->Conditions) EXPECT_EQ(condition.Active, 1) << type->Name;
  }
  EXPECT_EQ(items, CountLines("ScnList.dat", 'E') + CountLines("ExtraScn.dat", 'E'));
  EXPECT_EQ(conditions, CountLines("ScnList.dat", 'C') + CountLines("ExtraScn.dat", 'C'));
  EXPECT_EQ(ranges, CountLines("ScnList.dat", 'I') + CountLines("ExtraScn.dat", 'I'));
  // A search with rfind from position 0 can match only at the start, so this is a test for the
  // prefix.
  for (const auto& desc : elements.Items) EXPECT_EQ(desc->Name.rfind("EL_", 0), 0u) << desc->Name;
}

TEST_F(ShippedDefinitions, NamesThePlugInsRelyOn) {
  for (const char* name :
       {"EL_TEMPHEAD", "EL_TEMPBLACK", "EL_POSITION", "EL_RAD", "EL_TEMP", "EL_SUN", "EL_SUNI"}) {
    const TValueDesc* desc = elements.FindByName(name);
    ASSERT_NE(desc, nullptr) << name;
    EXPECT_TRUE(desc->Kind == 3 || desc->Kind == 4) << name;
  }
  EXPECT_EQ(elements.FindByName("EL_DATE")->Kind, 1);
  EXPECT_EQ(elements.FindByName("EL_TIME")->Kind, 2);
  EXPECT_EQ(elements.FindByName("EL_SUN")->Kind, 3);
  EXPECT_EQ(elements.FindByName("EL_RAD")->Kind, 3);  // the radiometer needs its filter

  // Gathers what the loaded types really use. The filter types are compared as a whole set, so a
  // new one in the definition files fails the test until it is added here; the other sets are only
  // searched for the names needed.
  std::set<std::string> typeNames, filterTypes, valueNames;
  for (const auto& type : scenarios.Items) {
    typeNames.insert(type->Name);
    for (const auto& item : type->Items) {
      if (!item->FilterType.empty()) filterTypes.insert(item->FilterType);
      valueNames.insert(item->ValueDesc->Name);
    }
  }
  EXPECT_TRUE(typeNames.count("NSU"));
  EXPECT_TRUE(typeNames.count("SSK"));
  EXPECT_EQ(filterTypes, (std::set<std::string>{"IR", "MIR", "SUN", "SUNI"}));
  for (const char* name :
       {"EL_TEMPHEAD", "EL_TEMPBLACK", "EL_POSITION", "EL_RAD", "EL_TEMP", "EL_SUN", "EL_SUNI"})
    EXPECT_TRUE(valueNames.count(name)) << name;
}

// Bytes a value takes in its record.
int ValueSize(int32_t valueType) {
  // The default of two bytes also covers any value type added later, so a type of another width
  // needs a case here or the layout test will miscount.
  switch (valueType) {
    case VAL_BYTECN:
    case VAL_BAT:
    case VAL_HUM:
      return 1;
    case VAL_DATE:
    case VAL_TIME:
    case VAL_CN3BYTES:
      return 3;
    default:
      return 2;
  }
}

TEST_F(ShippedDefinitions, RecordLayoutsAreConsistent) {
  for (const auto& type : scenarios.Items) {
    SCOPED_TRACE(type->Name + " " + type->Label);
    // The date fills bytes 4 to 6, the time bytes 7 to 9, and the trailer takes two more, which
    // makes 12. A longer record is one with room for at least one value.
    ASSERT_GT(type->Length, 12);
    ASSERT_GE(type->Count(), 2);
    EXPECT_EQ((*type)[0]->ValueType, VAL_DATE);
    EXPECT_EQ((*type)[0]->Offset, 4);
    EXPECT_EQ((*type)[1]->ValueType, VAL_TIME);
    EXPECT_EQ((*type)[1]->Offset, 7);
    int next = 10;  // values follow one another, without gaps or overlaps
    for (int i = 2; i < type->Count(); ++i) {
      EXPECT_EQ((*type)[i]->Offset, next) << "item " << i;
      // Continues from the item's own offset rather than the expected one, so a single wrong
      // offset doesn't mark every later item. For the 16-byte BAT record the values fill bytes 10
      // to 13 and next ends at 14, which is 16 - 2.
      next = (*type)[i]->Offset + ValueSize((*type)[i]->ValueType);
    }
    EXPECT_EQ(next, type->Length - 2);  // then 0xFE and the length
  }
}

TEST_F(ShippedDefinitions, RecordsFindTheirTypes) {
  struct Case {
    uint8_t code;
    int length;
    std::map<int, uint8_t> bytes;
    const char* id;
    const char* name;
    const char* label;
  };
  // A null name means that no type may be found. Code 0x10 is shared by two types told apart by id
  // and length together: 36 bytes fit SP000123 but not SP600000, and 30 bytes the other way round.
  // For 0x20 the letter in byte 10 decides.
  const Case cases[] = {
      {0x10, 36, {}, "SP000123", "NSU", "Sun measurement"},
      {0x10, 36, {}, "SP912345", "NSU", "Sun measurement"},
      {0x10, 30, {}, "SP600000", "NSU", "Sun measurement (polarised model)"},
      {0x10, 36, {}, "SP600000", nullptr, nullptr},
      {0x10, 30, {}, "SP000123", nullptr, nullptr},
      {0x20, 34, {{10, 'A'}}, "SP000123", "SSK", "Sky almucantar"},
      {0x20, 34, {{10, 'P'}}, "SP600000", "SPP", "Sky principal plane"},
      {0x20, 34, {{10, 'Q'}}, "SP000123", nullptr, nullptr},
      {0x30, 21, {}, "SP900000", "RAD", "Infrared radiometer"},
      {0x30, 21, {}, "SP000123", nullptr, nullptr},
      {0x40, 18, {}, "SP000123", "TMP", "Temperatures"},  // not the one of ExtraScn.dat
      {0x50, 16, {}, "SP000123", "BAT", "Battery and humidity"},
      {0x60, 18, {}, "SP000123", "STA", "Instrument status"},
      {0x70, 19, {{10, 2}}, "SP000123", "CAL", "Lamp calibration"},
      {0x70, 19, {{10, 3}}, "SP000123", nullptr, nullptr},
      {0x80, 18, {}, "SP000123", "CLK", "Clock correction"},
  };
  for (const auto& c : cases) {
    const TScnType* type = scenarios.Find(MakeRecord(c.code, c.length, c.bytes), c.id);
    if (!c.name) {
      EXPECT_EQ(type, nullptr) << int(c.code) << " " << c.id;
      continue;
    }
    ASSERT_NE(type, nullptr) << c.name << " " << c.id;
    EXPECT_EQ(type->Name, c.name);
    EXPECT_EQ(type->Label, c.label);
  }
}

TEST_F(ShippedDefinitions, ScnListWinsOverExtraScnForASharedCode) {
  const TScnType* fromScnList = nullptr;
  const TScnType* fromExtra = nullptr;
  for (int i = 0; i < scenarios.Count(); ++i) {
    if (scenarios[i]->Code != 0x40) continue;
    (i < scnListTypes_ ? fromScnList : fromExtra) = scenarios[i];
  }
  ASSERT_NE(fromScnList, nullptr);
  ASSERT_NE(fromExtra, nullptr);
  // With equal lengths one record fits both types in size, so the order of loading can decide
  // between them.
  EXPECT_EQ(fromScnList->Length, fromExtra->Length);
  EXPECT_EQ(scenarios.Find(MakeRecord(0x40, fromExtra->Length), "SP000001"), fromScnList);
}

TEST_F(ShippedDefinitions, OptionsInUse) {
  const char saved = DecimalSeparator;
  DecimalSeparator = '.';
  // Code 0x10 is shared, so the length 36 and the id are both needed to reach the type whose items
  // are checked here.
  const TScnType* nsu = scenarios.Find(MakeRecord(0x10, 36), "SP000001");
  ASSERT_NE(nsu, nullptr);
  const TScnTypeItem* dark = (*nsu)[nsu->Count() - 1];
  EXPECT_EQ(dark->ValueDesc->Name, "EL_DARK");
  ASSERT_NE(dark->FindSigLabel(65535), nullptr);
  EXPECT_EQ(*dark->FindSigLabel(65535), "SAT");
  EXPECT_EQ((*nsu)[2]->Decimals, 1);
  EXPECT_EQ((*nsu)[3]->Caption(),
            "Sun Filter SUN n\xB0"
            "1");

  const TScnType* ssk = scenarios.Find(MakeRecord(0x20, 34, {{10, 'A'}}), "SP000001");
  ASSERT_NE(ssk, nullptr);
  EXPECT_EQ((*ssk)[2]->Display, 1);
  EXPECT_EQ((*ssk)[5]->FilterElement, "EL_FILTER");
  EXPECT_EQ((*ssk)[6]->Caption(), "Sky Angle 3.0");

  const TScnType* sta = scenarios.Find(MakeRecord(0x60, 18), "SP000001");
  ASSERT_NE(sta, nullptr);
  EXPECT_EQ((*sta)[2]->Display, 2);
  EXPECT_EQ((*sta)[3]->Display, 1);
  DecimalSeparator = saved;
}

}  // namespace

// A value named beyond ASCII in a value list saved as UTF-8 is found by a scenario list
// written in Windows-1252, and the other way round: a name is the text it shows.
TEST_F(ScnDefinitions, ValueNamesBeyondAsciiMatchAcrossEncodings) {
  TTempDir dir;
  // The same letter is the two bytes C3 89 in UTF-8 and the single byte C9 in Windows-1252. Each
  // round writes one form in the value list and the other in the scenario list.
  for (const auto& [values, scenario] : {std::pair<std::string, std::string>{"EL_T\xC3\x89TE", "EL_T\xC9TE"},
                                         {"EL_T\xC9TE", "EL_T\xC3\x89TE"}}) {
    // Loading adds to the lists, so without clearing them the second round would still find the
    // type and value of the first.
    elements.Clear();
    scenarios.Clear();
    WriteFile(dir / "ScnElList.dat", values + ",4,\"\",3,\"Head\"\r\nEL_T\xC3\x8BTE,4,\"\",3,\"Other\"\r\n");
    WriteFile(dir / "ScnList.dat", "S 1,0x11,HEAD,\"Head\",0\r\nE VAL_CN,10," + scenario + "\r\n");
    ASSERT_TRUE(elements.LoadFromFile(dir / "ScnElList.dat"));
    ASSERT_TRUE(scenarios.LoadFromFile(dir / "ScnList.dat"));
    const TScnType* type = TypeNamed("HEAD");
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->Count(), 1);
    EXPECT_EQ((*type)[0]->ValueDesc, elements.FindByName(values));
    EXPECT_EQ((*type)[0]->ValueDesc->Caption, "Head");
  }
}
