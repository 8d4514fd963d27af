#include "UNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

char DecimalSeparator = '.';

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// A finite value as decimal digits d1 d2 ... (no leading zero) and the power of ten
// of d1: value = 0.d1d2... * 10^(exp10 + 1). Zero has no digits. A fixed buffer: this
// runs for every value of every table line.
struct Decimal {
  bool negative = false;
  int count = 0;
  int digits[24];
  int exp10 = 0;
  bool empty() const { return count == 0; }
  int size() const { return count; }
};

void TrimZeros(Decimal& d) {
  while (d.count > 0 && d.digits[d.count - 1] == 0) --d.count;
}

// The 15 significant digits of a double between 1e-7 and 1e15 from one product in long
// double: 10^s is exact there (s <= 21) and the product's error stays below 6e-5 of a unit
// of the last digit, so the rounding is the exact conversion's except within 1e-4 of a
// tie, which is left to the exact conversion (false). Every table value goes through here.
bool FastDecimal15(double m, Decimal& d) {
  static const long double kPowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,
                                        1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L,
                                        1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L};
  if (!(m >= 1e-7 && m < 1e15)) return false;
  int e = static_cast<int>(std::floor(std::log10(m)));
  const int s = 14 - e;
  if (s < 0 || s > 21) return false;
  const long double p = static_cast<long double>(m) * kPowers[s];
  const long double whole = std::floor(p);
  const long double frac = p - whole;
  if (std::fabs(frac - 0.5L) < 1e-4L) return false;
  uint64_t n = static_cast<uint64_t>(whole) + (frac > 0.5L ? 1 : 0);
  constexpr uint64_t kLow = 100000000000000ull, kHigh = 1000000000000000ull;
  if (n == kHigh) {
    n = kLow;
    ++e;
  } else if (n < kLow || n > kHigh) {
    return false;  // the power of ten was misjudged: the exact conversion decides
  }
  for (int i = 14; i >= 0; --i) {
    d.digits[i] = static_cast<int>(n % 10);
    n /= 10;
  }
  d.count = 15;
  d.exp10 = e;
  TrimZeros(d);
  return true;
}

Decimal ToDecimal(long double value, int significant = 15) {
  Decimal d;
  if (value == 0 || !std::isfinite(value)) return d;
  d.negative = value < 0;
  const long double magnitude = std::fabs(value);
  // Whole numbers below 10^15 are their own digits (counts, raw values).
  if (magnitude < 1e15L && magnitude == std::floor(magnitude)) {
    uint64_t n = static_cast<uint64_t>(magnitude);
    int tmp[20], k = 0;
    while (n > 0) {
      tmp[k++] = static_cast<int>(n % 10);
      n /= 10;
    }
    d.exp10 = k - 1;
    for (int i = k - 1; i >= 0; --i) d.digits[d.count++] = tmp[i];
    TrimZeros(d);
    return d;
  }
  if (significant == 15 && static_cast<long double>(static_cast<double>(magnitude)) == magnitude &&
      FastDecimal15(static_cast<double>(magnitude), d))
    return d;
  char buf[64];
  std::to_chars_result r;
  // The double conversion is exact and much faster whenever the value is a double.
  if (static_cast<long double>(static_cast<double>(magnitude)) == magnitude && significant <= 17)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(magnitude), std::chars_format::scientific,
                      significant - 1);
  else
    r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, significant - 1);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  for (size_t i = 0; i < e && d.count < 24; ++i)
    if (s[i] >= '0' && s[i] <= '9') d.digits[d.count++] = s[i] - '0';
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  d.exp10 = exponent;
  TrimZeros(d);
  return d;
}

// Keeps `keep` significant digits, rounding half away from zero. keep <= 0 rounds
// at a position before the first digit.
void RoundTo(Decimal& d, int keep) {
  if (d.count <= keep) return;
  if (keep < 0) {
    d.count = 0;
    return;
  }
  const bool up = d.digits[keep] >= 5;
  d.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == 9) {
      d.digits[i] = 0;
      --i;
    }
    if (i >= 0) {
      d.digits[i]++;
    } else {
      // Every kept digit was 9 (or none was kept): one unit more in front.
      d.digits[0] = 1;
      d.count = 1;
      d.exp10++;
    }
  }
  TrimZeros(d);
}

int DigitAt(const Decimal& d, int power) {
  // digit of 10^power
  const int index = d.exp10 - power;
  if (index < 0 || index >= d.count) return 0;
  return d.digits[index];
}

