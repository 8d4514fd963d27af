/*
 * Gathers the figures of one transmission, writes them as a log line, and works out which
 * scenarios the program already holds. A transmission collects date and number pairs in two
 * parallel arrays; once its end status and save state are set, the list moves the pairs of one
 * that counts into a single sorted set and empties the arrays. Lookups then search that set by
 * halves, so its order must hold after each insertion. The last scenario is tracked apart, as a
 * current pair and a stored pair to fall back on.
 */
#include "UTransmission.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

#include "AtomicFile.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"

void TTransmission::AddTransmissionError(int kind) {
  ++ErrorCount;
  if (kind == 1) ++FrameErrors;
  if (kind == 2) ++TimeOutErrors;
}

// A zero time means "not set", so a transmission still running has duration 0, which in turn makes
// its speed -1 and its speed text "-".
TDateTime TTransmission::GetDuration() const {
  if (EndTime != 0 && StartTime != 0) return EndTime - StartTime;
  return 0;
}

double TTransmission::GetTransmissionSpeed() const {
  // Dates count in days, hence the 86400 seconds: 2160 bytes in 0.00025 day is 21.6 s, or 100
  // characters per second.
  const double seconds = GetDuration() * 86400.0;
  if (seconds > 0) return Bytes / seconds;
  return -1;
}

std::string TTransmission::GetTransmissionSpeedStr() const {
  const double speed = GetTransmissionSpeed();
  if (speed == -1) return "-";
  return FormatFixed(speed, 6, 1) + " Car./s";
}

std::string TTransmission::GetMaxTransmissionSpeedStr() const {
  if (MaxSpeed == 0) return "-";
  return FormatFixed(MaxSpeed, 6, 1) + " Car./s";
}

std::string TTransmission::GetEndTransmissionText() const {
  switch (EndStatus) {
    case esOk:
      return NotSaved ? "Not saved" : "Ok";
    case esCanceled:
      return "Canceled";
    case esTimeOut:
      return "Timeout";
    case esBad:
      return "Bad";
    default:
      return "";
  }
}

std::string TTransmission::ReportLine() const {
  return "Start:" + FormatDateTime("ddddd", StartTime) + " " + FormatDateTime("tt", StartTime) +
         ",Duration:" + FormatDateTime("hh:mm:ss", GetDuration()) + ",Errors:" + std::to_string(ErrorCount) +
         ",End:" + GetEndTransmissionText() + ",Scenarios:" + std::to_string(ScnCount) +
         ",Bytes transmitted:" + std::to_string(Bytes) + ",Speed:" + GetTransmissionSpeedStr() +
         (NotSaved ? ",K7 file not saved" : "") +
         (SavedInstead.empty() ? std::string() : ",K7 file saved in the home folder as:" + SavedInstead) +
         (SavedAside.empty() ? std::string() : ",Unsaved K7 file saved as:" + SavedAside);
}

bool TTransmission::AppendToTransmissionLog(const std::string& fileName) const {
  // A last line without its line end (a file edited by hand) keeps its own line.
  std::string prefix;
  if (FileExists(fileName)) {
    // Opened at its end, so tellg gives the size; an empty file has no last byte to step back to
    // and needs no prefix.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      char last = 0;
      if (in.get(last) && last != '\n') prefix = "\r\n";
    }
  }
  return AppendLineToFile(fileName, prefix + ReportLine(), false);
}

bool TTransmission::HasScenario(const TScnType* scnType, TDateTime date) const {
  if (!scnType || !Counts()) return false;
  // ScnCount outlives the arrays once the list has emptied them, so the shortest length bounds the
  // loop. A negative count is raised to 0 before the cast, which would otherwise make it huge.
  const size_t count =
      std::min({static_cast<size_t>(std::max(ScnCount, 0)), ScnDates.size(), ScnNumbers.size()});
  for (size_t i = 0; i < count; ++i)
    if (ScnDates[i] == date && ScnNumbers[i] == scnType->Number) return true;
  return false;
}

void TTransmission::AddScenario(TDateTime date, int32_t number) {
  ScnDates.push_back(date);
  ScnNumbers.push_back(number);
  ScnCount = static_cast<int32_t>(ScnDates.size());
  // Only the first match is kept: after (no date, 5), (date, 0), (date, 7), (date, 9) it is 7.
  if (FirstDatedScn <= 0 && date > 0 && number > 0) {
    FirstDatedScn = number;
    FirstDatedScnDate = date;
  }
}

void TTransmission::ClearScenarios() {
  // Swapping with an empty temporary frees the storage, which clear() would keep.
  std::vector<TDateTime>().swap(ScnDates);
  std::vector<int32_t>().swap(ScnNumbers);
  ScnCount = 0;
  FirstDatedScn = 0;
  FirstDatedScnDate = 0;
}

