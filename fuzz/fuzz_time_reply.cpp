// The instrument's time replies ("h" with seconds, "H" without) read against PC clocks of
// several decades, and the correction decided for each: never the wrong way, never beyond
// its limits.
#include <cstdlib>

#include "FuzzSupport.h"
#include "UInstrumentClock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDateTime instrument = 0;
  bool seconds = false;
  if (!TryParseInstrumentDateTime(fuzz::AsText(data, size), instrument, seconds)) return 0;
  // PC clocks of 1995, late 2021, 2026 and 2060.
  for (const TDateTime pc : {34700.25, 44530.5, 46373.75, 58990.0}) {
    const double error = (pc - instrument) * 86400.0;
    for (int flags = 0; flags < 8; ++flags) {
      const bool modem = flags & 1, smart = flags & 2, hard = flags & 4;
      const TClockDecision d = DecideClockCorrection(error, modem, smart, hard);
      const double e = modem ? error - 2.0 : error;
      if (d.Kind == TClockDecision::ckOk) {
        if (e >= 3.0 || e <= -3.0) std::abort();
        continue;
      }
      if (d.Correction < -7200 || d.Correction > 7200) std::abort();
      if (d.Kind == TClockDecision::ckSmart && (d.Correction < -63 || d.Correction > 63)) std::abort();
      // The correction goes the way of the error.
      if ((e > 0) != (d.Correction > 0)) std::abort();
      if (d.MoreThan2Hours != (e >= 7201.0 || e <= -7201.0)) std::abort();
    }
  }
  return 0;
}
