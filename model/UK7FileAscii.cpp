// ASCII tables of a K7 file: one text table per scenario type, either side by side under
// one name or merged, in date order and without duplicate lines, into tables split by
// hour, day, month or year.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "AtomicFile.h"
#include "UDateTime.h"
#include "UInstrument.h"
#include "UK7AsciiWriter.h"
#include "UK7File.h"
#include "UUtils.h"

namespace {

// Letter case folded as the tables compare lines: ASCII and the Latin letters of the
// workstation's code page.
std::string FoldCase(std::string_view line) {
  std::string out(line);
  for (char& ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      ch = static_cast<char>(c + 0x20);
    else if (c == 0x8A || c == 0x8C || c == 0x8E)
      ch = static_cast<char>(c + 0x10);
    else if (c == 0x9F)
      ch = static_cast<char>(0xFF);
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, start, stop - start);
    start = end + 1;
  }
  return lines;
}

std::string ToHexBlock(std::string_view image) {
  std::string hex;
  for (size_t i = 0; i < image.size() && i < 256; ++i) hex += ByteToHex(static_cast<uint8_t>(image[i]));
  return hex;
}

bool Exportable(const TEvenement* e) { return e->Decoded && e->ErrorCode == 0 && e->ScnType; }
bool Exportable(const TK7RecordInfo& e) { return e.Decoded && e.ErrorCode == 0 && e.ScnType; }

// Reads one optionally signed decimal integer, white space before it allowed.
bool ReadInt(std::string_view s, size_t& pos, int& value) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  size_t digits = 0;
  long long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (v < 100000000) v = v * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  value = static_cast<int>(negative ? -v : v);
  return true;
}

bool ReadChar(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return false;
  ++pos;
  return true;
}

bool ReadQuote(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  return true;
}

// Period tables are shared by every K7 file whose records fall in their period: when
// several files are converted at once, one table is read, merged and written by one of them
// at a time. A converter holds at most one table, so no two wait for each other.
class TTableClaims {
 public:
  void Claim(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [&] { return busy_.count(name) == 0; });
    busy_.insert(name);
  }
  void Release(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_.erase(name);
    }
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  std::unordered_set<std::string> busy_;
};

TTableClaims& TableClaims() {
  static TTableClaims claims;
  return claims;
}

// True when the text reads back as its lines written with CR LF: every line feed follows a
// carriage return and the text ends with a line feed (or is empty).
bool IsCanonicalText(std::string_view text) {
  if (text.empty()) return true;
  if (text.back() != '\n') return false;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    if (at == 0 || text[at - 1] != '\r') return false;
  return true;
}

// A period table being merged: new lines go in date order, a line equal to one already
// there (letter case ignored) is dropped. New data is usually newer than the whole table:
// as long as every new line is dated after every line before it, the new lines are only
// appended, without splitting, folding or sorting the old ones; the first line that is not
// turns the table into its sorted form, which gives the same result.
class TPeriodTable {
 public:
  ~TPeriodTable() { Clear(); }

  bool Load(const std::string& fileName, std::string* error) {
    Clear();
    TableClaims().Claim(fileName);
    name_ = fileName;
    if (FileExists(fileName) && !ReadFileBytes(fileName, bytes_, error)) return false;
    appending_ = true;
    maxDate_ = -1e300;
    ForEachLine(bytes_, [&](std::string_view line) { maxDate_ = std::max(maxDate_, ParseDateTimeText(line)); });
    return true;
  }

  // False when an equal line (letter case ignored) is already there.
  bool Insert(const std::string& line) {
    const TDateTime d = ParseDateTimeText(line);
    if (appending_) {
      if (d > maxDate_) {
        appended_.push_back(line);
        maxDate_ = d;
        changed_ = true;
        return true;
      }
      Sort();
    }
    if (!folded_.insert(FoldCase(line)).second) return false;
    size_t at = lines_.size();
    while (at > 0 && !(dates_[at - 1] < d)) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
    dates_.insert(dates_.begin() + static_cast<std::ptrdiff_t>(at), d);
    changed_ = true;
    return true;
  }

  bool SaveIfChanged(std::string* error) {
    if (!changed_ || name_.empty()) return true;
    changed_ = false;
    if (!appending_) return WriteFileAtomic(name_, JoinLines(lines_), error);
    std::string text = IsCanonicalText(bytes_) ? std::move(bytes_) : JoinLines(SplitLines(bytes_));
    size_t size = text.size();
    for (const auto& l : appended_) size += l.size() + 2;
    text.reserve(size);
    for (const auto& l : appended_) {
      text += l;
      text += "\r\n";
    }
    const bool ok = WriteFileAtomic(name_, text, error);
    // The table as written is the base of any later line.
    bytes_ = std::move(text);
    appended_.clear();
    return ok;
  }

