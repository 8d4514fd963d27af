// A download over a pseudo-terminal against the simulated photometer with every byte paced at
// the line's speed: 1000 records at 19200 baud, 40 records at 1200 baud (a full thousand would
// take about twelve minutes at that speed). Reports the ratio of the download's duration (from
// the instrument's first byte to the arrival of "ZT") to the time its bytes need on the wire,
// both ways; the goal is at most 1.05.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "SimPhotometer.h"
#include "UPosixSerialPort.h"
#include "ZOLTLink.h"

namespace {

void BM_PacedDownload(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const auto records = sim::MakeSunRecords(count, 2023, 3, 15, 8, 0, 1);
  double ratio = 0, seconds = 0, wireSeconds = 0;
  for (auto _ : state) {
    sim::TSimInstrument line;
    if (!line.Ok()) {
      state.SkipWithError(line.Error().c_str());
      return;
    }
    sim::TSimPhotometer instrument(line);
    instrument.SetRecords(records);
    line.SetPacing(true);  // at the speed the workstation sets on its port
    auto* port = new TPosixSerialPort;
    TZOLTLink link{std::unique_ptr<ISerialPort>(port)};
    link.RS232().SetPortName(line.PortPath());
    link.RS232().SetBaudRate(baud);
    link.SmartSetTime = false;
    link.HardSetTime = false;
    link.ConnectBtnClick(true);
    if (!port->IsOpen() || line.PacingBaud() != baud) {
      state.SkipWithError("the simulated line does not run at the port's speed");
      return;
    }

    const int64_t startMs = sim::SteadyMs();
    instrument.Announce();
    bool started = false;
    const int64_t limitMs = startMs + 3600 * 1000;
    while (sim::SteadyMs() < limitMs) {
      port->Poll(5);
      started |= link.Connected;
      if (started && !link.Connected) break;
    }
    if (!line.WaitForCommands(static_cast<size_t>(count) + 5, 5000)) {
      state.SkipWithError("the download did not end");
      return;
    }
    int64_t received = 0, ztMs = 0;
    for (const auto& c : line.Commands()) {
      received += static_cast<int64_t>(c.text.size());
      if (c.text == "ZT") {
        ztMs = c.atMs;
        break;
      }
    }
    const int64_t sent = line.BytesSent();
    seconds = static_cast<double>(ztMs - startMs) / 1000.0;
    wireSeconds = static_cast<double>(sent + received) * 10.0 / baud;
    ratio = seconds / wireSeconds;
    state.SetIterationTime(seconds);
  }
  state.counters["records"] = count;
  state.counters["duration_s"] = seconds;
  state.counters["wire_s"] = wireSeconds;
  state.counters["ratio"] = ratio;
}

BENCHMARK(BM_PacedDownload)
    ->Args({19200, 1000})
    ->Args({1200, 40})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
