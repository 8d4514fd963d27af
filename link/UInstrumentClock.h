// The instrument's clock as the workstation sees it: its time replies, the decision of the
// clock check (leave it, step it by a few seconds, or set it outright) and the texts of the
// two correction commands. Pure functions; the link runs the dialogue.
#pragma once

#include <string>
#include <string_view>

#include "UDateTime.h"

// The PC's current UTC date and time with milliseconds (the clock in force).
inline TDateTime NowUTC() {
  return Clock().NowUTC();
}

// Reads a time reply's content: "h" hh nn ss dd mm yy (with seconds) or "H" hh nn dd mm yy
// (without). Each number has one or two digits. False for another letter, missing numbers,
// or numbers that make no date or time (second 60, month 13, hour 25). Years 90 to 99 are
// 1990s, the others 2000s.
bool TryParseInstrumentDateTime(std::string_view text, TDateTime& result, bool& secondsPresent);

// What the clock check does with the instrument's error.
struct TClockDecision {
  enum TKind { ckOk, ckSmart, ckHard, ckNotPossible };
  TKind Kind = ckOk;
  int Error = 0;       // whole seconds, positive when the instrument is behind UTC
  int Correction = 0;  // the step of a smart correction (limited to -63..63) or the error kept
  bool MoreThan2Hours = false;
};

// errorSeconds: UTC minus the instrument's time. On a modem link the reply's transit takes
// 2 s of it. Within 2 s the clock is left alone; a smart step is taken when allowed and
// either the error is within 120 s or the hard setting is off; otherwise the hard setting
// when it is on (on a modem only for errors above 8 s).
TClockDecision DecideClockCorrection(double errorSeconds, bool modemLink, bool smartSetTime,
                                     bool hardSetTime);

// "J" + the step as two upper-case hexadecimal digits of its low byte + "000000010100": the
// echo of the smart command (the command adds "T").
std::string SmartTimeEcho(int correction);

// The instant of a hard setting: two seconds ahead, or twice the reply delay when that is a
// second or more, rounded up to the next whole second (the command carries whole seconds).
TDateTime HardSetTarget(TDateTime nowUtc, TDateTime roundTrip);

// "hhnnssddmmyy" of a UTC time.
std::string InstrumentTimeDigits(TDateTime utc);
