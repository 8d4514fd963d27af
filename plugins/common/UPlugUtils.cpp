/*
 * Turns typed numbers, filter lines, record values and version notes into forms the plug-ins can
 * use. Number reading rests on StrToFloatAnySep, which maps both "." and "," to the process
 * decimal separator, so DecimalSeparator must be set beforehand; FloatToStrDot does not depend on
 * it. SplitString cuts up the lines for MakeFilterDef, whose result FilterLabel can show.
 */
#include "UPlugUtils.h"

#include <cmath>
#include <limits>

#include "UInstrument.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UStaPar.h"
#include "UTextCodec.h"
#include "UUtils.h"
#include "UVersionInfo.h"

namespace zplug {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int IntOrZero(std::string_view text) {
  int32_t value = 0;
  return TryStrToInt(Trim(text), value) ? value : 0;
}

// Neither character is taken as a thousands mark: "1.234,5" comes out with two separators.
std::string AnySepToProcess(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '.' || c == ',') c = DecimalSeparator;
  return out;
}

}  // namespace

std::string NormalizeRealText(std::string_view text) {
  std::string out;
  bool separatorSeen = false;
  for (char c : text) {
    if (IsDigit(c) || c == '-') {
      out += c;
    } else if (!separatorSeen) {
      out += DecimalSeparator;
      separatorSeen = true;
    } else {
      break;
    }
  }
  return out;
}

std::optional<double> StrToFloatAnySep(std::string_view text) {
  double value = 0;
  if (!TryStrToFloat(AnySepToProcess(text), value, DecimalSeparator)) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double StrToFloatDefAnySep(std::string_view text, double def) {
  return StrToFloatAnySep(text).value_or(def);
}

std::string FloatToStrDot(double value) {
  if (!std::isfinite(value)) return {};
  return FormatGeneral(value, 15, '.');
}

std::optional<std::string> WholeNumberText(std::string_view text) {
  const std::optional<double> value = StrToFloatAnySep(text);
  if (!value) return std::nullopt;
  // A number too small to be held is no number either, as one too large is not: a text
  // whose digits are not all zero and that reads as 0 or loses its precision (below the
  // smallest normal number) would be stored as a text the next read takes for 0.
  if (std::fabs(*value) < std::numeric_limits<double>::min()) {
    // Only the part before the exponent counts, so "0e5" remains a valid zero while "1e-400" is
    // refused.
    const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
    if (mantissa.find_first_of("123456789") != std::string_view::npos) return std::nullopt;
  }
  return Trim(AnySepToProcess(text));
}

std::string NormalizeNumberInput(std::string_view text, std::optional<double>& value) {
  // The whole text is tried first because NormalizeRealText drops exponents: "1.5E3" would be cut
  // to "1.5" and lose its factor of 1000.
  if (auto whole = WholeNumberText(text)) {
    value = StrToFloatAnySep(*whole);
    return *whole;
  }
  std::string normal = NormalizeRealText(text);
  value = StrToFloatAnySep(normal);
  return normal;
}

TStringList SplitString(std::string_view text, char separator, bool merge, bool trim) {
  TStringList out;
  std::string field;
  auto add = [&] {
    out.push_back(trim ? Trim(field) : field);
    field.clear();
  };
  // With ";" as separator, ";a;;b;" gives "", "a", "", "b" without merge and "a", "b" with it.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != separator)
      field += c;
    else if (!merge || (i > 0 && text[i - 1] != separator))
      add();
  }
  if (!field.empty()) add();
  return out;
}

std::string ReplaceChar(std::string_view text, char oldChar, char newChar) {
  std::string out(text);
  for (char& c : out)
    if (c == oldChar) c = newChar;
  return out;
}

