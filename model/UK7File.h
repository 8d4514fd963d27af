// The instrument's records and what they mean: the value and scenario definitions read
// from "ScnElList.dat", "ScnList.dat" and "ExtraScn.dat", the records with their decoded
// values, and the K7 data file that holds a parameter block and the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UDateTime.h"

class TEvenement;
class TK7File;
class TScnElement;
class TElementSpares;
class TInstrument;
class TFilterDef;

// The plug-ins read these objects in place (they are compiled against this header and
// share libzolt_core.so): the public fields keep their names, order and widths.

// A list that owns its items, in order. Items keep their address for the whole life of
// the list: records and values point at them.
template <class T>
class TOwnedList {
 public:
  std::vector<std::unique_ptr<T>> Items;

  int Count() const { return static_cast<int>(Items.size()); }
  T* operator[](int index) const { return Items[static_cast<size_t>(index)].get(); }
  T* Add(std::unique_ptr<T> item) {
    Items.push_back(std::move(item));
    return Items.back().get();
  }
  // Takes the item out of the list; the caller owns it from then on.
  std::unique_ptr<T> Extract(int index) {
    auto item = std::move(Items[static_cast<size_t>(index)]);
    Items.erase(Items.begin() + index);
    return item;
  }
  // Frees the item and takes it out of the list.
  void Delete(int index) { Items.erase(Items.begin() + index); }
  // Frees every item.
  void Clear() { Items.clear(); }
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i].get() == item) return static_cast<int>(i);
    return -1;
  }
};

// Value types of the E lines: how many bytes a value takes in the record and how they read.
constexpr int32_t VAL_CN = 1;         // 2 bytes, unsigned
constexpr int32_t VAL_TEMP = 2;       // 2 bytes
constexpr int32_t VAL_DATE = 3;       // 3 BCD bytes: year, month, day
constexpr int32_t VAL_TIME = 4;       // 3 BCD bytes: hour, minute, second
constexpr int32_t VAL_BYTECN = 5;     // 1 byte
constexpr int32_t VAL_BYTEHEX = 6;    // accepted, no decoder
constexpr int32_t VAL_BYTEREAL = 7;   // accepted, no decoder
constexpr int32_t VAL_TEMP2 = 8;      // 2 bytes
constexpr int32_t VAL_BAT = 9;        // 1 byte
constexpr int32_t VAL_CN3BYTES = 10;  // a 16-bit word, then a byte
constexpr int32_t VAL_SCN = 11;       // 2 bytes, sign and magnitude
constexpr int32_t VAL_BAT2 = 12;      // 2 bytes
constexpr int32_t VAL_HUM = 13;       // 1 byte

// The number of a "VAL_..." name (exact case); 0 for an unknown name.
int32_t ValueTypeFromName(std::string_view name);

// One value description of "ScnElList.dat".
class TValueDesc {
 public:
  int32_t ImageIndex = 3;
  int32_t Kind = 0;  // 1 date, 2 time, 3 measurement tied to a filter, 4 measurement, other: no decoder
  std::string Name;
  std::string Caption;
};

// The value descriptions, in file order.
class TListElScn : public TOwnedList<TValueDesc> {
 public:
  // Appends one description per valid line; false (nothing read) when the file is missing.
  bool LoadFromFile(const std::string& fileName);
  // The first description with exactly this name (case counts), or null.
  TValueDesc* FindByName(std::string_view name) const;
};

// One value of a scenario type: where it sits in the record and how it is shown.
class TScnTypeItem {
 public:
  TScnTypeItem(int32_t valueType, int32_t offset, TValueDesc* valueDesc)
      : ValueDesc(valueDesc), ValueType(valueType), Offset(offset) {}