  void Clear() {
    if (!name_.empty()) TableClaims().Release(name_);
    bytes_.clear();
    appended_.clear();
    appending_ = false;
    lines_.clear();
    dates_.clear();
    folded_.clear();
    changed_ = false;
    name_.clear();
  }
  const std::string& Name() const { return name_; }

 private:
  template <class Take>
  static void ForEachLine(std::string_view text, Take take) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      size_t stop = end;
      if (stop > start && text[stop - 1] == '\r') --stop;
      take(text.substr(start, stop - start));
      start = end + 1;
    }
  }

  // From appending to the sorted form: the old lines, then the lines appended so far.
  void Sort() {
    appending_ = false;
    lines_ = SplitLines(bytes_);
    bytes_.clear();
    for (auto& l : appended_) lines_.push_back(std::move(l));
    appended_.clear();
    dates_.reserve(lines_.size());
    for (const auto& l : lines_) {
      dates_.push_back(ParseDateTimeText(l));
      folded_.insert(FoldCase(l));
    }
  }

  std::string name_;
  bool appending_ = false;
  std::string bytes_;                  // appending: the table as read
  std::vector<std::string> appended_;  // appending: the new lines, in date order
  TDateTime maxDate_ = 0;              // appending: the latest date of any line
  std::vector<std::string> lines_;
  std::vector<TDateTime> dates_;
  std::unordered_set<std::string> folded_;
  bool changed_ = false;
};

void KeepFirstError(std::string* error, const std::string& text) {
  if (error && error->empty()) *error = text;
}

// One table written as it grows: a temporary file beside its final name, which replaces
// the old table only once everything is on disk.
class TStreamedTable {
 public:
  explicit TStreamedTable(std::string name) : name_(std::move(name)) {
    // A table reached through a link is written at its target; a protected one is refused.
    if (!ResolveReplaceTarget(name_, target_, &error_)) return;
    int fd = CreateLockedTempFile(target_, temp_);
    if (fd < 0) {
      error_ = "cannot write " + name_ + ": " + std::strerror(errno);
      return;
    }
    ::fchmod(fd, ModeForReplacing(target_));
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      const int failure = errno;
      RemoveTempFile(fd, temp_);
      temp_.clear();
      ::close(fd);
      errno = failure;
      Fail();
      return;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  }
  ~TStreamedTable() { Abort(); }
  TStreamedTable(const TStreamedTable&) = delete;
  TStreamedTable& operator=(const TStreamedTable&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }

  void Line(const std::string& text) {
    Text(text);
    Text("\r\n");
  }

  // Text already cut into lines with their CR LF. Lines are gathered into large blocks
  // before they go to the file: a call per line costs more than the line's copy.
  void Text(std::string_view text) {
    if (!file_) return;
    if (pending_.size() + text.size() > kBlock) Flush();
    pending_.append(text);
  }

  bool Finish() {
    Flush();
    if (!file_) return false;
    // Renamed before it is closed: the temporary file's lock keeps clean-ups off it until then.
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool ok = flushed && ReplaceWithTemp(::fileno(file_), temp_, target_, &error_);
    // Renamed, or removed by the failed replacement; a table that could not be flushed is
    // removed here, while its descriptor still finds it.
    if (!flushed) RemoveTempFile(::fileno(file_), temp_);
    temp_.clear();
    std::fclose(file_);  // after fsync: the table is on disk whatever the close says
    file_ = nullptr;
    if (ok) return true;
    Fail();
    return false;
  }

