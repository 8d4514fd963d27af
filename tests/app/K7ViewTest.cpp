// The record list's filters, texts, sort comparison and deletion, the information panel's
// texts and the station-parameter dump, without widgets.
#include <gtest/gtest.h>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UDateTime.h"
#include "UK7AsciiWriter.h"
#include "UK7File.h"
#include "UK7View.h"
#include "UStaPar.h"

namespace {

// A decoded, typed record with the fields the list looks at.
struct TFakeEvent {
  TFakeEvent(const std::string& typeName, TDateTime date, int length, const std::string& data)
      : type(typeName, "", 0x10, 0), event(nullptr) {
    event.Complete = event.Decoded = true;
    event.Empty = false;
    event.ScnType = &type;
    event.Date = date;
    event.Length = length;
    event.Evt = data;  // a record without values shows its text as data
  }
  TScnType type;
  TEvenement event;
};

// Sun records (36 bytes) of SP000123, one minute apart, record number i.
std::string SunRecord(int i, int minute) {
  return k7::TRecordBuilder(0x10, 36)
      .Date(2007, 3, 25, 10, minute, 0)
      .U16(2, static_cast<uint16_t>(i))
      .Bytes();
}

}  // namespace

TEST(K7View, ListFiltersEmptyErroneousAndUntypedRecordsUnlessAsked) {
  TDefinitions definitions;
  TK7File k7;
  k7.Data = k7::K7Image(
      k7::ParamBlock(1, "SP000123"),
      {SunRecord(0, 1), k7::EmptyRecord(16), k7::TRecordBuilder(0x77, 16).Date(2007, 3, 25, 10, 2, 0).Bytes(),
       k7::TRecordBuilder(0x10, 36).Date(2007, 3, 25, 10, 3, 0).EndMarker(0x00).Bytes()});
  ASSERT_TRUE(k7.ParseData());
  std::vector<std::string> symbols;
  for (const auto& e : k7.Events.Items) symbols.push_back(e->SymbolString());
  // What the list may hide: an empty record, an untyped one and one in error.
  const TEvenement* sun = nullptr;
  const TEvenement* untyped = nullptr;
  const TEvenement* broken = nullptr;
  const TEvenement* empty = nullptr;
  for (const auto& e : k7.Events.Items) {
    if (e->ScnCode == 0xFF)
      empty = e.get();
    else if (e->ErrorCode != 0)
      broken = e.get();
    else if (e->SymbolString() == "???")
      untyped = e.get();
    else
      sun = e.get();
  }
  ASSERT_TRUE(sun && untyped && broken) << ::testing::PrintToString(symbols);
  EXPECT_TRUE(ScnListShowsEvent(*sun, false, false));
  EXPECT_FALSE(ScnListShowsEvent(*untyped, false, false));
  EXPECT_FALSE(ScnListShowsEvent(*broken, false, false));
  EXPECT_TRUE(ScnListShowsEvent(*untyped, false, true));
  EXPECT_TRUE(ScnListShowsEvent(*broken, false, true));
  if (empty) {
    EXPECT_FALSE(ScnListShowsEvent(*empty, false, true));
    EXPECT_TRUE(ScnListShowsEvent(*empty, true, true));
  }
}

TEST(K7View, RowTextsShowTypeDateSizeAndData) {
  TFakeEvent dated("NSU", DateTimeOf(2007, 3, 25, 10, 5, 7), 36, "1,2,3");
  const TScnRowTexts row = ScnRowTexts(dated.event);
  EXPECT_EQ(row.Type, "NSU");
  EXPECT_EQ(row.DateTime, "25/03/2007 10:05:07");
  EXPECT_EQ(row.Size, "36");
  EXPECT_EQ(row.Data, "1,2,3");

  TFakeEvent undated("NSU", 0, 16, "x");
  EXPECT_EQ(ScnRowTexts(undated.event).DateTime, "-");
}

