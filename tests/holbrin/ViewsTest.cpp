// What the Langley window plots, deletes and exports.
#include <gtest/gtest.h>

#include <cmath>

#include "HolbrinTestData.h"
#include "UHolbrinViews.h"
#include "UPhysics.h"

namespace {

// Fixture with two filters at the test site: Filters[0] is 870 nm, number 6, and Filters[1] is 440
// nm, number 3. The order in SetUp matters, because the tests hide the blue filter by index 1 and
// expect red to be plotted first.
class Views : public TLangleySite {
 protected:
  void SetUp() override {
    data.AddFilter(defs.Add(870, "SUN", 6), 0xFF0000);
    data.AddFilter(defs.Add(440, "SUN", 3), 0x0000FF);
    red = data.FindOrAddSerie(6, "SUN");
    blue = data.FindOrAddSerie(3, "SUN");
  }
  static TDateTime At(int h, int m, int s = 0) { return DateTimeOf(2007, 3, 25, h, m, s); }

  // Found once in SetUp and then reused, so tests empty these series with Clear() instead of
  // removing them from data.
  TCNSerie* red = nullptr;
  TCNSerie* blue = nullptr;
  // BuildView fills this for the triplet view and DeleteValuesInRect reads it back, so one object
  // has to serve both calls.
  TDataValueWaveLst dispersions;
};

}  // namespace

TEST_F(Views, CountViewPlotsCorrectedSignalAndTemperature) {
  red->AddCN(1000, 21, At(8, 0));
  blue->AddCN(2000, 21, At(8, 0));
  // Blue has a count too, so its absence from the view below comes from the hidden filter and not
  // from missing data.
  data.Filters[1]->Visible = false;
  const TViewContent view = BuildView(data, ViewCN, dispersions);
  ASSERT_EQ(view.Series.size(), 2u);  // temperature, then the visible filter
  EXPECT_EQ(view.VisibleSeriesCount, 1);
  EXPECT_TRUE(view.Series[0].Temperature);
  EXPECT_EQ(view.Series[0].Title, "Temperature (\xB0" "C)");
  EXPECT_EQ(view.Series[1].Title, "870 nm");
  EXPECT_EQ(view.Series[1].Color, 0xFF0000u);
  ASSERT_EQ(view.Series[1].Points.size(), 1u);
  EXPECT_DOUBLE_EQ(view.Series[1].Points[0].Y, 1000 / UPhysics::EarthSunFactor(At(8, 0)));
  EXPECT_DOUBLE_EQ(view.Series[0].Points[0].Y, 21);
}

// Three red counts at 08:00 become 08:00:00, 08:00:30 and 08:01:00, while the one at 08:15 has no
// twin and stays.
TEST_F(Views, EqualTimesSpreadThirtySecondsApartOnce) {
  for (int i = 0; i < 3; ++i) red->AddCN(1000 + i, 20, At(8, 0));
  red->AddCN(1000, 20, At(8, 15));
  blue->AddCN(1000, 20, At(8, 0));
  SpreadEqualTimes(data);
  EXPECT_DOUBLE_EQ((*red)[0]->Time, At(8, 0));
  EXPECT_NEAR((*red)[1]->Time, At(8, 0, 30), 1e-9);
  EXPECT_NEAR((*red)[2]->Time, At(8, 1, 0), 1e-9);
  EXPECT_DOUBLE_EQ((*red)[3]->Time, At(8, 15));
  EXPECT_DOUBLE_EQ((*blue)[0]->Time, At(8, 0));  // offsets restart for each series
  // The recorded time survives the shift, which lets a spread group still be recognised as one
  // triplet.
  EXPECT_EQ((*red)[2]->OrigTime, At(8, 0));
  EXPECT_TRUE((*red)[2]->Spread);
  SpreadEqualTimes(data);  // spread measurements never move again
  EXPECT_NEAR((*red)[2]->Time, At(8, 1, 0), 1e-9);
}