  // The temporary file goes through the folder it was made in, never by its path again.
  void Abort() {
    if (file_ && !temp_.empty()) RemoveTempFile(::fileno(file_), temp_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    temp_.clear();
  }

 private:
  static constexpr size_t kBlock = 1 << 18;
  // Only this converter uses the stream.
  void Flush() {
    if (file_ && !pending_.empty() && fwrite_unlocked(pending_.data(), 1, pending_.size(), file_) != pending_.size())
      Fail();
    pending_.clear();
  }
  void Fail() {
    if (error_.empty()) error_ = "cannot write " + name_ + ": " + std::strerror(errno);
    if (file_ && !temp_.empty()) RemoveTempFile(::fileno(file_), temp_);
    temp_.clear();
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  std::string name_, target_, temp_, error_;
  FILE* file_ = nullptr;
  std::string pending_;  // lines not yet handed to the file
};

}  // namespace

TDateTime ParseDateTimeText(std::string_view line) {
  int n[6];
  size_t pos = 0;
  bool ok;
  if (!line.empty() && line[0] == '"') {
    pos = 1;
    ok = ReadInt(line, pos, n[0]) && ReadChar(line, pos) && ReadInt(line, pos, n[1]) && ReadChar(line, pos) &&
         ReadInt(line, pos, n[2]) && ReadQuote(line, pos) && ReadChar(line, pos) && ReadQuote(line, pos) &&
         ReadInt(line, pos, n[3]) && ReadChar(line, pos) && ReadInt(line, pos, n[4]) && ReadChar(line, pos) &&
         ReadInt(line, pos, n[5]) && ReadQuote(line, pos);
  } else {
    ok = ReadInt(line, pos, n[0]);
    for (int i = 1; ok && i < 6; ++i) ok = ReadChar(line, pos) && ReadInt(line, pos, n[i]);
  }
  if (!ok) return 0;
  TDateTime date, time;
  if (!TryEncodeDate(Year2To4(n[2]), n[1], n[0], date)) return 0;
  if (!TryEncodeTime(n[3], n[4], n[5], 0, time)) return date;
  return date + time;
}

std::string TK7File::MakePeriodFileName(const TEvenement* event, const std::string& prefix, int period) {
  const TDateTimeParts p = DecodeDateTime(event->Date);
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  auto four = [](int v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 4 ? 4 - s.size() : 0, '0') + s;
  };
  std::string name = prefix;
  switch (period) {
    case 1: name += two(p.Hour) + two(p.Day) + two(p.Month) + four(p.Year); break;
    case 2: name += two(p.Day) + two(p.Month) + four(p.Year); break;
    case 3: name += two(p.Month) + four(p.Year); break;
    case 4: name += four(p.Year); break;
    default: break;
  }
  return name + "." + (event->ScnType ? event->ScnType->Name : std::string());
}

bool TK7File::ExportASCII(const std::string& name, bool header, std::string* error) {
  // Tables in the order their names first occur.
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
  // Records without their objects are decoded one at a time for their line.
  TEvenement scratch(this);
  TElementSpares spares;
  for (int i = 0; i < Events.Count(); ++i) {
    if (!Exportable(Events.Info(i))) continue;
    const TEvenement* e = &Events.Read(i, scratch, &spares);
    const std::string fileName = ChangeFileExt(name, "." + e->ScnType->Name);
    auto it = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == fileName; });
    if (it == tables.end()) {
      tables.emplace_back(fileName, std::vector<std::string>());
      it = tables.end() - 1;
      if (header) it->second.push_back(e->GetAsciiHeader());
    }
    it->second.push_back(e->GetAsciiString());
  }
  bool ok = true;
  for (const auto& [fileName, lines] : tables) {
    std::string why;
    if (!WriteFileAtomic(fileName, JoinLines(lines), &why)) {
      ok = false;
      KeepFirstError(error, why);
    }
  }
  return ok;
}

int TK7File::ExportableCount() const {
  int count = 0;
  for (int i = 0; i < Events.Count(); ++i) count += Exportable(Events.Info(i)) ? 1 : 0;
  return count;
}

std::string TK7File::FreeTableName(const std::string& base) const {
  // The names the tables of this file would take under `name`.
  auto tablesOf = [this](const std::string& name) {
    std::vector<std::string> names;
    for (int i = 0; i < Events.Count(); ++i) {
      const TK7RecordInfo info = Events.Info(i);
      if (Exportable(info)) names.push_back(ChangeFileExt(name, "." + info.ScnType->Name));
    }
    return names;
  };
  auto taken = [&](const std::string& name) {
    for (const std::string& table : tablesOf(name))
      if (FileExists(table) || DirectoryExists(table)) return true;
    return false;
  };
  std::string name = base;
  for (int n = 1; taken(name); ++n) {
    name = base + "_" + std::to_string(n);
    // A dot in the base's last component swallows any suffix: no free name can be made.
    if (tablesOf(name) == tablesOf(base)) return base;
  }
  return name;
}

