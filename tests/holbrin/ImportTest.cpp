// The import of the host's K7 data: sun filters in canonical order, sun counts of the sun
// scenarios with their temperature, and the import statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "Definitions.h"
#include "HolbrinTestData.h"
#include "K7Builder.h"
#include "UImportData.h"
#include "UStaPar.h"
#include "UPlugUtils.h"
#include "ZOLTPlugIn.h"

namespace {

struct TSpec {
  double wavelength;
  const char* type;
  int polar;  // -1 unpolarised
};

// The host's K7 data for an instrument, as the context block points at it.
struct THostData {
  // Runs after the member initialisers, so ref already holds the address of k7 when the context
  // takes the address of ref. The instrument is held by plain pointer and stays the caller's; it
  // may be null.
  explicit THostData(TInstrument* instrument) {
    k7.Instrument = instrument;
    context.K7FileRef = &ref;
  }
  TK7File k7;
  // The context reaches the file through this pointer, one level further than a plain reference. A
  // copied THostData would still have its ref and context pointing into the object it was copied
  // from, so pass it by reference.
  TK7File* ref = &k7;
  TPlugInContext context{};
};

// The import of an instrument with these filters (numbered from 1) and no record.
std::vector<std::string> ImportedOrder(const std::vector<TSpec>& filters) {
  TInstrument instrument;
  // Numbers follow the order of the specs, so an expected order that differs from the input comes
  // from the import and not from the numbering.
  int number = 0;
  for (const TSpec& f : filters) {
    auto def = std::make_unique<TFilterDef>();
    def->Wavelength = f.wavelength;
    def->FilterType = f.type;
    def->Number = ++number;
    def->Polar = f.polar >= 0;
    // The -1 of an unpolarised spec must not reach PolarNumber: such a filter gets Polar false and
    // number 0.
    def->PolarNumber = f.polar >= 0 ? f.polar : 0;
    instrument.Filters.push_back(std::move(def));
  }
  THostData host(&instrument);
  TBgrData data;
  TImportData import(data, host.context);
  EXPECT_EQ(import.Status, 2);  // no count, the filters are there
  std::vector<std::string> order;
  for (const auto& f : data.Filters.Items) {
    // The labels are copied out as strings, so the result stays valid once the instrument and the
    // data set of this call are gone.
    std::string label = zplug::FilterLabel(*f->Def);
    // Without the type, the 1020 nm SUN and SUNI filters would give the same label and a swap of
    // the two would pass unseen.
    if (f->Def->FilterType != "SUN") label += " " + f->Def->FilterType;
    order.push_back(label);
  }
  return order;
}

using Order = std::vector<std::string>;

}  // namespace