TEST_F(Views, TripletDispersion) {
  double d = 0;
  // The range 102 - 98 = 4, taken as a percentage of the mean 100, gives 4. A single count has no
  // range and gives 0.
  EXPECT_TRUE(TripletDispersion({100, 102, 98}, d));
  EXPECT_DOUBLE_EQ(d, 4);
  EXPECT_TRUE(TripletDispersion({500}, d));
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(TripletDispersion({0, 0, 0}, d));  // no mean to refer to
  EXPECT_FALSE(TripletDispersion({}, d));

  // Three groups for red: a normal triplet, one of zeros that has no dispersion, and a lone count
  // whose dispersion is 0.
  for (double c : {100.0, 102.0, 98.0}) red->AddCN(c, 20, At(8, 0));
  for (int i = 0; i < 3; ++i) red->AddCN(0, 20, At(8, 15));
  red->AddCN(300, 20, At(8, 30));
  SpreadEqualTimes(data);
  const TViewContent view = BuildView(data, ViewTriplet, dispersions);
  ASSERT_EQ(view.Series.size(), 2u);  // no temperature series here
  const auto& points = view.Series[0].Points;
  ASSERT_EQ(points.size(), 2u);  // the zero triplet is left out
  EXPECT_DOUBLE_EQ(points[0].X, At(8, 0));
  EXPECT_NEAR(points[0].Y, 4, 1e-4);  // spread by a minute: the factor barely moves
  EXPECT_DOUBLE_EQ(points[1].X, At(8, 30));
  EXPECT_EQ(points[1].Y, 0);
  // One list per filter: blue has no counts but still gets an empty list.
  ASSERT_EQ(dispersions.Count(), 2);
  EXPECT_EQ(dispersions.FindDataValueLst(6, "SUN")->Count(), 2);
  EXPECT_EQ(dispersions.FindDataValueLst(3, "SUN")->Count(), 0);
}

TEST_F(Views, DeletionInEachView) {
  // Counts in March and in July: the rectangle is drawn around what is plotted, the
  // corrected signal, whatever the Earth-Sun factor of the date.
  const TDateTime march = At(9, 0), july = DateTimeOf(2007, 7, 4, 9, 0, 0);
  // Each deletion changes the series, so this restores four points: three red and one blue, the
  // blue one equal to red's March count in time and value.
  auto fill = [&] {
    red->Clear();
    blue->Clear();
    red->AddCN(10000, 20, march);
    red->AddCN(10000, 20, july);
    red->AddCN(8000, 20, At(10, 0));
    blue->AddCN(10000, 20, march);
  };
  auto remaining = [&](TCNSerie* s) { return s->Count(); };

  fill();
  const double cJuly = 10000 / UPhysics::EarthSunFactor(july);
  // The July factor is near 0.967, so a count of 10000 is plotted at about 10350. A box this
  // narrow would miss it if the raw count were compared.
  EXPECT_EQ(DeleteValuesInRect(data, ViewCN, dispersions, july - 1e-6, july + 1e-6, cJuly - 0.01, cJuly + 0.01), 1);
  ASSERT_EQ(remaining(red), 2);
  EXPECT_EQ((*red)[0]->Time, march);
  EXPECT_EQ(remaining(blue), 1);

  // Bounds are inclusive; hidden filters keep their points.
  fill();
  data.Filters[1]->Visible = false;
  const double cMarch = 10000 / UPhysics::EarthSunFactor(march);
  // A rectangle of zero size still hits the March point. Blue has a point at the very same place,
  // and only its hidden filter spares it.
  EXPECT_EQ(DeleteValuesInRect(data, ViewCN, dispersions, march, march, cMarch, cMarch), 1);
  EXPECT_EQ(remaining(red), 2);
  EXPECT_EQ(remaining(blue), 1);
  data.Filters[1]->Visible = true;

  // Langley view: air mass and logarithm.
  fill();
  // A free-standing item, not added to the series, that yields the air mass at which the 10:00
  // count is plotted.
  TCN probe;
  probe.Serie = red;
  probe.Time = At(10, 0);
  double m = 0;
  ASSERT_TRUE(ComputeAirmassOfItem(probe, m));
  const double y = std::log(8000 / UPhysics::EarthSunFactor(At(10, 0)));
  EXPECT_EQ(DeleteValuesInRect(data, ViewBgr, dispersions, m - 1e-6, m + 1e-6, y - 1e-6, y + 1e-6), 1);
  EXPECT_EQ(remaining(red), 2);
  // One of the four points is already gone, so a rectangle around the whole plot takes the two red
  // ones left and the blue one.
  EXPECT_EQ(DeleteValuesInRect(data, ViewBgr, dispersions, 0, 100, -100, 100), 3);

  // Triplet view: a group goes whole, through the dispersion plotted at its time.
  red->Clear();
  for (double c : {100.0, 102.0, 98.0}) red->AddCN(c, 20, At(8, 0));
  for (double c : {100.0, 100.0, 100.0}) red->AddCN(c, 20, At(8, 15));
  SpreadEqualTimes(data);
  // Called for its effect on dispersions, and after the spreading: the deletion below looks up the
  // values plotted here.
  BuildView(data, ViewTriplet, dispersions);
  // Both groups lie between 07:00 and 09:00, so the dispersion decides: 4 falls within 3 to 5,
  // while the 0 of the 08:15 group does not.
  EXPECT_EQ(DeleteValuesInRect(data, ViewTriplet, dispersions, At(7, 0), At(9, 0), 3, 5), 3);
  ASSERT_EQ(remaining(red), 3);
  EXPECT_EQ((*red)[0]->OrigTime, At(8, 15));
  // The deleted group's dispersion leaves the list as well, so the list keeps matching the counts.
  EXPECT_EQ(dispersions.FindDataValueLst(6, "SUN")->Count(), 1);
}

