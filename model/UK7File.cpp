// The value and scenario definitions (loading the definition files, finding a record's
// type), the records with their frame checks, and the decoded values with their texts.
#include "UK7File.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>

#include "AtomicFile.h"
#include "UInstrument.h"
#include "UNumbers.h"
#include "UTextCodec.h"
#include "UUtils.h"

TListElScn* ScnElList = nullptr;
TListScn* ScnList = nullptr;

namespace {

// The non-empty lines of a definition file. Lines end with LF, CR LF or a lone CR (a file
// saved by any editor reads the same), and a UTF-8 byte-order mark at the start is dropped
// so that it does not become part of the first name. False when the file cannot be read.
bool ReadDefinitionLines(const std::string& fileName, std::vector<std::string>& lines) {
  const std::string path = ResolveFileNoCase(fileName);
  if (!FileExists(path)) return false;
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  for (std::string& line : TextToLines(bytes))
    if (!line.empty()) lines.push_back(std::move(line));
  return true;
}

bool IsHexDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// The code of an S line: "0x" or "0X", then two hexadecimal digits, which are all that is
// read ("0x1A2" and "0x1A " are 0x1A). One digit, a blank before the code or a character
// that is not a hexadecimal digit among the two defines no code: 0.
uint8_t ParseScnCode(const std::string& field) {
  if (field.size() < 4 || field[0] != '0' || (field[1] != 'x' && field[1] != 'X')) return 0;
  if (!IsHexDigit(field[2]) || !IsHexDigit(field[3])) return 0;
  return HexByteToInt(std::string_view(field).substr(2, 2));
}

}  // namespace

int32_t ValueTypeFromName(std::string_view name) {
  static const std::pair<std::string_view, int32_t> kTypes[] = {
      {"VAL_CN", VAL_CN},
      {"VAL_TEMP", VAL_TEMP},
      {"VAL_DATE", VAL_DATE},
      {"VAL_TIME", VAL_TIME},
      {"VAL_BYTECN", VAL_BYTECN},
      {"VAL_BYTEHEX", VAL_BYTEHEX},
      {"VAL_BYTEREAL", VAL_BYTEREAL},
      {"VAL_TEMP2", VAL_TEMP2},
      {"VAL_BAT", VAL_BAT},
      {"VAL_CN3BYTES", VAL_CN3BYTES},
      {"VAL_SCN", VAL_SCN},
      {"VAL_BAT2", VAL_BAT2},
      {"VAL_HUM", VAL_HUM},
  };
  for (const auto& [text, number] : kTypes)
    if (text == name) return number;
  return 0;
}

// Value descriptions ---------------------------------------------------------------

bool TListElScn::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!ReadDefinitionLines(fileName, lines)) return false;
  for (const auto& line : lines) {
    const TStringList fields = SplitString(line, ',', 0, false);
    if (fields.size() < 5) continue;
    auto desc = std::make_unique<TValueDesc>();
    desc->Name = fields[0];
    desc->Kind = StrToIntDef(fields[1], 0);
    desc->ImageIndex = StrToIntDef(fields[3], 3);
    desc->Caption = RemoveChar(fields[4], '"');
    Add(std::move(desc));
  }
  return true;
}

TValueDesc* TListElScn::FindByName(std::string_view name) const {
  for (const auto& desc : Items)
    if (SameShownText(desc->Name, name)) return desc.get();
  return nullptr;
}

// Scenario type items --------------------------------------------------------------

