/*
 * Converts between calendar fields and a day count held in a double, renders such values as text,
 * and supplies the current time through a replaceable clock. Encoding goes through DaysFromCivil
 * and decoding through its inverse CivilFromDays, both counting from 1970, with kUnixEpochDays
 * shifting to the 1899 base. FormatDateTime decodes once and hands the fields to FormatInto, which
 * reads the global separators and formats at that moment. Clock() returns whatever SetClock last
 * installed, or the built-in system clock when that is null.
 */
#include "UDateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

char DateSeparator = '/';
char TimeSeparator = ':';
// The "/" here is itself a format letter, so changing DateSeparator also changes the short date.
std::string ShortDateFormat = "dd/mm/yyyy";
std::string LongTimeFormat = "hh:nn:ss";

namespace {

// Days from 1 January 1970 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so the leap day falls at the end of
  // the counted year and month lengths need no leap test.
  y -= m <= 2;
  // Subtracting 399 first makes the truncating division round down for negative years, which keeps
  // yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here. For 1 January 1970, y is 1969 and doy is 306; doe becomes 135080, and
  // with era 4 the sum is 719468, so the result is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: finds the 400-year era, then the year within it, then the March-based
// month and day.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. For doe 1460, the leap day closing
  // the fourth year, 1459 / 365 gives year 3, where a plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the calendar year that DaysFromCivil took them from.
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kUnixEpochDays = 25569;  // 1 January 1970 as a date-time

IClock* currentClock = nullptr;
TSystemClock systemClock;

// The sign is written before the padding and does not count as a digit: -5 with two digits gives
// "-05".
void AppendNumber(std::string& out, int value, int minDigits) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < minDigits; ++i) out += '0';
  out += digits;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which would otherwise index outside the array.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  result = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kUnixEpochDays);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // Yields a fraction of a day below 1: 12:00 gives 43200000 / 86400000 = 0.5.
  result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result) {
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) return false;
  // Before day 0 the time is subtracted, because decoding reads it as the absolute fraction: 29
  // December 1899 06:00 is -1 - 0.25 = -1.25, not -0.75.
  result = date >= 0 ? date + time : date - time;
  return true;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts p;
  // NaN and infinities give the default parts, 30 December 1899 at midnight, since they cannot be
  // converted to a day number.
  if (!std::isfinite(value)) return p;
  // Whole days count towards zero; the time of day is the absolute fraction.
  double days = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - days) * MSecsPerDay);
  // Rounding can reach a full day, which would give hour 24. For 1.9999999999 the time rounds to
  // 86400000 ms, so it becomes day 2 at 00:00.
  if (ms >= static_cast<int64_t>(MSecsPerDay)) {
    ms -= static_cast<int64_t>(MSecsPerDay);
    days += value >= 0 ? 1 : -1;
  }
  const int64_t day = static_cast<int64_t>(days);
  CivilFromDays(day - kUnixEpochDays, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  // 30 December 1899 was a Saturday.
  p.DayOfWeek = static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  TDateTimeParts p = DecodeDateTime(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

// Shares its rounding with DecodeDate, so a time rounded up to midnight goes with the date already
// moved on.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  TDateTimeParts p = DecodeDateTime(value);
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.MSec;
}

namespace {

// Walks the format once, appending to out. Depth is 0 for the caller's format and 1 inside a
// global one; composite letters expand only at depth 0, so a ShortDateFormat containing "c" cannot
// recurse without end.
void FormatInto(std::string& out, std::string_view f, const TDateTimeParts& p, int depth) {
  // Set by an hour field and cleared by the other fields, it decides whether "m" means minutes or
  // month. Each nested call has its own flag.
  bool lastWasHour = false;
  size_t i = 0;
  // Length of the run of one letter starting at i, ignoring case; c must be given in lower case.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < f.size()) {
    const char c = f[i];
    const char lc = static_cast<char>(c | 0x20);
    if (c == '\'' || c == '"') {
      size_t end = f.find(c, i + 1);
      // An unclosed quote copies the rest of the format; i then passes the end and the loop stops.
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    // Neither separator clears lastWasHour, which is why "hh:mm" shows minutes.
    if (c == '/') {
      out += DateSeparator;
      ++i;
      continue;
    }
    if (c == ':') {
      out += TimeSeparator;
      ++i;
      continue;
    }
    if (lc == 'c' && depth == 0) {
      FormatInto(out, ShortDateFormat, p, depth + 1);
      // At midnight only the date is written. Milliseconds do not count, so 00:00:00.500 also
      // shows no time.
      if (p.Hour || p.Minute || p.Second) {
        out += ' ';
        FormatInto(out, LongTimeFormat, p, depth + 1);
      }
      ++i;
      lastWasHour = false;
      continue;
    }
    size_t n;
    switch (lc) {
      case 'y':
        n = run('y');
        if (n <= 2)
          AppendNumber(out, p.Year % 100, 2);
        else
          AppendNumber(out, p.Year, 4);
        lastWasHour = false;
        break;
      case 'm':
        n = run('m');
        // With 14:05 on 3 July, "hh:mm" gives "14:05" while "dd/mm" gives "03/07". The flag is
        // cleared afterwards, so a later "mm" is the month again.
        if (lastWasHour)
          AppendNumber(out, p.Minute, n >= 2 ? 2 : 1);
        else
          AppendNumber(out, p.Month, n >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'd':
        n = run('d');
        // Inside a nested format this test fails, and the letters are handled as plain day
        // numbers.
        if (n >= 5 && depth == 0) {
          FormatInto(out, ShortDateFormat, p, depth + 1);
          n = 5;
        } else {
          if (n > 2) n = 2;
          AppendNumber(out, p.Day, static_cast<int>(n));
        }
        lastWasHour = false;
        break;
      case 'h':
        n = run('h');
        if (n > 2) n = 2;
        AppendNumber(out, p.Hour, static_cast<int>(n));
        lastWasHour = true;
        break;
      case 'n':
        n = run('n');
        if (n > 2) n = 2;
        AppendNumber(out, p.Minute, static_cast<int>(n));
        lastWasHour = false;
        break;
      case 's':
        n = run('s');
        if (n > 2) n = 2;
        AppendNumber(out, p.Second, static_cast<int>(n));
        lastWasHour = false;
        break;
      case 'z':
        n = run('z');
        // Three letters pad to three digits, so 7 ms is "007"; a single "z" writes "7".
        if (n >= 3) {
          n = 3;
          AppendNumber(out, p.MSec, 3);
        } else {
          n = 1;
          AppendNumber(out, p.MSec, 1);
        }
        lastWasHour = false;
        break;
      case 't':
        n = run('t');
        if (n >= 2 && depth == 0) {
          FormatInto(out, LongTimeFormat, p, depth + 1);
          n = 2;
        } else {
          // A lone "t", or one inside a nested format, is copied as an ordinary character.
          out += c;
          n = 1;
        }
        lastWasHour = false;
        break;
      default:
        out += c;
        n = 1;
        // Blanks and other separators between the hour and "mm" keep the minute sense.
        break;
    }
    // Moves past the letters the case consumed; n is at least 1 here, so the loop always advances.
    i += n;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  FormatInto(out, format, DecodeDateTime(value), 0);
  return out;
}

// The clock ---------------------------------------------------------------------

namespace {
TDateTime FromSystemTime(std::chrono::system_clock::time_point tp, bool local) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  int64_t offsetSeconds = 0;
  if (local) {
    // The offset is looked up for this very instant, so local time follows daylight saving
    // changes. An offset of 3600 seconds adds 1/24 of a day.
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tmLocal{};
    localtime_r(&t, &tmLocal);
    offsetSeconds = tmLocal.tm_gmtoff;
  }
  return kUnixEpochDays + (static_cast<double>(ms) + offsetSeconds * 1000.0) / MSecsPerDay;
}
}  // namespace

TDateTime TSystemClock::NowUTC() { return FromSystemTime(std::chrono::system_clock::now(), false); }
TDateTime TSystemClock::NowLocal() { return FromSystemTime(std::chrono::system_clock::now(), true); }
// Steady time is unaffected by changes to the wall clock. Its starting point is arbitrary, so only
// differences between readings mean anything.
int64_t TSystemClock::MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
// Reads the steady clock directly instead of scaling MonotonicMs, which keeps the microseconds the
// base version would lose.
int64_t TSystemClock::MonotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
void TSystemClock::SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

IClock& Clock() { return currentClock ? *currentClock : systemClock; }

// Only the pointer is kept, so the clock must outlive its use. A null return means the system
// clock was in force, and passing the returned value back restores the earlier state.
IClock* SetClock(IClock* clock) {
  IClock* previous = currentClock;
  currentClock = clock;
  return previous;
}