TEST(K7View, LongDataTextsKeepTheirHeadAndTail) {
  auto text = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
  };
  struct Case {
    size_t length, shown;
  };
  // 255 stays whole; 256 loses one block of 64; 300 one; 305 two; 500 four.
  for (const Case c : {Case{255, 255}, Case{256, 195}, Case{300, 239}, Case{305, 180}, Case{500, 247 - 64}}) {
    const std::string original = text(c.length);
    const std::string shown = ShortenDataText(original);
    EXPECT_EQ(shown.size(), c.shown) << c.length;
    if (c.length <= 255) continue;
    EXPECT_EQ(shown.substr(0, 95), original.substr(0, 95));
    EXPECT_EQ(shown.substr(95, 3), "...");
    const size_t tail = shown.size() - 98;
    EXPECT_EQ(shown.substr(98), original.substr(original.size() - tail)) << c.length;
  }
  // The documented case: 256 characters show the first 95, "..." and the last 97.
  const std::string s256 = text(256);
  EXPECT_EQ(ShortenDataText(s256), s256.substr(0, 95) + "..." + s256.substr(256 - 97));
}

TEST(K7View, SortStateCyclesOneTwoAfterTheFirstClick) {
  EXPECT_EQ(NextSortState(0), 1);
  EXPECT_EQ(NextSortState(1), 2);
  EXPECT_EQ(NextSortState(2), 1);
}

TEST(K7View, SortComparisonTable) {
  const TDateTime older = DateTimeOf(2007, 3, 24, 8, 0, 0), newer = DateTimeOf(2007, 3, 25, 8, 0, 0);
  TFakeEvent a("abc", newer, 36, "data abc");
  TFakeEvent b("ABD", older, 16, "DATA ABD");
  TFakeEvent sameType("ABC", 0, 16, "Data ABC");
  struct Case {
    const TEvenement* x;
    const TEvenement* y;
    int column, state, expected;  // sign
  };
  const Case cases[] = {
      {&a.event, &b.event, 0, 1, -1},  // type ascending, case ignored
      {&a.event, &b.event, 0, 2, 1},  {&a.event, &sameType.event, 0, 1, 0},
      {&a.event, &b.event, 1, 1, -1},                                         // newest first
      {&a.event, &b.event, 1, 2, 1},  {&sameType.event, &b.event, 1, 2, -1},  // not dated: the oldest
      {&a.event, &a.event, 1, 1, 0},  {&a.event, &b.event, 2, 1, -1},         // longest first
      {&a.event, &b.event, 2, 2, 1},  {&b.event, &sameType.event, 2, 1, 0},
      {&a.event, &b.event, 3, 1, -1},  // data ascending, case ignored
      {&a.event, &b.event, 3, 2, 1},  {&a.event, &sameType.event, 3, 1, 0},
      {&a.event, &b.event, 4, 1, 0},  // no such column
      {&a.event, &b.event, 1, 0, 0},  // no sort state
  };
  for (const Case& c : cases) {
    const int r = CompareScnEvents(*c.x, *c.y, c.column + 256 * c.state);
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << "column " << c.column << " state " << c.state;
  }
}