void TScnTypeItem::ParseOption(const std::string& text) {
  if (text.empty()) return;
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return;  // not an option: ignored
  const std::string key = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  if (key == "F") {
    int32_t number;
    if (TryStrToInt(value, number)) {
      FilterNumber = number;
    } else {
      FilterNumber = -1;
      FilterElement = value;
    }
  } else if (key == "T") {
    FilterType = value;
  } else if (key.compare(0, 4, "SIG_") == 0) {
    const int32_t number = StrToIntDef(std::string_view(key).substr(4), 0);
    if (!SigLabels) SigLabels = std::make_unique<std::vector<std::pair<std::string, int>>>();
    SigLabels->emplace_back(RemoveChar(value, '"'), number);
  } else if (key == "D") {
    if (SameText(value, "CHAR")) {
      Display = 1;
    } else if (SameText(value, "HEX")) {
      Display = 2;
    } else {
      // The number formatting takes at most 18 decimals; a negative count means none.
      const int32_t decimals = StrToIntDef(value, 0);
      Decimals = decimals < 0 ? 0 : (decimals > 18 ? 18 : decimals);
    }
  } else if (key == "ANG") {
    // An angle that is not a number (or does not fit the field) is ignored rather than
    // shown as a made-up 0.
    long double angle;
    if (TryStrToFloat(value, angle, '.') && std::fabs(angle) <= FLT_MAX) {
      HasAngle = true;
      Angle = static_cast<float>(angle);
    }
  }
}

std::string TScnTypeItem::Caption() const {
  std::string caption = ValueDesc ? ValueDesc->Caption : std::string();
  if (FilterNumber > 0) {
    caption += " Filter";
    if (!FilterType.empty()) caption += " " + FilterType;
    caption += " n\xB0" + std::to_string(FilterNumber);
  }
  if (HasAngle) caption += " Angle " + FormatFixed(Angle, 6, 1);
  return caption;
}

const std::string* TScnTypeItem::FindSigLabel(int value) const {
  if (!SigLabels) return nullptr;
  for (const auto& [text, number] : *SigLabels)
    if (number == value) return &text;
  return nullptr;
}

// Conditions ----------------------------------------------------------------------

TScnCondition::TScnCondition(const std::string& text) {
  const TStringList fields = SplitString(text, ',', 0, false);
  if (fields.empty() || (fields[0] != "BEQ" && fields[0] != "&BEQ")) return;
  Required = fields[0] == "&BEQ" ? 1 : 0;
  // A condition that cannot be checked (no integer offset or value, a negative offset, a
  // value no byte can hold) stays inactive: it never matches, and when it is required the
  // type takes no record rather than records it was not meant for.
  int32_t offset, value;
  if (fields.size() < 3 || !TryStrToInt(fields[1], offset) || !TryStrToInt(fields[2], value)) return;
  if (offset < 0 || value < 0 || value > 255) return;
  Offset = offset;
  Value = static_cast<uint8_t>(value);
  Active = 1;
}

bool TScnCondition::Matches(std::string_view recordHex) const {
  if (Active != 1 || Offset < 0) return false;
  const int64_t first = 2 * static_cast<int64_t>(Offset);
  if (first + 2 > static_cast<int64_t>(recordHex.size())) return false;
  return HexByteToInt(recordHex.substr(static_cast<size_t>(first), 2)) == Value;
}

// Scenario types -----------------------------------------------------------------

TScnTypeItem* TScnType::AddItem(int32_t valueType, int32_t offset, TValueDesc* valueDesc) {
  return Add(std::make_unique<TScnTypeItem>(valueType, offset, valueDesc));
}

void TScnType::AddCondition(const TScnCondition& condition) {
  Conditions.push_back(condition);
}

void TScnType::AddInstrumentRange(const std::string& from, const std::string& to) {
  InstrumentRanges.push_back(from);
  InstrumentRanges.push_back(to);
}

bool TScnType::MatchesInstrument(std::string_view instrumentId) const {
  if (InstrumentRanges.empty()) return true;
  // std::string_view compares its characters as unsigned bytes, one by one.
  for (size_t i = 0; i + 1 < InstrumentRanges.size(); i += 2)
    if (instrumentId >= std::string_view(InstrumentRanges[i]) &&
        instrumentId <= std::string_view(InstrumentRanges[i + 1]))
      return true;
  return false;
}

bool TScnType::MatchesConditions(std::string_view recordHex) const {
  if (Conditions.empty()) return true;
  bool matched = false;
  for (const auto& condition : Conditions) {
    if (condition.Matches(recordHex)) {
      matched = true;
    } else if (condition.Required == 1) {
      return false;
    }
  }
  return matched;
}

