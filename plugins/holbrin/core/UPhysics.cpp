/*
 * Computes the sun's position for a site and a universal time, and from it the air mass the light
 * crosses. Zenith turns the record into a day count with DayOfYearFraction, goes from ecliptic to
 * equatorial to horizontal coordinates and adds refraction; its result in degrees is what Airmass
 * takes. EarthSunFactor is a separate path that starts from a TDateTime. The functions share no
 * state, so they can be called in any order.
 */
#include "UPhysics.h"

#include <algorithm>
#include <cmath>

namespace UPhysics {

namespace {
// The sun at the zenith can push a sine a rounding step past 1.
double ClampedAsin(double v) { return std::asin(std::clamp(v, -1.0, 1.0)); }
}  // namespace

int DaysInMonth(int month, int year) {
  if (month == 2) return year % 4 == 0 ? 29 : 28;
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  return 31;
}

double DayOfYearFraction(const TDateTimeRec& d) {
  int days = 0;
  for (int m = 1; m < d.Month; ++m) days += DaysInMonth(m, d.Year);
  return days + d.Day - 1 + (d.Hour * 3600.0 + d.Minute * 60.0 + d.Second) / 86400.0;
}

// Rounds down, not towards zero, so an angle before zero wraps forward: FMod(-30, 360) is 330,
// where std::fmod gives -30.
double FMod(double a, double b) { return a - b * std::floor(a / b); }

double Zenith(const TDateTimeRec& d, const TPosition& p) {
  // Days are counted from 1 here: 1 January 12:00 gives t = 1.5, so day = 1 and hour = 12.
  const double t = DayOfYearFraction(d) + 1;
  const double day = std::floor(t);
  const double hour = (t - day) * 24;

  // Days from noon of 1 January 2000. For that instant delta = 51 and leap = 12, and 18615 +
  // 32916.5 + 12 + 1 + 0.5 - 51545 = 0.
  const double delta = d.Year - 1900 - 49;
  const double leap = std::floor(delta * 0.25);
  const double n = delta * 365 + 32916.5 + leap + day + hour / 24 - 51545;

  const double L = FMod(0.9856474 * n + 280.46, 360);
  const double g = FMod(0.9856003 * n + 357.528, 360) * RAD;
  const double l = FMod(L + 1.915 * std::sin(g) + 0.02 * std::sin(2 * g), 360);
  const double lr = l * RAD;
  const double ep = (23.439 - 0.0000004 * n) * RAD;

  const double num = std::cos(ep) * std::sin(lr);
  const double den = std::cos(lr);
  // atan loses the quadrant; the signs of den and num put the right ascension back between 0 and 2
  // pi.
  double ra = std::atan(num / den);
  if (den < 0)
    ra += PI1;
  else if (num < 0)
    ra += PI2;
  const double dec = ClampedAsin(std::sin(ep) * std::sin(lr));

  // Sidereal time is in hours, so the longitude is divided by 15 before the sum goes back to
  // radians.
  const double gmst = FMod(6.697375 + 0.0657098242 * n + hour, 24);
  const double lmst = FMod(gmst + p.Longitude / 15, 24) * 15 * RAD;
  double ha = lmst - ra;
  if (ha < -PI1)
    ha += PI2;
  else if (ha > PI1)
    ha -= PI2;

  const double lat = p.Latitude * RAD;
  const double el =
      ClampedAsin(std::sin(dec) * std::sin(lat) + std::cos(dec) * std::cos(lat) * std::cos(ha)) / RAD;

  // Refraction in degrees lifts the sun: at el = 0 it is about 0.56, giving a zenith angle near
  // 89.44. At -0.766 and below none is added.
  double r = 0;
  if (el >= 19.225)
    r = 0.0159023996 / std::tan(el * RAD);
  else if (el > -0.766)
    r = 3.51823 * (0.1594 + 0.0196 * el + 0.00002 * el * el) / (1 + 0.505 * el + 0.0845 * el * el);
  return 90 - (el + r);
}

double Airmass(double zenith) {
  // The cut-off also keeps the base of the power below positive.
  if (zenith >= 85) return 0;
  return 1 / (std::cos(zenith * (1.0 / 180) * PI1) + 0.15 * std::pow(93.885 - zenith, -1.253));
}

double DayOfYearOffset(TDateTime d, int& daysOfYear) {
  int year, month, day;
  DecodeDate(d, year, month, day);
  TDateTime start = 0;
  TryEncodeDate(year, 1, 1, start);
  daysOfYear = IsLeapYear(year) ? 366 : 365;
  return d - start;
}

// The angle counts 1 January as day 1, not 0. On that date the factor is about 1.035, as the Earth
// is then near the sun.
double EarthSunFactor(TDateTime d) {
  int n = 365;
  const double t = DayOfYearOffset(d, n);
  const double g = (t + 1) * PI_FULL * 2 / n;
  return 1.00011 + 0.034221 * std::cos(g) + 0.00128 * std::sin(g) + 0.000719 * std::cos(2 * g) +
         0.000077 * std::sin(2 * g);
}

TDateTimeRec SplitDateTime(TDateTime d) {
  // Whole seconds: the milliseconds are dropped, never rounded into the next second.
  const TDateTimeParts parts = DecodeDateTime(d);
  return {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second};
}

}  // namespace UPhysics
