// The plug-ins' own number and text helpers and their revision of the filter definition
// and label. They live in their own namespace: a module's function never takes the name
// of one of the host's, so the dynamic linker cannot bind a plug-in's call to the host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TFilterDef;
class TScnElement_MesFilter;
class TParamsList;
struct TParValue;
struct TVersionInfo;

namespace zplug {

using TStringList = std::vector<std::string>;

// Digits and "-" are copied; the first other character becomes the process decimal
// separator; the copy stops at the second one ("12,5" -> "12.5", "1.5e3" -> "1.5",
// "+3" -> ".3" with "." as separator).
std::string NormalizeRealText(std::string_view text);
// Every "." and "," taken as the process decimal separator, then converted; none when the
// text is no number (nan, inf and hexadecimal forms included).
std::optional<double> StrToFloatAnySep(std::string_view text);
// The same with a default for a text that is no number.
double StrToFloatDefAnySep(std::string_view text, double def);
// The shortest decimal text of the value (15 significant digits) with "." whatever the
// process separator. Only for finite values; nan and inf give an empty text.
std::string FloatToStrDot(double value);
// A number text as a user typed it, made ready to store when the whole text is a finite
// number once "." and "," are read as the process separator: that text with the process
// separator and without blanks around it ("1,5E3" -> "1.5E3"). None for anything else,
// "1 000", "0x10", "40000x", "1e400" and "1e-400" included (a number that cannot be held).
std::optional<std::string> WholeNumberText(std::string_view text);
// A number text as a user typed it, made ready to store: a number in any form the
// converter takes (with "." or ",", with an exponent) keeps its form with the process
// separator; anything else goes through NormalizeRealText. `value` gets the number when
// the result converts.
std::string NormalizeNumberInput(std::string_view text, std::optional<double>& value);

// Splits on the separator character; with merge a run of separators counts as one; with
// trim each field loses its surrounding blanks; a trailing separator gives no empty field.
TStringList SplitString(std::string_view text, char separator, bool merge, bool trim);
std::string ReplaceChar(std::string_view text, char oldChar, char newChar);

// Filters ---------------------------------------------------------------------------

// A filter definition from "position,wavelength,type,number[,POLAR=n][,DETECT=d]": the
// wavelength takes "." or "," and a band ("900-1100") gives 0. Fewer than four fields
// leave the defaults. `wavelengthValid` (when given) is false for a wavelength that is
// neither a number nor a band (the wavelength then stays 0).
std::unique_ptr<TFilterDef> MakeFilterDef(std::string_view text, bool* wavelengthValid = nullptr);
// The plug-ins' filter label: "10500 nm", "870 P2" for a polarised filter, "Large" for a
// wavelength of 0 (a band).
std::string FilterLabel(const TFilterDef& def);

// Record values ---------------------------------------------------------------------

// A filtered count (sun, sky, infrared or mirror count of a record) that a plug-in can use
// as a measurement. The record flags only the overflow word of these values; the
// instrument's absent word (0xFFFB) comes through with a valid status as the number it
// decodes to (65531 unsigned, -32763 in sign and magnitude), and is no count either.
bool IsCount(const TScnElement_MesFilter& value);

// Station parameters ----------------------------------------------------------------

// The first station parameter whose identifier shows that text, with case, or null.
const TParValue* FindParam(const TParamsList* params, std::string_view nameID);

// Versions --------------------------------------------------------------------------

// Version bits of the version note's flags word.
constexpr unsigned VersionFlagDebug = 0x1;
constexpr unsigned VersionFlagPreRelease = 0x2;

// The version text of a version: major, ".", minor in two digits ("0" for 0), then
// " RC n" (pre-release), " DEBUG n" (debug build) or the release letter; `build` gets the
// fourth number of the product version. 2.5.0.17 -> "2.05", 1.0.1.3 -> "1.0a".
std::string VersionTextOf(const TVersionInfo& info, int* build = nullptr);
// The same for a file's version note; empty (build untouched) when it has none.
std::string GetVersionText(const std::string& fileName, int* build = nullptr);
// The four numbers of a file's version joined by "." ("1.0.0.1"); empty without a note.
std::string BuildTextOf(const std::string& fileName);

}  // namespace zplug