// Scenario list ------------------------------------------------------------------

bool TListScn::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!ReadDefinitionLines(fileName, lines)) return false;
  std::unique_ptr<TScnType> current;
  for (const auto& line : lines) {
    const char kind = line[0];
    if (kind != 'S' && kind != 'I' && kind != 'C' && kind != 'E') continue;
    const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
    if (kind == 'S') {
      if (current) Add(std::move(current));
      const TStringList fields = SplitString(rest, ',', 0, false);
      if (fields.size() < 5) continue;
      const uint8_t code = ParseScnCode(fields[1]);
      if (code == 0) continue;  // no code, or code 0, which cannot be defined
      current =
          std::make_unique<TScnType>(fields[2], RemoveChar(fields[3], '"'), code, StrToIntDef(fields[4], 0));
      current->Number = StrToIntDef(fields[0], -1);
      continue;
    }
    if (!current) continue;
    if (kind == 'I') {
      const TStringList parts = SplitString(rest, '-', 0, false);
      if (parts.size() == 2) current->AddInstrumentRange(parts[0], parts[1]);
    } else if (kind == 'C') {
      current->AddCondition(TScnCondition(rest));
    } else {
      const TStringList fields = SplitString(rest, ',', 0, false);
      if (fields.size() < 3) continue;
      const int32_t valueType = ValueTypeFromName(fields[0]);
      if (valueType == 0) continue;
      const int32_t offset = StrToIntDef(fields[1], 0);
      // A value before the record's first byte cannot be read: the line is dropped.
      if (offset < 0) continue;
      TValueDesc* desc = ScnElList ? ScnElList->FindByName(fields[2]) : nullptr;
      if (!desc) continue;
      TScnTypeItem* item = current->AddItem(valueType, offset, desc);
      for (size_t i = 3; i < fields.size(); ++i) item->ParseOption(fields[i]);
    }
  }
  if (current) Add(std::move(current));
  return true;
}

TScnType* TListScn::Find(std::string_view recordHex, std::string_view instrumentId) const {
  const uint8_t code = HexByteToInt(recordHex.substr(0, std::min<size_t>(2, recordHex.size())));
  // An odd last digit is half a byte: it does not count.
  const int64_t length = static_cast<int64_t>(recordHex.size() / 2);
  for (const auto& type : Items) {
    if (type->Code != code) continue;
    if (type->Length != 0 && type->Length != length) continue;
    if (!type->MatchesInstrument(instrumentId)) continue;
    if (type->MatchesConditions(recordHex)) return type.get();
  }
  return nullptr;
}

namespace {

// An object of class T decoded into the spare one when it has that class.
template <class T, class... Args>
std::unique_ptr<TScnElement> Renew(std::unique_ptr<TScnElement>& spare, Args&&... args) {
  if (spare && typeid(*spare) == typeid(T)) {
    T* at = static_cast<T*>(spare.release());
    at->~T();
    return std::unique_ptr<TScnElement>(new (at) T(std::forward<Args>(args)...));
  }
  return std::make_unique<T>(std::forward<Args>(args)...);
}

}  // namespace

std::unique_ptr<TScnElement> TScnTypeItem::CreateElement(std::string_view recordHex, TEvenement* event,
                                                         std::unique_ptr<TScnElement> spare) {
  switch (ValueDesc ? ValueDesc->Kind : 0) {
    case 1:
      return Renew<TScnElement_Dat>(spare, this, recordHex, event);
    case 2:
      return Renew<TScnElement_Time>(spare, this, recordHex, event);
    case 3:
      return Renew<TScnElement_MesFilter>(spare, this, recordHex, event);
    case 4:
      return Renew<TScnElement_Mes>(spare, this, recordHex, event);
    default:
      return Renew<TScnElement>(spare, this, event);
  }
}

