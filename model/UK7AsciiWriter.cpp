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

// The raw reading of `width` bytes from `offset`, first byte highest.
uint32_t RawAt(std::string_view record, uint32_t offset, int width) {
  uint32_t raw = 0;
  for (int i = 0; i < width; ++i) raw = raw << 8 | ByteAt(record, offset + static_cast<uint32_t>(i));
  return raw;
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

void AppendUnsigned(std::string& line, uint32_t value) {
  char buf[16];
  char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  line.append(buf, end);
}

// A BCD byte as its number; -1 when a digit is not a decimal one.
int BcdValue(uint8_t b) {
  if ((b >> 4) > 9 || (b & 15) > 9) return -1;
  return (b >> 4) * 10 + (b & 15);
}

}  // namespace

struct TK7AsciiWriter::TCandidate {
  const TScnType* type;
};

struct TK7AsciiWriter::TColumn {
  enum class Op : uint8_t {
    Text,    // the same text for every record
    Number,  // the reading as a whole number, then `text` (separator and zeros)
    Time,    // three BCD bytes: hour, minute, second
    Table,   // the kept text of the reading (one or two bytes), made on first use
    Cache,   // the same for three bytes, in a cache of the readings met last
  };
  struct TSlot {
    uint32_t at = 0;
    uint32_t length = UINT32_MAX;  // UINT32_MAX: not made yet
  };
  struct TCacheSlot {
    uint32_t raw = UINT32_MAX;  // no reading of three bytes has this value
    uint8_t length = 0;
    char text[27];
  };

  Op op = Op::Text;
  TScnTypeItem* item = nullptr;
  uint32_t offset = 0;
  int width = 0;
  bool signMagnitude = false;  // Number: the top bit of a word is the sign
  std::string text;
  // Number: readings with a text of their own (status marks, a signed zero).
  std::vector<std::pair<uint32_t, std::string>> specials;
  // Time: how the three numbers are written.
  bool quoted = false, leadingZero = false;
  std::string separator;
  std::vector<TSlot> table;
  std::vector<TCacheSlot> cache;
};

struct TK7AsciiWriter::TPlan {
  const TScnType* type = nullptr;
  bool fast = true;      // false: every record of the type is decoded the usual way
  bool hexLine = false;  // a type without values writes the record's digits
  size_t minLength = 0;  // shorter records end inside a value: decoded the usual way
  std::string separator;
  std::vector<TColumn> columns;
};

TK7AsciiWriter::TK7AsciiWriter(std::string_view instrumentId) {
  if (!ScnList) return;
  for (const auto& type : ScnList->Items)
    if (type->MatchesInstrument(instrumentId)) candidates_[type->Code].push_back({type.get()});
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
  for (const TCandidate& candidate : candidates_[code]) {
    const TScnType* type = candidate.type;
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
      for (uint32_t raw : specials) column.specials.emplace_back(raw, ValueText(item, raw, width));
    };
    auto kept = [&](int width) {
      column.width = width;
      if (width == 3) {
        column.op = TColumn::Op::Cache;
        column.cache.resize(4096);
      } else {
        column.op = TColumn::Op::Table;
        column.table.resize(size_t{1} << (8 * width));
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
      if (valueType == VAL_CN) column.specials.emplace_back(0xFFFB, ValueText(item, 0xFFFB, 2));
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
    plan->minLength = std::max(plan->minLength, size_t{column.offset} + static_cast<size_t>(column.width));
    plan->columns.push_back(std::move(column));
  }
  plans_.push_back(std::move(plan));
  return *plans_.back();
}

bool TK7AsciiWriter::AppendLine(const TScnType* type, std::string_view record, std::string& line) {
  TPlan& plan = PlanOf(type);
  if (!plan.fast || record.size() < plan.minLength) return false;
  if (plan.hexLine) {
    const size_t at = line.size();
    line.resize(at + 2 * record.size());
    for (size_t i = 0; i < record.size(); ++i) ByteToHex(ByteAt(record, i), &line[at + 2 * i]);
    return true;
  }
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    if (i > 0) line += plan.separator;
    AppendColumn(plan.columns[i], record, line);
  }
  return true;
}

void TK7AsciiWriter::AppendColumn(TColumn& column, std::string_view record, std::string& line) {
  switch (column.op) {
    case TColumn::Op::Text:
      line += column.text;
      return;
    case TColumn::Op::Number: {
      const uint32_t raw = RawAt(record, column.offset, column.width);
      for (const auto& [special, text] : column.specials)
        if (raw == special) {
          line += text;
          return;
        }
      if (column.signMagnitude && raw >= 0x8000) {
        line += '-';
        AppendUnsigned(line, raw - 0x8000);
      } else {
        AppendUnsigned(line, raw);
      }
      line += column.text;
      return;
    }
    case TColumn::Op::Time: {
      const int h = BcdValue(ByteAt(record, column.offset));
      const int m = BcdValue(ByteAt(record, column.offset + 1));
      const int s = BcdValue(ByteAt(record, column.offset + 2));
      if (h < 0 || m < 0 || s < 0) {
        line += column.text;
        return;
      }
      char buf[16];
      auto put = [&](char* at, int v) {
        if (v >= 10) *at++ = static_cast<char>('0' + v / 10);
        else if (column.leadingZero) *at++ = '0';
        *at++ = static_cast<char>('0' + v % 10);
        return at;
      };
      if (column.quoted) line += '"';
      line.append(buf, put(buf, h));
      line += column.separator;
      line.append(buf, put(buf, m));
      line += column.separator;
      line.append(buf, put(buf, s));
      if (column.quoted) line += '"';
      return;
    }
    case TColumn::Op::Table: {
      const uint32_t raw = RawAt(record, column.offset, column.width);
      TColumn::TSlot& slot = column.table[raw];
      if (slot.length == UINT32_MAX) {
        const std::string text = ValueText(column.item, raw, column.width);
        slot.at = static_cast<uint32_t>(texts_.size());
        slot.length = static_cast<uint32_t>(text.size());
        texts_ += text;
      }
      line.append(texts_, slot.at, slot.length);
      return;
    }
    case TColumn::Op::Cache: {
      const uint32_t raw = RawAt(record, column.offset, 3);
      TColumn::TCacheSlot& slot = column.cache[(raw * 2654435761u) >> 20];
      if (slot.raw != raw) {
        const std::string text = ValueText(column.item, raw, 3);
        if (text.size() > sizeof slot.text) {
          line += text;  // too long to keep: made again next time
          return;
        }
        slot.raw = raw;
        slot.length = static_cast<uint8_t>(text.size());
        std::memcpy(slot.text, text.data(), text.size());
      }
      line.append(slot.text, slot.length);
      return;
    }
  }
}
