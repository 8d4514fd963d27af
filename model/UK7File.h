// The instrument's records and what they mean: the value and scenario definitions read
// from "ScnElList.dat", "ScnList.dat" and "ExtraScn.dat", which tell every record its type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