TEST(K7View, DeletingRowsOfASortedListRemovesExactlyTheirRecords) {
  TDefinitions definitions;
  std::vector<std::string> records;
  for (int i = 0; i < 6; ++i) records.push_back(SunRecord(i, i));
  TK7File k7;
  k7.Data = k7::K7Image(k7::ParamBlock(1, "SP000123"), records);
  ASSERT_TRUE(k7.ParseData());
  ASSERT_EQ(k7.Events.Count(), 6);
  const size_t before = k7.Data.size();
  std::vector<std::string> texts;
  for (const auto& e : k7.Events.Items) texts.push_back(e->Evt);

  // Rows sorted newest first show records 5 4 3 2 1 0; rows 0, 2 and 5 are selected, so
  // walking from the last row to the first notes records 0, 3 and 5.
  DeleteEventsByIndex(k7, {0, 3, 5});
  ASSERT_EQ(k7.Events.Count(), 3);
  EXPECT_EQ(k7.Events[0]->Evt, texts[1]);
  EXPECT_EQ(k7.Events[1]->Evt, texts[2]);
  EXPECT_EQ(k7.Events[2]->Evt, texts[4]);

  // An order in which later removals must shift: records 4, 1, then 2 (noted as 2, now 1).
  TK7File other;
  other.Data = k7::K7Image(k7::ParamBlock(1, "SP000123"), records);
  ASSERT_TRUE(other.ParseData());
  DeleteEventsByIndex(other, {4, 1, 2});
  ASSERT_EQ(other.Events.Count(), 3);
  EXPECT_EQ(other.Events[0]->Evt, texts[0]);
  EXPECT_EQ(other.Events[1]->Evt, texts[3]);
  EXPECT_EQ(other.Events[2]->Evt, texts[5]);

  // Indices noted twice or outside the list follow the one-by-one rule: the second 1 hits
  // the record that moved into place 1; 9 and -1 hit nothing.
  TK7File twice;
  twice.Data = k7::K7Image(k7::ParamBlock(1, "SP000123"), records);
  ASSERT_TRUE(twice.ParseData());
  DeleteEventsByIndex(twice, {9, 1, -1, 1});
  ASSERT_EQ(twice.Events.Count(), 4);
  EXPECT_EQ(twice.Events[1]->Evt, texts[3]);
  TK7File outside;
  outside.Data = twice.Data;
  ASSERT_TRUE(outside.ParseData());
  DeleteEventsByIndex(outside, {9, 5, -1});
  ASSERT_EQ(outside.Events.Count(), 5);
  EXPECT_EQ(outside.Events[4]->Evt, texts[4]);

  // The rebuilt image lost exactly the three records and reads back the same.
  ASSERT_TRUE(k7.RebuildData());
  EXPECT_EQ(k7.Data.size(), before - 3 * 36);
  TK7File reread;
  reread.Data = k7.Data;
  ASSERT_TRUE(reread.ParseData());
  ASSERT_EQ(reread.Events.Count(), 3);
  EXPECT_EQ(reread.Events[2]->Evt, texts[4]);
}

TEST(K7View, InformationPanelTexts) {
  const TK7InfoTexts none = K7InfoTexts(nullptr);
  EXPECT_EQ(none.Size, "-");
  EXPECT_EQ(none.InstDate, "-");

  TDefinitions definitions;
  TK7File k7;
  k7.Data = k7::K7Image(k7::ParamBlock(1, "SP000123", {2007, 3, 25, 10, 15, 30}, {2007, 3, 25, 10, 16, 0}),
                        {SunRecord(0, 1)});
  ASSERT_TRUE(k7.ParseData());
  k7.Size = static_cast<int32_t>(k7.Data.size());
  TK7InfoTexts t = K7InfoTexts(&k7);
  EXPECT_EQ(t.Size, std::to_string(256 + 36) + " bytes");
  EXPECT_EQ(t.ScnNum, "1 scenarios");
  EXPECT_EQ(t.PCDate, "25/03/2007 10:16:00 UT");
  EXPECT_EQ(t.InstDate, "25/03/2007 10:15:30");
  k7.SecondsValid = false;
  EXPECT_EQ(K7InfoTexts(&k7).InstDate, "25/03/2007 10:15:??");
  k7.PCTime = 1.5;
  EXPECT_EQ(K7InfoTexts(&k7).PCDate, "Unknown");
  // During a download the records arrive before the image.
  k7.Data.clear();
  EXPECT_EQ(K7InfoTexts(&k7).Size, "...");
}

