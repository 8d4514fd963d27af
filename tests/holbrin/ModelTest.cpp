// The Langley data set: series order and keys, the fit and its numerical guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "HolbrinTestData.h"
#include "UHolbrinViews.h"
#include "UMathematic.h"

using LangleyData = TLangleySite;

TEST_F(LangleyData, SyntheticMorningRoundTrip) {
  data.AddFilter(defs.Add(870, "SUN", 6), 0xFF0000);
  TCNSerie* serie = data.FindOrAddSerie(6, "SUN");
  ASSERT_NE(serie, nullptr);
  // A morning from 06:00 to 11:00 UT, every 5 minutes: air masses from about 6 to 1.3.
  AddLangleySerie(data, *serie, 12345, 0.12, DateTimeOf(2007, 3, 25, 6, 0, 0), 5, 61);
  ASSERT_GT(serie->Count(), 40);

  double slope = 0, intercept = 0, r2 = 0;
  ASSERT_TRUE(serie->ComputeLangley(slope, intercept, r2));
  EXPECT_NEAR(serie->CN0() / 12345 - 1, 0, 1e-9);
  EXPECT_NEAR(slope, -0.12, 1e-10);
  EXPECT_NEAR(r2, 1, 1e-12);
  EXPECT_EQ(serie->Slope, slope);
  EXPECT_EQ(serie->Intercept, intercept);
  EXPECT_EQ(serie->R2, r2);
  EXPECT_DOUBLE_EQ(serie->Temp, 20);
  EXPECT_DOUBLE_EQ(serie->Date, DateTimeOf(2007, 3, 25));
  EXPECT_DOUBLE_EQ(serie->LineValue(2), slope * 2 + intercept);
}

TEST_F(LangleyData, FitUsesOnlyEnabledPositiveCountsWithAnAirMass) {
  data.AddFilter(defs.Add(500, "SUN", 4), 0);
  TCNSerie* serie = data.FindOrAddSerie(4, "SUN");
  AddLangleySerie(data, *serie, 20000, 0.2, DateTimeOf(2007, 3, 25, 7, 0, 0), 10, 20, 12);
  // Points that would spoil the line if they were used; their temperatures still count
  // in the series' mean.
  serie->AddCN(0, 40, DateTimeOf(2007, 3, 25, 8, 0, 0));
  serie->AddCN(5, 40, DateTimeOf(2007, 3, 25, 8, 1, 0))->Enabled = false;
  serie->AddCN(9000, 40, DateTimeOf(2007, 3, 25, 22, 0, 0));  // night: no air mass
  double slope = 0, intercept = 0, r2 = 0;
  ASSERT_TRUE(serie->ComputeLangley(slope, intercept, r2));
  EXPECT_NEAR(std::exp(intercept), 20000, 20000 * 1e-9);
  EXPECT_NEAR(serie->Temp, (20 * 12 + 3 * 40) / 23.0, 1e-9);
}

TEST_F(LangleyData, UnfittableSeriesKeepItsPreviousFit) {
  data.AddFilter(defs.Add(440, "SUN", 3), 0);
  TCNSerie* serie = data.FindOrAddSerie(3, "SUN");
  double slope = 1, intercept = 1, r2 = 1;
  EXPECT_FALSE(serie->ComputeLangley(slope, intercept, r2));  // no measurement
  EXPECT_EQ(slope, 0);
  EXPECT_EQ(r2, 0);

  AddLangleySerie(data, *serie, 15000, 0.3, DateTimeOf(2007, 3, 25, 8, 0, 0), 10, 10);
  ASSERT_TRUE(serie->ComputeLangley(slope, intercept, r2));
  const double fitted = serie->Intercept;

  // Only a sun 85 degrees or more from the zenith, or a single time: no line.
  const struct {
    std::vector<TDateTime> times;
  } cases[] = {{{DateTimeOf(2007, 3, 25, 17, 50), DateTimeOf(2007, 3, 25, 18, 0)}},
               {{DateTimeOf(2007, 3, 25, 10, 0), DateTimeOf(2007, 3, 25, 10, 0)}}};
  for (const auto& c : cases) {
    serie->Clear();
    for (TDateTime t : c.times) serie->AddCN(1000, 20, t);
    EXPECT_FALSE(serie->ComputeLangley(slope, intercept, r2));
    EXPECT_EQ(serie->Intercept, fitted);
  }
}

