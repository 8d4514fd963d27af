// The record list of a K7 file: records read from an image stay compact (their bytes and a
// few numbers) until someone asks for a record's object.
#include <algorithm>

#include "UDateTime.h"
#include "UK7File.h"
#include "UUtils.h"

namespace {

// Holds an ordered list of records in two forms: a small entry pointing into one shared byte
// buffer and, once somebody asks for it, a full object in the slot of the same index. The slot
// array is either empty or as long as the entry array, so insertions and removals must treat both
// alike. Where a slot is filled, readers use the object instead of the entry. Changes to the
// list's membership or order raise version_, by which TK7File notices that its merge index is
// stale.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The first day a record date may have, as a date-time (1 January 1980).
constexpr double kFirstRecordDay = 29221.0;

// 0x59 gives 59; 0x5A has a low digit of 10, so the result is -1.
int BcdValue(uint8_t b) {
  const int high = b >> 4, low = b & 15;
  return high > 9 || low > 9 ? -1 : high * 10 + low;
}

}  // namespace

// Packs a date as seconds since the first day plus one, leaving 0 free for an invalid date. 2
// January 1980 at 00:00:01 gives 86400 + 1 + 1 = 86402. Years up to 2049 need about 2.2 billion,
// which fits an unsigned 32-bit number but not a signed one.
uint32_t RecordDateKey(const uint8_t* bcd) {
  const int year = Year2To4(BcdValue(bcd[0]));
  const int month = BcdValue(bcd[1]), day = BcdValue(bcd[2]);
  const int hour = BcdValue(bcd[3]), minute = BcdValue(bcd[4]), second = BcdValue(bcd[5]);
  TDateTime date;
  if (!(year >= 1980 && year < 2050 && month >= 1 && day >= 1 && day <= 31 && hour >= 0 && minute >= 0 &&
        second >= 0 && TryEncodeDateTime(year, month, day, hour, minute, second, 0, date)))
    return 0;
  // Encoding the day without its time keeps the count whole; the seconds are then added as
  // integers, free of rounding.
  TDateTime dayOnly;
  TryEncodeDate(year, month, day, dayOnly);
  const auto days = static_cast<uint32_t>(dayOnly - kFirstRecordDay);
  return days * 86400u + static_cast<uint32_t>(hour * 3600 + minute * 60 + second) + 1u;
}

// Reverses RecordDateKey: 86402 becomes 86401, which is one day and one second.
TDateTime DateOfKey(uint32_t key) {
  if (key == 0) return 0;
  const uint32_t k = key - 1;
  // The same arithmetic as the date and time encoding: whole days plus the time's fraction.
  return (kFirstRecordDay + static_cast<double>(k / 86400u)) + (static_cast<double>(k % 86400u) * 1000.0) / 86400000.0;
}

TK7Records::~TK7Records() = default;

void TK7Records::MakeSlots() const {
  if (made_.empty()) made_.resize(entries_.size());
}

// The entry keeps no length because the record's second byte holds it. An entry made with kNoBytes
// must not come here.
std::string_view TK7Records::BytesOf(const TEntry& entry) const {
  const size_t at = entry.At();
  const size_t length = static_cast<uint8_t>(bytes_[at + 1]);
  return std::string_view(bytes_).substr(at, length);
}

TScnType* TK7Records::TypeOf(const TEntry& entry) const {
  if (entry.Type == kNoType || !ScnList || entry.Type >= ScnList->Count()) return nullptr;
  return (*ScnList)[entry.Type];
}

// The object is made on first request and kept, so later calls return the same one. It sits behind
// its own pointer and keeps its address when slots shift. version_ stays unchanged because the
// list holds the same records.
TEvenement* TK7Records::operator[](int index) const {
  if (TEvenement* made = Made(index)) return made;
  MakeSlots();
  auto record = std::make_unique<TEvenement>(owner_);
  const TEntry& entry = entries_[static_cast<size_t>(index)];
  record->SetStoredRecord(Hex(index), TypeOf(entry), owner_ ? owner_->appliedInstrument_ : nullptr,
                          owner_ && owner_->readUnbound_);
  made_[static_cast<size_t>(index)] = std::move(record);
  return made_[static_cast<size_t>(index)].get();
}

// Fills the caller's scratch object instead of a slot, so a pass over the list leaves it compact.
// The next call with the same scratch may overwrite the result.
const TEvenement& TK7Records::Read(int index, TEvenement& scratch, TElementSpares* spares) const {
  if (const TEvenement* made = Made(index)) return *made;
  const TEntry& entry = entries_[static_cast<size_t>(index)];
  scratch.Owner = owner_;
  scratch.SetStoredRecord(Hex(index), TypeOf(entry), owner_ ? owner_->appliedInstrument_ : nullptr,
                          owner_ && owner_->readUnbound_, spares);
  return scratch;
}

TEvenement* TK7Records::Add(std::unique_ptr<TEvenement> item) {
  ++version_;
  // The placeholder entry has no bytes; the object alone carries this record.
  entries_.push_back(TEntry::Make(kNoBytes, 0, kNoType, 0));
  MakeSlots();
  made_.resize(entries_.size());
  made_.back() = std::move(item);
  return made_.back().get();
}

std::unique_ptr<TEvenement> TK7Records::Extract(int index) {
  ++version_;
  (void)(*this)[index];
  auto record = std::move(made_[static_cast<size_t>(index)]);
  made_.erase(made_.begin() + index);
  entries_.erase(entries_.begin() + index);
  return record;
}

