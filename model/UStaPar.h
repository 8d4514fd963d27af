// Station parameters: the decoding of an instrument's parameter block into typed values
// through its PAR description file, with their display text, editing and writing back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "UParFile.h"

// Display formats of a station parameter (TParValue::Format).
constexpr uint8_t pfYesNo = 0;
constexpr uint8_t pfDecimal = 1;
constexpr uint8_t pfSignedDecimal = 2;
constexpr uint8_t pfHexa = 3;

// Result codes of TParValue::FromText.
constexpr int32_t parOk = 0;
constexpr int32_t parNotANumber = 106;
constexpr int32_t parBelowMin = 107;
constexpr int32_t parAboveMax = 108;

// One decoded station parameter. The plug-ins read Value and NameID of the host's records
// in place: the fields keep this order and these widths, and the struct has no virtuals.
struct TParValue {
  std::unique_ptr<TParFileLine> Line;  // the parameter's description line, owned
  double Value = 0;                    // the decoded physical value
  std::string Name;
  std::string NameID;
  std::string Description;  // from "ParDesc.dat"; empty when none
  double Min = 0;
  double Max = 0;
  int32_t Precision = 0;
  uint8_t Format = pfDecimal;
  bool System = false;  // marked "SYSTEM" in "ParDesc.dat"

  // A record for a P line, its value read from the block text. The format comes from the
  // kind letter; an unknown letter is reported with a warning box and shows as decimal.
  static std::unique_ptr<TParValue> FromLine(std::unique_ptr<TParFileLine> line, std::string_view block);

  // Display text: "E"/"W" hours for NHEU, "Yes"/"No", zero-filled hexadecimal, or fixed
  // notation with Precision decimals (a leading "+" for signed values not below 0).
  std::string ToText() const;
  // Takes an edited text back: parOk, or parNotANumber, parBelowMin, parAboveMax with the
  // record unchanged. The value kept is the one the block stores (truncated and masked).
  int32_t FromText(const std::string& text);
  // Writes Value into a block text through the line; false when there is no line or the
  // line cannot write into that text.
  bool WriteToBlock(std::string& block) const;
};

static_assert(sizeof(std::unique_ptr<TParFileLine>) == sizeof(void*),
              "TParValue::Line is read across the plug-in boundary as a plain pointer");

// The decoded station parameters in the order of the PAR file's P lines; owns its records.
class TParamsList {
 public:
  int Count() const { return static_cast<int>(Items.size()); }
  TParValue* operator[](int index) const { return Items[static_cast<size_t>(index)].get(); }
  void Add(std::unique_ptr<TParValue> value) { Items.push_back(std::move(value)); }
  // The first record whose NameID shows the identifier's text, with case, or null.
  TParValue* FindByNameID(std::string_view nameID) const;

  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }

  std::vector<std::unique_ptr<TParValue>> Items;
};

// The parameter template of a list: ParBlockDigits characters, each the digit that the
// parameters give that place of `paramBloc`, or `unsetChar` where no parameter writes. In a
// digit shared with bits that no parameter describes, those bits keep the block's value, so
// the template of an unchanged list gives the block back unchanged.
std::string BuildParamTemplate(const TParamsList& params, std::string_view paramBloc, char unsetChar = 'X');

// Decodes a parameter block for an instrument id with the PAR files of one folder. Used for
// one decode; its file names and error text stay readable afterwards.
class TDecodQuarn {
 public:
  // parDirectory: the folder of the PAR files ("" for the current folder).
  explicit TDecodQuarn(std::string parDirectory);

  std::string ParFileName;  // the PAR file named after the instrument id
  std::string UsedParFile;  // the PAR file actually read (the alias target when redirected)
  uint8_t Error = 0;        // 0 none, 2 no PAR file, 3 PAR file not readable

  // The parameters of the block (512 hexadecimal digits; missing digits read as 0), or
  // null with Error set. Nothing is cached: every decode reads the files again.
  std::unique_ptr<TParamsList> Decode(std::string_view paramBloc, const std::string& instrumentId);

  std::string ErrorString() const;

  const std::string& ParDirectory() const { return FParDirectory; }

 private:
  std::string FParDirectory;
};

// True when an instrument id can name a file of the PAR folder: letters, digits, "_" and
// "-" only. Ids come from the instrument's parameter block.
bool IsValidInstrumentId(std::string_view id);
