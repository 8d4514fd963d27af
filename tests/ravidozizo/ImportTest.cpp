// The K7 and XML imports of the radiometer.
#include <gtest/gtest.h>

#include <cmath>

#include "Definitions.h"
#include "K7Builder.h"
#include "QtPlatform.h"
#include "TestSupport.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UImportData.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UStaPar.h"

using namespace zplug;

namespace {

uint16_t Temp2(double celsius) { return static_cast<uint16_t>(std::lround(celsius / 0.0125 + 3200)); }

// A radiometer record of the SP800000 models: position, head and black-body temperatures,
// signed infrared count, mirror count.
std::string RadRecord(int minute, uint8_t position, uint16_t head, uint16_t black, uint16_t ir, uint16_t mirror,
                      int month = 3, int day = 24) {
  k7::TRecordBuilder r(0x30, 21);
  r.Date(2007, month, day, 10, minute, 0).U8(10, position).U16(11, head).U16(13, black).U16(15, ir).U16(17, mirror);
  return r.Bytes();
}

class ImportTest : public ::testing::Test {
 protected:
  ImportTest() { SetCalibrationStorePath(dir / "ravidozizo.ini"); }
  ~ImportTest() override { SetCalibrationStorePath(""); }

  std::unique_ptr<TK7File> K7(const std::vector<std::string>& records) {
    auto k7 = std::make_unique<TK7File>();
    k7->Data = k7::K7Image(k7::ParamBlock(0x08, "SP800001"), records);
    k7->Size = static_cast<int32_t>(k7->Data.size());
    EXPECT_TRUE(k7->ParseData());
    EXPECT_TRUE(k7->SetInstrument(InsList->FindById(k7->InstrumentId)));
    return k7;
  }

  TDefinitions definitions;
  TTempDir dir;
  TBgrData data;
  TRecordingNotifier notifier;
};

}  // namespace

TEST_F(ImportTest, K7SequencesInReverseOrderWithTheirMirrorCounts) {
  auto k7 = K7({RadRecord(0, 0, Temp2(20), Temp2(21), 4300, 4200), RadRecord(1, 1, Temp2(19.5), Temp2(20.5), 0x8005, 4100),
                k7::EmptyRecord(16)});
  TImportData import(data, k7.get(), nullptr);
  EXPECT_EQ(import.Status, ImportOk);
  ASSERT_EQ(data.Filters.size(), 1u);
  EXPECT_EQ(data.Filters[0]->Color, FilterColors[0]);
  EXPECT_EQ(data.Filters[0]->GetName(), "10500 nm");
  ASSERT_EQ(data.Sequences.size(), 2u);
  const TCNSerie& last = *data.Sequences[0];  // the last record first
  EXPECT_EQ(last.Position, 1);
  EXPECT_FLOAT_EQ(last.HeadTemp, 19.5f);
  EXPECT_FLOAT_EQ(last.BlackTemp, 20.5f);
  ASSERT_EQ(last.Count(), 1);
  EXPECT_EQ(last[0]->CN, -5);
  EXPECT_EQ(last[0]->MirrorCN, 4100);
  EXPECT_EQ(last[0]->Filter, data.Filters[0].get());
  EXPECT_EQ(data.Sequences[1]->Position, 0);
  EXPECT_EQ((*data.Sequences[1])[0]->CN, 4300);
  EXPECT_EQ(data.SectionName, "000");  // the default site's key
}

TEST_F(ImportTest, InvalidValuesAreMissing) {
  // Head temperature absent (carries 0), black body under range, infrared count overflow;
  // then the absent word 0xFFFB of a signed infrared count and of a mirror count, which
  // the record decodes as the numbers -32763 and 65531 with a valid status.
  auto k7 = K7({RadRecord(0, 0, 0xFFFB, 0xFFFC, 4300, 4200), RadRecord(1, 0, Temp2(20), Temp2(20), 0xFFF9, 4200),
                RadRecord(2, 0, Temp2(20), Temp2(20), 0xFFFB, 4200), RadRecord(3, 0, Temp2(20), Temp2(20), 4300, 0xFFFB)});
  TImportData import(data, k7.get(), nullptr);
  ASSERT_EQ(data.Sequences.size(), 4u);
  const TCNSerie& absent = *data.Sequences[3];
  EXPECT_EQ(absent.HeadTemp, NoValue);
  EXPECT_EQ(absent.BlackTemp, NoValue);
  EXPECT_EQ(absent.Count(), 1);
  EXPECT_EQ(data.Sequences[2]->Count(), 0);  // the overflowed count is no count
  EXPECT_EQ(data.Sequences[1]->Count(), 0);  // nor the absent one
  const TCNSerie& noMirror = *data.Sequences[0];
  ASSERT_EQ(noMirror.Count(), 1);
  EXPECT_EQ(noMirror[0]->CN, 4300);
  EXPECT_EQ(noMirror[0]->MirrorCN, NoValue);
}