// The record's bytes stay in the buffer until Clear, so the offsets of other entries remain valid.
void TK7Records::Delete(int index) {
  ++version_;
  if (!made_.empty()) made_.erase(made_.begin() + index);
  entries_.erase(entries_.begin() + index);
}

void TK7Records::Clear() {
  ++version_;
  made_.clear();
  made_.shrink_to_fit();
  entries_.clear();
  entries_.shrink_to_fit();
  bytes_.clear();
  bytes_.shrink_to_fit();
}

int TK7Records::IndexOf(const TEvenement* item) const {
  for (size_t i = 0; i < made_.size(); ++i)
    if (made_[i].get() == item) return static_cast<int>(i);
  return -1;
}

// Compacts in one pass, calling drop once for each original index in ascending order. Slot i is
// still untouched at its call, so the callback may move its object out, as RemoveInvalid does.
// Dropping 1 from 0 to 3 moves 2 to 1 and 3 to 2.
void TK7Records::RemoveIf(const std::function<bool(int)>& drop) {
  ++version_;
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (drop(static_cast<int>(i))) continue;
    if (kept != i) {
      entries_[kept] = entries_[i];
      if (!made_.empty()) made_[kept] = std::move(made_[i]);
    }
    ++kept;
  }
  entries_.resize(kept);
  if (!made_.empty()) made_.resize(kept);
}

TK7RecordInfo TK7Records::Info(int index) const {
  TK7RecordInfo info;
  if (const TEvenement* e = Made(index)) {
    info.Complete = e->Complete;
    info.Decoded = e->Decoded;
    info.Empty = e->Empty;
    info.ErrorCode = e->ErrorCode;
    info.ScnCode = e->ScnCode;
    info.Length = e->Length;
    info.Date = e->Date;
    info.ScnType = e->ScnType;
    return info;
  }
  const TEntry& entry = entries_[static_cast<size_t>(index)];
  // Records read from an image are whole frames and never empty (empty ones are dropped).
  info.Complete = true;
  info.Empty = false;
  info.Decoded = (entry.State & 1) != 0;
  info.ErrorCode = static_cast<uint8_t>(entry.State >> 1);
  info.ScnCode = static_cast<uint8_t>(bytes_[entry.At()]);
  info.Length = static_cast<uint8_t>(bytes_[entry.At() + 1]);
  info.Date = DateOfKey(entry.DateKey);
  info.ScnType = TypeOf(entry);
  return info;
}

TDateTime TK7Records::DateOf(int index) const {
  if (const TEvenement* e = Made(index)) return e->Date;
  return DateOfKey(entries_[static_cast<size_t>(index)].DateKey);
}

bool TK7Records::IsMade(int index) const {
  return Made(index) != nullptr;
}

// A made record gives an empty view, since its object may differ from the stored bytes.
std::string_view TK7Records::Bytes(int index) const {
  if (Made(index)) return std::string_view();
  const TEntry& entry = entries_[static_cast<size_t>(index)];
  return entry.At() == kNoBytes ? std::string_view() : BytesOf(entry);
}

void TK7Records::AppendHex(int index, std::string& text) const {
  if (const TEvenement* e = Made(index)) {
    text += e->Evt;
    return;
  }
  const std::string_view bytes = BytesOf(entries_[static_cast<size_t>(index)]);
  const size_t at = text.size();
  text.resize(at + 2 * bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    text[at + 2 * i] = kHexDigits[b >> 4];
    text[at + 2 * i + 1] = kHexDigits[b & 15];
  }
}

std::string TK7Records::Hex(int index) const {
  std::string text;
  AppendHex(index, text);
  return text;
}

void TK7Records::Reserve(size_t records, size_t bytes) {
  entries_.reserve(entries_.size() + records);
  bytes_.reserve(bytes_.size() + bytes);
}

void TK7Records::AppendStored(std::string_view bytes, uint32_t dateKey, int typeIndex, uint8_t errorCode,
                              bool decoded) {
  ++version_;
  // The offset is taken before the bytes are appended. State holds the decoded flag in bit 0 and
  // the error code above it: an undecoded record with error 5 stores 10.
  entries_.push_back(TEntry::Make(bytes_.size(), dateKey,
                                  typeIndex >= 0 && typeIndex < kNoType ? static_cast<uint16_t>(typeIndex) : kNoType,
                                  static_cast<uint8_t>((decoded ? 1 : 0) | (errorCode << 1))));
  bytes_.append(bytes);
  if (!made_.empty()) made_.emplace_back();
}

// Leaves the source entry in place, so the caller must remove it afterwards; MoveRecordsFrom does
// so in one RemoveIf, keeping its indexes steady meanwhile.
void TK7Records::TakeFrom(TK7Records& from, int index) {
  ++version_;
  // A record whose file gave its records another instrument keeps what that one gave it.
  const bool sameMaking = !from.owner_ || !owner_ ||
                          (from.owner_->appliedInstrument_ == owner_->appliedInstrument_ &&
                           from.owner_->readUnbound_ == owner_->readUnbound_);
  // Making the object now applies the source file's instrument, before the owner changes.
  if (!sameMaking) (void)from[index];
  if (from.Made(index)) {
    auto record = std::move(from.made_[static_cast<size_t>(index)]);
    record->Owner = owner_;
    Add(std::move(record));
    return;
  }
  const TEntry& entry = from.entries_[static_cast<size_t>(index)];
  entries_.push_back(TEntry::Make(bytes_.size(), entry.DateKey, entry.Type, entry.State));
  bytes_.append(from.BytesOf(entry));
  if (!made_.empty()) made_.emplace_back();
}
