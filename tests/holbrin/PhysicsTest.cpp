// Solar position, air mass and Earth-Sun factor against published references and against
// values worked out by hand from the formulas with their truncated constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "TestSupport.h"
#include "UPhysics.h"

using namespace UPhysics;

TEST(Physics, ZenithOfThePublishedSolarPositionExample) {
  // 17 October 2003, 19:30:30 UT at 39.742476 N, 105.1786 W: 50.11162 degrees.
  const double z = Zenith({2003, 10, 17, 19, 30, 30}, {-105.1786, 39.742476, 1830.14});
  EXPECT_NEAR(z, 50.11162, 0.01);
}

TEST(Physics, ZenithFollowsTheAlmanacFormulaExactly) {
  // Worked out step by step from the almanac's formula, truncated constants included.
  struct Case {
    TDateTimeRec when;
    TPosition where;
    double zenith;
  };
  const Case cases[] = {
      {{2003, 10, 17, 19, 30, 30}, {-105.1786, 39.742476, 0}, 50.108130003257},
      {{2007, 3, 25, 9, 0, 0}, {5, 43.55, 0}, 55.711576617629},
      {{2000, 6, 21, 12, 0, 0}, {0, 0, 0}, 23.435593794878},
      {{2024, 12, 31, 23, 59, 59}, {-170.5, -77.85, 0}, 54.986051873616},
  };
  for (const Case& c : cases) EXPECT_NEAR(Zenith(c.when, c.where), c.zenith, 1e-8) << c.when.Year;
}

TEST(Physics, LongitudeIsEastPositive) {
  // In the morning a site further east sees the sun higher; 15 degrees east is about the
  // same sun an hour later (the sun's own motion in an hour stays below 0.05 degree).
  const double east = Zenith({2007, 3, 25, 9, 0, 0}, {20, 43.55, 0});
  const double here = Zenith({2007, 3, 25, 9, 0, 0}, {5, 43.55, 0});
  const double later = Zenith({2007, 3, 25, 10, 0, 0}, {5, 43.55, 0});
  EXPECT_LT(east, here - 5);
  EXPECT_NEAR(east, later, 0.05);
}

TEST(Physics, RefractionJoinsAtHighElevationAndStopsBelowTheHorizon) {
  // The two refraction formulas meet at 19.225 degrees: a setting sun moves smoothly.
  double previous = Zenith({2007, 3, 25, 12, 0, 0}, {5, 43.55, 0});
  int checked = 0;
  for (int minute = 1; minute < 10 * 60; ++minute) {
    const int total = 12 * 60 + minute;
    const double z = Zenith({2007, 3, 25, total / 60, total % 60, 0}, {5, 43.55, 0});
    if (z < 89 && previous < 89) {
      EXPECT_LT(std::fabs(z - previous), 0.3) << minute;
      ++checked;
    }
    previous = z;
  }
  EXPECT_GT(checked, 200);
  EXPECT_GT(previous, 100);  // far below the horizon, the geometric angle
  // Just below -0.766 degrees of elevation the refraction is 0: between two minutes around
  // there the apparent zenith jumps by the whole refraction at that limit (0.77 degree).
  double before = 0, after = 0;
  for (int second = 0; second < 6 * 3600; second += 10) {
    const int total = 15 * 3600 + second;
    const double z = Zenith({2007, 3, 25, total / 3600, total / 60 % 60, total % 60}, {5, 43.55, 0});
    if (z > 90.766) {
      after = z;
      break;
    }
    before = z;
  }
  EXPECT_GT(after - before, 0.7);
}

TEST(Physics, ZenithUnderTheSunStaysANumber) {
  // Near the subsolar point the sine of the elevation may pass 1 by a rounding step.
  double best = 180;
  for (int i = -40; i <= 40; ++i)
    for (int j = -40; j <= 40; ++j) {
      const double z = Zenith({2000, 6, 21, 12, 0, 0}, {0.46 + i * 0.01, 23.44 + j * 0.01, 0});
      ASSERT_FALSE(std::isnan(z));
      best = std::min(best, z);
    }
  EXPECT_LT(best, 0.02);
  EXPECT_GE(best, 0);
}