TEST(K7View, ParameterDumpNameAndContent) {
  struct Case {
    const char* k7;
    const char* dump;
  };
  for (const Case c :
       {Case{"/data/site.k7", "/data/site_PAR.TXT"}, Case{"/data/v1.2/site", "/data/v1.2/site_PAR.TXT"},
        Case{"/data/a.b.K7", "/data/a.b_PAR.TXT"}, Case{"", "_PAR.TXT"},
        Case{"/my data/SP 1.k7", "/my data/SP 1_PAR.TXT"}})
    EXPECT_EQ(ParDumpFileName(c.k7), c.dump) << c.k7;

  TDefinitions definitions;
  TK7File k7(std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7");
  TDecodQuarn decoder(std::string(ZOLT_SOURCE_DIR) + "/data/Par/");
  const auto params = decoder.Decode(k7.ParamBloc, k7.InstrumentId);
  ASSERT_TRUE(params) << decoder.ErrorString();
  ASSERT_GT(params->Count(), 0);
  const std::string text = ParDumpText(*params);
  // One CR LF line per parameter, in list order, "name = display text".
  size_t at = 0;
  for (const auto& p : *params) {
    const std::string line = p->Name + " = " + p->ToText() + "\r\n";
    ASSERT_EQ(text.compare(at, line.size(), line), 0) << line;
    at += line.size();
  }
  EXPECT_EQ(at, text.size());
  const TParValue* latitude = params->FindByNameID("NLAT");
  ASSERT_NE(latitude, nullptr);
  EXPECT_NE(text.find(latitude->Name + " = " + latitude->ToText() + "\r\n"), std::string::npos);
}

// The data column's sort text of a record read from a file is its AsciiString, whether the
// table writer makes it from the bytes or the record is decoded (records in error, without
// a type, made objects), with the default options and with others.
TEST(K7View, DataSortTextIsTheRecordsAsciiString) {
  TDefinitions definitions;
  TTempDir dir;
  for (const char* sample : {"SP000123_20070325.k7", "SP800001_20070324.k7"}) {
    std::string image = ReadFile(std::string(ZOLT_SOURCE_DIR) + "/data/samples/" + sample);
    image += k7::TRecordBuilder(0x40, 18).Date(2007, 3, 24, 0, 0, 0).EndMarker(0xFD).Bytes() +
             k7::TRecordBuilder(0x33, 12).Date(2007, 3, 24, 5, 0, 0).Bytes();
    const std::string file = dir / sample;
    WriteFile(file, image);
    for (const bool otherOptions : {false, true}) {
      SCOPED_TRACE(std::string(sample) + (otherOptions ? " other options" : ""));
      ScnList->ShowZeroDate = otherOptions;
      ScnList->Year4Digits = !otherOptions;
      ScnList->SepList = otherOptions ? ";" : ",";
      TK7File k7(file);
      TK7File reference(file);
      (void)k7.Events[1];  // one record made beforehand
      TK7AsciiWriter writer(k7.InstrumentId);
      TEvenement scratch(&k7);
      TElementSpares spares;
      ASSERT_GT(k7.Events.Count(), 20);
      std::string text = "left from before";
      for (int i = 0; i < k7.Events.Count(); ++i) {
        ScnDataText(k7, i, writer, scratch, spares, text);
        ASSERT_EQ(text, reference.Events[i]->AsciiString()) << i;
      }
    }
    ScnList->ShowZeroDate = false;
    ScnList->Year4Digits = true;
    ScnList->SepList = ",";
  }
}

namespace {

// The whole-list sort gives the order a stable sort with the pairwise comparison gives,
// for every column and both orders, on a sample file with ties in every column.
TEST(K7View, WholeListSortFollowsThePairwiseComparison) {
  TDefinitions definitions;
  for (const char* sample : {"SP000123_20070325.k7", "SP800001_20070324.k7"}) {
    TK7File k7(std::string(ZOLT_SOURCE_DIR) + "/data/samples/" + sample);
    std::vector<const TEvenement*> records;
    for (const auto& e : k7.Events.Items) records.push_back(e.get());
    ASSERT_GT(records.size(), 20u);
    for (int column = 0; column < 4; ++column)
      for (int state = 1; state <= 2; ++state) {
        const int key = column + 256 * state;
        std::vector<const TEvenement*> expected = records;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const TEvenement* a, const TEvenement* b) { return CompareScnEvents(*a, *b, key) < 0; });
        std::vector<const TEvenement*> got;
        for (size_t position : SortedScnOrder(records, key)) got.push_back(records[position]);
        EXPECT_EQ(got, expected) << sample << " key " << key;
      }
    // State 0 (unsorted) keeps the order.
    std::vector<size_t> same = SortedScnOrder(records, 1);
    for (size_t i = 0; i < same.size(); ++i) ASSERT_EQ(same[i], i);
  }
}

}  // namespace