  int32_t Decimals = 0;
  uint8_t Display = 0;  // 0 number, 1 one character, 2 hexadecimal
  std::string FilterElement;
  int32_t FilterNumber = 0;  // -1: read from the value named FilterElement; 0: no filter
  std::string FilterType;
  bool HasAngle = false;
  float Angle = 0;
  // Texts of the SIG_ options with their numbers; null until the first one.
  std::unique_ptr<std::vector<std::pair<std::string, int>>> SigLabels;
  TValueDesc* ValueDesc;  // an item of ScnElList, not owned
  int32_t ValueType;
  int32_t Offset;

  // Applies one KEY=VALUE option of an E line.
  void ParseOption(const std::string& text);
  // The column caption: the description's caption, the filter and the angle.
  std::string Caption() const;
  // The SIG_ text for a measurement whose truncated value is `value`, or null.
  const std::string* FindSigLabel(int value) const;
  // A new value object of the class that the description's Kind selects, decoded at once
  // from the record's hexadecimal text (code byte first) for the owning record.
  std::unique_ptr<TScnElement> CreateElement(std::string_view recordHex, TEvenement* event);
  // The same value, decoded into `spare` when it is an object of the class this item makes
  // (a value of an earlier record of the type), into a new object otherwise.
  std::unique_ptr<TScnElement> CreateElement(std::string_view recordHex, TEvenement* event,
                                             std::unique_ptr<TScnElement> spare);
};

// One byte condition of a C line.
struct TScnCondition {
  TScnCondition() = default;
  explicit TScnCondition(const std::string& text);

  uint8_t Active = 0;  // 1: a valid condition; anything else never matches
  int32_t Offset = 0;
  uint8_t Required = 0;  // 1 for "&BEQ"
  uint8_t Value = 0;

  // True when the byte at Offset of the record (upper-case hexadecimal text) is Value.
  bool Matches(std::string_view recordHex) const;
};

// One scenario type; its items are its values in E-line order.
class TScnType : public TOwnedList<TScnTypeItem> {
 public:
  TScnType(std::string name, std::string label, uint8_t code, int32_t length)
      : Name(std::move(name)), Label(std::move(label)), Code(code), Length(length) {}

  std::vector<std::string> InstrumentRanges;  // two entries per range: from, to
  std::vector<TScnCondition> Conditions;
  std::string Name;
  std::string Label;
  uint8_t Code;
  int32_t Number = -1;
  int32_t Length;  // 0: any length

  TScnTypeItem* AddItem(int32_t valueType, int32_t offset, TValueDesc* valueDesc);
  void AddCondition(const TScnCondition& condition);
  void AddInstrumentRange(const std::string& from, const std::string& to);
  bool MatchesInstrument(std::string_view instrumentId) const;
  // No conditions, or at least one matching and no required one failing.
  bool MatchesConditions(std::string_view recordHex) const;
};

// The scenario types ("ScnList.dat", then "ExtraScn.dat") and the ASCII output options.
class TListScn : public TOwnedList<TScnType> {
 public:
  bool Year4Digits = true;
  bool QuotedDateTime = false;
  bool ShowZeroDate = false;
  bool ForceDisplayDecimalValue = false;
  std::string SepDec = ".";
  std::string SepTime = ":";
  std::string SepDate = "/";
  std::string SepList = ",";

  // Appends the types of the file; false when it is missing. Looks the values up in the
  // global ScnElList, which must be loaded first.
  bool LoadFromFile(const std::string& fileName);
  // The type of a record given as its hexadecimal text (code byte first), for a K7 file
  // of that instrument id; null when no type fits.
  TScnType* Find(std::string_view recordHex, std::string_view instrumentId) const;
};

// The definition lists of the run, loaded once at start-up; null until then.
extern TListElScn* ScnElList;
extern TListScn* ScnList;

// Decoded values ---------------------------------------------------------------------

// Status of a decoded value.
constexpr uint8_t ST_VALID = 0;
constexpr uint8_t ST_ABSENT = 1;
constexpr uint8_t ST_UNDERRANGE = 2;
constexpr uint8_t ST_OVERFLOW = 3;
constexpr uint8_t ST_INVALID = 4;
constexpr uint8_t ST_OVERRANGE = 5;