std::unique_ptr<TFilterDef> MakeFilterDef(std::string_view text, bool* wavelengthValid) {
  auto def = std::make_unique<TFilterDef>();
  if (wavelengthValid) *wavelengthValid = true;
  const TStringList fields = SplitString(text, ',', false, false);
  if (fields.size() < 4) return def;
  def->Physic = IntOrZero(fields[0]);
  def->Number = IntOrZero(fields[3]);
  const TStringList band = SplitString(fields[1], '-', false, false);
  // A trailing separator adds no field, so "870-" is one part here and goes to the number
  // conversion whole.
  if (band.size() <= 1) {
    const auto wavelength = StrToFloatAnySep(fields[1]);
    def->Wavelength = wavelength.value_or(0);
    if (!wavelength && wavelengthValid) *wavelengthValid = false;
  }
  def->FilterType = fields[2];
  for (size_t i = 4; i < fields.size(); ++i) {
    const TStringList option = SplitString(fields[i], '=', false, false);
    // An option needs one "=" with text after it: "POLAR=" splits into one part and "DETECT=a=b"
    // into three, and both are passed over.
    if (option.size() != 2) continue;
    if (SameText(option[0], "POLAR")) {
      def->Polar = true;
      def->PolarNumber = IntOrZero(option[1]);
    } else if (SameText(option[0], "DETECT")) {
      def->Detector = option[1];
    }
  }
  return def;
}

std::string FilterLabel(const TFilterDef& def) {
  // Tested before Polar, so a polarised band is "Large" too. The exact comparison works because 0
  // is stored, not computed.
  if (def.Wavelength == 0) return "Large";
  std::string text = FormatFixed(def.Wavelength, 6, 0);
  if (def.Polar) return text + " P" + std::to_string(def.PolarNumber);
  return text + " nm";
}

bool IsCount(const TScnElement_MesFilter& value) {
  constexpr unsigned AbsentWord = 0xFFFB;
  if (value.Status != ST_VALID || !std::isfinite(value.Value)) return false;
  const int32_t type = value.Item ? value.Item->ValueType : 0;
  // 0xFFFB is 65531; with the top bit as the sign, the rest is 65531 - 32768 = 32763, negated. A
  // float holds both exactly, so the comparison needs no tolerance.
  const float absent = type == VAL_SCN ? -static_cast<float>(AbsentWord - 0x8000) : static_cast<float>(AbsentWord);
  return value.Value != absent;
}

// The result points into the list and is valid only while the list keeps that item.
const TParValue* FindParam(const TParamsList* params, std::string_view nameID) {
  if (!params) return nullptr;
  for (const auto& value : params->Items)
    if (value && SameShownText(value->NameID, nameID)) return value.get();
  return nullptr;
}

std::string VersionTextOf(const TVersionInfo& info, int* build) {
  const auto& v = info.ProductVersion;
  std::string text = std::to_string(v[0]) + ".";
  if (v[1] == 0) {
    text += "0";
  } else {
    if (v[1] < 10) text += "0";
    text += std::to_string(v[1]);
  }
  // Pre-release outranks debug when both bits are set. In these two forms the third number counts
  // from 0, so 0 gives " RC 1"; as a release letter 1 is "a", 26 is "z" and anything else adds
  // nothing.
  if (info.Flags & VersionFlagPreRelease)
    text += " RC " + std::to_string(v[2] + 1);
  else if (info.Flags & VersionFlagDebug)
    text += " DEBUG " + std::to_string(v[2] + 1);
  else if (v[2] >= 1 && v[2] <= 26)
    text += static_cast<char>('a' + v[2] - 1);
  if (build) *build = v[3];
  return text;
}

std::string GetVersionText(const std::string& fileName, int* build) {
  const auto info = ReadVersionNote(fileName);
  if (!info) return {};
  return VersionTextOf(*info, build);
}

std::string BuildTextOf(const std::string& fileName) {
  const auto info = ReadVersionNote(fileName);
  // This takes FileVersion, whereas GetVersionText shows ProductVersion, so the two texts of one
  // file may differ.
  return info ? VersionToText(info->FileVersion) : std::string();
}

}  // namespace zplug
