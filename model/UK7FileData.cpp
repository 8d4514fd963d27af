// The K7 data file: reading and writing its image, the parameter block and clocks, and the
// record list operations of the download and the merge.
#include <atomic>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <filesystem>
#include <system_error>

#include "AtomicFile.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UUtils.h"

namespace {

// Record frame characters.
constexpr char kSTX = 0x02;
constexpr char kETB = 0x17;

constexpr size_t kBlockSize = 256;

uint8_t ByteAt(std::string_view data, size_t index) {
  return static_cast<uint8_t>(data[index]);
}

// Bytes as upper-case hexadecimal digits, two a byte.
std::string ToHexText(std::string_view bytes) {
  std::string hex(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) ByteToHex(static_cast<uint8_t>(bytes[i]), &hex[2 * i]);
  return hex;
}

// A clock of the parameter block (year - 1900, month, day, hour, minute, second at `at`);
// 0 when it does not form a date and time. The seconds byte is handled by the caller.
TDateTime BlockClock(const std::string& data, size_t at, int second) {
  TDateTime result;
  if (!TryEncodeDateTime(ByteAt(data, at) + 1900, ByteAt(data, at + 1), ByteAt(data, at + 2),
                         ByteAt(data, at + 3), ByteAt(data, at + 4), second, 0, result))
    return 0;
  return result;
}

// Writes a clock into the image at `at`; the seconds byte is the caller's.
void WriteClock(std::string& data, size_t at, TDateTime value) {
  const TDateTimeParts parts = DecodeDateTime(value);
  data[at] = static_cast<char>(static_cast<uint8_t>(parts.Year - 1900));
  data[at + 1] = static_cast<char>(parts.Month);
  data[at + 2] = static_cast<char>(parts.Day);
  data[at + 3] = static_cast<char>(parts.Hour);
  data[at + 4] = static_cast<char>(parts.Minute);
  data[at + 5] = static_cast<char>(parts.Second);
}

// Writes a hexadecimal text two digits a byte from `at`, never past `end`; a lone last
// digit is not a byte. Returns the position after the last byte written.
size_t WriteHex(std::string& data, size_t at, size_t end, std::string_view hex) {
  for (size_t i = 0; i + 1 < hex.size() && at < end; i += 2)
    data[at++] = static_cast<char>(HexByteToInt(hex.substr(i, 2)));
  return at;
}

// The size of what the name stands for; -1 when nothing does.
int64_t PathSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

bool IsSafeInstrumentId(std::string_view id) {
  if (id.empty()) return false;
  for (char ch : id) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string TooLargeK7Text(const std::string& fileName) {
  return "The file " + fileName + " is too large: a K7 file cannot hold more than " +
         std::to_string(kMaxK7FileSize) + " bytes.";
}

TK7File::TK7File() = default;

TK7File::TK7File(const std::string& fileName) : FileName(fileName) {
  // A name that does not exist at all is a new file; a name that exists but cannot be read
  // (locked, a folder, no permission) is worth a word to the user.
  const int64_t size = PathSize(fileName);
  if (size < 0) return;
  if (size > kMaxK7FileSize) {
    ShowWarning(TooLargeK7Text(fileName));
    return;
  }
  std::string bytes;
  if (!FileExists(fileName) || !ReadFileBytes(fileName, bytes)) {
    ShowWarning("Unable to open the file! This file is probably used by another application.");
    return;
  }
  Data = std::move(bytes);
  Size = static_cast<int64_t>(Data.size());
  ParseData();
  SetInstrument(InsList ? InsList->FindById(InstrumentId) : nullptr);
}

TK7File::~TK7File() {
  Clear();
}

bool TK7File::ParseData() {
  // Size follows the image, whoever filled it.
  Size = static_cast<int64_t>(Data.size());
  const size_t size = Data.size();
  if (size < kBlockSize) {
    TooShort = true;
    return false;
  }
  // Past this size the records could not all be listed: nothing is read rather than a part.
  if (Size > kMaxK7FileSize) {
    ShowWarning(TooLargeK7Text(FileName));
    Events.Clear();
    return false;
  }
  TooShort = false;
  SetParamBloc(ToHexText(std::string_view(Data).substr(0, kBlockSize)));

  // The instrument's clock; seconds of 0xFF (above 59) are not known.
  if (ByteAt(Data, 145) >= 1 && ByteAt(Data, 145) <= 12) {
    int second = ByteAt(Data, 149);
    SecondsValid = second <= 59;
    if (!SecondsValid) second = 0;
    InstrumentTime = BlockClock(Data, 144, second);
  } else {
    InstrumentTime = 0;
  }
  // The PC's clock always has its seconds.
  if (ByteAt(Data, 151) >= 1 && ByteAt(Data, 151) <= 12 && ByteAt(Data, 155) <= 59)
    PCTime = BlockClock(Data, 150, ByteAt(Data, 155));
  else
    PCTime = 0;

  // The records replace any read before: reading the image twice gives one copy of them.
  mergeIndex_.reset();
  Events.Clear();
  readUnbound_ = Instrument == nullptr;
  appliedInstrument_ = Instrument;
  // Each record is checked as its object would check it, and kept compactly; records too
  // short to decode and empty records (code 0xFF) are dropped. The list is sized first, so
  // that reading never holds two copies of it.
  size_t records = 0, bytes = 0;
  ForEachRecordBytes(Data, [&](std::string_view record) {
    if (record.size() >= 3 && static_cast<uint8_t>(record[0]) != 0xFF) {
      ++records;
      bytes += record.size();
    }
  });
  Events.Reserve(records, bytes);
  std::string hex;
  TScnType* lastType = nullptr;
  int lastTypeIndex = -1;
  ForEachRecordBytes(Data, [&](std::string_view record) {
    const size_t length = record.size();
    if (length < 3 || static_cast<uint8_t>(record[0]) == 0xFF) return;
    if (static_cast<uint8_t>(record[length - 2]) != 0xFE) {
      Events.AppendStored(record, 0, -1, 5, false);
      return;
    }
    hex.resize(2 * length);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
      const uint8_t b = static_cast<uint8_t>(record[i]);
      hex[2 * i] = kDigits[b >> 4];
      hex[2 * i + 1] = kDigits[b & 15];
    }
    TScnType* type = ScnList ? ScnList->Find(hex, InstrumentId) : nullptr;
    if (type != lastType) {
      lastType = type;
      lastTypeIndex = type ? ScnList->IndexOf(type) : -1;
    }
    const uint32_t dateKey = length >= 10 ? RecordDateKey(reinterpret_cast<const uint8_t*>(record.data()) + 4) : 0;
    Events.AppendStored(record, dateKey, lastTypeIndex, 0, true);
  });
  return true;
}

void TK7File::ForEachRecordBytes(std::string_view image, const std::function<void(std::string_view)>& take) {
  const size_t size = image.size();
  size_t p = kBlockSize;
  while (p + 1 < size) {
    const size_t length = ByteAt(image, p + 1);
    if (length == 0) {
      ++p;
      continue;
    }
    // A length running past the end, or a trailer that does not repeat it, is a damaged
    // byte: look one byte further. A truncated last record is never taken.
    if (p + length > size || ByteAt(image, p + length - 1) != length) {
      ++p;
      continue;
    }
    take(image.substr(p, length));
    p += length;
  }
}

bool TK7File::HoldsNoRecord(std::string_view image) {
  if (image.size() < kBlockSize) return false;
  size_t covered = kBlockSize;
  bool onlyEmpty = true;
  ForEachRecordBytes(image, [&](std::string_view record) {
    if (static_cast<uint8_t>(record[0]) != 0xFF) onlyEmpty = false;
    covered += record.size();
  });
  return onlyEmpty && covered == image.size();
}

void TK7File::ForEachRecordHex(std::string_view image, const std::function<void(std::string_view)>& take) {
  std::string hex;
  ForEachRecordBytes(image, [&](std::string_view record) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex.resize(2 * record.size());
    for (size_t i = 0; i < record.size(); ++i) {
      const uint8_t b = static_cast<uint8_t>(record[i]);
      hex[2 * i] = kDigits[b >> 4];
      hex[2 * i + 1] = kDigits[b & 15];
    }
    take(hex);
  });
}