// One decoded value of a record. A value of a kind that has no decoder keeps this class.
class TScnElement {
 public:
  TScnElement(TScnTypeItem* item, TEvenement* event) : Item(item), Event(event) {}
  virtual ~TScnElement() = default;
  TScnElement(const TScnElement&) = delete;
  TScnElement& operator=(const TScnElement&) = delete;

  TScnTypeItem* Item;  // not owned
  TEvenement* Event;   // the owning record
  uint8_t Status = ST_VALID;

  // The value as written in tables and lists.
  virtual std::string ASCIIString() const;
  // Resolves what depends on the instrument (the filter of a filtered measurement).
  virtual void ApplyInstrument(TInstrument* instrument);
  // The column caption of the value.
  virtual std::string Caption() const;
};

// A date value (three BCD bytes: year, month, day).
class TScnElement_Dat : public TScnElement {
 public:
  TScnElement_Dat(TScnTypeItem* item, std::string_view recordHex, TEvenement* event);
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  std::string ASCIIString() const override;
};

// A time value (three BCD bytes: hour, minute, second).
class TScnElement_Time : public TScnElement {
 public:
  TScnElement_Time(TScnTypeItem* item, std::string_view recordHex, TEvenement* event);
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  std::string ASCIIString() const override;
};

// A measurement tied to a filter of the instrument. Value is the first own field of both
// measurement classes: the plug-ins read it at the same place in either.
class TScnElement_MesFilter : public TScnElement {
 public:
  TScnElement_MesFilter(TScnTypeItem* item, std::string_view recordHex, TEvenement* event);
  float Value = 0;
  TFilterDef* Filter = nullptr;  // an item of the bound instrument, not owned; may be null
  std::string ASCIIString() const override;
  void ApplyInstrument(TInstrument* instrument) override;
  std::string Caption() const override;
};

// A measurement.
class TScnElement_Mes : public TScnElement {
 public:
  TScnElement_Mes(TScnTypeItem* item, std::string_view recordHex, TEvenement* event);
  float Value = 0;
  std::string ASCIIString() const override;
};

// The measurement value sits at one place in both measurement classes. The classes are
// polymorphic, so offsetof is only conditionally supported; the compiler in use gives it.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(TScnElement_Mes, Value) == offsetof(TScnElement_MesFilter, Value),
              "the measurement value must be at the same offset in both measurement classes");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Records ----------------------------------------------------------------------------

// Value objects of decoded records kept by scenario type, to be decoded into again.
class TElementSpares {
 public:
  std::vector<std::unique_ptr<TScnElement>>& Of(const TScnType* type) {
    for (auto& [t, values] : spares_)
      if (t == type) return values;
    return spares_.emplace_back(type, std::vector<std::unique_ptr<TScnElement>>()).second;
  }

 private:
  std::vector<std::pair<const TScnType*, std::vector<std::unique_ptr<TScnElement>>>> spares_;
};

// One record of the instrument's memory: checked from its frame text and decoded into its
// values (the list's items, in the order of the scenario type's items).
class TEvenement : public TOwnedList<TScnElement> {
 public:
  explicit TEvenement(TK7File* owner) : Owner(owner) {}
  TEvenement(const TEvenement&) = delete;
  TEvenement& operator=(const TEvenement&) = delete;

  // The frame text as last given until it passes the frame check, then the record's
  // hexadecimal digits. Written only through SetEvt.
  std::string Evt;
  bool Complete = false;  // a whole frame has been seen
  bool Decoded = false;   // passed every check (or an empty record)
  bool Error = false;     // set with error code 4
  TDateTime Date = 0;     // 0: not dated
  uint8_t ScnCode = 0;
  int32_t Length = 0;
  bool Empty = true;
  uint8_t ErrorCode = 0;        // 0 none, 1 to 5
  TScnType* ScnType = nullptr;  // not owned; null when unknown
  TK7File* Owner;               // not owned