TEST(Physics, AirmassTable) {
  struct Case {
    double zenith, airmass;
  };
  // Kasten (1966) with the truncated pi; 0 from 85 degrees on.
  const Case cases[] = {{0, 0.999493932591203},  {30, 1.15360795635891}, {45, 1.41192332594205},
                        {60, 1.99276434562088},  {70, 2.89994615070534}, {80, 5.58033894682192},
                        {84.9, 10.1550078623115}, {85, 0},               {90, 0}};
  for (const Case& c : cases) EXPECT_NEAR(Airmass(c.zenith), c.airmass, 1e-12) << c.zenith;
  EXPECT_NEAR(Airmass(0), 0.9995, 1e-4);
  EXPECT_NEAR(Airmass(60), 1.993, 1e-3);
  // Close to the secant where the atmosphere's curvature does not matter yet.
  EXPECT_NEAR(Airmass(30), 1 / std::cos(30 * M_PI / 180), 2e-3);
}

TEST(Physics, CalendarRulesOfTheAlmanac) {
  EXPECT_EQ(UPhysics::DaysInMonth(2, 1900), 29);  // divisibility by 4 only
  EXPECT_EQ(UPhysics::DaysInMonth(2, 2001), 28);
  EXPECT_EQ(UPhysics::DaysInMonth(4, 2001), 30);
  EXPECT_EQ(UPhysics::DaysInMonth(12, 2001), 31);
  EXPECT_DOUBLE_EQ(DayOfYearFraction({2004, 3, 1, 12, 0, 0}), 60.5);
  EXPECT_DOUBLE_EQ(DayOfYearFraction({2005, 3, 1, 12, 0, 0}), 59.5);
  EXPECT_DOUBLE_EQ(DayOfYearFraction({2005, 1, 1, 0, 0, 0}), 0);
  EXPECT_DOUBLE_EQ(FMod(-30, 360), 330);
  EXPECT_DOUBLE_EQ(FMod(725, 360), 5);

  int days = 0;
  EXPECT_DOUBLE_EQ(DayOfYearOffset(DateTimeOf(1900, 3, 1), days), 59);
  EXPECT_EQ(days, 365);  // the Gregorian length, unlike the almanac's February
  EXPECT_DOUBLE_EQ(DayOfYearOffset(DateTimeOf(2004, 12, 31, 12), days), 365.5);
  EXPECT_EQ(days, 366);
}

TEST(Physics, EarthSunFactor) {
  struct Case {
    TDateTime when;
    double factor;
  };
  const Case cases[] = {
      {DateTimeOf(2005, 1, 1), 1.03506918727068},       {DateTimeOf(2005, 7, 4), 0.966588573926122},
      {DateTimeOf(2005, 10, 1, 12), 0.998551161578728}, {DateTimeOf(2004, 12, 31, 12), 1.03506094205793},
      {DateTimeOf(2004, 3, 1), 1.01803619647294},       {DateTimeOf(1900, 3, 1), 1.01846935107993},
  };
  for (const Case& c : cases) EXPECT_NEAR(EarthSunFactor(c.when), c.factor, 1e-12) << c.when;
  // Nearest the sun in early January, farthest in early July.
  EXPECT_NEAR(EarthSunFactor(DateTimeOf(2005, 1, 3)), 1.035, 1e-3);
  EXPECT_NEAR(EarthSunFactor(DateTimeOf(2005, 7, 4)), 0.967, 1e-3);
}

TEST(Physics, SplitDropsMilliseconds) {
  const TDateTimeRec r = SplitDateTime(DateTimeOf(2007, 3, 25, 9, 10, 11, 999));
  EXPECT_EQ(r.Year, 2007);
  EXPECT_EQ(r.Month, 3);
  EXPECT_EQ(r.Day, 25);
  EXPECT_EQ(r.Hour, 9);
  EXPECT_EQ(r.Minute, 10);
  EXPECT_EQ(r.Second, 11);
}
