// Table lines of K7 records written straight from the record bytes, for the batch
// conversion of whole files: the scenario type of a record and the texts of its values
// come from its bytes, without decoding it into value objects. Each scenario type gets a
// plan once (which bytes each column reads and how it writes them); the texts of values
// that need the full number formatting are made by the value classes themselves, once
// per raw reading of a column, and kept. A record the plan cannot write exactly is left
// to the caller, which decodes it the usual way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TScnType;

class TK7AsciiWriter {
 public:
  // For the records of a K7 file of this instrument id, with the loaded definition lists.
  explicit TK7AsciiWriter(std::string_view instrumentId);
  ~TK7AsciiWriter();
  TK7AsciiWriter(const TK7AsciiWriter&) = delete;
  TK7AsciiWriter& operator=(const TK7AsciiWriter&) = delete;

  // The scenario type of a record (its bytes, code byte first) when the record would be
  // written to a table: long enough, not empty, with its end mark and of a known type.
  // Null otherwise.
  const TScnType* TypeOf(std::string_view record) const;

  // Adds the table line of a record of `type` (from TypeOf) to `line`, without its line
  // end. False, with `line` unchanged, when this record must be decoded the usual way.
  bool AppendLine(const TScnType* type, std::string_view record, std::string& line);

 private:
  struct TCandidate;
  struct TColumn;
  struct TPlan;
  TPlan& PlanOf(const TScnType* type);
  void AppendColumn(TColumn& column, std::string_view record, std::string& line);

  std::vector<TCandidate> candidates_[256];  // by code byte, in definition order
  std::vector<std::unique_ptr<TPlan>> plans_;
  std::string texts_;  // value texts kept for the columns, one after the other
};
