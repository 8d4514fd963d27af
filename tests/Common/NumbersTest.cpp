/*
 * Checks the parsing and formatting of numbers in two ways. Hand-written tables fix the edge
 * cases: refused texts, ties, values that round to zero, and the switch to exponent form. A second
 * part builds the expected text on its own from std::to_chars and compares FormatFixed with it
 * over some 80,000 values, in both signs and with zero to three decimals. One test changes the
 * process-wide DecimalSeparator and puts it back; the other calls that depend on a separator pass
 * it themselves.
 */
#include "UNumbers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>
#include <optional>

namespace {

TEST(TryStrToInt, Table) {
  // Blanks are accepted in front but not behind: "  -7" parses, "12 " does not. 2147483648 is one
  // above the largest int32_t and must fail rather than wrap round.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"42", 42},   {"  -7", -7},         {"+3", 3},          {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"", std::nullopt},
      {"12 ", std::nullopt}, {"1a", std::nullopt}, {"0x10", std::nullopt}, {"-", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(text, v), expected.has_value()) << text;
    if (expected) EXPECT_EQ(v, *expected) << text;
  }
  EXPECT_EQ(StrToIntDef("x", -1), -1);
}

TEST(TryStrToFloat, AcceptsOnlyPlainDecimalNumbers) {
  // Here blanks may stand on both sides. A number too large is refused (1e999), while one too
  // small becomes 0 (1e-999).
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12.5", 12.5},      {" -0.25 ", -0.25}, {"1e3", 1000.0},   {"1.5E-2", 0.015},   {".5", 0.5},
      {"5.", 5.0},         {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x1p3", std::nullopt},
      {"1e", std::nullopt}, {"", std::nullopt}, {"1.2.3", std::nullopt}, {"12,5", std::nullopt},
      {"1e999", std::nullopt}, {"1e-999", 0.0},
  };
  for (const auto& [text, expected] : cases) {
    double v = -1;
    EXPECT_EQ(TryStrToFloat(text, v, '.'), expected.has_value()) << text;
    if (expected) EXPECT_DOUBLE_EQ(v, *expected) << text;
  }
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("12,5", v, ','));
  EXPECT_DOUBLE_EQ(v, 12.5);
  // The separator passed in replaces the point instead of being allowed beside it.
  EXPECT_FALSE(TryStrToFloat("12.5", v, ','));
}