// The pointer must not be null. With (1,10) and (3,5) already held, an incoming (3,5), (2,7),
// (2,7) leaves one fresh key, and the set becomes (1,10), (2,7), (3,5).
TTransmission* TTransmissionList::Add(std::unique_ptr<TTransmission> transmission) {
  TTransmission& t = *transmission;
  if (t.Counts()) {
    const size_t count =
        std::min({static_cast<size_t>(std::max(t.ScnCount, 0)), t.ScnDates.size(), t.ScnNumbers.size()});
    std::vector<TScnKey> fresh;
    for (size_t i = 0; i < count; ++i) {
      // A date that equals nothing (not a number) can never be found again.
      if (std::isnan(t.ScnDates[i]) || Received(t.ScnNumbers[i], t.ScnDates[i])) continue;
      fresh.push_back(TScnKey{t.ScnNumbers[i], t.ScnDates[i]});
    }
    // Sorting puts equal keys side by side, the only place where unique sees them. A not-a-number
    // date would break the ordering that the sort relies on.
    std::sort(fresh.begin(), fresh.end(), KeyLess);
    fresh.erase(std::unique(fresh.begin(), fresh.end(),
                            [](const TScnKey& a, const TScnKey& b) { return !KeyLess(a, b) && !KeyLess(b, a); }),
                fresh.end());
    // The old size is kept as an offset because the insertion may move the storage; it marks where
    // the two sorted runs meet for the merge.
    const auto old = static_cast<std::ptrdiff_t>(received_.size());
    received_.insert(received_.end(), fresh.begin(), fresh.end());
    std::inplace_merge(received_.begin(), received_.begin() + old, received_.end(), KeyLess);
  }
  // The count and the first dated scenario stay with the record; the scenarios themselves
  // are kept once, above.
  std::vector<TDateTime>().swap(t.ScnDates);
  std::vector<int32_t>().swap(t.ScnNumbers);
  items_.push_back(std::move(transmission));
  return items_.back().get();
}

// The last scenario and its stored pair stay, so AlreadyReceived still recognises that one.
void TTransmissionList::Clear() {
  items_.clear();
  received_.clear();
}

bool TTransmissionList::Received(int32_t number, TDateTime date) const {
  const TScnKey key{number, date};
  // This finds the first key not below the wanted one, which may be a later key or the end, hence
  // the checks that follow.
  const auto it = std::lower_bound(received_.begin(), received_.end(), key, KeyLess);
  return it != received_.end() && it->Number == number && it->Date == date;
}

bool TTransmissionList::AlreadyReceived(const TScnType* scnType, TDateTime date) const {
  if (!scnType) return false;
  // The last scenario may come from an earlier run and so be absent from the received set.
  if (scnType->Number == LastScn && date == LastDate) return true;
  return Received(scnType->Number, date);
}

std::string TTransmissionList::GetLastScenarioStr() {
  // Newest first; when no transmission qualifies, the pair already held stands.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const TTransmission& t = **it;
    if (!t.Counts() || t.FirstDatedScn <= 0) continue;
    LastScn = t.FirstDatedScn;
    LastDate = t.FirstDatedScnDate;
    break;
  }
  if (LastScn == -1) return "";
  return std::to_string(LastScn) + " " + FormatDateTime("dd mm yyyy hh nn ss", LastDate);
}

namespace {

// One integer as the formatted input reads it: blanks skipped, an optional sign and digits,
// at most `width` characters in all (0: no limit).
bool ScanInt(const std::string& text, size_t& pos, int width, int& value) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  // The width is counted after the blanks but includes the sign: "-12" read with width 2 gives -1
  // and leaves the "2".
  size_t limit = width > 0 ? std::min(text.size(), pos + static_cast<size_t>(width)) : text.size();
  bool negative = false;
  if (pos < limit && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t number = 0;
  size_t digits = 0;
  while (pos < limit && text[pos] >= '0' && text[pos] <= '9') {
    number = number * 10 + (text[pos] - '0');
    // Checked at each digit, so the 64-bit sum cannot overflow however long the text is.
    if (number > 2147483647) return false;
    ++pos;
    ++digits;
  }
  if (digits == 0) return false;
  value = static_cast<int>(negative ? -number : number);
  return true;
}

}  // namespace

void TTransmissionList::SetLastScenarioStr(const std::string& text) {
  // "%d %02d %02d %04d %02d %02d %02d": number, day, month, year, hour, minute, second.
  static const int widths[7] = {0, 2, 2, 4, 2, 2, 2};
  // Values are gathered here first, so a text that fails halfway leaves the members untouched. "7
  // 05 03 2024 10 15 30" gives scenario 7 of 5 March 2024, 10:15:30.
  int values[7] = {};
  size_t pos = 0;
  for (int i = 0; i < 7; ++i)
    if (!ScanInt(text, pos, widths[i], values[i])) return;
  TDateTime date = 0;
  if (!TryEncodeDateTime(values[3], values[2], values[1], values[4], values[5], values[6], 0, date)) {
    LastScn = -1;
    storedScn_ = LastScn;
    storedDate_ = LastDate;
    return;
  }
  LastScn = values[0];
  LastDate = date;
  storedScn_ = LastScn;
  storedDate_ = LastDate;
}

void TTransmissionList::Uncount(TTransmission* transmission) {
  if (!transmission) return;
  transmission->NotSaved = true;
  // Going back to the stored pair drops a last scenario that came from the lost records; the next
  // GetLastScenarioStr call then searches the transmissions that still count.
  LastScn = storedScn_;
  LastDate = storedDate_;
}