  // Takes the frame text received so far: checks the frame and, once it is whole and its
  // checksum is right, decodes the record. Every call starts from a clean record.
  void SetEvt(std::string_view text);
  // The same for a whole record given as its hexadecimal digits, as SetEvt takes the frame
  // that carries them, without building the frame and checking its sum.
  void SetRecordHex(std::string_view hex);
  // The same for records decoded one after the other into this object: the values of the
  // record before are kept in `spares` and a record of a type seen before is decoded into
  // that type's value objects again rather than into new ones.
  void SetRecordHex(std::string_view hex, TElementSpares& spares);
  // The record checks, type, date and values of the body in Evt.
  void Decode();
  // Creates the value objects of the type's items.
  void BuildElements();
  // Decode without the values: true when the values are to be built. Without `findType`
  // the type is left to the caller (who knows it already).
  bool DecodeRecord(bool findType = true);
  // A record that a K7 file keeps in its compact form, made into its objects: decoded as
  // SetRecordHex does, with the scenario type found when the file was read, and the
  // instrument the file applied to its records. When `filtersSeeWholeRecord` the instrument
  // is applied once every value is there (it was bound after the file was read); otherwise
  // to each value as it is made. With `spares`, values of an earlier record of the type are
  // decoded into again.
  void SetStoredRecord(std::string_view hex, TScnType* type, TInstrument* instrument, bool filtersSeeWholeRecord,
                       TElementSpares* spares = nullptr);
  // XOR of every character of the text, as two upper-case hexadecimal digits.
  static std::string FrameChecksum(std::string_view text);
  bool SameDate(const TEvenement& other) const { return Date == other.Date; }
  // Gives every value the owner's bound instrument.
  void ApplyInstrument();
  // Back to a record that has seen nothing: no values, no flags, no type.
  void Reset();

  std::string GetSymbolString() const;
  std::string GetDescString() const;
  std::string GetAsciiString() const;
  // The same line added to the end of `line`: a table writer reuses one buffer.
  void AppendAsciiString(std::string& line) const;
  std::string GetAsciiHeader() const;
  std::string SymbolString() const { return GetSymbolString(); }
  std::string DescString() const { return GetDescString(); }
  std::string AsciiString() const { return GetAsciiString(); }
  std::string AsciiHeader() const { return GetAsciiHeader(); }
};

// K7 data file -----------------------------------------------------------------------

// What the record list, the sort, the merge and the tables read of a record without its
// value objects.
struct TK7RecordInfo {
  bool Complete = false;
  bool Decoded = false;
  bool Empty = true;
  uint8_t ErrorCode = 0;
  uint8_t ScnCode = 0;
  int32_t Length = 0;
  TDateTime Date = 0;
  TScnType* ScnType = nullptr;
};

// The records of a K7 file, in order. A file read from disk keeps each record compactly
// (its bytes, and its date, type and check result as numbers: about a dozen bytes beside
// the record's own); the record's TEvenement with its value objects is made when someone
// asks for it (operator[]) and kept from then on, so a record keeps its address while the
// file holds it. Records added by the download are objects from the start.
class TK7Records {
 public:
  explicit TK7Records(TK7File* owner) : owner_(owner) {}
  ~TK7Records();
  TK7Records(const TK7Records&) = delete;
  TK7Records& operator=(const TK7Records&) = delete;

  int Count() const { return static_cast<int>(entries_.size()); }
  // Changes whenever records join, leave or move in the list.
  uint64_t Version() const { return version_; }
  // The record's object, made on first access.
  TEvenement* operator[](int index) const;
  TEvenement* Add(std::unique_ptr<TEvenement> item);
  // Takes the record out of the list; the caller owns it from then on.
  std::unique_ptr<TEvenement> Extract(int index);
  // Frees the record and takes it out of the list.
  void Delete(int index);
  // Frees every record.
  void Clear();
  int IndexOf(const TEvenement* item) const;
  // Takes out (and frees) every record for which `drop` (its index) is true, in one pass.
  void RemoveIf(const std::function<bool(int)>& drop);

