// Instrument definitions: the F-line parser and captions, the InsList.dat reader and its
// failure paths, and the shipped definitions against the shipped scenario types.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "TestSupport.h"
#include "UInstrument.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

const std::string kFixtures = std::string(ZOLT_FIXTURES_DIR) + "/ins/";

struct TFilterCase {
  const char* content;
  int32_t physic;
  double wavelength;
  const char* type;
  int32_t number;
  const char* detector;
  bool polar;
  int32_t polarNumber;
  const char* caption;
};

TEST(FilterDef, ParsesFieldsOptionsAndCaption) {
  const TFilterCase cases[] = {
      {"3,1020,SUN,7,DETECT=InGaAs", 3, 1020, "SUN", 7, "InGaAs", false, 0, "SUN 1020 nm InGaAs"},
      // Fewer than four fields: nothing is read, not even the wavelength or the type.
      {"2,870,SUN", 0, 0, "", 0, "", false, 0, " "},
      {"", 0, 0, "", 0, "", false, 0, " "},
      {"1,870.6,SUN,4", 1, 870.6, "SUN", 4, "", false, 0, "SUN 871 nm"},
      {"5,870,SUN,11,POLAR=2", 5, 870, "SUN", 11, "", true, 2, "SUN 870 P2"},
      {"5,870,SUN,11,Polar=3,DETECT=Si", 5, 870, "SUN", 11, "Si", true, 3, "SUN 870 P3 Si"},
      {"5,870,SUN,11,polar=x", 5, 870, "SUN", 11, "", true, 0, "SUN 870 P0"},
      {"x,500,SUN,y", 0, 500, "SUN", 0, "", false, 0, "SUN 500 nm"},
      // Options without exactly one "=", unknown keys: ignored; a later DETECT wins.
      {"1,500,SUN,4,POLAR,DETECT=a=b,FOO=1,detect=Si,POLAR=", 1, 500, "SUN", 4, "Si", false, 0,
       "SUN 500 nm Si"},
      {"10,10500,IR,1,DETECT=thermopile", 10, 10500, "IR", 1, "thermopile", false, 0,
       "IR 10500 nm thermopile"},
      {"1,0,IR,2", 1, 0, "IR", 2, "", false, 0, "IR "},
      {"1,0,SUN,2,POLAR=1", 1, 0, "SUN", 2, "", true, 1, "SUN "},
      {"4,1020,sun,7,", 4, 1020, "sun", 7, "", false, 0, "sun 1020 nm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    bool valid = false;
    const TFilterDef f(c.content, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(f.Physic, c.physic);
    EXPECT_DOUBLE_EQ(f.Wavelength, c.wavelength);
    EXPECT_EQ(f.FilterType, c.type);
    EXPECT_EQ(f.Number, c.number);
    EXPECT_EQ(f.Detector, c.detector);
    EXPECT_EQ(f.Polar, c.polar);
    EXPECT_EQ(f.PolarNumber, c.polarNumber);
    EXPECT_EQ(f.Caption(), c.caption);
  }
}

TEST(FilterDef, WavelengthUsesDotWhateverTheDecimalSeparator) {
  const char saved = DecimalSeparator;
  DecimalSeparator = ',';
  bool valid = false;
  const TFilterDef f("1,440.4,SUN,3", &valid);
  DecimalSeparator = saved;
  EXPECT_TRUE(valid);
  EXPECT_DOUBLE_EQ(f.Wavelength, 440.4);
  EXPECT_EQ(f.WavelengthLabel(), "440 nm");
}

TEST(FilterDef, WavelengthThatIsNoNumberIsReportedNotThrown) {
  for (const char* content : {"2,860-880,SUN,4", "2,,SUN,4", "2,abc,SUN,4", "2,870;5,SUN,4"}) {
    SCOPED_TRACE(content);
    bool valid = true;
    TFilterDef* f = nullptr;
    EXPECT_NO_THROW(f = new TFilterDef(content, &valid));
    EXPECT_FALSE(valid);
    EXPECT_EQ(f->Wavelength, 0);
    delete f;
  }
}

TEST(InstrumentList, ReadsDefinitionsWithTheirEdgeCases) {
  // CR LF lines and a leading byte-order mark.
  TInstrumentList list;
  ASSERT_TRUE(list.LoadFromFile(kFixtures + "edge.dat"));
  EXPECT_EQ(list.LastError, "");
  ASSERT_EQ(list.Count(), 3);

  const TInstrument* first = list[0];
  EXPECT_EQ(first->Ids, (std::vector<std::string>{"SP000001", "SP000002"}));
  EXPECT_EQ(first->InstruName, "First model");  // every quote removed
  ASSERT_EQ(first->Filters.size(), 2u);

  const TInstrument* second = list[1];
  EXPECT_EQ(second->Ids, (std::vector<std::string>{"sp000001", "SP000002", "SP1", "", "SP2"}));
  EXPECT_EQ(second->InstruName, "Second model");  // a later N line replaces the name
  ASSERT_EQ(second->Filters.size(), 4u);

  const TInstrument* third = list[2];
  EXPECT_EQ(third->Ids, (std::vector<std::string>{"SP3", "SP4"}));  // trailing comma adds nothing
  EXPECT_EQ(third->InstruName, "Third");                            // CR stripped
  EXPECT_TRUE(third->Filters.empty());

  // Ids are exact; a duplicate id belongs to the first definition that lists it.
  EXPECT_EQ(list.FindById("SP000002"), first);
  EXPECT_EQ(list.FindById("SP000001"), first);
  EXPECT_EQ(list.FindById("sp000001"), second);
  EXPECT_EQ(list.FindById("Sp000001"), nullptr);
  EXPECT_EQ(list.FindById("SP999999"), nullptr);  // lower-case kind letter is a comment
  EXPECT_EQ(list.FindById("SP999998"), nullptr);
  EXPECT_EQ(list.NameOf("SP000002"), "First model");
  EXPECT_EQ(list.NameOf("SP4"), "Third");
  EXPECT_EQ(list.NameOf("SP987654"), "Inconnu (SP987654)");
  EXPECT_TRUE(second->HasId(""));
  EXPECT_FALSE(first->HasId("SP00000"));

  // SUN and SUNI filters of one number are told apart by their exact type.
  const TFilterDef* sun = first->FindFilter(7, "SUN");
  const TFilterDef* suni = first->FindFilter(7, "SUNI");
  ASSERT_NE(sun, nullptr);
  ASSERT_NE(suni, nullptr);
  EXPECT_EQ(sun->Caption(), "SUN 1020 nm InGaAs");
  EXPECT_EQ(suni->Physic, 4);
  EXPECT_EQ(first->FindFilter(7, "sun"), nullptr);
  EXPECT_EQ(first->FindFilter(8, "SUN"), nullptr);
  EXPECT_EQ(second->FindFilter(7, "SUN"), nullptr);

  ASSERT_NE(second->FindFilter(10, "SUN"), nullptr);
  EXPECT_EQ(second->FindFilter(10, "SUN")->Caption(), "SUN 870 P2");
  EXPECT_EQ(second->FindFilter(11, "SUN")->Caption(), "SUN 870 P3");
  EXPECT_EQ(second->FindFilter(6, "SUN")->Caption(), "SUN 871 nm");
  // The three-field line still added a filter, all defaults: it answers to number 0 and type "".
  EXPECT_EQ(second->Filters[3]->Caption(), " ");
  EXPECT_EQ(second->FindFilter(0, ""), second->Filters[3].get());
}

// An id and a filter type of "InsList.dat" saved in UTF-8 answer to the same text in the
// workstation's bytes, and the other way round; case still counts.
TEST(InstrumentList, IdsAndFilterTypesMatchByTheTextTheyShow) {
  for (const auto& [file, asked] :
       {std::pair<std::string, std::string>{"\xC3\xA9", "\xE9"}, {"\xE9", "\xC3\xA9"}}) {
    TInstrumentList list;
    ASSERT_TRUE(
        list.LoadFromText("T SP" + file + "1\r\nN Model\r\nF 1,440,SUN" + file + ",3\r\n", "InsList.dat"));
    const TInstrument* instrument = list.FindById("SP" + asked + "1");
    ASSERT_NE(instrument, nullptr);
    EXPECT_EQ(list.NameOf("SP" + asked + "1"), "Model");
    EXPECT_EQ(instrument->FindFilter(3, "SUN" + asked), instrument->Filters[0].get());
    EXPECT_EQ(instrument->FindFilter(3, "sun" + asked), nullptr);
    EXPECT_EQ(list.FindById("sp" + asked + "1"), nullptr);
    EXPECT_EQ(list.FindById("SP\xC3\xA8"
                            "1"),
              nullptr);  // another letter
  }
}

TEST(InstrumentList, IgnoresLinesBeforeTheFirstDefinitionAndAppends) {
  TInstrumentList list;
  ASSERT_TRUE(list.LoadFromText("F 1,500,SUN,1\nN \"Orphan\"\nT\nT SP1\nF\nF 1,500,SUN,1", "x.dat"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_TRUE(list[0]->Ids.empty());  // a bare T line opens a definition without ids
  EXPECT_EQ(list[0]->InstruName, "");
  EXPECT_TRUE(list[0]->Filters.empty());
  ASSERT_EQ(list[1]->Filters.size(), 2u);  // the last line has no line end
  EXPECT_EQ(list[1]->Filters[0]->Caption(), " ");

  // A second load appends after what is there.
  ASSERT_TRUE(list.LoadFromText("T SP1\nN Later\n", "y.dat"));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.NameOf("SP1"), "");
}

TEST(InstrumentList, BadWavelengthStopsTheLoadWithoutEndingIt) {
  TInstrumentList list;
  bool result = true;
  EXPECT_NO_THROW(result = list.LoadFromFile(kFixtures + "badwave.dat"));
  EXPECT_FALSE(result);
  EXPECT_EQ(list.LastError, "Invalid wavelength \"860-880\" in badwave.dat line 7");
  // What was complete before the line stays; the definition holding it and all after go.
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.NameOf("SP100"), "Good");
  EXPECT_EQ(list.FindById("SP200"), nullptr);
  EXPECT_EQ(list.FindById("SP300"), nullptr);

  // An empty wavelength field is as bad; the next good load clears the error.
  EXPECT_FALSE(list.LoadFromText("T SP5\nF 2,,SUN,4\n", "InsList.dat"));
  EXPECT_EQ(list.LastError, "Invalid wavelength \"\" in InsList.dat line 2");
  EXPECT_TRUE(list.LoadFromText("T SP6\n", "InsList.dat"));
  EXPECT_EQ(list.LastError, "");
  EXPECT_EQ(list.Count(), 2);
}

TEST(InstrumentList, MissingFileLeavesTheListAsItWas) {
  TInstrumentList list;
  ASSERT_TRUE(list.LoadFromText("T SP1\nN One\n", "x.dat"));
  TTempDir dir;
  EXPECT_FALSE(list.LoadFromFile(dir / "InsList.dat"));
  EXPECT_EQ(list.LastError, "");  // a missing file is not reported
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.NameOf("SP1"), "One");

  TInstrumentList empty;
  EXPECT_FALSE(empty.LoadFromFile(dir / "none.dat"));
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.FindById("SP000123"), nullptr);
  EXPECT_EQ(empty.NameOf("SP000123"), "Inconnu (SP000123)");
}

