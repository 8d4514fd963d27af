#include "UK7View.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UDateTime.h"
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

int CompareDates(TDateTime a, TDateTime b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

bool ScnListShowsEvent(const TEvenement& event, bool showINIEvt, bool showScnError) {
  if (!showINIEvt && event.ScnCode == 0xFF) return false;
  if (!showScnError && (event.ErrorCode != 0 || event.SymbolString() == "???")) return false;
  return true;
}

std::string ShortenDataText(std::string text) {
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
      return event.Date == 0 ? "-" : FormatDateTime("ddddd", event.Date) + " " + FormatDateTime("tt", event.Date);
    case 2:
      return std::to_string(event.Length);
    case 3:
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
  const int column = sortKey % 256;
  const int state = sortKey / 256;
  if (state != 1 && state != 2) return 0;
  const int order = state == 1 ? 1 : -1;
  switch (column) {
    case 0:
      return order * Sign(CompareText(a.SymbolString(), b.SymbolString()));
    case 1:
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
  std::vector<size_t> positions(records.size());
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  const int column = sortKey % 256;
  const int state = sortKey / 256;
  if (state != 1 && state != 2) return positions;
  const int order = state == 1 ? 1 : -1;
  // Each record's key once; texts in the list's own comparison, so the order is the one
  // CompareScnEvents gives.
  struct TKey {
    const TEvenement* record;
    size_t position;
    double number;
    QString text;
  };
  std::vector<TKey> keys;
  keys.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const TEvenement* e = records[i];
    TKey key{e, i, 0, QString()};
    if (e) {
      if (column == 1)
        key.number = e->Date;
      else if (column == 2)
        key.number = e->Length;
      else if (column == 0 || column == 3)
        key.text = ToQString(column == 0 ? e->SymbolString() : e->AsciiString()).toLower();
    }
    keys.push_back(std::move(key));
  }
  if (column == 0) {
    // A handful of type names: each record takes the rank of its name among them.
    std::vector<QString> names;
    for (const TKey& k : keys)
      if (k.record && std::find(names.begin(), names.end(), k.text) == names.end()) names.push_back(k.text);
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    for (TKey& k : keys) {
      if (!k.record) continue;
      // Names that compare equal share the rank of the first of them.
      size_t rank = static_cast<size_t>(std::find(names.begin(), names.end(), k.text) - names.begin());
      while (rank > 0 && QString::localeAwareCompare(names[rank - 1], k.text) == 0) --rank;
      k.number = static_cast<double>(rank);
    }
  }
  auto compare = [&](const TKey& a, const TKey& b) -> int {
    switch (column) {
      case 0:
        return order * (a.number < b.number ? -1 : a.number > b.number ? 1 : 0);
      case 3:
        return order * Sign(QString::localeAwareCompare(a.text, b.text));
      case 1:
        return -order * CompareDates(a.number, b.number);
      case 2:
        return -order * (a.number < b.number ? -1 : a.number > b.number ? 1 : 0);
      default:
        return 0;
    }
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
    if (!a.record || !b.record) return a.record && !b.record;
    return compare(a, b) < 0;
  });
  for (size_t i = 0; i < keys.size(); ++i) positions[i] = keys[i].position;
  return positions;
}

void DeleteEventsByIndex(TK7File& k7, std::vector<int> noted) {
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
  t.Size = (k7->Events.Count() > 0 && k7->Data.empty()) ? "..." : std::to_string(k7->Size) + " bytes";
  t.ScnNum = std::to_string(k7->NbEvt()) + " scenarios";
  t.InstruName = k7->InstruName();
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
  const std::string ext = ExtractFileExt(k7FileName);
  return k7FileName.substr(0, k7FileName.size() - ext.size()) + "_PAR.TXT";
}

std::string ParDumpText(const TParamsList& params) {
  std::string text;
  for (const auto& p : params) text += p->Name + " = " + p->ToText() + "\r\n";
  return text;
}