std::unique_ptr<TScnElement> TScnTypeItem::CreateElement(std::string_view recordHex, TEvenement* event) {
  switch (ValueDesc ? ValueDesc->Kind : 0) {
    case 1:
      return std::make_unique<TScnElement_Dat>(this, recordHex, event);
    case 2:
      return std::make_unique<TScnElement_Time>(this, recordHex, event);
    case 3:
      return std::make_unique<TScnElement_MesFilter>(this, recordHex, event);
    case 4:
      return std::make_unique<TScnElement_Mes>(this, recordHex, event);
    default:
      return std::make_unique<TScnElement>(this, event);
  }
}

// Raw values of a record ----------------------------------------------------------

namespace {

// The options in force for value texts: the global list's, or the defaults before it exists.
const TListScn& Options() {
  static const TListScn defaults;
  return ScnList ? *ScnList : defaults;
}

// At most `count` digits of the record text from byte `offset` on. Digits past the end of
// the text are missing: a value cut short reads the digits that exist, and a value that
// starts beyond the text (or before it) reads none.
std::string_view DigitsAt(std::string_view hex, int64_t offset, size_t count) {
  if (offset < 0) return {};
  const uint64_t first = 2 * static_cast<uint64_t>(offset);
  if (first >= hex.size()) return {};
  return hex.substr(static_cast<size_t>(first), count);
}

// An 8-bit value needs both its digits (one digit alone reads 0); a 16-bit value reads
// the digits that exist, as the hexadecimal conversions of the helpers do.
unsigned RawByte(std::string_view hex, int64_t offset) { return HexByteToInt(DigitsAt(hex, offset, 2)); }
unsigned RawWord(std::string_view hex, int64_t offset) { return HexWordToInt(DigitsAt(hex, offset, 4)); }

// A BCD byte: its hexadecimal digits read as a decimal number; -1 when a digit is not a
// decimal one.
int BcdByte(std::string_view hex, int64_t offset) {
  int v = 0;
  for (char c : DigitsAt(hex, offset, 2)) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A number with at least two digits when asked, added to the text (no temporary string:
// this runs for three numbers of every date and time of every table line).
void AppendDateNumber(std::string& text, int value, bool leadingZero) {
  char buf[16];
  char* at = buf;
  if (leadingZero && value >= 0 && value < 10) *at++ = '0';
  at = std::to_chars(at, buf + sizeof buf, value).ptr;
  text.append(buf, at);
}

// Three numbers of a date or time value, with the quote and leading-zero options.
std::string DateTimeText(int a, int b, int c, const std::string& separator) {
  const TListScn& options = Options();
  const bool zero = options.ShowZeroDate;
  std::string text;
  text.reserve(10 + 2 * separator.size());
  if (options.QuotedDateTime) text += '"';
  AppendDateNumber(text, a, zero);
  text += separator;
  AppendDateNumber(text, b, zero);
  text += separator;
  AppendDateNumber(text, c, zero);
  if (options.QuotedDateTime) text += '"';
  return text;
}

// FormatFixed of a value read from a record. A column's values come from raw readings of
// one or two bytes, so the same few thousand values recur all through a file: the texts of
// the values met last are kept (per thread, since files convert in parallel) instead of
// being converted again.
std::string FixedText(float value, int precision, int digits) {
  struct TEntry {
    uint32_t bits = 0;
    int8_t precision = -1;  // -1: never filled
    int8_t digits = 0;
    char separator = 0;
    std::string text;
  };
  static constexpr size_t kEntries = 4096;
  thread_local std::vector<TEntry> cache(kEntries);
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const char separator = DecimalSeparator;
  const size_t slot = ((bits * 2654435761u) >> 20 ^ static_cast<uint32_t>(precision * 31 + digits)) % kEntries;
  TEntry& e = cache[slot];
  if (e.precision != precision || e.bits != bits || e.digits != digits || e.separator != separator) {
    e.text = FormatFixed(value, precision, digits, separator);
    e.bits = bits;
    e.precision = static_cast<int8_t>(precision);
    e.digits = static_cast<int8_t>(digits);
    e.separator = separator;
  }
  return e.text;
}

// A measurement in fixed notation with `decimals` digits after the separator, rounded to
// six significant digits. Six digits cannot hold the integer part of the largest counts
// (a three-byte count reaches 16777215): those are written with up to nine significant
// digits, enough for every 32-bit value, rather than in a shortened exponent form.
std::string FormatMeasure(float value, int decimals) {
  if (std::fabs(static_cast<long double>(value)) >= 999999.5L) return FixedText(value, 9, decimals);
  return FixedText(value, 6, decimals);
}

// The value truncated toward zero, held in a 64-bit integer (a value outside its range, or
// not a number, counts as 0).
int64_t TruncValue(float value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18f) return 0;
  return static_cast<int64_t>(std::trunc(value));
}

std::string UpperHex(uint32_t value, int minDigits) {
  std::string text;
  do {
    text.insert(text.begin(), HexDigitChar(static_cast<int>(value & 15)));
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(text.size()) < minDigits) text.insert(text.begin(), '0');
  return text;
}

}  // namespace

// Decoded values -------------------------------------------------------------------

std::string TScnElement::ASCIIString() const {
  return "???";
}

void TScnElement::ApplyInstrument(TInstrument*) {}

std::string TScnElement::Caption() const {
  return Item ? Item->Caption() : std::string();
}

TScnElement_Dat::TScnElement_Dat(TScnTypeItem* item, std::string_view recordHex, TEvenement* event)
    : TScnElement(item, event) {
  if (!item || item->ValueType != VAL_DATE) return;
  const int year = BcdByte(recordHex, item->Offset);
  const int month = BcdByte(recordHex, int64_t{item->Offset} + 1);
  const int day = BcdByte(recordHex, int64_t{item->Offset} + 2);
  if (year < 0 || month < 0 || day < 0) return;
  Year = Year2To4(year);
  Month = month;
  Day = day;
}

std::string TScnElement_Dat::ASCIIString() const {
  const TListScn& options = Options();
  const int year = options.Year4Digits ? Year : Year % 100;
  return DateTimeText(Day, Month, year, options.SepDate);
}

TScnElement_Time::TScnElement_Time(TScnTypeItem* item, std::string_view recordHex, TEvenement* event)
    : TScnElement(item, event) {
  if (!item || item->ValueType != VAL_TIME) return;
  const int hour = BcdByte(recordHex, item->Offset);
  const int minute = BcdByte(recordHex, int64_t{item->Offset} + 1);
  const int second = BcdByte(recordHex, int64_t{item->Offset} + 2);
  if (hour < 0 || minute < 0 || second < 0) return;
  Hour = hour;
  Minute = minute;
  Second = second;
}

std::string TScnElement_Time::ASCIIString() const {
  return DateTimeText(Hour, Minute, Second, Options().SepTime);
}

TScnElement_Mes::TScnElement_Mes(TScnTypeItem* item, std::string_view recordHex, TEvenement* event)
    : TScnElement(item, event) {
  if (!item) {
    Status = ST_INVALID;
    return;
  }
  const int64_t offset = item->Offset;
  // Temperatures and humidity share their special raw values, shifted to the width.
  auto special = [this](unsigned raw, unsigned top) {
    if (raw == top)
      Status = ST_INVALID;
    else if (raw == top - 4)
      Status = ST_ABSENT;
    else if (raw == top - 3)
      Status = ST_UNDERRANGE;
    else if (raw == top - 2)
      Status = ST_OVERRANGE;
    return Status != ST_VALID;
  };
  long double value = 0;
  switch (item->ValueType) {
    case VAL_CN: {
      const unsigned raw = RawWord(recordHex, offset);
      if (raw == 0xFFFB) Status = ST_ABSENT;
      value = raw;
      break;
    }
    case VAL_TEMP: {
      const unsigned raw = RawWord(recordHex, offset);
      if (!special(raw, 0xFFFF)) value = (static_cast<long double>(raw) - 400) * 0.1L;
      break;
    }
    case VAL_TEMP2: {
      const unsigned raw = RawWord(recordHex, offset);
      if (!special(raw, 0xFFFF)) value = (static_cast<long double>(raw) - 3200) * 0.0125L;
      break;
    }
    case VAL_BYTECN:
      value = RawByte(recordHex, offset);
      break;
    case VAL_BAT:
      value = RawByte(recordHex, offset) * 0.04L;
      break;
    case VAL_CN3BYTES:
      value = static_cast<long double>(RawWord(recordHex, offset)) * 256 + RawByte(recordHex, offset + 2);
      break;
    case VAL_BAT2:
      value = RawWord(recordHex, offset) * 0.01L;
      break;
    case VAL_HUM: {
      const unsigned raw = RawByte(recordHex, offset);
      if (!special(raw, 0xFF)) value = raw * 0.5L;
      break;
    }
    default:
      Status = ST_INVALID;
      break;
  }
  Value = static_cast<float>(value);
}

std::string TScnElement_Mes::ASCIIString() const {
  const bool force = Options().ForceDisplayDecimalValue;
  if (!force) {
    switch (Status) {
      case ST_ABSENT:
        return "Abs.";
      case ST_UNDERRANGE:
        return "<<<<";
      case ST_INVALID:
        return "----";
      case ST_OVERRANGE:
        return ">>>>";
      default:
        break;
    }
    const int64_t truncated = TruncValue(Value);
    if (Item && truncated >= INT32_MIN && truncated <= INT32_MAX)
      if (const std::string* label = Item->FindSigLabel(static_cast<int>(truncated))) return *label;
  }
  const uint8_t display = Item ? Item->Display : 0;
  switch (display) {
    case 0:
      return FormatMeasure(Value, Item ? Item->Decimals : 0);
    case 1: {
      // A control character would break the line of a table or a list: it shows as "?".
      const unsigned char code = static_cast<unsigned char>(TruncValue(Value) & 0xFF);
      return code < 0x20 ? std::string("?") : std::string(1, static_cast<char>(code));
    }
    case 2:
      return "0x" + UpperHex(static_cast<uint32_t>(TruncValue(Value)),
                             Item && Item->ValueType == VAL_BYTECN ? 2 : 4);
    default:
      return "???";
  }
}

TScnElement_MesFilter::TScnElement_MesFilter(TScnTypeItem* item, std::string_view recordHex,
                                             TEvenement* event)
    : TScnElement(item, event) {
  if (!item || (item->ValueType != VAL_CN && item->ValueType != VAL_SCN)) return;
  const unsigned raw = RawWord(recordHex, item->Offset);
  if (item->ValueType == VAL_CN)
    Value = static_cast<float>(raw);
  else
    Value = raw < 0x8000 ? static_cast<float>(raw) : -static_cast<float>(raw - 0x8000);
  if (raw == 0xFFF9) Status = ST_OVERFLOW;
}

std::string TScnElement_MesFilter::ASCIIString() const {
  if (Status == ST_OVERFLOW && !Options().ForceDisplayDecimalValue) return "!!!!";
  return FixedText(Value, 15, 0);
}

void TScnElement_MesFilter::ApplyInstrument(TInstrument* instrument) {
  if (!instrument || !Item) return;
  if (Item->FilterNumber > 0) {
    Filter = instrument->FindFilter(Item->FilterNumber, Item->FilterType);
  } else if (Item->FilterNumber == -1 && Event) {
    for (const auto& value : Event->Items) {
      // The name after "F=" and the value's own name come from two files, each in its bytes.
      if (!value->Item || !value->Item->ValueDesc ||
          !SameShownText(value->Item->ValueDesc->Name, Item->FilterElement))
        continue;
      int32_t number;
      if (TryStrToInt(value->ASCIIString(), number))
        Filter = instrument->FindFilter(number, Item->FilterType);
      break;
    }
  }
}

std::string TScnElement_MesFilter::Caption() const {
  if (!Filter) return TScnElement::Caption();
  std::string caption;
  if (Item && Item->HasAngle) caption = FormatFixed(Item->Angle, 6, 1) + "\xB0 ";
  return caption + Filter->Caption();
}

// Records --------------------------------------------------------------------------

namespace {

// Record frame characters.
constexpr char kSTX = 0x02;
constexpr char kETB = 0x17;

const char* const kErrorTexts[] = {
    "",
    "Too short event.",
    "Event has an incorrect size.",
    "Bad size check event.",
    "Bad checksum event.",
    "End of data corrupted event.",
};

}  // namespace

std::string TEvenement::FrameChecksum(std::string_view text) {
  uint8_t sum = 0;
  for (char c : text) sum ^= static_cast<uint8_t>(c);
  return ByteToHex(sum);
}

void TEvenement::SetEvt(std::string_view text) {
  // The download hands over the text received so far again and again: every call judges
  // the text afresh, so nothing of an earlier call (values, error flags) stays behind.
  Reset();
  Evt.assign(text);
  const size_t stx = Evt.find(kSTX);
  if (stx != std::string::npos && stx > 0) Evt.erase(0, stx);

  const size_t start = Evt.find(kSTX);
  const size_t etb = Evt.find(kETB);
  if (start == std::string::npos || etb == std::string::npos || etb < start || Evt.size() - etb < 3) return;
  Complete = true;

  const std::string sum = FrameChecksum(std::string_view(Evt).substr(start, etb - start + 1));
  if (Evt.compare(etb + 1, 2, sum) != 0) {
    ErrorCode = 4;
    Error = true;
    return;
  }
  Evt.erase(etb);
  Evt.erase(0, std::min<size_t>(2, Evt.size()));
  Decode();
}

void TEvenement::Reset() {
  Clear();
  Complete = false;
  Decoded = false;
  Error = false;
  Date = 0;
  ScnCode = 0;
  Length = 0;
  Empty = true;
  ErrorCode = 0;
  ScnType = nullptr;
}

void TEvenement::SetRecordHex(std::string_view hex) {
  Reset();
  Evt.assign(hex);
  Complete = true;
  Decode();
}

void TEvenement::SetRecordHex(std::string_view hex, TElementSpares& spares) {
  if (ScnType && !Items.empty()) {
    auto& kept = spares.Of(ScnType);
    if (kept.empty()) kept.swap(Items);
  }
  Reset();
  Evt.assign(hex);
  Complete = true;
  if (!DecodeRecord() || !ScnType) return;
  auto& kept = spares.Of(ScnType);
  if (kept.size() != ScnType->Items.size()) {
    BuildElements();
    return;
  }
  // As BuildElements does, into the kept objects.
  TInstrument* instrument = Owner ? Owner->Instrument : nullptr;
  Items.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    std::unique_ptr<TScnElement> value = ScnType->Items[i]->CreateElement(Evt, this, std::move(kept[i]));
    if (instrument) value->ApplyInstrument(instrument);
    Add(std::move(value));
  }
  kept.clear();
}

