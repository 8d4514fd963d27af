// Records and their values: frame checks, record checks, dates, value decoding and texts,
// captions with the bound instrument, and decoding of arbitrary bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "Definitions.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

// Restores the process-wide number and date settings a test changes.
class TSettingsGuard {
 public:
  ~TSettingsGuard() {
    DecimalSeparator = separator_;
    ShortDateFormat = shortDate_;
  }

 private:
  char separator_ = DecimalSeparator;
  std::string shortDate_ = ShortDateFormat;
};

std::string Tmp(int y, int mo, int d, int h, int mi, int s, uint16_t temp = 0x01F4) {
  return k7::TRecordBuilder(0x40, 18)
      .Date(y, mo, d, h, mi, s)
      .U16(10, temp)
      .U16(12, 0x0190)
      .U16(14, 0x1000)
      .Bytes();
}

// A K7 file object of our standard instrument (or of another id) that records belong to.
class Evenement : public ::testing::Test {
 protected:
  void Bind(const std::string& id) {
    owner.InstrumentId = id;
    owner.Instrument = InsList->FindById(id);
  }
  // A record of the owner decoded from the frame of `bytes`.
  std::unique_ptr<TEvenement> Decode(const std::string& bytes) {
    auto event = std::make_unique<TEvenement>(&owner);
    event->SetEvt(k7::FrameText(bytes));
    return event;
  }

  TDefinitions definitions;
  TSettingsGuard settings;
  TK7File owner;
};

// Frame -------------------------------------------------------------------------------

TEST_F(Evenement, FrameIsCheckedAndNoiseBeforeItIgnored) {
  const std::string record = Tmp(2007, 3, 25, 12, 5, 9);
  const std::string frame = k7::FrameText(record);

  TEvenement noisy(&owner);
  noisy.SetEvt(
      "\x17"
      "AT+noise" +
      frame);
  EXPECT_TRUE(noisy.Complete);
  EXPECT_TRUE(noisy.Decoded);
  EXPECT_EQ(noisy.Evt, k7::ToHex(record));
  EXPECT_EQ(noisy.GetSymbolString(), "TMP");

  // The frame arrives piece by piece: ETB and one checksum character are not enough.
  TEvenement growing(&owner);
  growing.SetEvt(frame.substr(0, frame.size() - 1));
  EXPECT_FALSE(growing.Complete);
  EXPECT_FALSE(growing.Decoded);
  EXPECT_EQ(growing.GetSymbolString(), "-");
  EXPECT_EQ(growing.GetDescString(), "Not finished event.");
  growing.SetEvt(frame);
  EXPECT_TRUE(growing.Complete);
  EXPECT_TRUE(growing.Decoded);
  EXPECT_EQ(growing.Count(), 5);

  // A wrong checksum: complete, error 4, the frame is kept.
  std::string bad = frame;
  bad.back() = bad.back() == '0' ? '1' : '0';
  TEvenement wrong(&owner);
  wrong.SetEvt(bad);
  EXPECT_TRUE(wrong.Complete);
  EXPECT_FALSE(wrong.Decoded);
  EXPECT_TRUE(wrong.Error);
  EXPECT_EQ(wrong.ErrorCode, 4);
  EXPECT_EQ(wrong.Evt, bad);
  EXPECT_EQ(wrong.GetSymbolString(), "-");
  EXPECT_EQ(wrong.GetDescString(), "Bad checksum event.");
  EXPECT_EQ(wrong.Count(), 0);

  EXPECT_EQ(TEvenement::FrameChecksum("\x02"
                                      "1FF\x17"),
            k7::Checksum("\x02"
                         "1FF\x17"));
  EXPECT_EQ(TEvenement::FrameChecksum(""), "00");
}

// The download sets the text again and again: each call starts from a clean record.
TEST_F(Evenement, RepeatedSetEvtStartsFromACleanRecord) {
  const std::string record = Tmp(2007, 3, 25, 12, 5, 9);
  std::string bad = k7::FrameText(record);
  bad.back() = bad.back() == '0' ? '1' : '0';

  TEvenement event(&owner);
  event.SetEvt(bad);
  ASSERT_TRUE(event.Error);
  event.SetEvt(k7::FrameText(record));
  EXPECT_FALSE(event.Error);
  EXPECT_EQ(event.ErrorCode, 0);
  EXPECT_TRUE(event.Decoded);
  event.SetEvt(k7::FrameText(record));
  EXPECT_EQ(event.Count(), 5);  // one set of values, not two
  EXPECT_EQ(event.GetAsciiString(), "25/3/2007,12:5:9,10.0,0.0,11.20");

  // Going back to a shorter, unfinished text leaves nothing of the decoded record.
  event.SetEvt(std::string("\x02") + "140");
  EXPECT_FALSE(event.Complete);
  EXPECT_FALSE(event.Decoded);
  EXPECT_EQ(event.Count(), 0);
  EXPECT_EQ(event.ScnType, nullptr);
  EXPECT_EQ(event.Date, 0);
}

