// The instrument clock inside the download: the first read after the parameter block, the
// check against the PC's UTC clock at the end of the records, the smart ("J") and hard ("R")
// corrections with their echoes, the synchronisation of the hard setting and the read-back.
#include <cmath>
#include <string>

#include "UInstrumentClock.h"
#include "UK7File.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

// A date-time that is a real date, not the result of a failed read.
bool IsRealDate(TDateTime t) {
  return t >= 2.0;
}

// Reply delays from 30 s up are not kept: such a reply answered something else.
constexpr int64_t kMaxRoundTripMs = 30000;

}  // namespace

TDateTime TZOLTLink::ParseInstrumentDateTime(const std::string& Text, bool& SecondsPresent) {
  TDateTime result = 0;
  bool seconds = SecondsPresent;
  if (!TryParseInstrumentDateTime(Text, result, seconds)) {
    AddCommError("Date '" + Text + "' has bad format !");
    return 0;
  }
  SecondsPresent = seconds;
  return result;
}

void TZOLTLink::SendTimeRequest() {
  // A reply that is still half in the buffer belongs to an earlier request.
  ReplyBuffer.clear();
  TimeRequestSent = Now();
  timeRequestSentMs_ = Clock().MonotonicMs();
  SendToInstrument("HT");
}

void TZOLTLink::HandleTimeReply(const std::string& content) {
  bool secondsPresent = false;
  TDateTime t = ParseInstrumentDateTime(content, secondsPresent);

  // The reply delay, on the monotonic clock: a change of the PC's time does not count.
  if (TimeRequestSent != 0 && timeRequestSentMs_ >= 0) {
    const int64_t delayMs = Clock().MonotonicMs() - timeRequestSentMs_;
    if (delayMs >= 0 && delayMs < kMaxRoundTripMs) RoundTrip = static_cast<double>(delayMs) / MSecsPerDay;
  }
  TimeRequestSent = 0;
  timeRequestSentMs_ = -1;

  // The instrument read its clock, on average, half the delay before its reply arrived.
  const bool readable = IsRealDate(t);
  if (readable) t += RoundTrip / 2;

  switch (phase) {
    case tpAskInstrumentDate:
    case tpWaitInstrumentDate:
      if (readable) K7()->SetClockTimes(secondsPresent, t);
      phase = tpParamsReady;
      break;
    case tpWaitClock:
      CheckInstrumentClock(t, secondsPresent, readable);
      break;
    case tpTimeSync:
      phase = tpReadNewDate;
      // The read-back waits a second; the delay is measured from the request itself.
      Delay(1000, false);
      SendTimeRequest();
      break;
    case tpReadNewDate:
      AddCommMessage("New instrument date : " + FormatDateTime("c", t));
      phase = tpTimeDone;
      break;
    default:
      AddCommError("Case not expected #" + std::to_string(phase) + ": " + "ZOLT_Win" + ":" + "656");
      phase = tpTimeDone;
      break;
  }
}

void TZOLTLink::CheckInstrumentClock(TDateTime t, bool secondsPresent, bool readable) {
  if (!secondsPresent || !readable) {
    AddCommMessage("Can't remote change time of this instrument");
    phase = tpTimeDone;
    return;
  }
  // To the millisecond: both times are, and a whole error must not come out a hair short.
  const double errorSeconds = std::round((NowUTC() - t) * MSecsPerDay) / 1000.0;
  const TClockDecision d = DecideClockCorrection(errorSeconds, TypeCom == 0, SmartSetTime, HardSetTime);
  if (d.Kind == TClockDecision::ckOk) {
    AddCommMessage("Time of the instrument is ok");
    phase = tpTimeDone;
    return;
  }
  if (d.MoreThan2Hours)
    AddCommMessage("The intrument time error is more than 2 hours");
  else
    AddCommMessage("The instrument time error is " + std::to_string(d.Error) +
                   "\xB7"
                   "seconds ");

  switch (d.Kind) {
    case TClockDecision::ckSmart:
      ExpectedTimeEcho = SmartTimeEcho(d.Correction);
      ReplyBuffer.clear();
      SendToInstrument(ExpectedTimeEcho + "T");
      phase = tpWaitTimeEcho;
      AddCommMessage("Smart correction intrument time of " + std::to_string(d.Correction) +
                     "\xB7"
                     "seconds ");
      TimeSetTarget = 0;
      break;
    case TClockDecision::ckHard: {
      if (TimeAccessCode.empty()) {
        // Without the code the instrument refuses the command: it is not sent.
        AddCommError("The access code of the clock setting is not set: give it in General setup, page "
                     "\"Communication\", beside \"Enable direct update of time\".");
        AddCommMessage("Time update is not possible");
        phase = tpTimeDone;
        break;
      }
      const TDateTime target = HardSetTarget(NowUTC(), RoundTrip);
      const std::string t12 = InstrumentTimeDigits(target);
      ExpectedTimeEcho = "R" + t12;
      TimeRequestSent = Now();
      timeRequestSentMs_ = Clock().MonotonicMs();
      ReplyBuffer.clear();
      SendToInstrument("R" + TimeAccessCode + t12 + "T");
      phase = tpWaitTimeEcho;
      AddCommMessage("Update instrument's time at : " + FormatDateTime("c", target));
      TimeSetTarget = target;
      break;
    }
    default:
      phase = tpTimeDone;
      AddCommMessage("Time update is not possible");
      break;
  }
}

void TZOLTLink::HandleTimeEcho(const std::string& content) {
  if (content != ExpectedTimeEcho) {
    phase = tpTimeDone;
    AddCommError(
        "Error during time update\xB7:\xB7"
        "expected\xB7'" +
        ExpectedTimeEcho + "' received '" + content + "'");
    return;
  }
  phase = tpTimeSync;
  if (TimeSetTarget != 0) {
    // "HT" leaves half the reply delay before the target, so it reaches the instrument at
    // the target instant. The wait blocks the thread: neither the user nor the line can
    // re-enter the download meanwhile.
    const TDateTime w = TimeSetTarget - RoundTrip / 2;
    if (w > NowUTC()) {
      AddCommMessage("Waiting for synchronization " + FormatDateTime("hh:nn:ss", w) + "...");
      while (NowUTC() < w) Delay(1, false);
    }
  }
  SendTimeRequest();
}