void TEvenement::SetStoredRecord(std::string_view hex, TScnType* type, TInstrument* instrument,
                                 bool filtersSeeWholeRecord, TElementSpares* spares) {
  if (spares && ScnType && !Items.empty()) {
    auto& kept = spares->Of(ScnType);
    if (kept.empty()) kept.swap(Items);
  }
  Reset();
  Evt.assign(hex);
  Complete = true;
  if (!DecodeRecord(false)) return;
  ScnType = type;
  if (!ScnType) return;
  std::vector<std::unique_ptr<TScnElement>>* kept = spares ? &spares->Of(ScnType) : nullptr;
  if (kept && kept->size() != ScnType->Items.size()) kept = nullptr;
  Items.reserve(ScnType->Items.size());
  for (size_t i = 0; i < ScnType->Items.size(); ++i) {
    std::unique_ptr<TScnElement> value = kept ? ScnType->Items[i]->CreateElement(Evt, this, std::move((*kept)[i]))
                                              : ScnType->Items[i]->CreateElement(Evt, this);
    if (instrument && !filtersSeeWholeRecord) value->ApplyInstrument(instrument);
    Add(std::move(value));
  }
  if (kept) kept->clear();
  if (instrument && filtersSeeWholeRecord)
    for (const auto& value : Items) value->ApplyInstrument(instrument);
}