// A line through air masses too close together, or one whose extraterrestrial count is
// no number, is no fit; a short span that is wide enough still fits.
TEST_F(LangleyData, FitNeedsASpanOfAirMassAndAFiniteCount) {
  data.AddFilter(defs.Add(440, "SUN", 3), 0);
  TCNSerie* serie = data.FindOrAddSerie(3, "SUN");
  AddLangleySerie(data, *serie, 15000, 0.3, DateTimeOf(2007, 3, 25, 8, 0, 0), 10, 10);
  double slope = 0, intercept = 0, r2 = 0;
  ASSERT_TRUE(serie->ComputeLangley(slope, intercept, r2));
  const double fitted = serie->Intercept;

  const struct {
    const char* what;
    int second;          // of the second count, the first being at 07:00:00
    double first, last;  // the counts; 0: the count of the Langley law
    bool narrow, fits;
  } cases[] = {
      {"a second apart: a few thousandths of air mass", 1, 5000, 5001, true, false},
      {"half a minute apart, counts 1 and 60000: a count past any number", 30, 1, 60000, false, false},
      {"the same half minute on the Langley law", 30, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    serie->Clear();
    double lowest = 1e9, highest = -1e9;
    for (int i = 0; i < 2; ++i) {
      const TDateTime t = DateTimeOf(2007, 3, 25, 7, 0, i == 0 ? 0 : c.second);
      TCN probe;
      probe.Serie = serie;
      probe.Time = t;
      double m = 0;
      ASSERT_TRUE(ComputeAirmassOfItem(probe, m));
      lowest = std::min(lowest, m);
      highest = std::max(highest, m);
      const double count = i == 0 ? c.first : c.last;
      serie->AddCN(count != 0 ? count : 15000 * UPhysics::EarthSunFactor(t) * std::exp(-0.3 * m), 20, t);
    }
    EXPECT_EQ(highest - lowest < MinAirmassSpread, c.narrow) << c.what;
    EXPECT_EQ(serie->ComputeLangley(slope, intercept, r2), c.fits) << c.what;
    if (c.fits) {
      EXPECT_NEAR(serie->CN0() / 15000 - 1, 0, 1e-6) << c.what;
    } else {
      EXPECT_EQ(serie->Intercept, fitted) << c.what;
      EXPECT_EQ(slope, 0) << c.what;
    }
  }
}

TEST(Regression, GuardsAgainstMissingSpread) {
  double slope = 7, intercept = 7;
  const double x1[] = {2, 2, 2}, y1[] = {1, 2, 3};
  EXPECT_EQ(LinearRegression(x1, y1, 3, slope, intercept), 1);
  // Equal abscissas whose mean is not exactly representable.
  const double x2[] = {0.1, 0.1, 0.1}, y2[] = {1, 2, 4};
  EXPECT_EQ(LinearRegression(x2, y2, 3, slope, intercept), 1);
  EXPECT_EQ(LinearRegression(x1, y1, 0, slope, intercept), 1);
  EXPECT_EQ(slope, 7);
  EXPECT_EQ(intercept, 7);

  const double x3[] = {1, 2, 3, 4}, y3[] = {3, 5, 7, 9};
  ASSERT_EQ(LinearRegression(x3, y3, 4, slope, intercept), 0);
  EXPECT_DOUBLE_EQ(slope, 2);
  EXPECT_DOUBLE_EQ(intercept, 1);

  // Determination: exact line 1, no spread 0 (not 0/0), scattered data in between.
  EXPECT_DOUBLE_EQ(DeterminationCoef(y3, y3, 4), 1);
  const double flat[] = {5, 5, 5, 5};
  EXPECT_EQ(DeterminationCoef(flat, flat, 4), 0);
  EXPECT_EQ(DeterminationCoef(flat, y3, 4), 0);
  EXPECT_EQ(DeterminationCoef(y3, y3, 0), 0);
  const double noisy[] = {3, 6, 6, 9};
  EXPECT_NEAR(DeterminationCoef(y3, noisy, 4), 0.9, 1e-12);
}

TEST_F(LangleyData, SeriesOrderLongerWavelengthsFirstThenPolarisation) {
  // Filters in instrument order; series are made as the counts arrive.
  data.AddFilter(defs.Add(440, "SUN", 3), 0);
  data.AddFilter(defs.Add(870, "SUN", 11, 2), 0);
  data.AddFilter(defs.Add(1020, "SUN", 8), 0);
  data.AddFilter(defs.Add(870, "SUN", 6), 0);
  data.AddFilter(defs.Add(870.4, "SUN", 10, 1), 0);
  data.AddFilter(defs.Add(1640, "SUN", 9), 0);
  for (int n : {3, 11, 8, 6, 10, 9}) ASSERT_NE(data.FindOrAddSerie(n, "SUN"), nullptr);
  std::vector<int> order;
  for (const auto& s : data.Series.Items) order.push_back(s->FilterNumber);
  EXPECT_EQ(order, (std::vector<int>{9, 8, 6, 10, 11, 3}));
  EXPECT_EQ(data.FindOrAddSerie(42, "SUN"), nullptr);  // not a filter of the data set
  EXPECT_EQ(data.Series.Count(), 6);
}

TEST_F(LangleyData, OrderWithoutStrictWeakOrderingKeepsEarlierSeries) {
  // 870.0 ties with 870.9, 870.9 ties with 871.5, but 871.5 goes before 870.0: the order
  // follows the insertions and never loses or reorders what is already there.
  data.AddFilter(defs.Add(870.0, "SUN", 1), 0);
  data.AddFilter(defs.Add(870.9, "SUN", 2), 0);
  data.AddFilter(defs.Add(871.5, "SUN", 3), 0);
  for (int n : {1, 2, 3}) data.FindOrAddSerie(n, "SUN");
  std::vector<int> order;
  for (const auto& s : data.Series.Items) order.push_back(s->FilterNumber);
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(CompareSeries(data.Series[1], data.Series[2]), 0);
}

TEST_F(LangleyData, SunAndInGaAsFiltersOfOneNumberStayApart) {
  data.AddFilter(defs.Add(340, "SUN", 1), 0);
  data.AddFilter(defs.Add(1020, "SUNI", 1), 0);
  TCNSerie* sun = data.FindOrAddSerie(1, "SUN");
  TCNSerie* suni = data.FindOrAddSerie(1, "SUNI");
  ASSERT_NE(sun, nullptr);
  ASSERT_NE(suni, nullptr);
  EXPECT_NE(sun, suni);
  EXPECT_EQ(sun->Filter()->Def->Wavelength, 340);
  EXPECT_EQ(suni->Filter()->Def->Wavelength, 1020);
  EXPECT_EQ(data.Series[0], suni);
}

// A filter type beyond ASCII, as the instrument's definitions hold it and as another
// definition file spells it in other bytes: one filter, one series, one dispersion list.
TEST_F(LangleyData, AFilterTypeIsFoundByTheTextItShows) {
  const std::string ansi = "SUN\xC9", utf8 = "SUN\xC3\x89";
  TFilter* filter = data.AddFilter(defs.Add(870, ansi, 2), 0);
  EXPECT_EQ(data.FindFilter(2, utf8), filter);
  EXPECT_EQ(data.FindFilter(2, "sun\xC3\x89"), nullptr);  // case counts
  TCNSerie* serie = data.FindOrAddSerie(2, utf8);
  ASSERT_NE(serie, nullptr);
  EXPECT_EQ(serie->Filter(), filter);
  EXPECT_EQ(data.FindOrAddSerie(2, ansi), serie);
  EXPECT_EQ(data.Series.Count(), 1);
  TDataValueWaveLst dispersions;
  TDataValueLst* list = dispersions.Add(std::make_unique<TDataValueLst>(2, ansi));
  EXPECT_EQ(dispersions.FindDataValueLst(2, utf8), list);
}