void TK7File::ForEachRecordFrame(std::string_view image, const std::function<void(const std::string&)>& take) {
  std::string frame;
  ForEachRecordHex(image, [&](std::string_view hex) {
    frame.clear();
    frame += kSTX;
    frame += '1';
    frame += hex;
    frame += kETB;
    frame += FrameChecksum(frame);
    take(frame);
  });
}

uint64_t TK7File::NextSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

bool TK7File::RebuildData() {
  if (ParamBloc.empty()) return false;
  const size_t size = static_cast<size_t>(GetDataSize() / 2) + kBlockSize;
  if (size > static_cast<uint64_t>(kMaxK7FileSize)) {
    ShowWarning(TooLargeK7Text(FileName));
    return false;
  }
  std::string image(size, '\xFF');
  std::fill(image.begin(), image.begin() + kBlockSize, '\0');
  WriteHex(image, 0, kBlockSize, ParamBloc);

  if (static_cast<int64_t>(InstrumentTime) > 1) {
    WriteClock(image, 144, InstrumentTime);
    if (!SecondsValid) image[149] = '\xFF';
  }
  if (static_cast<int64_t>(PCTime) > 1) WriteClock(image, 150, PCTime);

  size_t at = kBlockSize;
  for (int i = 0; i < Events.Count(); ++i) {
    if (const TEvenement* event = Events.Made(i)) {
      at = WriteHex(image, at, size, event->Evt);
    } else {
      const std::string_view bytes = Events.BytesOf(Events.entries_[static_cast<size_t>(i)]);
      const size_t n = std::min(bytes.size(), size - at);
      std::copy_n(bytes.data(), n, image.begin() + static_cast<std::ptrdiff_t>(at));
      at += n;
    }
  }

  Data = std::move(image);
  Size = static_cast<int64_t>(Data.size());
  return true;
}