void TEvenement::Decode() {
  if (DecodeRecord()) BuildElements();
}

bool TEvenement::DecodeRecord(bool findType) {
  Decoded = false;
  const std::string_view hex = Evt;
  if (hex.size() < 6) {
    ErrorCode = 1;
    return false;
  }
  ScnCode = static_cast<uint8_t>(RawByte(hex, 0));
  if (ScnCode == 0xFF) {
    Decoded = true;
    Empty = true;
    return false;
  }
  Empty = false;
  Length = static_cast<int32_t>(RawByte(hex, 1));
  // The length check bounds every later read: bytes L-2 and L-1 lie inside the text.
  if (static_cast<size_t>(Length) != hex.size() / 2) {
    ErrorCode = 2;
    return false;
  }
  if (static_cast<int32_t>(RawByte(hex, Length - 1)) != Length) {
    ErrorCode = 3;
    return false;
  }
  if (hex.substr(2 * static_cast<size_t>(Length - 2), 2) != "FE") {
    ErrorCode = 5;
    return false;
  }
  Decoded = true;
  if (findType)
    ScnType = ScnList ? ScnList->Find(hex, Owner ? std::string_view(Owner->InstrumentId) : std::string_view())
                      : nullptr;

  Date = 0;
  if (hex.size() >= 20) {
    const int year = Year2To4(BcdByte(hex, 4));
    const int month = BcdByte(hex, 5), day = BcdByte(hex, 6);
    const int hour = BcdByte(hex, 7), minute = BcdByte(hex, 8), second = BcdByte(hex, 9);
    TDateTime date;
    if (year >= 1980 && year < 2050 && month >= 1 && day >= 1 && day <= 31 && hour >= 0 && minute >= 0 &&
        second >= 0 && TryEncodeDateTime(year, month, day, hour, minute, second, 0, date))
      Date = date;
  }
  return true;
}