// The shipped definitions give every filtered value of every shipped scenario type the
// filter it names, for every instrument id the type applies to.
TEST(InstrumentList, ShippedDefinitionsServeTheShippedScenarioTypes) {
  const std::string par = std::string(ZOLT_SOURCE_DIR) + "/data/Par/";
  TInstrumentList list;
  ASSERT_TRUE(list.LoadFromFile(par + "InsList.dat")) << list.LastError;
  EXPECT_EQ(list.LastError, "");
  for (const char* id : {"SP000123", "SP400001"}) {
    SCOPED_TRACE(id);
    ASSERT_NE(list.FindById(id), nullptr);
    EXPECT_NE(list.NameOf(id), "");
  }

  struct TScnRefs {
    std::string name;
    std::vector<std::pair<std::string, std::string>> ranges;  // none: every id
    std::vector<std::pair<int32_t, std::string>> filters;     // number, type
  };
  std::vector<TScnRefs> types;
  int fixedRefs = 0;
  std::set<std::string> typesSeen;
  for (const char* name : {"ScnList.dat", "ExtraScn.dat"}) {
    std::ifstream in(par + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < 3) continue;
      const TStringList fields = SplitString(line.substr(2), ',', 0, false);
      if (line[0] == 'S') {
        types.push_back({fields.size() > 2 ? fields[2] : "", {}, {}});
      } else if (line[0] == 'I' && !types.empty()) {
        const TStringList range = SplitString(line.substr(2), '-', 0, false);
        ASSERT_EQ(range.size(), 2u) << line;
        types.back().ranges.emplace_back(range[0], range[1]);
      } else if (line[0] == 'E' && !types.empty()) {
        std::string type, number;
        for (size_t i = 3; i < fields.size(); ++i) {
          if (fields[i].rfind("T=", 0) == 0) type = fields[i].substr(2);
          if (fields[i].rfind("F=", 0) == 0) number = fields[i].substr(2);
        }
        int32_t n = 0;
        if (!number.empty() && TryStrToInt(number, n)) {
          types.back().filters.emplace_back(n, type);
          typesSeen.insert(type);
          ++fixedRefs;
        }
      }
    }
  }
  // The check is worth something only if the scenario types do refer to filters.
  ASSERT_GT(fixedRefs, 20);
  EXPECT_EQ(typesSeen, (std::set<std::string>{"SUN", "SUNI", "IR", "MIR"}));

  std::map<std::string, std::set<std::string>> typesPerId;
  for (int i = 0; i < list.Count(); ++i) {
    for (const std::string& id : list[i]->Ids) {
      // The instrument the data of this id is bound to (the first that lists the id).
      const TInstrument* bound = list.FindById(id);
      for (const TScnRefs& scn : types) {
        bool applies = scn.ranges.empty();
        for (const auto& [from, to] : scn.ranges) applies = applies || (from <= id && id <= to);
        if (!applies) continue;
        typesPerId[id].insert(scn.name);
        for (const auto& [number, type] : scn.filters)
          EXPECT_NE(bound->FindFilter(number, type), nullptr)
              << id << " in " << scn.name << ": filter " << type << " " << number;
      }
    }
  }
  // Every id has a sun measurement type; the radiometer model has its record type too.
  for (const auto& [id, names] : typesPerId) EXPECT_EQ(names.count("NSU"), 1u) << id;
  EXPECT_EQ(typesPerId["SP800001"].count("RAD"), 1u);
  const TInstrument* ir = list.FindById("SP800001");
  ASSERT_NE(ir, nullptr);
  ASSERT_NE(ir->FindFilter(1, "IR"), nullptr);
  EXPECT_EQ(ir->FindFilter(1, "IR")->Caption(), "IR 10500 nm thermopile");
  const TInstrument* polar = list.FindById("SP500001");
  ASSERT_NE(polar, nullptr);
  ASSERT_NE(polar->FindFilter(11, "SUN"), nullptr);
  EXPECT_EQ(polar->FindFilter(11, "SUN")->Caption(), "SUN 870 P2");
}

}  // namespace

namespace {

TEST(InstrumentLines, ALoneCarriageReturnEndsALine) {
  TInstrumentList list;
  ASSERT_TRUE(list.LoadFromText("T SP1,SP2\rN \"Name\"\rF 3,1020,SUN,7\r", "InsList.dat"));
  ASSERT_NE(list.FindById("SP2"), nullptr);
  EXPECT_EQ(list.NameOf("SP2"), "Name");
  EXPECT_EQ(list.FindById("SP2")->Filters.size(), 1u);
}

}  // namespace