TEST(ImportFilters, CanonicalOrders) {
  struct Case {
    const char* what;
    std::vector<TSpec> filters;
    Order expected;
  };
  // Filters are moved to the place of the code they match; those without a match fill what is
  // left. With nine filters, 1020 nm stands ninth in the input, is not brought forward, and 340 nm
  // keeps the first place. For near wavelengths, 1011 is 9 nm from 1020 and goes first, while 860
  // is 10 nm from 870 and stays behind 675.
  const Case cases[] = {
      {"ten filters in any order",
       {{340, "SUN", -1}, {1020, "SUNI", -1}, {936, "SUN", -1}, {500, "SUN", -1}, {1640, "SUN", -1},
        {440, "SUN", -1}, {380, "SUN", -1}, {870, "SUN", -1}, {1020, "SUN", -1}, {670, "SUN", -1}},
       {"1020 nm", "1640 nm", "870 nm", "670 nm", "440 nm", "500 nm", "1020 nm SUNI", "936 nm", "380 nm",
        "340 nm"}},
      {"polarised wheel",
       {{870, "SUN", 3}, {936, "SUN", -1}, {870, "SUN", -1}, {870, "SUN", 2}, {440, "SUN", -1},
        {670, "SUN", -1}, {870, "SUN", 1}, {1020, "SUN", -1}},
       {"1020 nm", "870 P1", "670 nm", "440 nm", "870 P2", "870 nm", "936 nm", "870 P3"}},
      {"seven filters: codes past the seventh unused",
       {{340, "SUN", -1}, {440, "SUN", -1}, {670, "SUN", -1}, {870, "SUN", -1}, {1020, "SUN", -1},
        {936, "SUN", -1}, {500, "SUN", -1}},
       {"1020 nm", "870 nm", "670 nm", "440 nm", "500 nm", "936 nm", "340 nm"}},
      {"nine filters: the ninth is beyond the eight codes",
       {{340, "SUN", -1}, {380, "SUN", -1}, {440, "SUN", -1}, {500, "SUN", -1}, {670, "SUN", -1},
        {870, "SUN", -1}, {936, "SUN", -1}, {1640, "SUN", -1}, {1020, "SUN", -1}},
       {"340 nm", "870 nm", "670 nm", "440 nm", "500 nm", "936 nm", "380 nm", "1640 nm", "1020 nm"}},
      {"a near wavelength matches, a far one does not",
       {{675, "SUN", -1}, {1011, "SUN", -1}, {860, "SUN", -1}},
       {"1011 nm", "675 nm", "860 nm"}},
      {"other types are left out",
       {{0, "IR", -1}, {870, "SUN", -1}, {0, "MIR", -1}, {1020, "SUNI", -1}},
       {"870 nm", "1020 nm SUNI"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ImportedOrder(c.filters), c.expected) << c.what;
}

// The last digit of a code tells filters of one wavelength apart: 1020 is the SUN filter, 1021 the
// SUNI one, and 872 is 870 nm with polariser 2. Both 1020 nm filters lie within 1 nm of either
// code, closer than the 9 nm accepted in the order test, so here it is the type that decides and
// not the distance.
TEST(ImportFilters, CodeMatching) {
  TFilterDef sun, suni, p2;
  sun.Wavelength = suni.Wavelength = 1020;
  sun.FilterType = "SUN";
  suni.FilterType = "SUNI";
  p2.Wavelength = 870;
  p2.Polar = true;
  p2.PolarNumber = 2;
  EXPECT_TRUE(FilterMatchesCode(sun, 1020));
  EXPECT_FALSE(FilterMatchesCode(sun, 1021));
  EXPECT_TRUE(FilterMatchesCode(suni, 1021));
  EXPECT_FALSE(FilterMatchesCode(suni, 1020));
  EXPECT_TRUE(FilterMatchesCode(p2, 872));
  EXPECT_FALSE(FilterMatchesCode(p2, 871));
  // An exact wavelength is not enough: a polarised filter must not take the place of the
  // unpolarised 870 nm one.
  EXPECT_FALSE(FilterMatchesCode(p2, 870));
}

// The first colour is used once; from index 11 on, the ten others repeat. An index n above 10 has
// the colour of (n - 1) % 10 + 1: 11 and 21 give that of 1, and 20 gives that of 10.
TEST(ImportFilters, ColoursRoundAgainFromTheSecondAfterEleven) {
  EXPECT_EQ(TImportData::FilterColor(0), 0xFF0000u);
  EXPECT_EQ(TImportData::FilterColor(10), 0x8000FFu);
  EXPECT_EQ(TImportData::FilterColor(11), 0x0000FFu);
  EXPECT_EQ(TImportData::FilterColor(19), 0x80FF00u);
  EXPECT_EQ(TImportData::FilterColor(20), 0x8000FFu);
  EXPECT_EQ(TImportData::FilterColor(21), 0x0000FFu);
}

// Status 1 means that no sun filter could be imported, whether the instrument is missing or holds
// other types. It differs from 2, where the filters are there but no sun count is, and from 0,
// where both are.
TEST(ImportStatus, NoInstrumentOrNoSunFilter) {
  THostData host(nullptr);
  {
    TBgrData data;
    // The constructor does the whole import, so the status can be read from a temporary.
    EXPECT_EQ(TImportData(data, host.context).Status, 1);
  }
  TInstrument radiometerOnly;
  radiometerOnly.Filters.push_back(std::make_unique<TFilterDef>("1,0,IR,1"));
  host.k7.Instrument = &radiometerOnly;
  TBgrData data;
  EXPECT_EQ(TImportData(data, host.context).Status, 1);
  EXPECT_EQ(data.Filters.Count(), 0);
}

namespace {

// A K7 file of the standard model (our definition set) with the given records.
class ImportK7 : public ::testing::Test {
 protected:
  // A sun record at hh:mm:ss with the temperature and the counts of SUN 1..9 and SUNI 1.
  static std::string SunRecord(int h, int m, int s, double celsius, const std::vector<uint16_t>& counts) {
    // The word holds tenths of a degree counted from -40: 15 degrees give 15 x 10 + 400 = 550. A
    // temperature below -40 would be negative here, which does not convert to an unsigned word.
    return SunRecordWord(h, m, s, static_cast<uint16_t>(celsius * 10 + 400), counts);
  }
  // The same with the raw word of the temperature.
  static std::string SunRecordWord(int h, int m, int s, uint16_t temperature, const std::vector<uint16_t>& counts) {
    k7::TRecordBuilder r(0x10, 36);
    r.Date(2007, 3, 25, h, m, s).U16(10, temperature);
    // Each count is a 16-bit word from offset 12 on, right after the temperature at 10: the ten
    // channels take offsets 12 to 31, with SUNI 1 last at 30.
    for (size_t i = 0; i < counts.size(); ++i) r.U16(12 + 2 * static_cast<int>(i), counts[i]);
    return r.Bytes();
  }
  // Each call replaces the file but adds no clearing of data: a test that imports twice empties
  // the series and filters itself.
  int Import(const std::vector<std::string>& records) {
    WriteFile(dir / "SP000123_test.k7",
              k7::K7Image(k7::ParamBlock(0x01, "SP000123", {2007, 3, 26, 6, 0, 0}, {2007, 3, 26, 6, 0, 0}),
                          records));
    k7 = std::make_unique<TK7File>(dir / "SP000123_test.k7");
    // Must follow each new file: the previous TK7File is destroyed by the assignment above, and
    // ref would still point at it.
    ref = k7.get();
    context.K7FileRef = &ref;
    TImportData import(data, context);
    return import.Status;
  }
  // Looks by wavelength and type, as a filter number can belong to both a SUN and a SUNI filter.
  // The series stays owned by data; the result is null when there is none.
  TCNSerie* Serie(double wavelength, const std::string& type) {
    for (const auto& s : data.Series.Items)
      if (s->Filter()->Def->Wavelength == wavelength && s->FilterType == type) return s.get();
    return nullptr;
  }

  TDefinitions definitions;
  TTempDir dir;
  std::unique_ptr<TK7File> k7;
  TK7File* ref = nullptr;
  TPlugInContext context{};
  TBgrData data;
};

}  // namespace

TEST_F(ImportK7, SunCountsWithTheTemperatureCorrectionAt1020) {
  //                               340  380  440  500  670  870  936  1020  1640  1020i
  const std::vector<uint16_t> a = {500, 510, 520, 530, 540, 550, 560, 1000, 570, 1000};
  // Both records carry the same raw counts, and the SUN and SUNI channels at 1020 nm the same
  // 1000, so a difference between the imported values can come only from the temperature
  // correction.
  ASSERT_EQ(Import({SunRecord(8, 0, 0, 15, a), SunRecord(8, 15, 0, 25, a), k7::EmptyRecord(16)}), 0);
  ASSERT_EQ(data.Filters.Count(), 10);
  EXPECT_EQ(data.Series.Count(), 10);
  EXPECT_EQ(data.NbTotalCN(), 20);

  TCNSerie* si = Serie(1020, "SUN");
  ASSERT_NE(si, nullptr);
  ASSERT_EQ(si->Count(), 2);
  EXPECT_DOUBLE_EQ((*si)[0]->DC, 1025);  // 15 degrees: 1 + 10 x 0.0025
  EXPECT_DOUBLE_EQ((*si)[1]->DC, 1000);  // 25 degrees: no correction
  EXPECT_DOUBLE_EQ((*si)[0]->Temp, 15);
  EXPECT_DOUBLE_EQ((*si)[0]->Time, DateTimeOf(2007, 3, 25, 8, 0, 0));
  EXPECT_EQ((*si)[0]->OrigTime, (*si)[0]->Time);
  EXPECT_TRUE((*si)[0]->Enabled);
  EXPECT_FALSE((*si)[0]->Spread);

  // The InGaAs channel shares number 1 with the 340 nm filter and keeps its own counts.
  TCNSerie* ingaas = Serie(1020, "SUNI");
  TCNSerie* uv = Serie(340, "SUN");
  ASSERT_NE(ingaas, nullptr);
  ASSERT_NE(uv, nullptr);
  EXPECT_DOUBLE_EQ((*ingaas)[0]->DC, 1000);  // never corrected
  // A series found by number alone would mix the two channels and hold four measurements, of 500
  // and 1000, instead of two.
  ASSERT_EQ(uv->Count(), 2);
  EXPECT_DOUBLE_EQ((*uv)[0]->DC, 500);
}

TEST_F(ImportK7, MissingCountsAndTemperaturesAreNoMeasurements) {
  // The absent (0xFFFB) and overflow (0xFFF9) words of a count decode as 65531 and 65529;
  // an absent or under-range temperature decodes as 0 degrees.
  constexpr uint16_t Absent = 0xFFFB, Overflow = 0xFFF9, UnderRange = 0xFFFC;
  //                                  340     380       440  500  670  870  936  1020  1640  1020i
  const std::vector<uint16_t> gaps = {Absent, Overflow, 520, 530, 540, 550, 560, 1000, 570, Absent};
  const std::vector<uint16_t> full = {500, 510, 520, 530, 540, 550, 560, 1000, 570, 1000};
  ASSERT_EQ(Import({SunRecord(8, 0, 0, 15, gaps), SunRecordWord(8, 15, 0, Absent, full),
                    SunRecordWord(8, 30, 0, UnderRange, full), k7::EmptyRecord(16)}),
            0);
  // Three records of ten channels make 30 counts, less the three missing in the first: 340 nm, 380
  // nm and SUNI. The missing temperatures of the other two records cost no count.
  EXPECT_EQ(data.NbTotalCN(), 27);
  for (const auto& [wavelength, type] : {std::pair{340.0, "SUN"}, {380.0, "SUN"}, {1020.0, "SUNI"}}) {
    TCNSerie* s = Serie(wavelength, type);
    ASSERT_NE(s, nullptr) << wavelength << type;
    EXPECT_EQ(s->Count(), 2) << wavelength << type;
    // The genuine counts go up to 1000, so a missing word let through as 65531 or 65529 would
    // break this limit.
    for (int i = 0; i < s->Count(); ++i) EXPECT_LT((*s)[i]->DC, 1100) << wavelength << type;
  }
  // A missing temperature is taken as no temperature at all: 10 degrees.
  TCNSerie* si = Serie(1020, "SUN");
  ASSERT_NE(si, nullptr);
  ASSERT_EQ(si->Count(), 3);
  EXPECT_DOUBLE_EQ((*si)[0]->DC, 1025);
  for (int i : {1, 2}) {
    EXPECT_DOUBLE_EQ((*si)[i]->Temp, 10);
    // 10 degrees give 1 + 15 x 0.0025 = 1.0375. Had the decoded 0 degrees been used, the factor
    // would be 1.0625 and the count 1062.5.
    EXPECT_DOUBLE_EQ((*si)[i]->DC, 1037.5);
  }
}

// A record whose date does not exist has no time to find the sun at: its counts are no
// measurements (read as 30/12/1899 00:00 they would enter the fit).
TEST_F(ImportK7, RecordsWithoutAValidDateAreNoMeasurements) {
  const std::vector<uint16_t> counts = {500, 510, 520, 530, 540, 550, 560, 1000, 570, 1000};
  // SunRecord has a fixed date, so this builds the same record, at 15 degrees, with a month, day
  // and hour that may be impossible.
  const auto sunRecordOn = [&](int month, int day, int hour) {
    k7::TRecordBuilder r(0x10, 36);
    r.Date(2007, month, day, hour, 0, 0).U16(10, 150 + 400);
    for (size_t i = 0; i < counts.size(); ++i) r.U16(12 + 2 * static_cast<int>(i), counts[i]);
    return r.Bytes();
  };
  ASSERT_EQ(Import({sunRecordOn(13, 25, 8), sunRecordOn(3, 0, 8), sunRecordOn(3, 25, 25),
                    sunRecordOn(3, 25, 9), k7::EmptyRecord(16)}),
            0);
  // Month 13, day 0 and hour 25 each discard their whole record; the ten counts are those of the
  // fourth, one per channel.
  EXPECT_EQ(data.NbTotalCN(), 10);
  for (const auto& serie : data.Series.Items)
    for (const auto& item : serie->Items) EXPECT_EQ(item->Time, DateTimeOf(2007, 3, 25, 9));

  // Only undated records: no sun count at all.
  data.Series.Clear();
  data.Filters.Clear();
  EXPECT_EQ(Import({sunRecordOn(13, 25, 8), k7::EmptyRecord(16)}), 2);
}

TEST_F(ImportK7, OnlyAbsentCountsAreNoSunCount) {
  // The record is a valid one with a good temperature; it is the counts that decide the status.
  EXPECT_EQ(Import({SunRecord(8, 0, 0, 15, std::vector<uint16_t>(10, 0xFFFB)), k7::EmptyRecord(16)}), 2);
  EXPECT_EQ(data.NbTotalCN(), 0);
}

TEST_F(ImportK7, OtherScenariosAddNothing) {
  k7::TRecordBuilder status(0x60, 18);
  status.Date(2007, 3, 25, 9, 0, 0).U16(10, 0x0013).U8(12, 'A');
  EXPECT_EQ(Import({status.Bytes(), k7::EmptyRecord(16)}), 2);
  // The filters come from the instrument and not from the records, so all ten are there even when
  // no record gives a sun count.
  EXPECT_EQ(data.Filters.Count(), 10);
}

namespace {

// Records made by hand: a scenario type of any name and values with or without a
// temperature.
struct TEventKit {
  // The sun and sky descriptions differ by name alone, so a sky count left out shows that the name
  // is what selects. The scenario items keep pointers to these members: the kit must outlive the
  // types it fills.
  TValueDesc sun{3, 3, "EL_SUN", ""}, temp{3, 4, "EL_TEMP", ""}, sky{3, 3, "EL_SKY", ""};
  const std::string hex = std::string(80, '0');

  void AddTemp(TEvenement& e, TScnType& type, float celsius) {
    auto* item = type.AddItem(VAL_TEMP, 10, &temp);
    auto value = std::make_unique<TScnElement_Mes>(item, hex, &e);
    // Set after construction, so the value under test does not depend on the zeros of hex.
    value->Value = celsius;
    e.Add(std::move(value));
  }
  // The filter may be null, for a count that belongs to no filter.
  void AddCount(TEvenement& e, TScnType& type, TValueDesc& desc, TFilterDef* filter, float count) {
    auto* item = type.AddItem(VAL_CN, 12, &desc);
    auto value = std::make_unique<TScnElement_MesFilter>(item, hex, &e);
    value->Value = count;
    value->Filter = filter;
    e.Add(std::move(value));
  }
};

}  // namespace

TEST(ImportEvents, TemperatureDefaultAndScenarioTypes) {
  TFilterDefs defs;
  TFilterDef* f1020 = defs.Add(1020, "SUN", 8);
  TFilterDef* f870 = defs.Add(870, "SUN", 6);
  TFilterDef* outside = defs.Add(440, "SUN", 3);  // not in the data set
  TInstrument instrument;
  // The instrument gets copies of the definitions; the events below therefore use the definitions
  // taken back from the data set.
  instrument.Filters.push_back(std::make_unique<TFilterDef>(*f1020));
  instrument.Filters.push_back(std::make_unique<TFilterDef>(*f870));
  THostData host(&instrument);
  TBgrData data;
  TImportData import(data, host.context);
  ASSERT_EQ(data.Filters.Count(), 2);
  // The canonical order puts 1020 nm before 870 nm, hence the indices 0 and 1.
  TFilterDef* d1020 = data.Filters[0]->Def;
  TFilterDef* d870 = data.Filters[1]->Def;

  TEventKit kit;
  TScnType nsu("NSU", "", 0x10, 0), ssk("SSK", "", 0x20, 0), spp("SPP", "", 0x20, 0);
  TEvenement noTemp(&host.k7), sky(&host.k7), plane(&host.k7);
  noTemp.ScnType = &nsu;
  noTemp.Date = DateTimeOf(2007, 3, 25, 8);
  kit.AddCount(noTemp, nsu, kit.sun, d1020, 1000);
  kit.AddCount(noTemp, nsu, kit.sun, outside, 77);
  kit.AddCount(noTemp, nsu, kit.sky, d870, 66);
  kit.AddCount(noTemp, nsu, kit.sun, nullptr, 55);
  sky.ScnType = &ssk;
  sky.Date = DateTimeOf(2007, 3, 25, 9);
  kit.AddTemp(sky, ssk, 30);
  kit.AddCount(sky, ssk, kit.sun, d870, 800);
  plane.ScnType = &spp;
  kit.AddTemp(plane, spp, 30);
  kit.AddCount(plane, spp, kit.sun, d870, 900);
  for (TEvenement* e : {&noTemp, &sky, &plane}) import.AddSunEvent(*e);

  // Of the six counts, 1000 and 800 remain. Left out are 77 (filter not in the data set), 66 (a
  // sky value), 55 (no filter) and 900 (the SPP event).
  ASSERT_EQ(data.NbTotalCN(), 2);
  TCNSerie* s1020 = data.FindOrAddSerie(8, "SUN");
  TCNSerie* s870 = data.FindOrAddSerie(6, "SUN");
  ASSERT_EQ(s1020->Count(), 1);
  EXPECT_DOUBLE_EQ((*s1020)[0]->DC, 1037.5);  // no EL_TEMP: 10 degrees
  EXPECT_DOUBLE_EQ((*s1020)[0]->Temp, 10);
  ASSERT_EQ(s870->Count(), 1);
  // The correction belongs to 1020 nm: applied here at 30 degrees, it would give 800 x 0.9875 =
  // 790.
  EXPECT_DOUBLE_EQ((*s870)[0]->DC, 800);
  EXPECT_DOUBLE_EQ((*s870)[0]->Temp, 30);
}

namespace {

// Imports the K7 file `path` into `data` with the station parameters `values` (id, value);
// the import's status.
int ImportWithParams(TBgrData& data, const std::string& path,
                     std::initializer_list<std::pair<const char*, double>> values) {
  // The file and the parameters end with this function, so callers should read from data only what
  // it holds itself, such as the site.
  TK7File k7(path);
  TK7File* ref = &k7;
  TParamsList params;
  for (const auto& [id, value] : values) {
    auto p = std::make_unique<TParValue>();
    p->NameID = id;
    p->Value = value;
    params.Add(std::move(p));
  }
  TPlugInContext context{};
  context.K7FileRef = &ref;
  context.StaParams = &params;
  TImportData import(data, context);
  return import.Status;
}

}  // namespace

TEST(ImportSite, StationParametersThenTheSiteFile) {
  TDefinitions definitions;
  TTempDir dir;
  std::filesystem::create_directories(dir / "data");
  // The site file is looked for in a Calibration folder beside the folder of the K7 file, not in
  // that folder itself.
  std::filesystem::create_directories(dir / "Calibration");
  // IdA 31 (NDEP, no NCOU), IdB 5, number 12: the section "31512".
  WriteFile(dir / "Calibration/infos.ini", "[31512]\r\nSiteName=Carpentras\r\nSiteAlt=99.5\r\n");
  WriteFile(
      dir / "data/SP000123_test.k7",
      k7::K7Image(k7::ParamBlock(0x01, "SP000123", {2007, 3, 26, 6, 0, 0}, {2007, 3, 26, 6, 0, 0}), {}));
  TBgrData data;
  const int status = ImportWithParams(
      data, dir / "data/SP000123_test.k7",
      {{"NLAT", 2613}, {"NHEU", 1}, {"NMIN", 30}, {"NSEC", 0}, {"NNUM", 12}, {"NDEP", 31}, {"NDIS", 5}});
  EXPECT_EQ(status, 2);  // no record, the site is read all the same
  EXPECT_EQ(data.Site->Number, 12);
  EXPECT_EQ(data.Site->IdA, 31);
  EXPECT_EQ(data.Site->IdB, 5);
  // NLAT is in minutes of arc: 2613 / 60 = 43.55 degrees.
  EXPECT_DOUBLE_EQ(data.Site->Latitude, 43.55);
  // The longitude is given as time, at 15 degrees an hour: 1 h 30 min 0 s is 1.5 x 15 = 22.5
  // degrees.
  EXPECT_DOUBLE_EQ(data.Site->Longitude, 22.5);
  EXPECT_EQ(data.Site->Name, "Carpentras");
  EXPECT_DOUBLE_EQ(data.Site->Altitude, 99.5);
}

// A site file that cannot be read is said when the data is imported; the site keeps what the
// station parameters gave.
TEST(ImportSite, ASiteFileThatCannotBeReadIsSaid) {
  TDefinitions definitions;
  // Must exist before the import, which gives its warning while it runs.
  TRecordingNotifier notifier;
  TTempDir dir;
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directories(dir / "Calibration/infos.ini");  // a folder in the file's place
  WriteFile(
      dir / "data/SP000123_test.k7",
      k7::K7Image(k7::ParamBlock(0x01, "SP000123", {2007, 3, 26, 6, 0, 0}, {2007, 3, 26, 6, 0, 0}), {}));
  TBgrData data;
  ImportWithParams(data, dir / "data/SP000123_test.k7", {{"NNUM", 12}});
  // Comparing the whole list also checks that the warning is given once and that no other comes
  // with it.
  EXPECT_EQ(notifier.Texts("warning"),
            std::vector<std::string>{"The site file " + dir / "Calibration/infos.ini" +
                                     " cannot be read (it is a folder, not a regular file)"});
  EXPECT_EQ(data.Site->Number, 12);
  // With no name read from a file, the site is named after its number.
  EXPECT_EQ(data.Site->Name, "Site 12");
}
