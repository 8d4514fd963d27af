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

  // The table line of a record of `type` (from TypeOf), with its CR LF; empty when this
  // record must be decoded the usual way. The text lives until the next call.
  std::string_view Line(const TScnType* type, std::string_view record);

 private:
  struct TColumn;
  struct TPlan;
  TPlan& PlanOf(const TScnType* type);
  static char* WriteNumber(const TColumn& column, std::string_view record, char* out);
  static char* WriteTime(const TColumn& column, std::string_view record, char* out);
  // The text of a reading met for the first time, kept for the next records.
  char* MakeText(TPlan& plan, TColumn& column, std::string_view record, char* out);
  // Room for `count` more characters after `out` in the line buffer (which may move), and
  // kSlack more: short texts are copied in blocks of that size.
  static constexpr size_t kSlack = 16;
  char* Room(char* out, size_t count) {
    const size_t used = out ? static_cast<size_t>(out - line_.get()) : 0;
    return capacity_ - used >= count + kSlack ? out : Grow(used, count + kSlack);
  }
  char* Grow(size_t used, size_t count);
  // Keeps a value text in texts_ (followed there by kSlack spare characters); its place.
  uint32_t Keep(const std::string& text);

  std::vector<const TScnType*> candidates_[256];  // of the instrument, by code byte, in definition order
  std::vector<std::unique_ptr<TPlan>> plans_;
  std::string texts_ = std::string(kSlack, '\0');  // value texts kept for the columns
  std::unique_ptr<char[]> line_;
  size_t capacity_ = 0;
};