  // The record's flags, length, date and type, read without making its object.
  TK7RecordInfo Info(int index) const;
  TDateTime DateOf(int index) const;
  // The record's text Evt (its hexadecimal digits for a record read from a file).
  std::string Hex(int index) const;
  // Appends the record's Evt text to `text`.
  void AppendHex(int index, std::string& text) const;
  // True once the record's object exists.
  bool IsMade(int index) const;
  // The bytes of a record that is still in its compact form; empty once it is made (its
  // object may have changed since).
  std::string_view Bytes(int index) const;
  // The record as an object: its own when it is made, else decoded into `scratch` (owned by
  // this file, its values reused from `spares`) without keeping it. For a walk over every
  // record that needs each one's values only for a moment.
  const TEvenement& Read(int index, TEvenement& scratch, TElementSpares* spares = nullptr) const;

  // A record of the list as the owned pointers of a plain list read: e->Field, e.get().
  class TRef {
   public:
    explicit TRef(TEvenement* record) : record_(record) {}
    TEvenement* operator->() const { return record_; }
    TEvenement& operator*() const { return *record_; }
    TEvenement* get() const { return record_; }

   private:
    TEvenement* record_;
  };
  class TIterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TRef;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TRef;
    TIterator(const TK7Records* list, int index) : list_(list), index_(index) {}
    TRef operator*() const { return TRef((*list_)[index_]); }
    TIterator& operator++() {
      ++index_;
      return *this;
    }
    TIterator operator++(int) {
      TIterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const TIterator& other) const { return index_ == other.index_; }
    bool operator!=(const TIterator& other) const { return index_ != other.index_; }

   private:
    const TK7Records* list_;
    int index_;
  };
  // Every record in order, each made as it is reached.
  struct TItems {
    const TK7Records* list;
    TIterator begin() const { return TIterator(list, 0); }
    TIterator end() const { return TIterator(list, list->Count()); }
    size_t size() const { return static_cast<size_t>(list->Count()); }
    bool empty() const { return list->Count() == 0; }
  };
  const TItems Items{this};

 private:
  friend class TK7File;
  // A compact record: where its bytes start in bytes_ (a 40-bit offset, its low 32 bits in
  // AtLow and its high 8 in AtHigh; kNoBytes for a record that only exists as an object),
  // its date as seconds since 1980 plus one (0: not dated), its type as an index of ScnList
  // (kNoType: none) and its check result (bit 0 decoded, the error code above it).
  struct TEntry {
    uint32_t AtLow;
    uint32_t DateKey;
    uint16_t Type;
    uint8_t State;
    uint8_t AtHigh;
    uint64_t At() const { return uint64_t{AtHigh} << 32 | AtLow; }
    static TEntry Make(uint64_t at, uint32_t dateKey, uint16_t type, uint8_t state) {
      return TEntry{static_cast<uint32_t>(at), dateKey, type, state, static_cast<uint8_t>(at >> 32)};
    }
  };
  static_assert(sizeof(TEntry) == 12, "a compact record stays small");
  static constexpr uint64_t kNoBytes = (uint64_t{1} << 40) - 1;
  static constexpr uint16_t kNoType = 0xFFFF;

  void Reserve(size_t records, size_t bytes);
  // Appends a record read from an image: its bytes and what the checks found.
  // `typeIndex` is the type's index in ScnList, -1 for none.
  void AppendStored(std::string_view bytes, uint32_t dateKey, int typeIndex, uint8_t errorCode, bool decoded);
  // Appends another list's compact record (its bytes copied) or takes its object.
  void TakeFrom(TK7Records& from, int index);
  std::string_view BytesOf(const TEntry& entry) const;
  TScnType* TypeOf(const TEntry& entry) const;
  TEvenement* Made(int index) const {
    return made_.empty() ? nullptr : made_[static_cast<size_t>(index)].get();
  }
  void MakeSlots() const;

  TK7File* owner_;
  // Changes at every change of the list (not of a record object's own fields).
  uint64_t version_ = 0;
  std::vector<TEntry> entries_;
  std::string bytes_;
  // Empty until the first object is made or added; then one slot per record.
  mutable std::vector<std::unique_ptr<TEvenement>> made_;
};