std::string ExponentForm(const Decimal& d, char separator) {
  std::string out;
  if (d.negative) out += '-';
  out += static_cast<char>('0' + d.digits[0]);
  if (d.count > 1) {
    out += separator;
    for (int i = 1; i < d.count; ++i) out += static_cast<char>('0' + d.digits[i]);
  }
  out += 'E';
  if (d.exp10 < 0) out += '-';
  out += std::to_string(std::abs(d.exp10));
  return out;
}

}  // namespace

bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9') return false;
    if (magnitude > (limit - (c - '0')) / 10) return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int32_t v;
  return TryStrToInt(text, v) ? v : def;
}

bool TryStrToFloat(std::string_view text, long double& value, char separator) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string norm;
  size_t i = b;
  if (i < e && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') norm += '-';
    ++i;
  }
  int mantissaDigits = 0;
  bool seenSeparator = false;
  for (; i < e; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      norm += c;
      ++mantissaDigits;
    } else if (c == separator && !seenSeparator) {
      norm += '.';
      seenSeparator = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return false;
  if (i < e) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    norm += 'e';
    ++i;
    if (i < e && (text[i] == '+' || text[i] == '-')) norm += text[i++];
    int expDigits = 0;
    for (; i < e && text[i] >= '0' && text[i] <= '9'; ++i, ++expDigits) norm += text[i];
    if (expDigits == 0 || i != e) return false;
  }
  long double v = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is no number.
    if (norm.find("e-") != std::string::npos) {
      value = 0;
      return true;
    }
    return false;
  }
  if (r.ec != std::errc() || r.ptr != norm.data() + norm.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool TryStrToFloat(std::string_view text, double& value, char separator) {
  long double v;
  if (!TryStrToFloat(text, v, separator)) return false;
  if (std::fabs(v) > std::numeric_limits<double>::max()) return false;
  value = static_cast<double>(v);
  return true;
}

double StrToFloatDef(std::string_view text, double def, char separator) {
  double v;
  return TryStrToFloat(text, v, separator) ? v : def;
}

std::string FormatFixed(long double value, int precision, int digits, char separator) {
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  // Whole numbers that fit the precision are their own digits: counts and raw values, most
  // of the numbers of a table.
  static const long double kLimits[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                        1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e15L, 1e15L, 1e15L};
  const long double magnitude = std::fabs(value);
  if (magnitude < kLimits[precision] && magnitude == std::floor(magnitude)) {
    char buf[48];
    char* at = buf;
    const uint64_t n = static_cast<uint64_t>(magnitude);
    if (value < 0 && n != 0) *at++ = '-';
    at = std::to_chars(at, buf + 20, n).ptr;
    std::string out(buf, at);
    if (digits > 0) {
      out += separator;
      out.append(static_cast<size_t>(digits), '0');
    }
    return out;
  }
  Decimal d = ToDecimal(value);
  if (!d.empty()) {
    RoundTo(d, precision);
    if (d.exp10 + 1 > precision) return ExponentForm(d, separator);
    // Now keep only the decimals asked for.
    RoundTo(d, d.exp10 + 1 + digits);
    if (d.empty() && d.exp10 + 1 + digits == 0) {
      // handled by RoundTo: a first digit >= 5 rounded up into a new leading digit
    }
  }
  std::string out;
  if (d.negative && !d.empty()) out += '-';
  const int top = d.empty() ? 0 : std::max(d.exp10, 0);
  for (int p = top; p >= 0; --p) out += static_cast<char>('0' + (d.empty() ? 0 : DigitAt(d, p)));
  if (digits > 0) {
    out += separator;
    for (int p = -1; p >= -digits; --p) out += static_cast<char>('0' + (d.empty() ? 0 : DigitAt(d, p)));
  }
  return out;
}

std::string FormatGeneral(long double value, int precision, char separator) {
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  Decimal d = ToDecimal(value, precision < 15 ? 15 : precision);
  RoundTo(d, precision);
  if (d.empty()) return "0";
  if (d.exp10 < -5 || d.exp10 >= precision) return ExponentForm(d, separator);
  std::string out;
  if (d.negative) out += '-';
  for (int p = std::max(d.exp10, 0); p >= 0; --p) out += static_cast<char>('0' + DigitAt(d, p));
  const int lastPower = d.exp10 - d.count + 1;
  if (lastPower < 0) {
    out += separator;
    for (int p = -1; p >= lastPower; --p) out += static_cast<char>('0' + DigitAt(d, p));
  }
  return out;
}

long double RoundHalfAway(long double value) {
  Decimal d = ToDecimal(value);
  if (d.empty()) return 0;
  RoundTo(d, d.exp10 + 1);
  long double r = 0;
  for (int p = std::max(d.exp10, 0); p >= 0; --p) r = r * 10 + DigitAt(d, p);
  return d.negative ? -r : r;
}
