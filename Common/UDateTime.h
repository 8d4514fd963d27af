// The date-time type of the workstation (days since 30 December 1899, the fraction
// being the time of day), its conversions and format letters, and the injectable clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

// Process-wide date and time settings: what "/" and ":" stand for in a format, and
// the short date and long time formats ("ddddd" and "tt", "c" is both).
extern char DateSeparator;         // '/'
extern char TimeSeparator;         // ':'
extern std::string ShortDateFormat;  // "dd/mm/yyyy"
extern std::string LongTimeFormat;   // "hh:nn:ss"

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// Encoding fails (false, result untouched) for a field out of range: year 1..9999,
// hour 0..23, minute and second 0..59, millisecond 0..999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result);

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayOfWeek = 7;  // 1 = Sunday .. 7 = Saturday
};

// Decodes with the time rounded to the nearest millisecond (23:59:59.9996 gives the
// next day at 00:00:00.000). Before the epoch the date counts down and the time of
// day is the absolute fraction, as the class library does.
TDateTimeParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Formats with the letters d dd m mm yy yyyy h hh n nn s ss z zzz, "/" and ":" for the
// process separators, "ddddd" short date, "tt" long time, "c" both, text between
// single or double quotes copied as it stands; "m" or "mm" right after an hour stands
// for minutes; any other character is copied.
std::string FormatDateTime(std::string_view format, TDateTime value);

// Milliseconds in a day, and one millisecond as a date-time difference.
constexpr double MSecsPerDay = 86400000.0;

// Clocks are injected so that tests pin time.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime NowUTC() = 0;    // UTC with milliseconds
  virtual TDateTime NowLocal() = 0;  // local time with milliseconds
  virtual int64_t MonotonicMs() = 0;  // a steady millisecond count
  // The same count in microseconds. Waits measure on it: a millisecond count read once near
  // the end of a millisecond would let a wait of n ms end after n - 1 ms.
  virtual int64_t MonotonicUs() { return MonotonicMs() * 1000; }
  virtual void SleepMs(unsigned ms) = 0;
};

class TSystemClock : public IClock {
 public:
  TDateTime NowUTC() override;
  TDateTime NowLocal() override;
  int64_t MonotonicMs() override;
  int64_t MonotonicUs() override;
  void SleepMs(unsigned ms) override;
};

IClock& Clock();
// Installs a clock (not owned); null restores the system clock. Returns the previous one.
IClock* SetClock(IClock* clock);

// Shorthands on the clock in force.
inline TDateTime Now() { return Clock().NowLocal(); }
