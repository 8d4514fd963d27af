// The link's one-second timer: the statistics of the running transmission (speed, characters,
// duration, the speed chart and the highest speed), the end of a link that has become too
// slow, the retries and the end of a transmission whose instrument fell silent, and the
// watchdog of a modem that rang without connecting.
#include <numeric>
#include <string>

#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

// Characters in the last 30 s below which a transmission counts as too slow.
constexpr int32_t kSlowLinkChars = 50;
// Seconds of a transmission before the slow-link rule may act.
constexpr int32_t kSlowLinkMinTicks = 20;
// Milliseconds since the last ring after which a call that never connected is given up.
constexpr int64_t kRingWatchdogMs = 60000;

}  // namespace

void TZOLTLink::DefaultTimerTimer() {
  const bool taskRunning = ComTasks.Current() != nullptr;

  // 1. Statistics of the running transmission.
  if (Connected) {
    const int32_t delta = StatChars - StatLastChars;
    StatLastChars = StatChars;
    ++StatTicks;
    StatTaskFreeTicks = taskRunning ? 0 : StatTaskFreeTicks + 1;
    if (view_) view_->SetSpeedText(std::to_string(StatChars / StatTicks) + " Car./s");

    StatHistory[static_cast<size_t>(StatIndex)] = delta;
    StatIndex = (StatIndex + 1) % kStatSlots;
    const int32_t sum30 = std::accumulate(StatHistory.begin(), StatHistory.end(), 0);

    if (StatTicks > 5 && Transmission) {
      int32_t sum5 = 0;
      for (int i = 1; i <= 5; ++i) sum5 += StatHistory[static_cast<size_t>((StatIndex - i + kStatSlots) % kStatSlots)];
      const double avg5 = sum5 * 0.2;
      if (avg5 > Transmission->MaxSpeed) Transmission->MaxSpeed = avg5;
    }

    // A short script right before the records would otherwise leave its quiet seconds in the
    // ring and end the download before the first record: once a task ran in this
    // transmission, the ring must hold 30 seconds without a task. A transmission that ran
    // none is judged from its 21st second.
    const bool noTaskRan = StatTaskFreeTicks == StatTicks;
    if (sum30 < kSlowLinkChars && StatTicks > kSlowLinkMinTicks && StatChars != 0 && !taskRunning &&
        (noTaskRan || StatTaskFreeTicks >= kStatSlots)) {
      if (Transmission) Transmission->EndStatus = TTransmission::esBad;
      AddCommMessage("Too bad connection.");
      ForcedStop = true;
      StopTransBtnClick();
    }

    std::vector<int32_t> chart;
    if (sum30 != 0) {
      chart.reserve(kStatSlots);
      for (int i = 0; i < kStatSlots; ++i) chart.push_back(StatHistory[static_cast<size_t>((StatIndex + i) % kStatSlots)]);
    }
    if (view_) {
      view_->SetSpeedChart(chart);
      view_->SetReceivedCharsText(std::to_string(StatChars));
      view_->SetDurationText(FormatDateTime("hh:nn:ss", Now() - TransferStart));
    }
  } else {
    // 2. No transmission: the lamp is out, and a download that no folder took is tried again.
    if (view_) view_->SetTransLed(false);
    StatLastChars = 0;
  }
  RetryUnsavedDownload();

  // 3. A modem that rang and never connected is hung up and made ready again.
  if (!Connected && RingCount > 0 && MillisecondsBetween(LastRingTime, Now()) > kRingWatchdogMs) {
    AddCommMessage("RING without CONNECT !!!");
    StopRequest = ForcedStop = false;
    if (TypeCom == 0 && !DebugModemEchoOn) {
      if (QueueModemDisconnect) QueueModemDisconnect();
      if (QueueModemInitialize) QueueModemInitialize();
    }
    phase = tpWaitParams;
    RingCount = 0;
  }

  // 4. An instrument that fell silent is asked again, then the transmission ends. A running
  //    task has its own time-out.
  if (Connected && InactivityLimit != 0 && !taskRunning) {
    ++InactivityCount;
    if (InactivityCount > InactivityLimit) {
      if (Transmission) Transmission->AddTransmissionError(2);
      --RetriesLeft;
      if (RetriesLeft >= 0) {
        if (phase == tpWaitInstrumentDate) {
          // The first clock reply did not come: the time is asked again, as no record may be
          // asked before the instrument's time is known.
          InactivityCount = 0;
          if (!InactiveReply && defaultInstalled_) SendTimeRequest();
        } else {
          phase = tpRepeatRecord;
          RS232ReceiveData(this, nullptr, 0);
        }
        AddCommMessage("TimrOut Error #" + std::to_string(3 - RetriesLeft));
      } else {
        if (Transmission) Transmission->EndStatus = TTransmission::esTimeOut;
        AddCommMessage("End of the transmission.");
        RetriesLeft = 3;
        ForcedStop = true;
        StopTransBtnClick();
      }
    }
    if (InactivityCount > 1 && view_) view_->SetTransLed(false);
  }
}