namespace {

TListScn Options(bool zero, bool year4, bool quoted, const char* sepDate = "/", const char* sepTime = ":",
                 const char* sepList = ",") {
  TListScn o;
  o.ShowZeroDate = zero;
  o.Year4Digits = year4;
  o.QuotedDateTime = quoted;
  o.SepDate = sepDate;
  o.SepTime = sepTime;
  o.SepList = sepList;
  return o;
}

}  // namespace

TEST(ExportText, DateAndTimeUnderTheAsciiOptions) {
  // The 600 ms must be dropped, not rounded: the expected texts end in second 9, not 10.
  const TDateTime t = DateTimeOf(2007, 3, 5, 8, 4, 9, 600);
  struct Case {
    TListScn options;
    const char* text;
  };
  const Case cases[] = {
      {Options(false, true, false), "5/3/2007,8:4:9"},
      {Options(false, false, false), "5/3/2007,8:4:9"},  // without zeros the year has 4 digits
      {Options(true, true, false), "05/03/2007,08:04:09"},
      {Options(true, false, false), "05/03/07,08:04:09"},
      {Options(true, true, true, "-", ".", ";"), "\"05-03-2007\";\"08.04.09\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportDateTimeText(t, c.options), c.text);
}

// Rows are matched by time across the series, so a series without a value at that time leaves its
// cell empty and later columns keep their place.
TEST_F(Views, ExportCountViewHasOneColumnPerVisibleSeries) {
  red->AddCN(1000.9, 21.7, At(8, 0));
  red->AddCN(1100, 22, At(8, 15));
  blue->AddCN(2000, 21.7, At(8, 0));  // no count at 08:15
  const TViewContent view = BuildView(data, ViewCN, dispersions);
  const auto lines = ExportLines(view.Series, ViewCN, Options(true, true, false));
  const double f = UPhysics::EarthSunFactor(At(8, 0));
  ASSERT_EQ(lines.size(), 2u);
  // Values are cut to whole numbers in this view, not rounded: a temperature of 21.7 is written as
  // 21.
  EXPECT_EQ(lines[0], "25/03/2007,08:00:00,21," + std::to_string(static_cast<int>(1000.9 / f)) + "," +
                          std::to_string(static_cast<int>(2000 / f)));
  // Temperature, the red count, and an empty cell for the blue filter.
  EXPECT_EQ(lines[1], "25/03/2007,08:15:00,22," + std::to_string(static_cast<int>(1100 / f)) + ",");
}

// The air mass replaces date and time as the first column. Blue is visible but has no counts, so
// the line ends with a separator and an empty cell.
TEST_F(Views, ExportLangleyViewWithFiveDecimals) {
  red->AddCN(1000, 20.5, At(8, 0));
  const TViewContent view = BuildView(data, ViewBgr, dispersions);
  const auto lines = ExportLines(view.Series, ViewBgr, Options(false, true, false, "/", ":", ";"));
  ASSERT_EQ(lines.size(), 1u);
  TCN probe;
  probe.Serie = red;
  probe.Time = At(8, 0);
  double m = 0;
  ASSERT_TRUE(ComputeAirmassOfItem(probe, m));
  char expected[128];
  std::snprintf(expected, sizeof expected, "%.5f;20.50000;%.5f;", m, std::log(1000 / UPhysics::EarthSunFactor(At(8, 0))));
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(ExportFileName(ViewCN), "CNData.txt");
  EXPECT_EQ(ExportFileName(ViewTriplet), "Trip.txt");
  EXPECT_EQ(ExportFileName(ViewBgr), "BgrData.txt");
}
