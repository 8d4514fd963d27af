// The widget-free side of the main window's K7 document view: which records the list
// shows and with what texts, the sort comparison of its columns, the removal of the
// selected records, the information panel's texts and the station-parameter dump.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "UDateTime.h"

class TElementSpares;
class TEvenement;
class TK7AsciiWriter;
class TK7File;
class TParamsList;
struct TK7RecordInfo;

// True when the record gets a row: empty records (code 0xFF) only with showINIEvt, records
// in error or without a scenario type ("???") only with showScnError.
bool ScnListShowsEvent(const TEvenement& event, bool showINIEvt, bool showScnError);
bool ScnListShowsEvent(const TK7RecordInfo& record, bool showINIEvt, bool showScnError);
// The record's SymbolString from its compact data.
std::string ScnSymbolString(const TK7RecordInfo& record);
// The date column's text: "-" when not dated.
std::string ScnDateText(TDateTime date);

// The texts of a record's row: type, date and time ("-" when not dated), size, data.
struct TScnRowTexts {
  std::string Type, DateTime, Size, Data;
};
TScnRowTexts ScnRowTexts(const TEvenement& event);
// One text of the row (columns 0 to 3 as above; any other column: empty). A list makes
// only the texts of the rows it shows.
std::string ScnRowText(const TEvenement& event, int column);

// The record's AsciiString, as the data column sorts it. A record still in its compact
// form is written by `writer` straight from its bytes where the writer can (it makes the
// same line as the record's values), otherwise decoded into `scratch` for the moment. The
// text goes into `text`, whose room is reused from row to row.
void ScnDataText(const TK7File& k7, int record, TK7AsciiWriter& writer, TEvenement& scratch, TElementSpares& spares,
                 std::string& text);

// A data text longer than 255 characters keeps its first 95 characters, "..." and its
// tail (180 to 243 characters in all); a shorter text is kept whole.
std::string ShortenDataText(std::string text);

// Column clicks: 0 (unsorted) -> 1 -> 2 -> 1 -> 2 ...
int NextSortState(int state);
// The list's comparison for the sort key column + 256 * state: negative when a's row goes
// first, positive when b's does, 0 when equal. Column 0 type, 1 date (newest first in
// state 1), 2 size (longest first in state 1), 3 data; texts ignore case. Any other key
// compares equal.
int CompareScnEvents(const TEvenement& a, const TEvenement& b, int sortKey);
// The same order for a whole list at once: the positions of `records` in the order a
// stable sort with CompareScnEvents leaves them, each record's sort key made once (not at
// every comparison). Null records go last.
std::vector<size_t> SortedScnOrder(const std::vector<const TEvenement*>& records, int sortKey);
// What the sort of one column reads of a record: its date (column 1), its length (2), its
// SymbolString (0) or its AsciiString (3). Absent records go last.
struct TScnSortFields {
  bool Present = false;
  TDateTime Date = 0;
  int32_t Length = 0;
  std::string Text;
};
// The same order for `count` rows whose fields `read` (row, column, fields) gives.
std::vector<size_t> SortedScnOrder(size_t count, const std::function<void(size_t, int, TScnSortFields&)>& read,
                                   int sortKey);

// Removes the records of the noted indices, given in the order the rows were walked
// (from the last row to the first): each removal shifts the later noted indices down.
// Indices outside the list are skipped.
void DeleteEventsByIndex(TK7File& k7, std::vector<int> noted);

// The texts of the "K7 file information" labels; "-" everywhere without K7 data.
struct TK7InfoTexts {
  std::string Size, ScnNum, InstruName, PCDate, InstDate;
};
TK7InfoTexts K7InfoTexts(const TK7File* k7);

// "_PAR.TXT" beside the K7 file: the name without its extension + "_PAR.TXT" ("_PAR.TXT"
// alone for an empty name).
std::string ParDumpFileName(const std::string& k7FileName);
// One line per parameter, "name = text", each ended by CR LF.
std::string ParDumpText(const TParamsList& params);
