#include "UK7AsciiWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

uint8_t ByteAt(std::string_view record, size_t index) { return static_cast<uint8_t>(record[index]); }

// The raw reading of `width` bytes (1 to 3) from `offset`, first byte highest.
uint32_t RawAt(std::string_view record, uint32_t offset, int width) {
  const uint32_t first = ByteAt(record, offset);
  if (width == 2) return first << 8 | ByteAt(record, offset + 1);
  if (width == 1) return first;
  return first << 16 | uint32_t{ByteAt(record, offset + 1)} << 8 | ByteAt(record, offset + 2);
}

// The text of the value of `item` whose bytes read `raw`, as the value class of the item
// writes it for a record holding those bytes at the item's place.
std::string ValueText(TScnTypeItem* item, uint32_t raw, int width) {
  const size_t offset = static_cast<size_t>(item->Offset);
  std::string hex(2 * (offset + static_cast<size_t>(width)), '0');
  for (int i = 0; i < width; ++i)
    ByteToHex(static_cast<uint8_t>(raw >> (8 * (width - 1 - i))), &hex[2 * (offset + static_cast<size_t>(i))]);
  switch (item->ValueDesc ? item->ValueDesc->Kind : 0) {
    case 1:
      return TScnElement_Dat(item, hex, nullptr).ASCIIString();
    case 2:
      return TScnElement_Time(item, hex, nullptr).ASCIIString();
    case 3:
      return TScnElement_MesFilter(item, hex, nullptr).ASCIIString();
    case 4:
      return TScnElement_Mes(item, hex, nullptr).ASCIIString();
    default:
      return TScnElement(item, nullptr).ASCIIString();
  }
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of a number, with room for 16 characters after `out`. Readings of one or
// two bytes, most of a table's numbers, have at most five digits: written as five digits in
// one go, of which the significant ones are kept.
char* WriteUnsigned(char* out, uint32_t value) {
  if (value >= 100000) return std::to_chars(out, out + 10, value).ptr;
  char digits[16] = {};
  const uint32_t low = value % 10000;
  digits[0] = static_cast<char>('0' + value / 10000);
  std::memcpy(digits + 1, kPairs + 2 * (low / 100), 2);
  std::memcpy(digits + 3, kPairs + 2 * (low % 100), 2);
  const size_t count = value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : value < 10000 ? 4 : 5;
  std::memcpy(out, digits + 5 - count, 8);
  return out + count;
}

char* WriteText(char* out, std::string_view text) {
  if (text.size() == 1) {
    *out = text[0];
    return out + 1;
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A text that is followed by at least 16 readable characters, into a line with that much
// room: one fixed-size copy for the usual short texts.
char* WritePadded(char* out, const char* text, size_t length) {
  if (length <= 16)
    std::memcpy(out, text, 16);
  else
    std::memcpy(out, text, length);
  return out + length;
}

// A BCD byte as its number; -1 when a digit is not a decimal one.
int BcdValue(uint8_t b) {
  if ((b >> 4) > 9 || (b & 15) > 9) return -1;
  return (b >> 4) * 10 + (b & 15);
}

}  // namespace

struct TK7AsciiWriter::TColumn {
  enum class Op : uint8_t {
    Text,    // the same text for every record
    Number,  // the reading as a whole number, then `text` (separator and zeros)
    Time,    // three BCD bytes: hour, minute, second
    Table,   // the kept text of the reading (one or two bytes), made on first use
    Cache,   // the same for three bytes, in a cache of the readings met last
  };
  // Slots start as zero bytes: not made yet. A table is made of pages of 256 readings,
  // each made when a reading in it first occurs, so a small file pays little for them.
  struct TSlot {
    uint32_t at;
    uint32_t length;  // of the text + 1; 0: not made yet
  };
  struct TCacheSlot {
    uint32_t key;  // the reading + 1; 0: empty
    uint8_t length;
    char text[27];
  };
  static constexpr size_t kCacheSlots = 256;
  static size_t CacheIndex(uint32_t raw) { return (raw * 2654435761u) >> 24; }

  Op op = Op::Text;
  size_t room = 0;  // the most characters the column writes (Table: of the texts made so far)
  TScnTypeItem* item = nullptr;
  uint32_t offset = 0;
  int width = 0;
  bool signMagnitude = false;  // Number: the top bit of a word is the sign
  std::string text;
  // Number: readings with a text of their own (status marks, a signed zero).
  int specialCount = 0;
  uint32_t specialRaw[3] = {};
  std::string specialText[3];
  // Time: how the three numbers are written.
  bool quoted = false, leadingZero = false;
  std::string separator;
  std::vector<std::unique_ptr<TSlot[]>> pages;  // Table: by reading / 256
  std::unique_ptr<TCacheSlot[]> cache;

  void AddSpecial(uint32_t raw, std::string text) {
    specialRaw[specialCount] = raw;
    specialText[specialCount++] = std::move(text);
  }
};

struct TK7AsciiWriter::TPlan {
  const TScnType* type = nullptr;
  bool fast = true;      // false: every record of the type is decoded the usual way
  bool hexLine = false;  // a type without values writes the record's digits
  size_t minLength = 0;  // shorter records end inside a value: decoded the usual way
  size_t room = 0;       // the longest line, as far as the texts made so far tell
  std::string separator;
  std::vector<TColumn> columns;
};

TK7AsciiWriter::TK7AsciiWriter(std::string_view instrumentId) {
  if (!ScnList) return;
  for (const auto& type : ScnList->Items)
    if (type->MatchesInstrument(instrumentId)) candidates_[type->Code].push_back(type.get());
}

TK7AsciiWriter::~TK7AsciiWriter() = default;

const TScnType* TK7AsciiWriter::TypeOf(std::string_view record) const {
  // The checks of a record's decoding, on its bytes.
  const size_t size = record.size();
  if (size < 3 || size > 255) return nullptr;
  const uint8_t code = ByteAt(record, 0);
  if (code == 0xFF || ByteAt(record, 1) != size || ByteAt(record, size - 1) != size ||
      ByteAt(record, size - 2) != 0xFE)
    return nullptr;
  for (const TScnType* type : candidates_[code]) {
    if (type->Length != 0 && static_cast<size_t>(type->Length) != size) continue;
    if (type->Conditions.empty()) return type;
    bool matched = false, failed = false;
    for (const TScnCondition& condition : type->Conditions) {
      if (condition.Active == 1 && condition.Offset >= 0 && static_cast<size_t>(condition.Offset) < size &&
          ByteAt(record, static_cast<size_t>(condition.Offset)) == condition.Value) {
        matched = true;
      } else if (condition.Required == 1) {
        failed = true;
        break;
      }
    }
    if (matched && !failed) return type;
  }
  return nullptr;
}

TK7AsciiWriter::TPlan& TK7AsciiWriter::PlanOf(const TScnType* type) {
  for (const auto& plan : plans_)
    if (plan->type == type) return *plan;
  auto plan = std::make_unique<TPlan>();
  plan->type = type;
  plan->separator = ScnList->SepList;
  plan->hexLine = type->Items.empty();
  const bool force = ScnList->ForceDisplayDecimalValue;
  for (const auto& owned : type->Items) {
    TScnTypeItem* item = owned.get();
    // A record holds at most 255 bytes: a value outside them is read the usual way.
    if (item->Offset < 0 || item->Offset > 255) {
      plan->fast = false;
      break;
    }
    TColumn column;
    column.item = item;
    column.offset = static_cast<uint32_t>(item->Offset);
    const int kind = item->ValueDesc ? item->ValueDesc->Kind : 0;
    const int32_t valueType = item->ValueType;
    const bool plain = item->Display == 0 && (force || !item->SigLabels || item->SigLabels->empty());
    auto number = [&](int width, std::initializer_list<uint32_t> specials) {
      column.op = TColumn::Op::Number;
      column.width = width;
      for (uint32_t raw : specials) column.AddSpecial(raw, ValueText(item, raw, width));
    };
    auto kept = [&](int width) {
      column.width = width;
      if (width == 3) {
        column.op = TColumn::Op::Cache;
        column.cache = std::make_unique<TColumn::TCacheSlot[]>(TColumn::kCacheSlots);
      } else {
        column.op = TColumn::Op::Table;
        column.pages.resize(width == 2 ? 256 : 1);
      }
    };
    if (kind == 1 && valueType == VAL_DATE) {
      kept(3);
    } else if (kind == 2 && valueType == VAL_TIME) {
      column.op = TColumn::Op::Time;
      column.width = 3;
      column.text = ValueText(item, 0xFFFFFF, 3);  // a time that is not BCD
      column.quoted = ScnList->QuotedDateTime;
      column.leadingZero = ScnList->ShowZeroDate;
      column.separator = ScnList->SepTime;
    } else if (kind == 3 && valueType == VAL_CN) {
      number(2, {0xFFF9});
    } else if (kind == 3 && valueType == VAL_SCN) {
      number(2, {0xFFF9, 0x8000});
      column.signMagnitude = true;
    } else if (kind == 4 && plain && (valueType == VAL_CN || valueType == VAL_BYTECN || valueType == VAL_CN3BYTES)) {
      number(valueType == VAL_CN ? 2 : valueType == VAL_BYTECN ? 1 : 3, {});
      if (valueType == VAL_CN) column.AddSpecial(0xFFFB, ValueText(item, 0xFFFB, 2));
      const int decimals = std::clamp(item->Decimals, 0, 18);
      if (decimals > 0) column.text.assign(1, DecimalSeparator).append(static_cast<size_t>(decimals), '0');
    } else if (kind == 4 && (valueType == VAL_CN || valueType == VAL_TEMP || valueType == VAL_TEMP2 ||
                             valueType == VAL_BAT2)) {
      kept(2);
    } else if (kind == 4 && (valueType == VAL_BYTECN || valueType == VAL_BAT || valueType == VAL_HUM)) {
      kept(1);
    } else if (kind == 4 && valueType == VAL_CN3BYTES) {
      kept(3);
    } else {
      // Nothing of the record is read: a value without a decoder, or of a type its class
      // does not read.
      column.text = ValueText(item, 0, 0);
    }
    switch (column.op) {
      case TColumn::Op::Text:
        column.room = column.text.size();
        break;
      case TColumn::Op::Number:
        column.room = 11 + column.text.size();
        for (int i = 0; i < column.specialCount; ++i) column.room = std::max(column.room, column.specialText[i].size());
        break;
      case TColumn::Op::Time:
        column.room = std::max(column.text.size(), 8 + 2 * column.separator.size());
        break;
      case TColumn::Op::Table:
        break;
      case TColumn::Op::Cache:
        column.room = sizeof(TColumn::TCacheSlot::text);
        break;
    }
    plan->minLength = std::max(plan->minLength, size_t{column.offset} + static_cast<size_t>(column.width));
    plan->columns.push_back(std::move(column));
  }
  plan->room = 2 + plan->separator.size() * plan->columns.size();
  for (const TColumn& column : plan->columns) plan->room += column.room;
  plans_.push_back(std::move(plan));
  return *plans_.back();
}

char* TK7AsciiWriter::Grow(size_t used, size_t count) {
  const size_t capacity = std::max({size_t{256}, 2 * capacity_, used + count});
  auto grown = std::make_unique<char[]>(capacity);
  if (used) std::memcpy(grown.get(), line_.get(), used);
  line_ = std::move(grown);
  capacity_ = capacity;
  return line_.get() + used;
}

uint32_t TK7AsciiWriter::Keep(const std::string& text) {
  const size_t at = texts_.size() - kSlack;
  texts_.insert(at, text);
  return static_cast<uint32_t>(at);
}

inline char* TK7AsciiWriter::WriteNumber(const TColumn& column, std::string_view record, char* out) {
  const uint32_t raw = RawAt(record, column.offset, column.width);
  for (int i = 0; i < column.specialCount; ++i)
    if (raw == column.specialRaw[i]) return WriteText(out, column.specialText[i]);
  if (column.signMagnitude && raw >= 0x8000) {
    *out++ = '-';
    out = WriteUnsigned(out, raw - 0x8000);
  } else {
    out = WriteUnsigned(out, raw);
  }
  return WriteText(out, column.text);
}

inline char* TK7AsciiWriter::WriteTime(const TColumn& column, std::string_view record, char* out) {
  const int h = BcdValue(ByteAt(record, column.offset));
  const int m = BcdValue(ByteAt(record, column.offset + 1));
  const int s = BcdValue(ByteAt(record, column.offset + 2));
  if (h < 0 || m < 0 || s < 0) return WriteText(out, column.text);
  auto put = [&](int v) {
    if (v >= 10)
      *out++ = static_cast<char>('0' + v / 10);
    else if (column.leadingZero)
      *out++ = '0';
    *out++ = static_cast<char>('0' + v % 10);
  };
  if (column.quoted) *out++ = '"';
  put(h);
  out = WriteText(out, column.separator);
  put(m);
  out = WriteText(out, column.separator);
  put(s);
  if (column.quoted) *out++ = '"';
  return out;
}

std::string_view TK7AsciiWriter::Line(const TScnType* type, std::string_view record) {
  TPlan& plan = PlanOf(type);
  if (!plan.fast || record.size() < plan.minLength) return {};
  if (plan.hexLine) {
    char* out = Room(line_.get(), 2 * record.size() + 2);
    for (size_t i = 0; i < record.size(); ++i, out += 2) ByteToHex(ByteAt(record, i), out);
    *out++ = '\r';
    *out++ = '\n';
    return std::string_view(line_.get(), static_cast<size_t>(out - line_.get()));
  }
  // Room for the whole line at once: a value text longer than the plan counted with makes
  // more room when it is made.
  char* out = Room(line_.get(), plan.room);
  const std::string_view separator = plan.separator;
  const bool oneCharacter = separator.size() == 1;
  bool first = true;
  for (TColumn& column : plan.columns) {
    if (!first) {
      if (oneCharacter)
        *out++ = separator[0];
      else
        out = WriteText(out, separator);
    }
    first = false;
    switch (column.op) {
      case TColumn::Op::Text:
        out = WriteText(out, column.text);
        break;
      case TColumn::Op::Number:
        out = WriteNumber(column, record, out);
        break;
      case TColumn::Op::Time:
        out = WriteTime(column, record, out);
        break;
      case TColumn::Op::Table: {
        const uint32_t raw = RawAt(record, column.offset, column.width);
        const TColumn::TSlot* page = column.pages[raw >> 8].get();
        if (page && page[raw & 255].length != 0)
          out = WritePadded(out, texts_.data() + page[raw & 255].at, page[raw & 255].length - 1);
        else
          out = MakeText(plan, column, record, out);
        break;
      }
      case TColumn::Op::Cache: {
        const uint32_t raw = RawAt(record, column.offset, 3);
        const TColumn::TCacheSlot& slot = column.cache[TColumn::CacheIndex(raw)];
        if (slot.key != raw + 1)
          out = MakeText(plan, column, record, out);
        else
          out = WritePadded(out, slot.text, slot.length);
        break;
      }
    }
  }
  *out++ = '\r';
  *out++ = '\n';
  return std::string_view(line_.get(), static_cast<size_t>(out - line_.get()));
}

char* TK7AsciiWriter::MakeText(TPlan& plan, TColumn& column, std::string_view record, char* out) {
  const uint32_t raw = RawAt(record, column.offset, column.width);
  const std::string text = ValueText(column.item, raw, column.width);
  // Room for this text and for the rest of the line as the plan counted it.
  out = Room(out, text.size() + plan.room);
  if (column.op == TColumn::Op::Table) {
    auto& page = column.pages[raw >> 8];
    if (!page) page = std::make_unique<TColumn::TSlot[]>(256);
    TColumn::TSlot& slot = page[raw & 255];
    slot.at = Keep(text);
    slot.length = static_cast<uint32_t>(text.size() + 1);
  } else if (text.size() <= sizeof(TColumn::TCacheSlot::text)) {
    TColumn::TCacheSlot& slot = column.cache[TColumn::CacheIndex(raw)];
    slot.key = raw + 1;
    slot.length = static_cast<uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
  }
  // Texts that are too long for the cache are made again each time.
  if (text.size() > column.room) {
    plan.room += text.size() - column.room;
    column.room = text.size();
  }
  return WriteText(out, text);
}