// The date of a record's BCD date bytes (year, month, day, hour, minute, second), as the
// record decoding reads them: seconds since 1 January 1980 plus one, or 0 when the bytes do
// not form a date from 1980 to 2049. DateOfKey gives the record's date of such a key.
uint32_t RecordDateKey(const uint8_t* bcd);
TDateTime DateOfKey(uint32_t key);

// One K7 data file in memory: the raw image (256-byte parameter block, then the records
// back to back) and the decoded records.
class TK7File {
 public:
  TK7File();
  // Reads the file; a missing file gives an empty object with that name.
  explicit TK7File(const std::string& fileName);
  ~TK7File();
  TK7File(const TK7File&) = delete;
  TK7File& operator=(const TK7File&) = delete;

  std::string Data;  // the raw image as bytes; empty when there is none
  std::string FileName;
  int64_t Size = 0;  // bytes in Data
  TK7Records Events{this};
  std::string ParamBloc;  // 512 hexadecimal digits or empty; written through SetParamBloc
  bool SecondsValid = false;
  TDateTime InstrumentTime = 0;  // 0: unknown
  TDateTime PCTime = 0;          // UTC; 0: unknown
  int32_t InstrumentType = 0;
  std::string InstrumentId;
  TInstrument* Instrument = nullptr;  // not owned
  bool TooShort = false;

  // Decodes the image into parameter block, clocks and records; false for an image
  // shorter than the parameter block.
  bool ParseData();
  // Rebuilds the image from ParamBloc, the clocks and the records; false without a block.
  bool RebuildData();
  // Writes the image, replacing the old file in one step; false (and the reason in
  // `error`) when nothing was written. FileName takes the name in any case.
  bool SaveToFile(const std::string& fileName, std::string* error = nullptr);
  // Makes this file a copy of `other` (whose image is rebuilt from its records first).
  void Assign(TK7File& other);
  // Frees the image and every record and unbinds the instrument.
  void Clear();
  void SetParamBloc(std::string_view text);
  // Writes the template's characters other than "X" into ParamBloc (never the digits of
  // block bytes 0, 40 and 41), then rebuilds the image.
  void ApplyParamTemplate(std::string_view paramTemplate);
  // Binds the instrument and applies it to every decoded record; false for null.
  bool SetInstrument(TInstrument* instrument);
  // Stores the instrument's clock read during the transfer, and the PC's UTC clock now.
  void SetClockTimes(bool secondsValid, TDateTime instrumentTime);
  // Takes out the first later copy of a decoded record; true when it was not the record
  // directly after its original (the memory has wrapped around).
  bool RemoveOneDuplicate();
  // Takes out every record that is empty or not decoded.
  void RemoveInvalid();
  bool ContainsSameDate(const TEvenement& event) const;
  // True when this file holds a decoded record of the same date and the same bytes.
  bool ContainsSameRecord(const TEvenement& event) const;
  // Moves the good records (complete, decoded, not empty) of `other` that this file does not
  // hold yet: a record is already there when one of the same date and the same bytes is (two
  // records of one date but different bytes are both kept, as are undated records that
  // differ). Moved records follow this file's own, in the other file's order. Merging many
  // files into one costs O(n log n) in all: the file keeps an index of its records between
  // merges, rebuilt when its list was changed in between.
  bool MergeFrom(TK7File& other);
  // The same for the records dated from fromDay to toDay + 23:59:59, both included.
  bool MergeFromDateRange(TK7File& other, TDateTime fromDay, TDateTime toDay);
  static std::string FrameChecksum(std::string_view text) { return TEvenement::FrameChecksum(text); }