bool TK7File::SaveToFile(const std::string& fileName, std::string* error) {
  FileName = fileName;
  if (Data.empty()) {
    if (error) *error = "there is no data to write";
    return false;
  }
  const std::string folder = ExtractFilePath(fileName);
  if (!folder.empty() && !DirectoryExists(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!DirectoryExists(folder)) {
      if (error) *error = "cannot create the folder " + folder + (ec ? ": " + ec.message() : std::string());
      return false;
    }
  }
  Size = static_cast<int64_t>(Data.size());
  return WriteFileAtomic(fileName, Data, error);
}

void TK7File::Assign(TK7File& other) {
  if (&other == this) return;
  Clear();
  other.RebuildData();
  SetParamBloc(other.ParamBloc);
  FileName = other.FileName;
  Data = other.Data;
  Size = static_cast<int64_t>(Data.size());
  ParseData();
  SetInstrument(InsList ? InsList->FindById(InstrumentId) : nullptr);
}

void TK7File::Clear() {
  Data.clear();
  Size = 0;
  // Records freed here may be followed by new ones at the same addresses: the index goes.
  mergeIndex_.reset();
  Events.Clear();
  Instrument = nullptr;
}

void TK7File::SetParamBloc(std::string_view text) {
  ParamBloc.assign(text);
  if (ParamBloc.size() < 2) return;
  // The instrument sends the block as "S", ten characters, then the 512 digits.
  if (ParamBloc[0] == 'S' && ParamBloc.size() > 11) ParamBloc.erase(0, 11);
  InstrumentType = HexByteToInt(ParamBloc);
  InstrumentId.clear();
  // Bytes 128 to 135 hold the id when they start with "SP" (digits 256 to 271).
  if (ParamBloc.size() >= 272 && HexByteToInt(std::string_view(ParamBloc).substr(256, 2)) == 'S' &&
      HexByteToInt(std::string_view(ParamBloc).substr(258, 2)) == 'P') {
    for (size_t i = 256; i < 272; i += 2) {
      const uint8_t c = HexByteToInt(std::string_view(ParamBloc).substr(i, 2));
      if (c == 0) break;
      InstrumentId += static_cast<char>(c);
    }
  }
  if (InstrumentId.empty()) InstrumentId = "SP" + ByteToHex(static_cast<uint8_t>(InstrumentType)) + "0000";
}