void TEvenement::BuildElements() {
  if (!ScnType) return;
  TInstrument* instrument = Owner ? Owner->Instrument : nullptr;
  Items.reserve(ScnType->Items.size());
  for (const auto& item : ScnType->Items) {
    std::unique_ptr<TScnElement> value = item->CreateElement(Evt, this);
    // Before the value joins the record: a filter number taken from another value of the
    // record sees only the values before it.
    if (instrument) value->ApplyInstrument(instrument);
    Add(std::move(value));
  }
}

void TEvenement::ApplyInstrument() {
  if (!Owner) return;
  for (const auto& value : Items) value->ApplyInstrument(Owner->Instrument);
}

std::string TEvenement::GetSymbolString() const {
  if (!Complete || ErrorCode != 0) return "-";
  if (Empty) return "INI";
  if (ScnType) return ScnType->Name;
  return "???";
}

std::string TEvenement::GetDescString() const {
  if (!Complete) return "Not finished event.";
  if (ErrorCode >= 1 && ErrorCode <= 5) return kErrorTexts[ErrorCode];
  if (Empty) return "Empty event (0xFF).";
  if (Date == 0) return "Event is not dated.";
  return FormatDateTime("ddddd", Date) + " " + FormatDateTime("tt", Date) + " : " +
         (ScnType ? ScnType->Label : std::string("Unknow event."));
}

std::string TEvenement::GetAsciiString() const {
  std::string line;
  AppendAsciiString(line);
  return line;
}

void TEvenement::AppendAsciiString(std::string& line) const {
  if (Items.empty()) {
    line += Evt;
    return;
  }
  const std::string& separator = Options().SepList;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) line += separator;
    line += Items[i]->ASCIIString();
  }
}

std::string TEvenement::GetAsciiHeader() const {
  if (!ScnType) return std::string();
  const std::string& separator = Options().SepList;
  std::string line;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) line += separator;
    line += Items[i]->Caption();
  }
  return line;
}
