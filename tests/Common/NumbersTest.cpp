#include "UNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

TEST(TryStrToInt, Table) {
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
  EXPECT_FALSE(TryStrToFloat("12.5", v, ','));
}

TEST(FormatFixed, RoundsHalfAwayFromZeroOnTheDecimalForm) {
  struct Case {
    long double value;
    int precision, digits;
    const char* expected;
  };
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
