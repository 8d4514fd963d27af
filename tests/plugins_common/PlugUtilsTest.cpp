// Number, text, filter and version helpers of the plug-ins.
#include <gtest/gtest.h>

#include "UInstrument.h"
#include "UNumbers.h"
#include "UPlugUtils.h"
#include "UStaPar.h"
#include "UVersionInfo.h"

using namespace zplug;

namespace {

struct SeparatorGuard {
  explicit SeparatorGuard(char c) : saved(DecimalSeparator) { DecimalSeparator = c; }
  ~SeparatorGuard() { DecimalSeparator = saved; }
  char saved;
};

}  // namespace

TEST(PlugNumbers, NormalizeRealTextKeepsDigitsAndOneSeparator) {
  SeparatorGuard dot('.');
  const std::pair<const char*, const char*> cases[] = {
      {"12,5", "12.5"}, {"1.5e3", "1.5"}, {"+3", ".3"}, {"abc", "."}, {"", ""}, {"-7", "-7"}, {"1 234,5", "1.234"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeRealText(in), out) << in;
  SeparatorGuard comma(',');
  EXPECT_EQ(NormalizeRealText("12.5"), "12,5");
}

TEST(PlugNumbers, AnySeparatorConversionAndDotOutput) {
  SeparatorGuard comma(',');
  EXPECT_DOUBLE_EQ(*StrToFloatAnySep("1.25"), 1.25);
  EXPECT_DOUBLE_EQ(*StrToFloatAnySep("1,25"), 1.25);
  EXPECT_DOUBLE_EQ(*StrToFloatAnySep("2.5E-6"), 2.5e-6);
  for (const char* bad : {"", "abc", "nan", "inf", "0x10", "1.2.3"}) EXPECT_FALSE(StrToFloatAnySep(bad)) << bad;
  EXPECT_EQ(StrToFloatDefAnySep("x", 29), 29);
  // The dot form whatever the process separator, shortest text, exponents as the class
  // library writes them; never a text for nan or inf.
  EXPECT_EQ(FloatToStrDot(1.25), "1.25");
  EXPECT_EQ(FloatToStrDot(1438.7769), "1438.7769");
  EXPECT_EQ(FloatToStrDot(2.5e-6), "2.5E-6");
  EXPECT_EQ(FloatToStrDot(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToStrDot(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(FloatToStrDot(std::numeric_limits<double>::infinity()), "");
}

TEST(PlugNumbers, TypedNumbersKeepTheirExponent) {
  SeparatorGuard dot('.');
  std::optional<double> value;
  EXPECT_EQ(NormalizeNumberInput("2.5E-6", value), "2.5E-6");
  EXPECT_DOUBLE_EQ(*value, 2.5e-6);
  EXPECT_EQ(NormalizeNumberInput("1,25", value), "1.25");
  EXPECT_DOUBLE_EQ(*value, 1.25);
  // Not a number as typed: the plain normalisation decides.
  EXPECT_EQ(NormalizeNumberInput("12,5 W", value), "12.5");
  EXPECT_DOUBLE_EQ(*value, 12.5);
  EXPECT_EQ(NormalizeNumberInput("abc", value), ".");
  EXPECT_FALSE(value);
}

// Only a text that is a number as a whole is one: nothing is cut off to make it one.
TEST(PlugNumbers, WholeNumberTextTakesNoPartOfAText) {
  SeparatorGuard dot('.');
  const std::pair<const char*, const char*> numbers[] = {
      {"12345,5", "12345.5"}, {" 900 ", "900"}, {"2,5E4", "2.5E4"}, {"-7", "-7"},
      // Zero written any way is zero; the smallest normal number is held.
      {"0e-400", "0e-400"}, {"0,000", "0.000"}, {"-0", "-0"}, {"2.2250738585072014e-308", "2.2250738585072014e-308"},
  };
  for (const auto& [in, out] : numbers) EXPECT_EQ(WholeNumberText(in), std::optional<std::string>(out)) << in;
  // Beyond what a number holds, too large or too small: reading back would give no number
  // or 0 (or a value that lost its digits).
  for (const char* bad : {"1 000", "1e400", "1e-400", "-1e-400", "0,5e-400", "1e-310", "4.9e-324", "0x10", "40000x",
                          "1.2,3", "inf", "nan", "", " ", "12,5 W"})
    EXPECT_FALSE(WholeNumberText(bad)) << bad;
  // The radiometer's grid takes no value from such a cell.
  std::optional<double> value = 1.0;
  NormalizeNumberInput("1e-400", value);
  EXPECT_FALSE(value);
  SeparatorGuard comma(',');
  EXPECT_EQ(WholeNumberText("12345.5"), std::optional<std::string>("12345,5"));
}

TEST(PlugText, SplitStringMergeAndTrim) {
  EXPECT_EQ(SplitString("a||b|", '|', false, false), (TStringList{"a", "", "b"}));
  EXPECT_EQ(SplitString("a||b|", '|', true, false), (TStringList{"a", "b"}));
  EXPECT_EQ(SplitString(" 1.5 ; 2 ;3", ';', false, true), (TStringList{"1.5", "2", "3"}));
  EXPECT_EQ(ReplaceChar("1,2,3", ',', '.'), "1.2.3");
}

// A station parameter's id written in the workstation's bytes by its PAR file answers to
// the same text in UTF-8, and the other way round; case still counts.
TEST(PlugParams, AnIdIsFoundByTheTextItShows) {
  TParamsList params;
  for (const char* id : {"NLAT", "N\xC9", "M\xC3\x89"}) {
    auto value = std::make_unique<TParValue>();
    value->NameID = id;
    params.Add(std::move(value));
  }
  EXPECT_EQ(FindParam(&params, "NLAT"), params[0]);
  EXPECT_EQ(FindParam(&params, "N\xC3\x89"), params[1]);
  EXPECT_EQ(FindParam(&params, "M\xC9"), params[2]);
  EXPECT_EQ(FindParam(&params, "n\xC3\x89"), nullptr);
  EXPECT_EQ(FindParam(nullptr, "NLAT"), nullptr);
}

TEST(PlugFilters, DefinitionAcceptsBandsAndBothDecimalMarks) {
  SeparatorGuard dot('.');
  auto band = MakeFilterDef("3,900-1100,IR,7,DETECT=thermopile");
  EXPECT_EQ(band->Number, 7);
  EXPECT_EQ(band->Physic, 3);
  EXPECT_EQ(band->FilterType, "IR");
  EXPECT_EQ(band->Wavelength, 0);
  EXPECT_EQ(band->Detector, "thermopile");
  EXPECT_FALSE(band->Polar);
  EXPECT_EQ(FilterLabel(*band), "Large");

  SeparatorGuard comma(',');
  auto polar = MakeFilterDef("2,869.5,SUN,11,polar=2");
  EXPECT_TRUE(polar->Polar);
  EXPECT_EQ(polar->PolarNumber, 2);
  EXPECT_EQ(polar->Wavelength, 869.5);
  EXPECT_EQ(FilterLabel(*polar), "870 P2");

  auto plain = MakeFilterDef("10,10500,IR,1");
  EXPECT_EQ(FilterLabel(*plain), "10500 nm");

  bool valid = true;
  auto bad = MakeFilterDef("1,abc,IR,x", &valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(bad->Number, 0);
  EXPECT_EQ(MakeFilterDef("1,440,SUN")->FilterType, "");
}

TEST(PlugVersions, VersionTextFromTheNote) {
  struct Case {
    std::array<uint16_t, 4> product;
    uint32_t flags;
    const char* text;
    int build;
  } cases[] = {
      {{2, 5, 0, 17}, 0, "2.05", 17},
      {{1, 0, 1, 3}, 0, "1.0a", 3},
      {{3, 12, 2, 0}, VersionFlagPreRelease, "3.12 RC 3", 0},
      {{1, 2, 0, 9}, VersionFlagDebug, "1.02 DEBUG 1", 9},
  };
  for (const auto& c : cases) {
    TVersionInfo info;
    info.ProductVersion = c.product;
    info.Flags = c.flags;
    int build = -1;
    EXPECT_EQ(VersionTextOf(info, &build), c.text);
    EXPECT_EQ(build, c.build);
  }
  EXPECT_EQ(GetVersionText("/nonexistent/module.so"), "");
  EXPECT_EQ(BuildTextOf("/nonexistent/module.so"), "");
}
