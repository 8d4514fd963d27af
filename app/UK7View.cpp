/*
 * Turns the records of a K7 object into list rows: it filters them, builds their cell texts, puts
 * them in order and removes the selected ones, and it also makes the information and parameter
 * texts. A sort key packs column and state into one number; SortedScnOrder reads one field per row
 * through a callback and returns row positions, leaving the records where they are.
 * CompareScnEvents gives the same order pair by pair, so a change to either must be made in both.
 * Nothing is remembered between calls: the writer, scratch record and text buffer belong to the
 * caller.
 */
#include "UK7View.h"

#include <QString>
#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UDateTime.h"
#include "UK7AsciiWriter.h"
#include "UK7File.h"
#include "UStaPar.h"

namespace {

// Texts compare without case in the user's locale order.
int CompareText(const std::string& a, const std::string& b) {
  return QString::localeAwareCompare(ToQString(a).toLower(), ToQString(b).toLower());
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Compares instead of subtracting: a difference of less than one day is a fraction and would
// become 0 as an int.
int CompareDates(TDateTime a, TDateTime b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The lowered texts of a column sort, kept in large blocks rather than one string each: a
// sort of hundreds of thousands of rows makes them all at once.
class TLoweredTexts {
 public:
  explicit TLoweredTexts(size_t rows) : spans_(rows) {}
  // Pure ASCII text is lowered straight into the block without a temporary QString. One byte of
  // 0x80 or more sends the whole text through Qt, and the length is taken after lowering because
  // that can change it.
  void Add(size_t row, const std::string& text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QString other;
    if (!ascii) other = ToQString(text).toLower();
    const size_t length = ascii ? text.size() : static_cast<size_t>(other.size());
    char16_t* const start = Room(length);
    if (ascii)
      std::transform(text.begin(), text.end(), start,
                     [](char c) { return static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    else
      std::copy_n(reinterpret_cast<const char16_t*>(other.utf16()), length, start);
    // The view points into a block. Blocks are neither moved nor freed while this object lives, so
    // views made earlier stay valid when more blocks are added.
    spans_[row] = QStringView(start, static_cast<qsizetype>(length));
  }
  QStringView Of(size_t row) const { return spans_[row]; }

 private:
  // Blocks of 4 MB on 2 MB boundaries, marked for huge pages: the texts of a large list
  // fill tens of megabytes at once, and page by page that costs more than the sort.
  static constexpr size_t kHugePage = size_t(2) << 20;
  // Counted in characters, not bytes: 4 MB / 2 = 2,097,152.
  static constexpr size_t kBlock = 2 * kHugePage / sizeof(char16_t);
  struct TFree {
    // Memory from aligned_alloc must go back through free, not delete[].
    void operator()(char16_t* p) const { std::free(p); }
  };
  // Hands out the next free stretch of the last block. When the text does not fit, a new block is
  // started and the rest of the old one stays unused.
  char16_t* Room(size_t length) {
    if (blocks_.empty() || used_ + length > blockSize_) {
      // A text longer than a normal block gets a block of its own length. The byte count is
      // rounded up to a multiple of the alignment, as aligned_alloc expects: 2,097,153 characters
      // are 4 MB + 2 bytes and take 6 MB.
      blockSize_ = std::max(kBlock, length);
      const size_t bytes = (blockSize_ * sizeof(char16_t) + kHugePage - 1) / kHugePage * kHugePage;
      auto* block = static_cast<char16_t*>(std::aligned_alloc(kHugePage, bytes));
      if (!block) throw std::bad_alloc();
      ::madvise(block, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the block is still good
      blocks_.emplace_back(block);
      used_ = 0;
    }
    char16_t* at = blocks_.back().get() + used_;
    used_ += length;
    return at;
  }
  std::vector<std::unique_ptr<char16_t[], TFree>> blocks_;
  size_t used_ = 0, blockSize_ = 0;
  std::vector<QStringView> spans_;
};

}  // namespace

bool ScnListShowsEvent(const TEvenement& event, bool showINIEvt, bool showScnError) {
  if (!showINIEvt && event.ScnCode == 0xFF) return false;
  if (!showScnError && (event.ErrorCode != 0 || event.SymbolString() == "???")) return false;
  return true;
}

// Must give the same answer as the overload for decoded records, or a row would appear or vanish
// depending on the form its record is in.
bool ScnListShowsEvent(const TK7RecordInfo& record, bool showINIEvt, bool showScnError) {
  if (!showINIEvt && record.ScnCode == 0xFF) return false;
  if (!showScnError && (record.ErrorCode != 0 || ScnSymbolString(record) == "???")) return false;
  return true;
}

std::string ScnSymbolString(const TK7RecordInfo& record) {
  if (!record.Complete || record.ErrorCode != 0) return "-";
  if (record.Empty) return "INI";
  if (record.ScnType) return record.ScnType->Name;
  return "???";
}

std::string ScnDateText(TDateTime date) {
  return date == 0 ? "-" : FormatDateTime("ddddd", date) + " " + FormatDateTime("tt", date);
}

void ScnDataText(const TK7File& k7, int record, TK7AsciiWriter& writer, TEvenement& scratch, TElementSpares& spares,
                 std::string& text) {
  const std::string_view bytes = k7.Events.Bytes(record);
  if (!bytes.empty()) {
    const TK7RecordInfo info = k7.Events.Info(record);
    // The direct route is taken only when the writer finds in the bytes the same type as the
    // record's info; otherwise the record is decoded below.
    if (info.Decoded && info.ErrorCode == 0 && info.ScnType && writer.TypeOf(bytes) == info.ScnType) {
      const std::string_view line = writer.Line(info.ScnType, bytes);
      if (line.size() >= 2) {
        text.assign(line.substr(0, line.size() - 2));  // without its CR LF
        return;
      }
    }
  }
  // AppendAsciiString adds to the text, so the previous row's content has to go first.
  text.clear();
  k7.Events.Read(record, scratch, &spares).AppendAsciiString(text);
}

std::string ShortenDataText(std::string text) {
  // Cuts 64 characters at a time from position 95, so head and tail survive. 304 characters become
  // 240, then 243 with the dots; 305 need two cuts and end at 180.
  if (text.size() <= 255) return text;
  while (text.size() > 240) text.erase(95, 64);
  text.insert(95, "...");
  return text;
}

std::string ScnRowText(const TEvenement& event, int column) {
  switch (column) {
    case 0:
      return event.SymbolString();
    case 1:
      return ScnDateText(event.Date);
    case 2:
      return std::to_string(event.Length);
    case 3:
      // Only the displayed text is shortened; sorting compares the full AsciiString.
      return ShortenDataText(event.AsciiString());
    default:
      return std::string();
  }
}

TScnRowTexts ScnRowTexts(const TEvenement& event) {
  TScnRowTexts row;
  row.Type = ScnRowText(event, 0);
  row.DateTime = ScnRowText(event, 1);
  row.Size = ScnRowText(event, 2);
  row.Data = ScnRowText(event, 3);
  return row;
}

int NextSortState(int state) {
  ++state;
  return state >= 3 ? 1 : state;
}

int CompareScnEvents(const TEvenement& a, const TEvenement& b, int sortKey) {
  // Key 513 is column 1 in state 2 (1 + 2 * 256): dates, oldest first.
  const int column = sortKey % 256;
  const int state = sortKey / 256;
  if (state != 1 && state != 2) return 0;
  const int order = state == 1 ? 1 : -1;
  switch (column) {
    case 0:
      return order * Sign(CompareText(a.SymbolString(), b.SymbolString()));
    case 1:
      // Dates and sizes carry the opposite sign to texts, so state 1 starts with the newest or
      // longest while texts start from the lowest.
      return -order * CompareDates(a.Date, b.Date);
    case 2:
      return -order * Sign(a.Length - b.Length);
    case 3:
      return order * Sign(CompareText(a.AsciiString(), b.AsciiString()));
    default:
      return 0;
  }
}

std::vector<size_t> SortedScnOrder(const std::vector<const TEvenement*>& records, int sortKey) {
  return SortedScnOrder(
      records.size(),
      [&](size_t i, int column, TScnSortFields& fields) {
        const TEvenement* e = records[i];
        fields.Present = e != nullptr;
        if (!e) return;
        fields.Date = e->Date;
        fields.Length = e->Length;
        if (column == 0) fields.Text = e->SymbolString();
        if (column == 3) fields.Text = e->AsciiString();
      },
      sortKey);
}

std::vector<size_t> SortedScnOrder(size_t count, const std::function<void(size_t, int, TScnSortFields&)>& read,
                                   int sortKey) {
  std::vector<size_t> positions(count);
  for (size_t i = 0; i < count; ++i) positions[i] = i;
  const int column = sortKey % 256;
  const int state = sortKey / 256;
  // An unsorted state or unknown column returns the rows in their given order, without calling the
  // reader.
  if ((state != 1 && state != 2) || column < 0 || column > 3) return positions;
  const int order = state == 1 ? 1 : -1;
  // Each row's key once: dates and sizes as numbers, type names as their rank among the
  // few distinct names, data texts lowered once in the list's own comparison; so the order
  // is the one CompareScnEvents gives.
  struct TKey {
    // Holds the date, the length or the type name's rank; for data texts it stays 0 and the text
    // is found through position.
    double number;
    uint32_t position;
    bool present;
  };
  std::vector<TKey> keys(count);
  TLoweredTexts texts(column == 3 ? count : 0);
  std::unordered_map<std::string, int> nameIds;
  std::vector<QString> names;
  TScnSortFields fields;
  for (size_t i = 0; i < count; ++i) {
    // The text keeps its room from row to row.
    fields.Present = false;
    // All fields are reset because the object is reused: a row the reader leaves untouched counts
    // as absent instead of inheriting the previous row's values.
    fields.Date = 0;
    fields.Length = 0;
    fields.Text.clear();
    read(i, column, fields);
    TKey& key = keys[i];
    key.position = static_cast<uint32_t>(i);
    key.present = fields.Present;
    key.number = 0;
    if (!fields.Present) continue;
    switch (column) {
      case 0: {
        // A new name takes the next id and is lowered once; the names A, B, A get 0, 1, 0.
        auto [it, added] = nameIds.try_emplace(fields.Text, static_cast<int>(names.size()));
        if (added) names.push_back(ToQString(fields.Text).toLower());
        key.number = it->second;
        break;
      }
      case 1:
        key.number = fields.Date;
        break;
      case 2:
        key.number = fields.Length;
        break;
      default:
        texts.Add(i, fields.Text);
        break;
    }
  }
  if (column == 0) {
    // Names that compare equal share the rank of the first of them.
    std::vector<int> byName(names.size());
    for (size_t n = 0; n < names.size(); ++n) byName[n] = static_cast<int>(n);
    std::stable_sort(byName.begin(), byName.end(),
                     [&](int a, int b) { return QString::localeAwareCompare(names[a], names[b]) < 0; });
    std::vector<double> rank(names.size());
    for (size_t r = 0; r < byName.size(); ++r) {
      // Walks back to the first equal name. If "b", "A", "a" have ids 0, 1, 2, the sorted ids are
      // 1, 2, 0 and the ranks become 2, 0, 0, so "A" and "a" tie.
      size_t shared = r;
      while (shared > 0 && QString::localeAwareCompare(names[byName[shared - 1]], names[byName[r]]) == 0) --shared;
      rank[byName[r]] = static_cast<double>(shared);
    }
    // Until here number held the name's id, which only reflects first appearance.
    for (TKey& k : keys)
      if (k.present) k.number = rank[static_cast<size_t>(k.number)];
  }
  auto compare = [&](const TKey& a, const TKey& b) -> int {
    switch (column) {
      case 0:
        return order * (a.number < b.number ? -1 : a.number > b.number ? 1 : 0);
      case 3:
        // Looked up by original row, since the keys move during the sort.
        return order * Sign(QString::localeAwareCompare(texts.Of(a.position), texts.Of(b.position)));
      case 1:
        return -order * CompareDates(a.number, b.number);
      default:
        return -order * (a.number < b.number ? -1 : a.number > b.number ? 1 : 0);
    }
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
    // Tested before the direction is applied, so absent rows go last in both states. Two absent
    // rows compare equal, which keeps the ordering valid for the sort.
    if (!a.present || !b.present) return a.present && !b.present;
    return compare(a, b) < 0;
  });
  for (size_t i = 0; i < count; ++i) positions[i] = keys[i].position;
  return positions;
}

void DeleteEventsByIndex(TK7File& k7, std::vector<int> noted) {
  // Rows stand for distinct records: then each noted index, shifted as the removals before
  // it go, keeps pointing at its own record, and the removals take out exactly the noted
  // records (indices outside the list stay outside). One pass does that for a whole list.
  const int count = k7.Events.Count();
  std::vector<char> marked(static_cast<size_t>(count), 0);
  bool distinct = true;
  for (int index : noted) {
    if (index < 0 || index >= count) continue;
    if (marked[static_cast<size_t>(index)]) distinct = false;
    marked[static_cast<size_t>(index)] = 1;
  }
  if (distinct) {
    k7.Events.RemoveIf([&](int i) { return marked[static_cast<size_t>(i)] != 0; });
    return;
  }
  // With a repeated index the removals run one by one. For 2, 5, 2: removing 2 turns 5 into 4,
  // while the last 2 stays and takes the record that has moved into that place.
  for (size_t n = 0; n < noted.size(); ++n) {
    const int index = noted[n];
    if (index < 0 || index >= k7.Events.Count()) continue;
    k7.Events.Delete(index);
    for (size_t m = n + 1; m < noted.size(); ++m)
      if (noted[m] > index) --noted[m];
  }
}

TK7InfoTexts K7InfoTexts(const TK7File* k7) {
  TK7InfoTexts t;
  if (!k7) {
    t.Size = t.ScnNum = t.InstruName = t.PCDate = t.InstDate = "-";
    return t;
  }
  // Records without raw data show "..." in place of a byte count.
  t.Size = (k7->Events.Count() > 0 && k7->Data.empty()) ? "..." : std::to_string(k7->Size) + " bytes";
  t.ScnNum = std::to_string(k7->NbEvt()) + " scenarios";
  t.InstruName = k7->InstruName();
  // Day numbers 0 and 1 count as not set, whatever the time of day: 1.75 gives "Unknown", 2.0 is
  // printed.
  t.PCDate = std::trunc(k7->PCTime) <= 1 ? "Unknown" : FormatDateTime("c", k7->PCTime) + " UT";
  if (std::trunc(k7->InstrumentTime) <= 1)
    t.InstDate = "Unknown";
  else if (k7->SecondsValid)
    t.InstDate = FormatDateTime("c", k7->InstrumentTime);
  else
    t.InstDate = FormatDateTime("ddddd", k7->InstrumentTime) + " " +
                 FormatDateTime("hh:nn", k7->InstrumentTime) + TimeSeparator + "??";
  return t;
}

std::string ParDumpFileName(const std::string& k7FileName) {
  // The extension includes its dot, so "RUN.K7" loses three characters and gives "RUN_PAR.TXT".
  const std::string ext = ExtractFileExt(k7FileName);
  return k7FileName.substr(0, k7FileName.size() - ext.size()) + "_PAR.TXT";
}

std::string ParDumpText(const TParamsList& params) {
  std::string text;
  for (const auto& p : params) text += p->Name + " = " + p->ToText() + "\r\n";
  return text;
}
