// zolt_sim: a simulated sun photometer on a pseudo-terminal, for trying the workstation
// without an instrument. It prints the path to give ZOLT as its port, then answers the
// instrument's commands until it is interrupted.
//
//   zolt_sim [--announce MS] [--id ID]
//
// --announce MS  send the parameter block MS milliseconds after start, as the instrument
//                does when the operator starts its PC scenario on a direct cable
// --id ID        the instrument id in the parameter block (default SP000123)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "K7Builder.h"
#include "SimInstrument.h"

namespace {

volatile std::sig_atomic_t stopAsked = 0;

void OnSignal(int) {
  stopAsked = 1;
}

std::string TwoDigits(int value) {
  char text[12];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// The instrument's time reply with seconds: STX "h" hhnnssddmmyy ETB, in UTC.
std::string TimeReply() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return "\x02h" + TwoDigits(utc.tm_hour) + TwoDigits(utc.tm_min) + TwoDigits(utc.tm_sec) +
         TwoDigits(utc.tm_mday) + TwoDigits(utc.tm_mon + 1) + TwoDigits(utc.tm_year) + "\x17";
}

}  // namespace

int main(int argc, char** argv) {
  int announceMs = -1;
  std::string id = "SP000123";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--announce" && i + 1 < argc) {
      announceMs = std::atoi(argv[++i]);
    } else if (arg == "--id" && i + 1 < argc) {
      id = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zolt_sim [--announce MS] [--id ID]\n");
      return 2;
    }
  }

  sim::TSimInstrument instrument;
  if (!instrument.Ok()) {
    std::fprintf(stderr, "zolt_sim: %s\n", instrument.Error().c_str());
    return 1;
  }
  const std::string paramsFrame = "\x02S" + std::string(10, '0') + k7::ToHex(k7::ParamBlock(1, id)) + "\x17";
  instrument.SetReplyFunction("HT", [](const std::string&) { return TimeReply(); });
  instrument.SetReply("IBA7ST", paramsFrame);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("%s\n", instrument.PortPath().c_str());
  std::fflush(stdout);

  const int64_t start = sim::SteadyMs();
  bool announced = announceMs < 0;
  size_t shown = 0;
  while (!stopAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!announced && sim::SteadyMs() - start >= announceMs) {
      instrument.Send(paramsFrame);
      announced = true;
    }
    const auto commands = instrument.Commands();
    for (; shown < commands.size(); ++shown)
      std::fprintf(stderr, "%8lld ms  %s\n", static_cast<long long>(commands[shown].atMs - start),
                   commands[shown].text.c_str());
  }
  return 0;
}