  // One ASCII table per scenario type, named after `name` with the type's name as extension.
  bool ExportASCII(const std::string& name, bool header, std::string* error = nullptr);
  // Tables by hour (1), day (2), month (3), year (4) or one per type (5); 0 is ExportASCII
  // under a time-stamped name; any other period: false.
  bool ExportASCIIByPeriod(const std::string& prefix, int period, bool header, std::string* error = nullptr);
  // The records ExportASCII writes (decoded, without error, with a scenario type).
  int ExportableCount() const;
  // `base`, or `base` + "_1", "_2"... : the first name under which no table of this file
  // exists yet.
  std::string FreeTableName(const std::string& base) const;
  // The table file of a record for periods 1 to 5.
  static std::string MakePeriodFileName(const TEvenement* event, const std::string& prefix, int period);

  // Calls `take` with the frame text of every record of a K7 image (after its parameter
  // block), in the order and with the resynchronisation of ParseData.
  static void ForEachRecordFrame(std::string_view image, const std::function<void(const std::string&)>& take);
  // The same with each record's hexadecimal digits (the frame's body).
  static void ForEachRecordHex(std::string_view image, const std::function<void(std::string_view)>& take);
  // The same with each record's bytes, as they lie in the image.
  static void ForEachRecordBytes(std::string_view image, const std::function<void(std::string_view)>& take);
  // A download of an empty memory: an image of its parameter block and nothing after it but
  // whole empty records. An image shorter than its block, or with bytes that are no record,
  // is not one.
  static bool HoldsNoRecord(std::string_view image);
  // The number of records that are decoded and not empty.
  int GetNbEvt() const;
  // Hexadecimal digits of every record's text (twice their bytes).
  int64_t GetDataSize() const;
  // The bound instrument's name, or "Inconnu (" + id + ")".
  std::string GetInstruName() const;
  int NbEvt() const { return GetNbEvt(); }
  int64_t DataSize() const { return GetDataSize(); }
  std::string InstruName() const { return GetInstruName(); }

  // A number no other K7 object of this process had: an object that replaced another may
  // lie at the same address, never carry the same serial.
  uint64_t Serial() const { return serial_; }

 private:
  void TakeOut(int index);

  // Records taken out by RemoveOneDuplicate and RemoveInvalid: the download engine may
  // still look at the record it has just appended, so they live as long as the file.
  // Compact records taken out are simply dropped: nobody holds their object.
  TOwnedList<TEvenement> Removed;
  // The records were read while no instrument was bound: their filters are resolved once
  // every value of a record is there, as SetInstrument does for records already decoded.
  bool readUnbound_ = true;
  // The instrument the records were given (by the reading or by SetInstrument): a record
  // made later from its compact form gets this one, as it would have had it all along.
  TInstrument* appliedInstrument_ = nullptr;
  friend class TK7Records;

  struct TMergeIndex;
  template <class Accept>
  void MoveRecordsFrom(TK7File& from, Accept accept);
  std::unique_ptr<TMergeIndex> mergeIndex_;
  uint64_t serial_ = NextSerial();
  static uint64_t NextSerial();
};

// The largest K7 image held in memory: its records (three bytes at least) can all be
// listed. A larger file is refused with TooLargeK7Text.
constexpr int64_t kMaxK7FileSize = 256 + 3 * int64_t{INT32_MAX};
std::string TooLargeK7Text(const std::string& fileName);

// An instrument id that may stand in a file name: letters, digits, "_" and "-" only.
bool IsSafeInstrumentId(std::string_view id);

// The ASCII tables of a whole K7 image (read from a file), as a TK7File read from it would
// write them with ExportASCII, but decoding one record at a time: memory stays near the
// image's size however many records it holds. False (and why in `error`) when a table
// could not be written. A table replaces its old file only once it is complete.
// `tables` (when given) gets the number of tables written.
bool ExportK7ImageASCII(std::string_view image, const std::string& name, bool header, std::string* error = nullptr,
                        int* tables = nullptr);

// What the user is told of a file from which no record could be read.
std::string NoRecordReadText(const std::string& fileName);

// The leading date and time of an ASCII table line; 0 when they cannot be read.
TDateTime ParseDateTimeText(std::string_view line);