bool TK7File::ExportASCIIByPeriod(const std::string& prefix, int period, bool header, std::string* error) {
  // Named after the moment: a second transmission in the same minute, or on the same date a
  // year later, must not replace the tables of the first.
  if (period == 0) return ExportASCII(FreeTableName(prefix + FormatDateTime("mmddhhnn", Now())), header, error);
  if (period < 1 || period > 5 || !ScnList) return period >= 1 && period <= 5;
  bool ok = true;
  TPeriodTable table;
  // A table that exists but cannot be read is left alone: its records wait for the next run
  // rather than overwrite what the file holds.
  std::string unreadable;
  auto leave = [&] {
    std::string why;
    if (!table.SaveIfChanged(&why)) {
      ok = false;
      KeepFirstError(error, why);
    }
  };
  TEvenement scratch(this);
  TElementSpares spares;
  for (int t = 0; t < ScnList->Count(); ++t) {
    TScnType* type = (*ScnList)[t];
    for (int i = 0; i < Events.Count(); ++i) {
      const TK7RecordInfo info = Events.Info(i);
      if (!info.Decoded || info.ErrorCode != 0 || info.ScnType != type) continue;
      const TEvenement* e = &Events.Read(i, scratch, &spares);
      const std::string fileName = MakePeriodFileName(e, prefix, period);
      if (fileName == unreadable) continue;
      if (fileName != table.Name()) {
        leave();
        std::string why;
        if (!table.Load(fileName, &why)) {
          ok = false;
          KeepFirstError(error, why);
          unreadable = fileName;
          table.Clear();
          continue;
        }
        unreadable.clear();
      }
      table.Insert(e->GetAsciiString());
    }
    leave();
  }
  return ok;
}

std::string NoRecordReadText(const std::string& fileName) {
  return "No record could be read from " + fileName +
         ":\nit is not a K7 file of any known instrument, or it holds no record.";
}

bool ExportK7ImageASCII(std::string_view image, const std::string& name, bool header, std::string* error,
                        int* tableCount) {
  if (tableCount) *tableCount = 0;
  // A file object that holds the block and the bound instrument, but never the records.
  TK7File owner;
  owner.SetParamBloc(ToHexBlock(image));
  TInstrument* instrument = InsList ? InsList->FindById(owner.InstrumentId) : nullptr;
  std::vector<std::unique_ptr<TStreamedTable>> tables;
  std::vector<std::pair<const TScnType*, TStreamedTable*>> byType;
  bool failed = false;
  // Lines are written from the record bytes; a record the writer leaves alone, and the
  // first record of each table (for its header), is decoded into one record object as a
  // file read from disk decodes it: the whole record first, then the instrument applied,
  // so a filter number may come from any value of the record.
  TK7AsciiWriter writer(owner.InstrumentId);
  TEvenement event(&owner);
  TElementSpares spares;
  std::string hex;
  auto decode = [&](std::string_view record) {
    hex.resize(2 * record.size());
    for (size_t i = 0; i < record.size(); ++i) ByteToHex(static_cast<uint8_t>(record[i]), &hex[2 * i]);
    event.SetRecordHex(hex, spares);
    if (!Exportable(&event)) return false;
    if (instrument)
      for (int i = 0; i < event.Count(); ++i) event[i]->ApplyInstrument(instrument);
    return true;
  };
  std::string line;  // one buffer for the lines of decoded records
  TK7File::ForEachRecordBytes(image, [&](std::string_view record) {
    if (failed) return;
    const TScnType* type = writer.TypeOf(record);
    if (!type) return;
    TStreamedTable* table = nullptr;
    for (const auto& [t, open] : byType)
      if (t == type) table = open;
    bool decoded = false;
    if (!table) {
      if (!decode(record)) return;
      decoded = true;
      // Types of one name share their table.
      const std::string fileName = ChangeFileExt(name, "." + type->Name);
      auto it = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t->Name() == fileName; });
      if (it == tables.end()) {
        tables.push_back(std::make_unique<TStreamedTable>(fileName));
        table = tables.back().get();
        if (header) table->Line(event.GetAsciiHeader());
      } else {
        table = it->get();
      }
      byType.emplace_back(type, table);
    }
    std::string_view text = writer.Line(type, record);
    if (text.empty()) {
      if (!decoded && !decode(record)) return;
      line.clear();
      event.AppendAsciiString(line);
      line += "\r\n";
      text = line;
    }
    table->Text(text);
    if (!table->Error().empty()) failed = true;
  });
  for (auto& t : tables) {
    if (!failed && !t->Error().empty()) failed = true;
    if (failed) KeepFirstError(error, t->Error());
  }
  if (failed) return false;  // every temporary file goes with its table
  for (auto& t : tables) {
    if (!t->Finish()) {
      KeepFirstError(error, t->Error());
      failed = true;
    } else if (tableCount) {
      ++*tableCount;
    }
  }
  return !failed;
}