TEST(FormatFixed, RoundsHalfAwayFromZeroOnTheDecimalForm) {
  struct Case {
    long double value;
    int precision, digits;
    const char* expected;
  };
  // The value is first taken to `precision` significant digits, then rounded to `digits` decimals.
  // In binary 2.675 lies just below the tie, but its 15 digits read 2.67500000000000, so it gives
  // 2.68. At precision 6, 999999.5 becomes 1000000, which needs seven whole digits, hence "1E6".
  const Case cases[] = {
      {6.0L, 6, 1, "6.0"},       {2.675, 15, 2, "2.68"},      {-2.675, 15, 2, "-2.68"},
      {0.5, 6, 0, "1"},          {-0.5, 6, 0, "-1"},          {2.5, 6, 0, "3"},
      {0.006, 6, 2, "0.01"},     {0.004, 6, 2, "0.00"},       {-0.004, 6, 2, "0.00"},
      {9.99996, 6, 4, "10.0000"}, {123.456789, 6, 4, "123.4570"}, {0, 6, 3, "0.000"},
      {999999.5, 6, 0, "1E6"},   {1234567, 6, 1, "1.23457E6"}, {12.0f / 10.0f, 6, 1, "1.2"},
      {0.1f, 6, 6, "0.100000"},  {100, 6, 0, "100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFixed(c.value, c.precision, c.digits, '.'), c.expected) << static_cast<double>(c.value);
  EXPECT_EQ(FormatFixed(10.25, 6, 2, ','), "10,25");
}

TEST(FormatFixed, UsesTheProcessSeparatorByDefault) {
  const char saved = DecimalSeparator;
  DecimalSeparator = ',';
  EXPECT_EQ(FormatFixed(1.5, 6, 1), "1,5");
  // Restored before the last check, which expects the saved separator to be a point.
  DecimalSeparator = saved;
  EXPECT_EQ(FormatFixed(1.5, 6, 1), "1.5");
}

TEST(FormatGeneral, ShortestForm) {
  EXPECT_EQ(FormatGeneral(0.1, 15, '.'), "0.1");
  EXPECT_EQ(FormatGeneral(-45.5, 15, ','), "-45,5");
  EXPECT_EQ(FormatGeneral(100, 15, '.'), "100");
  EXPECT_EQ(FormatGeneral(1e20, 15, '.'), "1E20");
  EXPECT_EQ(FormatGeneral(1.5e-7, 15, '.'), "1.5E-7");
  EXPECT_EQ(FormatGeneral(0.0001, 15, '.'), "0.0001");
  EXPECT_EQ(FormatGeneral(1.0 / 3.0, 15, '.'), "0.333333333333333");
  EXPECT_EQ(FormatGeneral(0, 15, '.'), "0");
}

TEST(RoundHalfAway, Table) {
  EXPECT_EQ(RoundHalfAway(2.5L), 3);
  EXPECT_EQ(RoundHalfAway(-2.5L), -3);
  EXPECT_EQ(RoundHalfAway(2.4999L), 2);
  EXPECT_EQ(RoundHalfAway(0.29L * 100), 29);
}

}  // namespace

namespace {

// Fixed notation of a double as the exact conversion gives it: its 15 significant digits,
// then rounded half away from zero to the decimals asked for.
std::string FixedOracle(double v, int digits) {
  // Negative zero compares equal to 0 as well, so it leaves here without a sign.
  if (v == 0) return digits > 0 ? "0." + std::string(static_cast<size_t>(digits), '0') : "0";
  char buf[64];
  // Precision 14 means one digit before the point and 14 after it: 15 significant digits.
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
  const std::string s(buf, r.ptr);
  std::string mantissa = s.substr(0, 1) + s.substr(2, 14);
  const int e = std::stoi(s.substr(s.find('e') + 1));
  // Digits of the whole number value x 10^digits, rounded half away from zero.
  const int keep = e + 1 + digits;
  std::string kept;
  // With keep at 0 the first digit lies just below the last decimal and alone decides: 0.006 to
  // two decimals has e = -3, so its 6 gives "1", later "0.01". A negative keep is too small to
  // round up.
  if (keep <= 0) {
    kept = (keep == 0 && mantissa[0] >= '5') ? "1" : "0";
  } else {
    kept = mantissa.substr(0, std::min<size_t>(static_cast<size_t>(keep), 15));
    if (static_cast<size_t>(keep) > 15) kept += std::string(static_cast<size_t>(keep) - 15, '0');
    // At keep = 15 or more no digit is left to round by, and the index would run past the
    // mantissa.
    if (static_cast<size_t>(keep) < 15 && mantissa[static_cast<size_t>(keep)] >= '5') {
      // Nines turn to zeros while the carry moves left: 9.9996 to three decimals keeps "9999",
      // becomes "0000", and gets a leading 1 for "10.000".
      int i = static_cast<int>(kept.size()) - 1;
      while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
      if (i < 0)
        kept.insert(0, "1");
      else
        ++kept[static_cast<size_t>(i)];
    }
  }
  if (kept.size() <= static_cast<size_t>(digits)) kept.insert(0, static_cast<size_t>(digits) + 1 - kept.size(), '0');
  std::string out = kept.substr(0, kept.size() - static_cast<size_t>(digits));
  if (digits > 0) out += "." + kept.substr(kept.size() - static_cast<size_t>(digits));
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  return (v < 0 && !zero ? "-" : "") + out;
}

// Table values are floats shown with a few decimals: the quick conversion gives what the
// exact one gives, ties of the decimal text included.
TEST(FormatFixed, MatchesTheExactConversion) {
  std::mt19937_64 random(20261217);
  std::vector<double> values = {0.5, 1.5, 2.5, 0.125, 0.375, 1.005, 2.675, 11.2, 999999.5, 123456.7890125,
                                1e-7, 9.9999999999999e14, 0.1, 0.7, 1e14, 99999.99995, 0.05, 0.0005,
                                0, 1, 520, 65535, 999999, 1e6, 123456789012345, 4294967295};
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  // Values stay below 10^15, so 15 digits hold the whole part; FixedOracle has no exponent form to
  // compare with.
  std::uniform_int_distribution<int> exponent(-7, 14);
  for (int i = 0; i < 40000; ++i) {
    const double v = mantissa(random) * std::pow(10.0, exponent(random));
    values.push_back(i % 2 ? static_cast<double>(static_cast<float>(v)) : v);
    // Halves of the last decimal shown: the decimal text itself is a tie.
    values.push_back(std::floor(v * 100) / 100 + 0.005);
  }
  for (double v : values)
    for (int digits : {0, 1, 2, 3})
      for (double signed_ : {v, -v})
        ASSERT_EQ(FormatFixed(signed_, 15, digits, '.'), FixedOracle(signed_, digits)) << signed_ << " " << digits;
}

}  // namespace