// Record checks -----------------------------------------------------------------------

TEST_F(Evenement, RecordChecksGiveTheirErrorCodes) {
  struct TCase {
    std::string bytes;
    int code;
    const char* desc;
  };
  const TCase cases[] = {
      {k7::FromHex("1002"), 1, "Too short event."},
      {k7::TRecordBuilder(0x40, 0x1F).LengthByte(0x20).Bytes(), 2, "Event has an incorrect size."},
      {k7::TRecordBuilder(0x40, 18).TrailerByte(17).Bytes(), 3, "Bad size check event."},
      {k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes(), 5, "End of data corrupted event."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    auto event = Decode(c.bytes);
    EXPECT_TRUE(event->Complete);
    EXPECT_FALSE(event->Decoded);
    EXPECT_FALSE(event->Error);  // only a checksum error sets it
    EXPECT_EQ(event->ErrorCode, c.code);
    EXPECT_EQ(event->GetSymbolString(), "-");
    EXPECT_EQ(event->GetDescString(), c.desc);
    EXPECT_EQ(event->Count(), 0);
  }
  // A record too short to be checked stays empty; a longer one no longer is.
  EXPECT_TRUE(Decode(k7::FromHex("1002"))->Empty);
  EXPECT_FALSE(Decode(cases[1].bytes)->Empty);
}

TEST_F(Evenement, EmptyRecordIsDecodedWithoutValues) {
  for (const std::string& bytes : {k7::FromHex("FF0000"), k7::EmptyRecord(16), k7::FromHex("FF12345678")}) {
    auto event = Decode(bytes);
    EXPECT_TRUE(event->Decoded);
    EXPECT_TRUE(event->Empty);
    EXPECT_EQ(event->ErrorCode, 0);
    EXPECT_EQ(event->ScnType, nullptr);
    EXPECT_EQ(event->Count(), 0);
    EXPECT_EQ(event->GetSymbolString(), "INI");
    EXPECT_EQ(event->GetDescString(), "Empty event (0xFF).");
  }
}

TEST_F(Evenement, RecordDateIsReadFromBcdBytes) {
  struct TCase {
    const char* dateHex;  // bytes 4 to 9
    TDateTime expected;
  };
  const TCase cases[] = {
      {"070325120509", DateTimeOf(2007, 3, 25, 12, 5, 9)},
      {"990101000000", DateTimeOf(1999, 1, 1, 0, 0, 0)},
      {"051231235959", DateTimeOf(2005, 12, 31, 23, 59, 59)},
      {"800101000000", 0},  // 2080: outside the years the instrument can hold
      {"490101000000", DateTimeOf(2049, 1, 1, 0, 0, 0)},
      {"500101000000", 0},
      {"070230120000", 0},  // 30 February
      {"071301120000", 0},
      {"070325240000", 0},
      {"070325126000", 0},
      {"07032512055A", 0},  // a digit above 9
      {"0A0325120509", 0},
  };
  for (const auto& c : cases) {
    k7::TRecordBuilder r(0x40, 18);
    r.Raw(4, k7::FromHex(c.dateHex));
    auto event = Decode(r.Bytes());
    ASSERT_TRUE(event->Decoded) << c.dateHex;
    EXPECT_EQ(event->Date, c.expected) << c.dateHex;
  }
  EXPECT_EQ(Decode(Tmp(2007, 3, 25, 12, 5, 9))->GetDescString(), "25/03/2007 12:05:09 : Temperatures");
  ShortDateFormat = "yyyy-mm-dd";
  EXPECT_EQ(Decode(Tmp(2007, 3, 25, 12, 5, 9))->GetDescString(), "2007-03-25 12:05:09 : Temperatures");
  EXPECT_EQ(Decode(Tmp(2080, 3, 25, 12, 5, 9))->GetDescString(), "Event is not dated.");

  // A record too short to hold the date bytes is not dated.
  auto shortRecord = Decode(k7::FromHex("40090703251205FE09"));
  EXPECT_TRUE(shortRecord->Decoded);
  EXPECT_EQ(shortRecord->Date, 0);
}

TEST_F(Evenement, UnknownTypeKeepsItsBodyAsText) {
  const std::string record = k7::TRecordBuilder(0x99, 12).Date(2007, 3, 25, 12, 5, 9).Bytes();
  auto event = Decode(record);
  EXPECT_TRUE(event->Decoded);
  EXPECT_EQ(event->ScnType, nullptr);
  EXPECT_EQ(event->Count(), 0);
  EXPECT_EQ(event->GetSymbolString(), "???");
  EXPECT_EQ(event->GetDescString(), "25/03/2007 12:05:09 : Unknow event.");
  EXPECT_EQ(event->GetAsciiString(), k7::ToHex(record));
  EXPECT_EQ(event->GetAsciiHeader(), "");
}

TEST_F(Evenement, AsciiLineAndHeaderFollowTheListSeparator) {
  auto event = Decode(Tmp(2007, 3, 25, 12, 5, 9));
  EXPECT_EQ(event->GetAsciiHeader(), "Date,Time,Temperature,Box temperature,Air temperature");
  ScnList->SepList = ";";
  ScnList->SepDate = "-";
  ScnList->SepTime = ".";
  DecimalSeparator = ',';
  EXPECT_EQ(event->GetAsciiString(), "25-3-2007;12.5.9;10,0;0,0;11,20");
  EXPECT_EQ(event->GetAsciiHeader(), "Date;Time;Temperature;Box temperature;Air temperature");
}

// Types depend on the owner's instrument id; a record without owner finds only the types
// open to every instrument.
TEST_F(Evenement, TypeFollowsTheOwnersInstrumentId) {
  const std::string nsu = k7::TRecordBuilder(0x10, 36).Date(2007, 3, 25, 12, 5, 9).Bytes();
  EXPECT_EQ(Decode(nsu)->ScnType, nullptr);
  Bind("SP000123");
  EXPECT_EQ(Decode(nsu)->GetSymbolString(), "NSU");
  TEvenement orphan(nullptr);
  orphan.SetEvt(k7::FrameText(Tmp(2007, 3, 25, 12, 5, 9)));
  EXPECT_EQ(orphan.GetSymbolString(), "TMP");
}

// Values ------------------------------------------------------------------------------

struct TValueCase {
  int32_t type;
  int kind;  // 3 filtered measurement, 4 measurement
  const char* option;
  const char* raw;  // the value's bytes, at offset 1 of the record
  float value;
  uint8_t status;
  const char* text;
};

// One value decoded from a record "00" + raw, for an item with one option.
std::unique_ptr<TScnElement> MakeValue(TValueDesc& desc, TScnTypeItem& item, const TValueCase& c) {
  desc.Kind = c.kind;
  if (*c.option) item.ParseOption(c.option);
  return item.CreateElement(std::string("00") + c.raw, nullptr);
}

float ValueOf(const TScnElement& value) {
  if (auto* mes = dynamic_cast<const TScnElement_Mes*>(&value)) return mes->Value;
  if (auto* filtered = dynamic_cast<const TScnElement_MesFilter*>(&value)) return filtered->Value;
  ADD_FAILURE() << "not a measurement";
  return 0;
}

TEST(ScnValue, MeasurementsDecodeAndWrite) {
  TDefinitions definitions;
  const TValueCase cases[] = {
      {VAL_TEMP, 4, "D=1", "01F4", 10.0f, ST_VALID, "10.0"},
      {VAL_TEMP, 4, "D=1", "0000", -40.0f, ST_VALID, "-40.0"},
      {VAL_TEMP, 4, "D=1", "FFFF", 0, ST_INVALID, "----"},
      {VAL_TEMP, 4, "D=1", "FFFB", 0, ST_ABSENT, "Abs."},
      {VAL_TEMP, 4, "D=1", "FFFC", 0, ST_UNDERRANGE, "<<<<"},
      {VAL_TEMP, 4, "D=1", "FFFD", 0, ST_OVERRANGE, ">>>>"},
      {VAL_TEMP2, 4, "D=2", "1000", 11.2f, ST_VALID, "11.20"},
      {VAL_TEMP2, 4, "D=2", "FFFB", 0, ST_ABSENT, "Abs."},
      {VAL_HUM, 4, "D=1", "50", 40.0f, ST_VALID, "40.0"},
      {VAL_HUM, 4, "D=1", "FF", 0, ST_INVALID, "----"},
      {VAL_HUM, 4, "D=1", "FB", 0, ST_ABSENT, "Abs."},
      {VAL_HUM, 4, "D=1", "FC", 0, ST_UNDERRANGE, "<<<<"},
      {VAL_HUM, 4, "D=1", "FD", 0, ST_OVERRANGE, ">>>>"},
      {VAL_BAT, 4, "D=2", "96", 6.0f, ST_VALID, "6.00"},
      {VAL_BAT2, 4, "D=2", "04D2", 12.34f, ST_VALID, "12.34"},
      {VAL_CN, 4, "", "1234", 4660, ST_VALID, "4660"},
      {VAL_CN, 4, "", "FFFB", 65531, ST_ABSENT, "Abs."},  // the count is kept
      {VAL_CN, 4, "D=3", "0007", 7, ST_VALID, "7.000"},
      {VAL_BYTECN, 4, "", "C8", 200, ST_VALID, "200"},
      {VAL_CN3BYTES, 4, "", "012345", 74565, ST_VALID, "74565"},
      // Counts of seven and eight digits keep every digit.
      {VAL_CN3BYTES, 4, "", "FFFFFF", 16777215, ST_VALID, "16777215"},
      {VAL_CN3BYTES, 4, "D=2", "0F4240", 1000000, ST_VALID, "1000000.00"},
      {VAL_CN3BYTES, 4, "", "0F423F", 999999, ST_VALID, "999999"},
      {VAL_BYTEHEX, 4, "", "12", 0, ST_INVALID, "----"},
      {VAL_BYTEREAL, 4, "", "12", 0, ST_INVALID, "----"},
      // Displays.
      {VAL_BYTECN, 4, "D=CHAR", "41", 65, ST_VALID, "A"},
      {VAL_BYTECN, 4, "D=char", "07", 7, ST_VALID, "?"},  // a control character stays on its line
      {VAL_BYTECN, 4, "D=CHAR", "0A", 10, ST_VALID, "?"},
      {VAL_BYTECN, 4, "D=CHAR", "B0", 176, ST_VALID, "\xB0"},
      {VAL_BYTECN, 4, "D=HEX", "0A", 10, ST_VALID, "0x0A"},
      {VAL_CN, 4, "D=hex", "00AB", 171, ST_VALID, "0x00AB"},
      {VAL_CN3BYTES, 4, "D=HEX", "012345", 74565, ST_VALID, "0x12345"},
      {VAL_CN, 4, "SIG_65535=\"SAT\"", "FFFF", 65535, ST_VALID, "SAT"},
      {VAL_CN, 4, "SIG_65535=\"SAT\"", "FFFE", 65534, ST_VALID, "65534"},
      {VAL_TEMP, 4, "SIG_-40=Cold", "0000", -40, ST_VALID, "Cold"},
      // Filtered measurements: whole numbers whatever the options.
      {VAL_SCN, 3, "", "8005", -5, ST_VALID, "-5"},
      {VAL_SCN, 3, "", "0005", 5, ST_VALID, "5"},
      {VAL_SCN, 3, "D=2", "7FFF", 32767, ST_VALID, "32767"},
      {VAL_SCN, 3, "", "FFF9", -32761, ST_OVERFLOW, "!!!!"},
      {VAL_CN, 3, "", "FFF9", 65529, ST_OVERFLOW, "!!!!"},
      {VAL_CN, 3, "SIG_12=x", "000C", 12, ST_VALID, "12"},
      {VAL_TEMP, 3, "", "01F4", 0, ST_VALID, "0"},  // read only as a count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + " " + c.option);
    TValueDesc desc;
    TScnTypeItem item(c.type, 1, &desc);
    auto value = MakeValue(desc, item, c);
    EXPECT_FLOAT_EQ(ValueOf(*value), c.value);
    EXPECT_EQ(value->Status, c.status);
    EXPECT_EQ(value->ASCIIString(), c.text);
  }
}

TEST(ScnValue, ForcedDecimalsWriteNumbersOnly) {
  TDefinitions definitions;
  ScnList->ForceDisplayDecimalValue = true;
  const TValueCase cases[] = {
      {VAL_TEMP, 4, "D=1", "FFFB", 0, ST_ABSENT, "0.0"},
      {VAL_HUM, 4, "D=2", "FF", 0, ST_INVALID, "0.00"},
      {VAL_CN, 4, "SIG_65535=SAT", "FFFF", 65535, ST_VALID, "65535"},
      {VAL_SCN, 3, "", "FFF9", -32761, ST_OVERFLOW, "-32761"},
      {VAL_BYTECN, 4, "D=CHAR", "41", 65, ST_VALID, "A"},  // the display still applies
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    TValueDesc desc;
    TScnTypeItem item(c.type, 1, &desc);
    EXPECT_EQ(MakeValue(desc, item, c)->ASCIIString(), c.text);
  }
}

TEST(ScnValue, NumbersUseTheProcessDecimalSeparator) {
  TDefinitions definitions;
  TSettingsGuard settings;
  DecimalSeparator = ',';
  TValueDesc desc;
  TScnTypeItem item(VAL_TEMP2, 1, &desc);
  EXPECT_EQ(MakeValue(desc, item, {VAL_TEMP2, 4, "D=3", "1000", 0, 0, ""})->ASCIIString(), "11,200");
}

// A value cut short by the end of the record reads the digits that exist; one beyond it
// reads nothing.
TEST(ScnValue, ValuesNeverReadPastTheRecordText) {
  TDefinitions definitions;
  TValueDesc desc;
  desc.Kind = 4;
  const std::string record = "400C0703251205090000FE0C";  // 12 bytes
  struct TCase {
    int32_t type, offset;
    float value;
  };
  const TCase cases[] = {
      {VAL_CN, 11, 0x0C},  // one byte left of two
      {VAL_CN3BYTES, 10, 0xFE0C * 256.0f},
      {VAL_CN3BYTES, 11, 0x0C * 256.0f},
      {VAL_CN, 12, 0},
      {VAL_BYTECN, 500, 0},
      {VAL_CN, 0x7FFFFFFF, 0},
  };
  for (const auto& c : cases) {
    TScnTypeItem item(c.type, c.offset, &desc);
    auto value = item.CreateElement(record, nullptr);
    EXPECT_FLOAT_EQ(ValueOf(*value), c.value) << c.offset;
  }
  desc.Kind = 1;
  TScnTypeItem date(VAL_DATE, 11, &desc);
  auto cut = date.CreateElement(record, nullptr);
  EXPECT_EQ(cut->ASCIIString(), "0/0/0");  // 0x0C is no BCD byte
}

TEST(ScnValue, DateAndTimeTextsFollowTheOptions) {
  TDefinitions definitions;
  TValueDesc dateDesc, timeDesc;
  dateDesc.Kind = 1;
  timeDesc.Kind = 2;
  TScnTypeItem dateItem(VAL_DATE, 1, &dateDesc), timeItem(VAL_TIME, 4, &timeDesc);
  const std::string record = "00070325080509";
  auto date = dateItem.CreateElement(record, nullptr);
  auto time = timeItem.CreateElement(record, nullptr);
  auto* dat = dynamic_cast<TScnElement_Dat*>(date.get());
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(dat->Year, 2007);
  EXPECT_EQ(dat->Month, 3);
  EXPECT_EQ(dat->Day, 25);

  struct TCase {
    bool year4, zero, quoted;
    const char* date;
    const char* time;
  };
  const TCase cases[] = {
      {true, false, false, "25/3/2007", "8:5:9"},        {true, true, false, "25/03/2007", "08:05:09"},
      {false, true, false, "25/03/07", "08:05:09"},      {false, false, false, "25/3/7", "8:5:9"},
      {true, false, true, "\"25/3/2007\"", "\"8:5:9\""},
  };
  for (const auto& c : cases) {
    ScnList->Year4Digits = c.year4;
    ScnList->ShowZeroDate = c.zero;
    ScnList->QuotedDateTime = c.quoted;
    EXPECT_EQ(date->ASCIIString(), c.date);
    EXPECT_EQ(time->ASCIIString(), c.time);
  }

  // A BCD byte with a digit above 9 gives zeros; a year of 99 is 1999.
  ScnList->Year4Digits = true;
  ScnList->ShowZeroDate = false;
  ScnList->QuotedDateTime = false;
  EXPECT_EQ(dateItem.CreateElement("00990A01", nullptr)->ASCIIString(), "0/0/0");
  EXPECT_EQ(dateItem.CreateElement("00990101", nullptr)->ASCIIString(), "1/1/1999");
  // The kind decides the class, the value type whether it is read.
  TScnTypeItem wrongType(VAL_TIME, 1, &dateDesc);
  EXPECT_EQ(wrongType.CreateElement(record, nullptr)->ASCIIString(), "0/0/0");
}

TEST(ScnValue, KindSelectsTheClass) {
  TDefinitions definitions;
  TValueDesc desc;
  TScnTypeItem item(VAL_CN, 1, &desc);
  const int kinds[] = {1, 2, 3, 4, 0, 7};
  for (int kind : kinds) {
    desc.Kind = kind;
    auto value = item.CreateElement("001234", nullptr);
    EXPECT_EQ(value->Item, &item);
    EXPECT_EQ(dynamic_cast<TScnElement_Dat*>(value.get()) != nullptr, kind == 1);
    EXPECT_EQ(dynamic_cast<TScnElement_Time*>(value.get()) != nullptr, kind == 2);
    EXPECT_EQ(dynamic_cast<TScnElement_MesFilter*>(value.get()) != nullptr, kind == 3);
    EXPECT_EQ(dynamic_cast<TScnElement_Mes*>(value.get()) != nullptr, kind == 4);
    if (kind == 0 || kind == 7) {
      EXPECT_EQ(value->ASCIIString(), "???");
      EXPECT_EQ(value->Status, ST_VALID);
    }
  }
}

// The plug-ins read a measurement's value at one place, whichever class it has: in a
// decoded record, the number at the place of a plain measurement's value is, for every
// measurement of either class, that measurement's own decoded value.
TEST_F(Evenement, MeasurementValueSitsAtOnePlaceInBothClasses) {
  Bind("SP000123");
  k7::TRecordBuilder record(0x10, 36);
  record.Date(2007, 3, 25, 12, 5, 9);
  for (int offset = 10; offset + 1 < 34; offset += 2)
    record.U16(offset, static_cast<uint16_t>(1000 + 37 * offset));
  auto nsu = Decode(record.Bytes());
  ASSERT_EQ(nsu->GetSymbolString(), "NSU");

  // The place, taken from a plain measurement of the record.
  std::ptrdiff_t place = -1;
  for (const auto& value : nsu->Items)
    if (auto* mes = dynamic_cast<const TScnElement_Mes*>(value.get())) {
      place = reinterpret_cast<const char*>(&mes->Value) - reinterpret_cast<const char*>(value.get());
      break;
    }
  ASSERT_GT(place, 0);

  const auto atPlace = [place](const TScnElement& value) {
    float number = 0;
    std::memcpy(&number, reinterpret_cast<const char*>(&value) + place, sizeof number);
    return number;
  };
  std::set<float> seen;
  int plain = 0, filtered = 0;
  for (const auto& value : nsu->Items) {
    std::optional<float> own;
    if (auto* mes = dynamic_cast<const TScnElement_Mes*>(value.get())) {
      own = mes->Value;
      ++plain;
    } else if (auto* mes = dynamic_cast<const TScnElement_MesFilter*>(value.get())) {
      own = mes->Value;
      ++filtered;
    }
    if (!own) continue;
    EXPECT_EQ(atPlace(*value), *own) << value->Caption();
    double decoded = 0;
    ASSERT_TRUE(TryStrToFloat(value->ASCIIString(), decoded, DecimalSeparator)) << value->ASCIIString();
    EXPECT_FLOAT_EQ(atPlace(*value), static_cast<float>(decoded)) << value->Caption();
    seen.insert(*own);
  }
  EXPECT_GE(plain, 2);
  EXPECT_GE(filtered, 9);
  EXPECT_EQ(seen.size(), static_cast<size_t>(plain + filtered));  // every value differs: none read another's
}

// Filters and captions ----------------------------------------------------------------

TEST_F(Evenement, FilteredMeasurementsFindTheirFilterInTheBoundInstrument) {
  Bind("SP000123");
  auto nsu = Decode(k7::TRecordBuilder(0x10, 36).Date(2007, 3, 25, 12, 5, 9).U16(16, 1234).Bytes());
  ASSERT_EQ(nsu->Count(), 14);
  auto* f3 = dynamic_cast<TScnElement_MesFilter*>((*nsu)[5]);
  ASSERT_NE(f3, nullptr);
  ASSERT_NE(f3->Filter, nullptr);
  EXPECT_EQ(f3->Filter->Wavelength, 440);
  EXPECT_EQ(f3->Caption(), "SUN 440 nm");
  EXPECT_EQ(f3->ASCIIString(), "1234");
  EXPECT_EQ((*nsu)[12]->Caption(), "SUNI 1020 nm InGaAs");
  EXPECT_EQ((*nsu)[13]->Caption(), "Dark");  // a plain measurement keeps the item's caption
  EXPECT_EQ((*nsu)[2]->Caption(), "Temperature");

  // Sky sequence: the filter number is the value EL_FILTER of the same record (6: 870 nm).
  auto ssk = Decode(k7::TRecordBuilder(0x20, 34).Date(2007, 3, 25, 12, 5, 9).U8(10, 'A').U8(11, 6).Bytes());
  ASSERT_EQ(ssk->GetSymbolString(), "SSK");
  EXPECT_EQ((*ssk)[2]->ASCIIString(), "A");
  EXPECT_EQ((*ssk)[5]->Caption(), "SUN 870 nm");
  EXPECT_EQ((*ssk)[6]->Caption(), "3.0\xB0 SUN 870 nm");
  EXPECT_EQ((*ssk)[13]->Caption(), "180.0\xB0 SUN 870 nm");

  // No such filter: the item's caption.
  auto unknown =
      Decode(k7::TRecordBuilder(0x20, 34).Date(2007, 3, 25, 12, 5, 9).U8(10, 'A').U8(11, 42).Bytes());
  EXPECT_EQ(dynamic_cast<TScnElement_MesFilter*>((*unknown)[6])->Filter, nullptr);
  EXPECT_EQ((*unknown)[6]->Caption(), "Sky Angle 3.0");
}

TEST_F(Evenement, WithoutInstrumentCaptionsComeFromTheItems) {
  owner.InstrumentId = "SP000123";  // the type is found, no instrument is bound
  auto nsu = Decode(k7::TRecordBuilder(0x10, 36).Date(2007, 3, 25, 12, 5, 9).Bytes());
  ASSERT_EQ(nsu->Count(), 14);
  EXPECT_EQ((*nsu)[5]->Caption(),
            "Sun Filter SUN n\xB0"
            "3");
  EXPECT_EQ(nsu->GetAsciiHeader().rfind("Date,Time,Temperature,Sun Filter SUN n\xB0"
                                        "1,Sun Filter SUN n\xB0"
                                        "2,",
                                        0),
            0u);

  // Binding later resolves the filters of the record.
  owner.Instrument = InsList->FindById("SP000123");
  nsu->ApplyInstrument();
  EXPECT_EQ((*nsu)[5]->Caption(), "SUN 440 nm");
}

// A filter number taken from another value sees only the values before it.
TEST_F(Evenement, FilterElementMustComeBeforeTheValue) {
  Bind("SP000123");
  TValueDesc number, sun;
  number.Name = "EL_N";
  number.Kind = 4;
  sun.Name = "EL_S";
  sun.Kind = 3;
  sun.Caption = "S";
  auto type = std::make_unique<TScnType>("ORD", "Order", 0x11, 0);
  type->AddItem(VAL_CN, 10, &sun)->ParseOption("F=EL_N");
  type->AddItem(VAL_BYTECN, 12, &number);
  type->AddItem(VAL_CN, 10, &sun)->ParseOption("F=EL_N");
  (*type)[0]->ParseOption("T=SUN");
  (*type)[2]->ParseOption("T=SUN");
  ScnList->Add(std::move(type));
  auto event = Decode(k7::TRecordBuilder(0x11, 15).U16(10, 5).U8(12, 2).Bytes());
  ASSERT_EQ(event->Count(), 3);
  EXPECT_EQ(dynamic_cast<TScnElement_MesFilter*>((*event)[0])->Filter, nullptr);
  EXPECT_EQ((*event)[2]->Caption(), "SUN 380 nm");
}

// The value named after "F=" and the filter type after "T=" come from one definition file,
// the value's name and the filter's type from others, each saved in Windows-1252 or UTF-8:
// they match when they show the same text, with case, whatever bytes each file used.
TEST_F(Evenement, FilterValueAndTypeMatchByTheTextTheyShow) {
  const std::string ansi = "\xC9T\xC9", utf8 = "\xC3\x89T\xC3\x89", other = "\xC3\x8BT\xC3\x8B";
  const struct {
    std::string valueName, fOption, tOption, filterType;
    bool byName, byNumber;  // the filter is found through the value's name, through its number
  } cases[] = {
      {"EL_N" + ansi, "EL_N" + utf8, "SUN", "SUN", true, true},
      {"EL_N" + utf8, "EL_N" + ansi, "SUN", "SUN", true, true},
      {"EL_N", "EL_N", ansi, utf8, true, true},
      {"EL_N", "EL_N", utf8, ansi, true, true},
      {"EL_N" + ansi, "EL_N" + utf8, utf8, ansi, true, true},
      {"EL_N" + ansi, "EL_N" + other, "SUN", "SUN", false, true},  // another letter
      {"EL_N", "EL_N", "SUN", "\xC3\x89T\xC3\xA9", false, false},
      {"EL_N", "EL_N", "sun", "SUN", false, false},  // case counts
  };
  owner.InstrumentId = "SP999999";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueName + " " + c.fOption + " " + c.tOption + " " + c.filterType);
    TInstrument instrument;
    instrument.Filters.push_back(std::make_unique<TFilterDef>("1,440," + c.filterType + ",2"));
    owner.Instrument = &instrument;
    TValueDesc number, sun;
    number.Name = c.valueName;
    number.Kind = 4;
    sun.Kind = 3;
    sun.Caption = "S";
    auto type = std::make_unique<TScnType>("ENC", "Encodings", 0x11, 0);
    type->AddItem(VAL_BYTECN, 12, &number);
    type->AddItem(VAL_CN, 10, &sun)->ParseOption("F=" + c.fOption);
    (*type)[1]->ParseOption("T=" + c.tOption);
    // A filter given by its number finds its type by the same rule.
    type->AddItem(VAL_CN, 10, &sun)->ParseOption("F=2");
    (*type)[2]->ParseOption("T=" + c.tOption);
    ScnList->Items.insert(ScnList->Items.begin(), std::move(type));
    std::unique_ptr<TScnType> decodedBy;  // outlives the record
    auto event = Decode(k7::TRecordBuilder(0x11, 15).U16(10, 5).U8(12, 2).Bytes());
    decodedBy = ScnList->Extract(0);
    ASSERT_EQ(event->Count(), 3);
    const TFilterDef* filter = instrument.Filters[0].get();
    EXPECT_EQ(dynamic_cast<TScnElement_MesFilter*>((*event)[1])->Filter, c.byName ? filter : nullptr);
    EXPECT_EQ(dynamic_cast<TScnElement_MesFilter*>((*event)[2])->Filter, c.byNumber ? filter : nullptr);
    if (c.byName) {
      EXPECT_EQ((*event)[1]->Caption(), c.filterType + " 440 nm");
    }
  }
  owner.Instrument = nullptr;
}