void TK7File::ApplyParamTemplate(std::string_view paramTemplate) {
  for (size_t k = 1; k <= paramTemplate.size(); ++k) {
    // The instrument type (byte 0) and bytes 40 and 41 are never written.
    if (k == 1 || k == 2 || (k >= 81 && k <= 84)) continue;
    if (paramTemplate[k - 1] != 'X' && k <= ParamBloc.size()) ParamBloc[k - 1] = paramTemplate[k - 1];
  }
  RebuildData();
}

bool TK7File::SetInstrument(TInstrument* instrument) {
  if (!instrument) return false;
  Instrument = instrument;
  appliedInstrument_ = instrument;
  // Records still in their compact form get the instrument when their object is made.
  for (int i = 0; i < Events.Count(); ++i)
    if (TEvenement* event = Events.Made(i); event && event->Decoded) event->ApplyInstrument();
  return true;
}

void TK7File::SetClockTimes(bool secondsValid, TDateTime instrumentTime) {
  PCTime = Clock().NowUTC();
  SecondsValid = secondsValid;
  InstrumentTime = instrumentTime;
}

void TK7File::TakeOut(int index) {
  mergeIndex_.reset();
  // A record nobody asked for has no object anybody could still be looking at.
  if (Events.IsMade(index))
    Removed.Add(Events.Extract(index));
  else
    Events.Delete(index);
}

bool TK7File::RemoveOneDuplicate() {
  // The download calls this after every record it appends, so it must not compare every
  // pair: one pass with a table of the first place of each text finds, for every text, its
  // first repeat; the pair whose original comes first is the one taken out.
  const int count = Events.Count();
  std::unordered_map<std::string_view, int> firstOf;
  firstOf.reserve(static_cast<size_t>(count));
  int bestFirst = -1, bestRepeat = -1;
  std::unordered_set<std::string_view> repeated;
  // The texts of records still in their compact form, made for this pass.
  std::vector<std::string> texts;
  for (int j = 0; j < count; ++j) {
    const TEvenement* made = Events.Made(j);
    std::string_view text;
    if (made) {
      if (!made->Decoded) continue;
      text = made->Evt;
    } else {
      if (!Events.Info(j).Decoded) continue;
      if (texts.empty()) texts.resize(static_cast<size_t>(count));
      texts[static_cast<size_t>(j)] = Events.Hex(j);
      text = texts[static_cast<size_t>(j)];
    }
    auto [it, inserted] = firstOf.try_emplace(text, j);
    if (inserted || repeated.count(it->first)) continue;
    repeated.insert(it->first);
    if (bestFirst < 0 || it->second < bestFirst) {
      bestFirst = it->second;
      bestRepeat = j;
    }
  }
  if (bestRepeat < 0) return false;
  TakeOut(bestRepeat);
  return bestRepeat != bestFirst + 1;
}

void TK7File::RemoveInvalid() {
  mergeIndex_.reset();
  Events.RemoveIf([this](int i) {
    const TK7RecordInfo info = Events.Info(i);
    if (!info.Empty && info.Decoded) return false;
    if (Events.IsMade(i)) Removed.Add(std::move(Events.made_[static_cast<size_t>(i)]));
    return true;
  });
}

bool TK7File::ContainsSameDate(const TEvenement& event) const {
  if (!event.Decoded) return false;
  for (int i = 0; i < Events.Count(); ++i) {
    const TK7RecordInfo own = Events.Info(i);
    if (own.Decoded && own.Date == event.Date) return true;
  }
  return false;
}