TEST_F(ImportTest, K7StatusesAndFilterOrder) {
  auto k7 = K7({RadRecord(0, 0, Temp2(20), Temp2(21), 4300, 4200)});
  // An instrument with infrared filters 11, 2, 5 and twelve more from 6: nine, by number.
  TInstrument instrument;
  for (int n : {11, 2, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}) {
    auto def = std::make_unique<TFilterDef>();
    def->Number = n;
    def->FilterType = "IR";
    instrument.Filters.push_back(std::move(def));
  }
  TInstrument* bound = k7->Instrument;
  k7->Instrument = &instrument;
  TImportData twelve(data, k7.get(), nullptr);
  std::vector<int> numbers;
  for (const auto& f : data.Filters) numbers.push_back(f->Number());
  EXPECT_EQ(numbers, (std::vector<int>{2, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(data.Filters[2]->Color, FilterColors[2]);
  // The records' filter 1 is not among them: its counts come without a filter of the set.
  EXPECT_EQ(twelve.Status, ImportOk);
  EXPECT_EQ((*data.Sequences[0])[0]->Filter, nullptr);

  data.Clear();
  k7->Instrument = nullptr;
  EXPECT_EQ(TImportData(data, k7.get(), nullptr).Status, ImportUnknownInstrument);
  TInstrument sunOnly;
  k7->Instrument = &sunOnly;
  EXPECT_EQ(TImportData(data, k7.get(), nullptr).Status, ImportUnknownInstrument);
  EXPECT_TRUE(data.Sequences.empty());
  k7->Instrument = bound;
}

TEST_F(ImportTest, SiteFromStationParametersNamesTheSection) {
  auto k7 = K7({RadRecord(0, 0, Temp2(20), Temp2(21), 4300, 4200)});
  TParamsList params;
  for (auto [id, value] : {std::pair{"NNUM", 12.0}, {"NCOU", 31.0}, {"NDIS", 5.0}, {"NLAT", 2613.0}}) {
    auto p = std::make_unique<TParValue>();
    p->NameID = id;
    p->Value = value;
    params.Add(std::move(p));
  }
  TImportData import(data, k7.get(), &params);
  EXPECT_EQ(data.SectionName, "31512");
  EXPECT_DOUBLE_EQ(data.Site.Latitude, 43.55);
}

namespace {

const char* const FeatureXml = R"(<?xml version="1.0"?>
<k7x>
  <ins>
    <n>IRT-7</n>
    <f id="1">10500</f>
    <f id="3">8000-14000</f>
  </ins>
  <data>
    <s/>
    <s>
      <d>2006-07-14</d><h>13:45:10</h><p>2</p>
      <m id="EL_TEMPHEAD">-9999</m>
      <m id="EL_TEMPHEAD">21,5</m>
      <m id="EL_TEMPBLACK">22.25</m>
      <m id="EL_RAD" t="MIR" f="03">4100</m>
      <m id="EL_RAD" t="IR" f="3">4321</m>
      <m id="EL_RAD" t="IR" f="1">1,234.5</m>
      <m id="EL_RAD" t="IR" f="1">4000</m>
      <m id="EL_OTHER" t="IR" f="1">5</m>
    </s>
    <s><d>2006/07/15</d><h>01.02.03</h><m id="EL_RAD" t="IR" f="1">12</m></s>
  </data>
</k7x>
)";

}  // namespace

TEST_F(ImportTest, XmlFeatureFile) {
  DecimalSeparator = '.';
  WriteFile(dir / "site.k7x", FeatureXml);
  TImportDataXml import(data, dir / "site.k7x");
  ASSERT_EQ(import.Status, ImportOk) << import.Error;
  EXPECT_EQ(data.SectionName, "IRT-7");
  ASSERT_EQ(data.Filters.size(), 2u);
  EXPECT_EQ(data.Filters[0]->GetName(), "10500 nm");
  EXPECT_EQ(data.Filters[1]->GetName(), "Large");
  EXPECT_EQ(data.Filters[1]->Color, FilterColors[1]);
  ASSERT_EQ(data.Sequences.size(), 2u);  // the element without children is skipped
  const TCNSerie& s = *data.Sequences[0];
  EXPECT_EQ(s.AcqTime, DateTimeOf(2006, 7, 14, 13, 45, 10));
  EXPECT_EQ(s.Position, 2);
  EXPECT_FLOAT_EQ(s.HeadTemp, 21.5f);  // the first that is not -9999
  EXPECT_FLOAT_EQ(s.BlackTemp, 22.25f);
  ASSERT_EQ(s.Count(), 2);  // 1,234.5 is no count
  EXPECT_EQ(s[0]->FilterNumber, 3);
  EXPECT_EQ(s[0]->CN, 4321);
  EXPECT_EQ(s[0]->MirrorCN, 4100);  // "03" is filter 3
  EXPECT_EQ(s[1]->CN, 4000);
  EXPECT_EQ(s[1]->MirrorCN, NoValue);
  const TCNSerie& t = *data.Sequences[1];
  EXPECT_EQ(t.AcqTime, DateTimeOf(2006, 7, 15, 1, 2, 3));
  EXPECT_EQ(t.Position, 0);
  EXPECT_EQ(t.HeadTemp, NoValue);
}

TEST_F(ImportTest, XmlNumberAndDateParsing) {
  DecimalSeparator = '.';
  const std::pair<const char*, double> numbers[] = {{"12,5", 12.5}, {"1,234.5", -9999}, {"-3", -3}, {"abc", -9999},
                                                    {"1e5", 1.5}, {"", -9999}, {"nan", -9999}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(TImportDataXml::ParseXmlNumber(text, -9999), value) << text;
  double t = 0;
  EXPECT_TRUE(TImportDataXml::ParseXmlDateTime("2006-07-14 13:45:10", t));
  EXPECT_EQ(t, DateTimeOf(2006, 7, 14, 13, 45, 10));
  for (const char* bad : {"2006-07-14 13:45", "2006-13-14 13:45:10", "2006-07-14 ab:45:10", ""})
    EXPECT_FALSE(TImportDataXml::ParseXmlDateTime(bad, t)) << bad;
}

TEST_F(ImportTest, XmlNumbersBeyondTheRangeOfAMeasurementAreNoValues) {
  DecimalSeparator = '.';
  const std::string huge = "1" + std::string(300, '0');  // a finite double, no 32-bit float
  WriteFile(dir / "huge.k7x", "<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h>"
                              "<m id=\"EL_TEMPHEAD\">" + huge + "</m><m id=\"EL_TEMPBLACK\">-" + huge + "</m>"
                              "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">" + huge + "</m><m id=\"EL_RAD\" t=\"IR\" f=\"1\">12</m>"
                              "</s></data></k7x>");
  TImportDataXml import(data, dir / "huge.k7x");
  ASSERT_EQ(import.Status, ImportOk) << import.Error;
  ASSERT_EQ(data.Sequences.size(), 1u);
  const TCNSerie& s = *data.Sequences[0];
  EXPECT_EQ(s.HeadTemp, NoValue);
  EXPECT_EQ(s.BlackTemp, NoValue);
  ASSERT_EQ(s.Count(), 1);
  EXPECT_EQ(s[0]->CN, 12);
}

TEST_F(ImportTest, MalformedXmlLeavesAnEmptySet) {
  const std::pair<const char*, int32_t> files[] = {
      {"<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d>", ImportBadFile},  // not well formed
      {"<k7x><data/></k7x>", ImportUnknownInstrument},                                     // no "ins"
      {"<k7x><ins><n>A</n></ins></k7x>", ImportUnknownInstrument},                          // no "f"
      {"<k7x><ins><f id=\"x\">10500</f></ins></k7x>", ImportBadFile},                       // id not a number
      {"<k7x><ins><f id=\"1\">10500</f></ins><data><s><h>10:00:00</h><m id=\"EL_RAD\" t=\"IR\" f=\"1\">5</m></s></data></k7x>",
       ImportBadFile},  // no date
      {"<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h><p>two</p></s></data></k7x>",
       ImportBadFile},  // position not a number
      {"<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h>"
       "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">5</m><m id=\"EL_RAD\" t=\"MIR\" f=\"1\">x</m></s></data></k7x>",
       ImportBadFile},  // mirror count not a number
      {"<k7x><ins><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h></s></data></k7x>",
       ImportNoIRData},
  };
  for (const auto& [text, status] : files) {
    data.Clear();
    WriteFile(dir / "bad.k7x", text);
    TImportDataXml import(data, dir / "bad.k7x");
    EXPECT_EQ(import.Status, status) << text;
    if (status == ImportBadFile) {
      EXPECT_TRUE(data.Filters.empty()) << text;
      EXPECT_TRUE(data.Sequences.empty()) << text;
      EXPECT_FALSE(import.Error.empty());
    }
  }
  TImportDataXml missing(data, dir / "none.k7x");
  EXPECT_EQ(missing.Status, ImportBadFile);
}

TEST_F(ImportTest, XmlEntitiesAreNeverResolved) {
  WriteFile(dir / "secret.txt", "4242");
  const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE k7x [<!ENTITY x SYSTEM \"file://" + dir.Path() +
                           "/secret.txt\">]><k7x><ins><n>&x;</n><f id=\"1\">10500</f></ins></k7x>";
  WriteFile(dir / "entity.k7x", text);
  TImportDataXml import(data, dir / "entity.k7x");
  EXPECT_NE(import.Status, ImportOk);
  EXPECT_EQ(data.SectionName.find("4242"), std::string::npos);

  // Nested internal entities that would expand to a billion characters.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE k7x [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><k7x><ins><n>&l9;</n><f id=\"1\">10500</f></ins></k7x>";
  WriteFile(dir / "laughs.k7x", laughs);
  TImportDataXml expanded(data, dir / "laughs.k7x");
  EXPECT_EQ(expanded.Status, ImportBadFile);
  EXPECT_TRUE(data.SectionName.empty());
}

TEST_F(ImportTest, LoadClearsTheSectionAndReportsStatuses) {
  WriteFile(dir / "ravidozizo.ini", "[IRT-7]\r\n38912-1=1;2;3;4;5;6\r\n");
  WriteFile(dir / "site.k7x", FeatureXml);
  TDataImports imports;
  EXPECT_EQ(LoadDataSet(data, imports, dir / "site.k7x", nullptr, nullptr), ImportOk);
  EXPECT_EQ(data.Calibrations.size(), 1u);
  // A file without instrument name: no section of its own, never the previous one.
  std::string nameless = FeatureXml;
  nameless.replace(nameless.find("<n>IRT-7</n>"), 12, "");
  WriteFile(dir / "nameless.k7x", nameless);
  EXPECT_EQ(LoadDataSet(data, imports, dir / "nameless.k7x", nullptr, nullptr), ImportOk);
  EXPECT_EQ(data.SectionName, "");
  EXPECT_TRUE(data.Calibrations.empty());
  // A name that cannot be a section is no name.
  std::string bracket = FeatureXml;
  bracket.replace(bracket.find("IRT-7"), 5, "IR]T");
  WriteFile(dir / "bracket.k7x", bracket);
  EXPECT_EQ(LoadDataSet(data, imports, dir / "bracket.k7x", nullptr, nullptr), ImportOk);
  EXPECT_EQ(data.SectionName, "");

  EXPECT_TRUE(notifier.boxes.empty());
  WriteFile(dir / "noins.k7x", "<k7x/>");
  EXPECT_EQ(LoadDataSet(data, imports, dir / "noins.k7x", nullptr, nullptr), ImportUnknownInstrument);
  WriteFile(dir / "nodata.k7x", "<k7x><ins><f id=\"1\">10500</f></ins></k7x>");
  EXPECT_EQ(LoadDataSet(data, imports, dir / "nodata.k7x", nullptr, nullptr), ImportNoIRData);
  WriteFile(dir / "broken.k7x", "<k7x>");
  EXPECT_EQ(LoadDataSet(data, imports, dir / "broken.k7x", nullptr, nullptr), ImportBadFile);
  const auto warnings = notifier.Texts("warning");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Unknown instrument");
  EXPECT_EQ(warnings[1], "K7 file don't have IR data");
  EXPECT_EQ(warnings[2].rfind("The file is not a radiometer data file:\n", 0), 0u);
}

// A record whose date does not exist is read with a date of 0 (30/12/1899); an XML date at
// or before that day is no acquisition date either. Such records are left out of the data
// set, and counted.
TEST_F(ImportTest, RecordsWithoutAValidDateAreLeftOutAndCounted) {
  auto k7 = K7({RadRecord(0, 0, Temp2(20), Temp2(21), 4300, 4200), RadRecord(1, 0, Temp2(20), Temp2(21), 4300, 4200, 13),
                RadRecord(2, 0, Temp2(20), Temp2(21), 4300, 4200, 3, 0), RadRecord(3, 0, Temp2(20), Temp2(21), 4400, 4200),
                k7::EmptyRecord(16)});
  TImportData import(data, k7.get(), nullptr);
  EXPECT_EQ(import.Status, ImportOk);
  ASSERT_EQ(data.Sequences.size(), 2u);
  for (const auto& s : data.Sequences) EXPECT_GT(s->AcqTime, DateTimeOf(2007, 3, 24)) << s->AcqTime;
  EXPECT_EQ(data.Undated, 2);

  // Only undated records: no infrared count, and the count says why.
  data.Clear();
  EXPECT_EQ(data.Undated, 0);
  auto undated = K7({RadRecord(1, 0, Temp2(20), Temp2(21), 4300, 4200, 13), k7::EmptyRecord(16)});
  EXPECT_EQ(TImportData(data, undated.get(), nullptr).Status, ImportNoIRData);
  EXPECT_EQ(data.Undated, 1);

  data.Clear();
  const auto sequence = [](const char* date, const char* time) {
    return std::string("<s><d>") + date + "</d><h>" + time + "</h><m id=\"EL_TEMPHEAD\">20</m>"
           "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">12</m></s>";
  };
  WriteFile(dir / "undated.k7x", "<k7x><ins><f id=\"1\">10500</f></ins><data>" + sequence("1899-12-30", "00:00:00") +
                                     sequence("1800-01-01", "10:00:00") + sequence("1899-12-30", "00:00:01") +
                                     sequence("2006-07-14", "10:00:00") + "</data></k7x>");
  TImportDataXml xml(data, dir / "undated.k7x");
  ASSERT_EQ(xml.Status, ImportOk) << xml.Error;
  ASSERT_EQ(data.Sequences.size(), 2u);  // one second after the origin is a date
  EXPECT_EQ(data.Sequences[1]->AcqTime, DateTimeOf(2006, 7, 14, 10));
  EXPECT_EQ(data.Undated, 2);
}

// The format nests four levels of elements (document, "data", sequence, "m"). A file that
// nests deeper is refused with a message that says so, before its document is built.
TEST_F(ImportTest, ElementsNestedDeeperThanTheFormatAreRefused) {
  const std::string head = "<k7x><ins><n>IRT-7</n><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h>";
  const std::string tail = "</s></data></k7x>";
  const std::string count = "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">12</m>";
  std::string deep;
  for (int i = 0; i < 64000; ++i) deep += "<m>";
  for (int i = 0; i < 64000; ++i) deep += "</m>";
  const std::pair<std::string, int32_t> files[] = {
      {head + count + tail, ImportOk},
      {head + "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">12<x/></m>" + tail, ImportBadFile},  // one level more
      {head + count + deep + tail, ImportBadFile},
      {"<k7x><ins><f id=\"1\"><a><b/></a></f></ins></k7x>", ImportBadFile},
  };
  TDataImports imports;
  for (const auto& [text, status] : files) {
    WriteFile(dir / "deep.k7x", text);
    notifier.boxes.clear();
    EXPECT_EQ(LoadDataSet(data, imports, dir / "deep.k7x", nullptr, nullptr), status) << text.substr(0, 200);
    if (status == ImportOk) continue;
    EXPECT_TRUE(data.Sequences.empty());
    EXPECT_EQ(notifier.Texts("warning"),
              std::vector<std::string>{"The file is not a radiometer data file:\n"
                                       "Its elements are nested more than 4 levels deep (line 1)."});
  }
}

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kHead = "<k7x><ins><n>IRT-7</n><f id=\"1\">10500</f></ins><data><s><d>2006-07-14</d><h>10:00:00</h>";
const std::string kCount = "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">12</m>";
const std::string kTail = "</s></data></k7x>";

}  // namespace

// The nesting is checked by the very reading that builds the data set: an element with a
// prefix that no namespace declares is an element like any other, before the deep part as
// inside it, and a file nested far deeper than the format is refused at its fifth level.
TEST_F(ImportTest, DeepFilesAreRefusedWhateverTheirPrefixes) {
  const std::string deep = Repeat("<m>", 2000) + Repeat("</m>", 2000);
  const std::string prefixedDeep = Repeat("<q:m>", 2000) + Repeat("</q:m>", 2000);
  const std::string refused = "The file is not a radiometer data file:\nIts elements are nested more than 4 levels deep (line ";
  const std::pair<std::string, std::string> files[] = {
      {"<k7x><q:x/>" + kHead.substr(5) + kCount + deep + kTail, refused + "1)."},
      {kHead + "<q:x/>" + kCount + deep + kTail, refused + "1)."},
      {kHead + kCount + prefixedDeep + kTail, refused + "1)."},
      {"<q:k7x>\n<q:a>\n<b:c x:y=\"1\">\n<q:d>\n<e/>" + deep, refused + "5)."},
  };
  TDataImports imports;
  for (const auto& [text, warning] : files) {
    WriteFile(dir / "deep.k7x", text);
    notifier.boxes.clear();
    EXPECT_EQ(LoadDataSet(data, imports, dir / "deep.k7x", nullptr, nullptr), ImportBadFile) << text.substr(0, 80);
    EXPECT_TRUE(data.Sequences.empty());
    EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{warning}) << text.substr(0, 80);
  }
}

// Prefixed names are read as they are written, as before: "q:ins" is no instrument, and a
// document that declares its namespaces reads like one that does not.
TEST_F(ImportTest, NamesAreReadWithTheirPrefixes) {
  WriteFile(dir / "p.k7x", "<k7x xmlns:q=\"urn:q\"><q:ins><f id=\"1\">10500</f></q:ins></k7x>");
  EXPECT_EQ(TImportDataXml(data, dir / "p.k7x").Status, ImportUnknownInstrument);
  data.Clear();
  WriteFile(dir / "ns.k7x", "<k7x xmlns=\"urn:k7x\" xmlns:q=\"urn:q\">" + kHead.substr(5) + "<q:m id=\"EL_RAD\" t=\"IR\" f=\"1\">7</q:m>" +
                                kCount + kTail);
  TImportDataXml ns(data, dir / "ns.k7x");
  ASSERT_EQ(ns.Status, ImportOk) << ns.Error;
  ASSERT_EQ(data.Sequences.size(), 1u);
  ASSERT_EQ(data.Sequences[0]->Count(), 1);  // "q:m" is no "m"
  EXPECT_EQ((*data.Sequences[0])[0]->CN, 12);
}

// A start tag carries at most 64 attributes and a document type declares at most 64: the
// reader's cost grows with their square. Values, comments and character data that hold "="
// count for nothing.
TEST_F(ImportTest, AttributesAreBoundedBeforeTheReaderMeetsThem) {
  const auto attributes = [](int n) {
    std::string a;
    for (int i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return a;
  };
  const auto attlist = [](int n) {
    std::string a = "<!DOCTYPE k7x [\n<!ATTLIST m";
    for (int i = 0; i < n; ++i) a += i % 2 ? " b" + std::to_string(i) + " CDATA #IMPLIED" : " c" + std::to_string(i) + " CDATA \"x\"";
    return a + ">\n]>\n";
  };
  const std::string quoted = "<m id=\"EL_RAD\" t='IR' f=\"1\" note=\"a=b>c\" more='=='>5</m>";
  const std::string wrapped = "<!-- a=1 b=2 --><![CDATA[x=y]]>";
  const std::pair<std::string, int32_t> files[] = {
      {kHead + "<m id=\"EL_RAD\" t=\"IR\" f=\"1\"" + attributes(61) + ">5</m>" + kTail, ImportOk},  // 64
      {kHead + "\n<m id=\"EL_RAD\" t=\"IR\" f=\"1\"" + attributes(62) + ">5</m>" + kTail, ImportBadFile},
      {kHead + "<p" + attributes(5000) + ">1</p>" + kTail, ImportBadFile},
      {kHead + Repeat(quoted, 40) + Repeat(wrapped, 40) + kTail, ImportOk},
      {attlist(64) + kHead + kCount + kTail, ImportOk},
      {attlist(65) + kHead + kCount + kTail, ImportBadFile},
  };
  for (const auto& [text, status] : files) {
    data.Clear();
    WriteFile(dir / "attributes.k7x", text);
    TImportDataXml import(data, dir / "attributes.k7x");
    EXPECT_EQ(import.Status, status) << text.substr(0, 120) << "\n" << import.Error;
  }
  data.Clear();
  WriteFile(dir / "attributes.k7x", kHead + "\n<m id=\"EL_RAD\" t=\"IR\" f=\"1\"" + attributes(62) + ">5</m>" + kTail);
  EXPECT_EQ(TImportDataXml(data, dir / "attributes.k7x").Error, "An element has more than 64 attributes (line 2).");
  data.Clear();
  WriteFile(dir / "attributes.k7x", attlist(65) + kHead + kCount + kTail);
  EXPECT_EQ(TImportDataXml(data, dir / "attributes.k7x").Error, "The file declares more than 64 attributes (line 2).");
}

// A file read in another encoding is bounded on the text the reader reads: in UTF-16 the
// bytes of a character may look like markup.
TEST_F(ImportTest, OtherEncodingsAreReadAndBoundedAsTheReaderDecodesThem) {
  DecimalSeparator = '.';
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><k7x><ins><n>IR\xE9</n><f id=\"1\">10500</f></ins>"
                             "<data><s><d>2006-07-14</d><h>10:00:00</h>" + kCount + kTail;
  WriteFile(dir / "latin1.k7x", latin1);
  TImportDataXml l(data, dir / "latin1.k7x");
  ASSERT_EQ(l.Status, ImportOk) << l.Error;
  EXPECT_EQ(data.SectionName, FromQString(QString::fromUtf8("IR\xC3\xA9")));

  const auto utf16 = [](const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8);
    std::string bytes = "\xFF\xFE";
    for (QChar c : text) bytes += {static_cast<char>(c.unicode() & 0xFF), static_cast<char>(c.unicode() >> 8)};
    return bytes;
  };
  data.Clear();
  // U+3D22 is the bytes 22 3D: a quote and "=" to a reader of bytes.
  WriteFile(dir / "utf16.k7x", utf16(kHead + "<m id=\"EL_RAD\" t=\"IR\" f=\"1\" x=\"\xE3\xB4\xA2\">5</m>" + kTail));
  TImportDataXml u(data, dir / "utf16.k7x");
  ASSERT_EQ(u.Status, ImportOk) << u.Error;
  EXPECT_EQ(data.Sequences.at(0)->Count(), 1);
  data.Clear();
  std::string many;
  for (int i = 0; i < 100; ++i) many += " a" + std::to_string(i) + "=\"\"";
  WriteFile(dir / "utf16.k7x", utf16(kHead + "<m" + many + "/>" + kTail));
  EXPECT_EQ(TImportDataXml(data, dir / "utf16.k7x").Error, "An element has more than 64 attributes (line 1).");

  data.Clear();
  WriteFile(dir / "bogus.k7x", "<?xml version=\"1.0\" encoding=\"bogus\"?><k7x/>");
  EXPECT_EQ(TImportDataXml(data, dir / "bogus.k7x").Status, ImportBadFile);
}

// The sequences may come before the instrument; their defects count only once the
// instrument is known, as when the instrument comes first. The mirror count of a filter is
// the first mirror of that number.
TEST_F(ImportTest, DataBeforeTheInstrumentAndMirrorsOfManyCounts) {
  const std::string mirrors = "<m id=\"EL_RAD\" t=\"MIR\" f=\"a\">x</m><m id=\"EL_RAD\" t=\"MIR\" f=\"01\">4100</m>"
                              "<m id=\"EL_RAD\" t=\"MIR\" f=\"1\">x</m><m id=\"EL_RAD\" t=\"MIR\" f=\"2\">x</m>";
  const std::string sequence = "<s><d>2006-07-14</d><h>10:00:00</h>" + mirrors + Repeat(kCount, 3000) + "</s>";
  WriteFile(dir / "late.k7x", "<k7x><data>" + sequence + "</data><ins><n>IRT-7</n><f id=\"1\">10500</f></ins></k7x>");
  TImportDataXml late(data, dir / "late.k7x");
  ASSERT_EQ(late.Status, ImportOk) << late.Error;
  EXPECT_EQ(data.SectionName, "IRT-7");
  ASSERT_EQ(data.Sequences.size(), 1u);
  ASSERT_EQ(data.Sequences[0]->Count(), 3000);
  for (const auto& cn : data.Sequences[0]->Items) {
    EXPECT_EQ(cn->MirrorCN, 4100);
    EXPECT_EQ(cn->Filter, data.Filters[0].get());
  }

  data.Clear();
  const std::string bad = "<s><d>2006-07-14</d><h>10:00:00</h><p>two</p></s>";
  WriteFile(dir / "late.k7x", "<k7x><data>" + bad + "</data><ins><n>IRT-7</n></ins></k7x>");
  EXPECT_EQ(TImportDataXml(data, dir / "late.k7x").Status, ImportUnknownInstrument);
  data.Clear();
  WriteFile(dir / "late.k7x", "<k7x><data>" + bad + "</data><ins><f id=\"1\">10500</f></ins></k7x>");
  TImportDataXml refused(data, dir / "late.k7x");
  EXPECT_EQ(refused.Status, ImportBadFile);
  EXPECT_EQ(refused.Error, "A position is not an integer: \"two\" (line 1).");
  // A filter used by a count whose first mirror is no number refuses the file, as before.
  data.Clear();
  WriteFile(dir / "late.k7x", kHead + mirrors + "<m id=\"EL_RAD\" t=\"IR\" f=\"2\">5</m>" + kTail);
  EXPECT_EQ(TImportDataXml(data, dir / "late.k7x").Error,
            "A mirror count is not an integer: \"x\" (line 1).");
}

// A file refused for its data names the line of the faulty element, as the reader's own
// errors do, so that it can be found in a large file.
TEST_F(ImportTest, DataRefusedNamesItsLine) {
  const std::string head =
      "<k7x>\n<ins><n>IRT-7</n>\n<f id=\"1\">10500</f></ins>\n<data>\n"
      "<s><d>2006-07-14</d><h>10:00:00</h>" +
      kCount + "</s>\n";
  const struct {
    std::string sequence, error;
  } cases[] = {
      {"<s>\n<h>10:00:00</h>" + kCount + "</s>", "A sequence has no date or no time (line 6)."},
      {"<s><d>2006-07-14</d>\n" + kCount + "</s>", "A sequence has no date or no time (line 6)."},
      {"<s><d>2006-07-14</d><h>10:00:00</h>\n<m id=\"EL_RAD\" t=\"MIR\" f=\"1\">4.5</m>" + kCount + "</s>",
       "A mirror count is not an integer: \"4.5\" (line 7)."},
      {"<s><d>2006-07-14</d><h>10:00:00</h>\n\n<m id=\"EL_RAD\" t=\"IR\" f=\"one\">5</m></s>",
       "A filter number is not an integer: \"one\" (line 8)."},
      {"<s>\n<d>2006-7-14</d><h>10:00:00</h></s>", "Invalid date and time: \"2006-7-14 10:00:00\" (line 7)."},
  };
  for (const auto& c : cases) {
    data.Clear();
    WriteFile(dir / "lines.k7x", head + c.sequence + "\n</data></k7x>");
    TImportDataXml import(data, dir / "lines.k7x");
    EXPECT_EQ(import.Status, ImportBadFile);
    EXPECT_EQ(import.Error, c.error);
  }
}

// An instrument's name keeps every character: the workstation's bytes where they show it,
// UTF-8 where they cannot (never "?").
TEST_F(ImportTest, AnInstrumentNameKeepsEveryCharacter) {
  for (const auto& [name, kept] : {std::pair<std::string, std::string>{"Radiom\xC3\xA8tre", "Radiom\xE8tre"},
                                   {"\xCE\xA1\xCE\xB1\xCE\xB4", "\xCE\xA1\xCE\xB1\xCE\xB4"},
                                   {"\xC3\x83\xC2\xA9", "\xC3\x83\xC2\xA9"}}) {
    data.Clear();
    std::string text = kHead + kCount + kTail;
    text.replace(text.find("IRT-7"), 5, name);
    WriteFile(dir / "name.k7x", text);
    TImportDataXml import(data, dir / "name.k7x");
    ASSERT_EQ(import.Status, ImportOk) << import.Error;
    EXPECT_EQ(data.SectionName, kept);
  }
}

// A document type belongs before the document element, once: one in the data, after the
// document element or a second one makes a file that is not well formed, refused with its
// place as before, whatever it declares; one after the opening comments is still read.
TEST_F(ImportTest, ADocumentTypeOutsideTheProlog) {
  const std::string body = kHead + kCount + kTail;
  const std::pair<std::string, std::string> refused[] = {
      {"<!DOCTYPE k7x>\n<!DOCTYPE k7x>" + body, "Multiple DTD sections are not allowed (line 2, column 14)"},
      {kHead + "\n<!DOCTYPE k7x>" + kCount + kTail, "Unexpected token (line 2, column 14)"},
      {kHead + "<!DOCTYPE k7x [<!ATTLIST m t CDATA \"IR\">]>" + kCount + kTail,
       "Unexpected token (line 1, column 130)"},
      {body + "\n<!DOCTYPE k7x>", "Unexpected token (line 2, column 14)"},
  };
  for (const auto& [text, error] : refused) {
    data.Clear();
    WriteFile(dir / "dtd.k7x", text);
    TImportDataXml import(data, dir / "dtd.k7x");
    EXPECT_EQ(import.Status, ImportBadFile) << text;
    EXPECT_EQ(import.Error, error) << text;
    EXPECT_TRUE(data.Sequences.empty());
  }
  data.Clear();
  WriteFile(dir / "dtd.k7x",
            "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE k7x>\n<?pi x?>" + body);
  TImportDataXml prolog(data, dir / "dtd.k7x");
  EXPECT_EQ(prolog.Status, ImportOk) << prolog.Error;
  EXPECT_EQ(data.NbTotalCN(), 1);
}

// Character data between comments or instructions that holds only spaces (a no-break or an
// ideographic space among them) is no text of the element, as it never was; spaces inside
// the text, and a character data section of spaces, are.
TEST_F(ImportTest, SpacesAloneBetweenMarkupAreNoText) {
  const std::pair<std::string, std::string> names[] = {
      {"IRT-7<!-- c -->&#x3000;", "IRT-7"},
      {"&#160;", ""},
      {"IRT<?pi?>&#xA0;<?pi?>-7", "IRT-7"},
      {"IRT&#160;7",
       "IRT\xA0"
       "7"},  // the name in the plug-in's own bytes
      {"IRT<![CDATA[ ]]>7", "IRT 7"},
  };
  for (const auto& [name, section] : names) {
    data.Clear();
    WriteFile(dir / "n.k7x", "<k7x><ins><n>" + name + "</n>" + kHead.substr(22) +
                                 "<m id=\"EL_RAD\" t=\"IR\" f=\"1\">12<!-- a -->&#160;<!-- b -->5</m>" +
                                 kTail);
    TImportDataXml import(data, dir / "n.k7x");
    ASSERT_EQ(import.Status, ImportOk) << name << " " << import.Error;
    EXPECT_EQ(data.SectionName, section) << name;
    ASSERT_EQ(data.NbTotalCN(), 1) << name;
    EXPECT_EQ((*data.Sequences[0])[0]->CN, 125) << name;
  }
}