// Arbitrary bytes ---------------------------------------------------------------------

// Whatever arrives on the line, decoding stays inside the text (the sanitizers watch).
TEST_F(Evenement, ArbitraryTextsDecodeWithoutReadingOutside) {
  Bind("SP800001");
  // A type of any length whose values lie at the edges and beyond the records.
  TValueDesc mes, filtered, date;
  mes.Kind = 4;
  filtered.Kind = 3;
  date.Kind = 1;
  auto type = std::make_unique<TScnType>("ANY", "Any", 0x11, 0);
  type->AddItem(VAL_CN3BYTES, 2, &mes);
  type->AddItem(VAL_CN3BYTES, 40, &mes);
  type->AddItem(VAL_DATE, 7, &date);
  type->AddItem(VAL_SCN, 9, &filtered)->ParseOption("F=EL_X");
  ScnList->Add(std::move(type));

  std::mt19937 random(20070325);
  int typed = 0;
  // Codes of the types with the lengths they require (0: any length).
  const std::pair<uint8_t, int> codes[] = {{0x10, 36}, {0x11, 0},  {0x20, 34}, {0x30, 21}, {0x40, 18},
                                           {0x50, 16}, {0x60, 18}, {0x70, 19}, {0x80, 18}, {0xFF, 0}};
  for (int round = 0; round < 4000; ++round) {
    const auto& [code, typeLength] = codes[random() % std::size(codes)];
    // Most records get a plausible frame so that decoding goes all the way.
    const bool plausible = round % 4 != 0;
    const int length = plausible && typeLength ? typeLength : static_cast<int>(random() % 48);
    std::string bytes(static_cast<size_t>(length), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    if (plausible && length >= 3) {
      bytes[0] = static_cast<char>(code);
      bytes[1] = static_cast<char>(length);
      bytes[static_cast<size_t>(length - 2)] = static_cast<char>(0xFE);
      bytes[static_cast<size_t>(length - 1)] = static_cast<char>(length);
    }
    std::string text = round % 8 == 1 ? bytes : k7::FrameText(bytes);
    if (round % 8 == 2 && !text.empty()) text.resize(random() % text.size());
    if (round % 8 == 3) {  // bytes that are no hexadecimal digits, with a right checksum
      std::string frame =
          "\x02"
          "1" +
          bytes + "\x17";
      text = frame + k7::Checksum(frame);
    }
    TEvenement event(&owner);
    event.SetEvt(text);
    event.SetEvt(text);
    (void)event.GetAsciiString();
    (void)event.GetAsciiHeader();
    (void)event.GetDescString();
    (void)event.GetSymbolString();
    if (event.Decoded && !event.Empty && event.ScnType) {
      ++typed;
      EXPECT_EQ(event.Count(), event.ScnType->Count());
    }
    EXPECT_TRUE(!event.Decoded || event.Complete);
  }
  EXPECT_GT(typed, 800);  // the loop reached the values, not only the frame checks
}

}  // namespace
