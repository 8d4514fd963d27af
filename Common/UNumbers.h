// Number texts without the C locale: the process-wide decimal separator, strict
// parsing and the fixed and general notations with decimal rounding half away from zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The process-wide decimal separator that every number conversion of the program
// uses by default. One copy lives in libzolt_core, shared by host and plug-ins.
extern char DecimalSeparator;

// Integers: leading blanks, an optional sign and decimal digits, nothing after them.
// Out-of-range values fail.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t def);

// Reals: blanks around, an optional sign, digits with at most one separator (at least
// one digit in all), an optional exponent "E"/"e" with sign and digits. nan, inf and
// hexadecimal floats are refused.
bool TryStrToFloat(std::string_view text, long double& value, char separator = DecimalSeparator);
bool TryStrToFloat(std::string_view text, double& value, char separator = DecimalSeparator);
double StrToFloatDef(std::string_view text, double def, char separator = DecimalSeparator);

// Fixed notation: rounds the value to at most `precision` significant digits (half away
// from zero on its 15-significant-digit decimal form, so 2.675 gives 2.68 and binary
// noise never decides), then writes `digits` decimals padded with zeros. When the
// integer part needs more than `precision` digits the general notation is used.
std::string FormatFixed(long double value, int precision, int digits, char separator = DecimalSeparator);

// General notation (the class library's shortest form): at most `precision` significant
// digits, no trailing zeros, exponent form "1.5E20" / "1E-7" when the exponent is
// below -5 or at least `precision`.
std::string FormatGeneral(long double value, int precision = 15, char separator = DecimalSeparator);

// Rounds half away from zero to an integer (the value decides by its decimal form as above).
long double RoundHalfAway(long double value);
