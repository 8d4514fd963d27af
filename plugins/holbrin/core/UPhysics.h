// The physics of the Langley calibration: the apparent solar zenith angle at a site for a
// universal time (Michalsky 1988), the relative optical air mass (Kasten 1966) and the
// Earth-Sun distance factor of a date (Spencer 1971). The constants are those the
// calibration files of the network were computed with, truncated values included, so a
// refit of old data gives the same coefficients.
#pragma once

#include "UDateTime.h"

namespace UPhysics {

constexpr double PI1 = 3.14159265358979;
constexpr double PI2 = 6.28318530717958;
constexpr double RAD = 0.0174532925;  // degrees to radians
constexpr double PI_FULL = 3.141592653589793;

// A universal date and time split into whole fields.
struct TDateTimeRec {
  int Year = 2000, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0;
};

// A site: degrees east and north; the altitude (metres) does not enter the computation.
struct TPosition {
  double Longitude = 0;
  double Latitude = 0;
  double Altitude = 0;
};

// 29 days in February of every year divisible by 4 (the rule of the almanac's range).
int DaysInMonth(int month, int year);
// Days since 1 January 00:00:00 of the record's year.
double DayOfYearFraction(const TDateTimeRec& d);
// a - b * floor(a / b).
double FMod(double a, double b);
// Apparent solar zenith angle in degrees, refraction included.
double Zenith(const TDateTimeRec& d, const TPosition& p);
// Relative air mass for a zenith angle in degrees; 0 from 85 degrees on.
double Airmass(double zenith);
// Days (fractional) since 1 January 00:00 of the date's year; `daysOfYear` takes the
// Gregorian length of that year.
double DayOfYearOffset(TDateTime d, int& daysOfYear);
// Divides a measured signal to refer it to the mean Earth-Sun distance.
double EarthSunFactor(TDateTime d);

// The fields of a date-time, milliseconds dropped.
TDateTimeRec SplitDateTime(TDateTime d);

}  // namespace UPhysics