bool TK7File::ContainsSameRecord(const TEvenement& event) const {
  if (!event.Decoded) return false;
  for (int i = 0; i < Events.Count(); ++i) {
    const TK7RecordInfo own = Events.Info(i);
    if (own.Decoded && own.Date == event.Date && Events.Hex(i) == event.Evt) return true;
  }
  return false;
}

// The decoded records of the file by date and text, with the state of the list they were
// taken from: when the list changed since (records deleted, added or reordered by someone
// else), the index is built again.
struct TK7File::TMergeIndex {
  uint64_t version = 0;
  bool built = false;
  std::unordered_set<std::string> records;

  // Date and text in one key.
  static std::string Key(TDateTime date, const TK7Records& events, int index) {
    std::string key(sizeof date, '\0');
    std::copy_n(reinterpret_cast<const char*>(&date), sizeof date, key.begin());
    events.AppendHex(index, key);
    return key;
  }
  void Rebuild(const TK7Records& events) {
    records.clear();
    records.reserve(static_cast<size_t>(events.Count()));
    for (int i = 0; i < events.Count(); ++i) {
      const TK7RecordInfo info = events.Info(i);
      if (info.Decoded) records.insert(Key(info.Date, events, i));
    }
    version = events.version_;
    built = true;
  }
};

template <class Accept>
void TK7File::MoveRecordsFrom(TK7File& from, Accept accept) {
  if (&from == this) return;  // every record is already there
  if (!mergeIndex_) mergeIndex_ = std::make_unique<TMergeIndex>();
  if (!mergeIndex_->built || mergeIndex_->version != Events.version_) mergeIndex_->Rebuild(Events);
  // One pass over the other file; the records that stay keep their order there.
  std::vector<char> moved(static_cast<size_t>(from.Events.Count()), 0);
  for (int i = 0; i < from.Events.Count(); ++i) {
    const TK7RecordInfo info = from.Events.Info(i);
    // Records moved earlier in this pass are in the index, so a record that the other file
    // holds twice is moved once.
    if (info.Complete && info.Decoded && !info.Empty && info.Length >= 1 && accept(info) &&
        mergeIndex_->records.insert(TMergeIndex::Key(info.Date, from.Events, i)).second) {
      Events.TakeFrom(from.Events, i);
      moved[static_cast<size_t>(i)] = 1;
    }
  }
  from.Events.RemoveIf([&](int i) { return moved[static_cast<size_t>(i)] != 0; });
  mergeIndex_->version = Events.version_;
}

bool TK7File::MergeFrom(TK7File& other) {
  MoveRecordsFrom(other, [](const TK7RecordInfo&) { return true; });
  return true;
}

bool TK7File::MergeFromDateRange(TK7File& other, TDateTime fromDay, TDateTime toDay) {
  TDateTime endOfDay = 0;
  TryEncodeTime(23, 59, 59, 0, endOfDay);
  const TDateTime last = toDay + endOfDay;
  MoveRecordsFrom(other, [&](const TK7RecordInfo& event) { return event.Date >= fromDay && event.Date <= last; });
  return true;
}

int TK7File::GetNbEvt() const {
  int count = 0;
  for (int i = 0; i < Events.Count(); ++i) {
    if (const TEvenement* event = Events.Made(i)) {
      if (event->Decoded && !event->Empty) ++count;
    } else if (Events.entries_[static_cast<size_t>(i)].State & 1) {
      ++count;  // a compact record is never empty
    }
  }
  return count;
}

int64_t TK7File::GetDataSize() const {
  int64_t size = 0;
  for (int i = 0; i < Events.Count(); ++i) {
    if (const TEvenement* event = Events.Made(i))
      size += static_cast<int64_t>(event->Evt.size());
    else
      size += 2 * static_cast<int64_t>(Events.BytesOf(Events.entries_[static_cast<size_t>(i)]).size());
  }
  return size;
}

std::string TK7File::GetInstruName() const {
  if (InsList) return InsList->NameOf(InstrumentId);
  return "Inconnu (" + InstrumentId + ")";
}
