/*
 * Parses the instrument's clock replies, turns a measured error into a decision, and builds the
 * values and texts a correction needs. The functions keep no state between calls. A smart
 * decision's limited step fits the single byte of SmartTimeEcho, while a hard setting takes its
 * whole second from HardSetTarget and its digits from InstrumentTimeDigits.
 */
#include "UInstrumentClock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "UUtils.h"

bool TryParseInstrumentDateTime(std::string_view text, TDateTime& result, bool& secondsPresent) {
  if (text.empty() || (text[0] != 'h' && text[0] != 'H')) return false;
  const bool withSeconds = text[0] == 'h';
  const int wanted = withSeconds ? 6 : 5;
  int numbers[6] = {};
  size_t pos = 1;
  for (int i = 0; i < wanted; ++i) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    int digits = 0, value = 0;
    // Stopping at two digits lets packed and blank-separated numbers both parse: "1234" gives 12,
    // then 34.
    while (digits < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
    numbers[i] = value;
  }
  int hour, minute, second, day, month, year;
  if (withSeconds) {
    hour = numbers[0], minute = numbers[1], second = numbers[2], day = numbers[3], month = numbers[4],
    year = numbers[5];
  } else {
    hour = numbers[0], minute = numbers[1], second = 0, day = numbers[2], month = numbers[3],
    year = numbers[4];
  }
  if (second > 59) return false;
  year += year >= 90 ? 1900 : 2000;
  TDateTime value = 0;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, value)) return false;
  // Both outputs are written only on success; text after the last number is ignored.
  result = value;
  secondsPresent = withSeconds;
  return true;
}

TClockDecision DecideClockCorrection(double errorSeconds, bool modemLink, bool smartSetTime,
                                     bool hardSetTime) {
  TClockDecision d;
  double e = errorSeconds;
  if (modemLink) e -= 2.0;
  // An instrument clock decades off (or a reply that is not a clock at all) would not fit
  // an int: the error is bounded in floating point, far beyond the 2-hour limit below, so
  // its sign survives the conversion.
  if (!(e == e)) e = 0.0;
  constexpr double kErrorBound = 1.0e9;
  e = std::clamp(e, -kErrorBound, kErrorBound);
  // Truncation goes toward zero, so an error of 2.9 s becomes 2 and still counts as good.
  d.Error = static_cast<int>(std::trunc(e));
  if (d.Error >= -2 && d.Error <= 2) {
    d.Kind = TClockDecision::ckOk;
    return d;
  }
  int c = d.Error;
  if (c > 7200 || c < -7200) {
    c = c > 0 ? 7200 : -7200;
    d.MoreThan2Hours = true;
  }
  d.Correction = c;
  // With both settings on, an error of 100 s takes this branch and is stepped by 63; Error keeps
  // the 100.
  if (smartSetTime && ((c >= -120 && c <= 120) || !hardSetTime)) {
    d.Kind = TClockDecision::ckSmart;
    d.Correction = c < -63 ? -63 : (c > 63 ? 63 : c);
    return d;
  }
  if (!hardSetTime || (modemLink && c >= -8 && c <= 8)) {
    d.Kind = TClockDecision::ckNotPossible;
    return d;
  }
  d.Kind = TClockDecision::ckHard;
  return d;
}

std::string SmartTimeEcho(int correction) {
  // The mask gives a negative step in two's complement: -5 becomes "FB".
  return "J" + ByteToHex(static_cast<uint8_t>(correction & 0xFF)) + "000000010100";
}

TDateTime HardSetTarget(TDateTime nowUtc, TDateTime roundTrip) {
  const double lead = roundTrip * 86400.0 < 1.0 ? 2.0 / 86400.0 : 2.0 * roundTrip;
  // Rounding to milliseconds first keeps floating-point noise from making ceil add a second. At
  // 12:00:00.300 with a 0.4 s round trip, the target is 12:00:03.
  const double ms = std::round((nowUtc + lead) * MSecsPerDay);
  const double whole = std::ceil(ms / 1000.0) * 1000.0;
  return whole / MSecsPerDay;
}

std::string InstrumentTimeDigits(TDateTime utc) {
  // Whole seconds: a target rounded to the millisecond must not come out a second early.
  const double ms = std::round(utc * MSecsPerDay);
  return FormatDateTime("hhnnssddmmyy", ms / MSecsPerDay);
}
