// The main window with a 10 MB K7 file: opening it (read, decode, list ready) and sorting
// the record list by date and by type. Runs on the offscreen platform with its own HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchWindowRun.h"
#include "CommandLine.h"
#include "BenchK7.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

// Main prepares the run folder and one K7 file that both benchmarks only load, then creates the
// application and context they need. Each benchmark builds its own window, which is gone before
// the context is released and the folder removed.
std::string g_folder;
std::string g_k7;

// ru_maxrss is in KB on Linux and is a high-water mark: it never falls, so a difference shows only
// growth beyond the earlier peak.
double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1e3;
}

void BM_OpenAndList10MB(benchmark::State& state) {
  TZOLTFrm window;
  window.show();
  const double before = PeakMB();
  for (auto _ : state) {
    window.LoadK7File(g_k7);
    // Runs inside the timed loop so that work the load leaves to the event loop is counted.
    QApplication::processEvents();
  }
  state.counters["rows"] = window.ScnListView->model()->rowCount();
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(g_k7)) / 1e6;
  state.counters["peak_growth_MB"] = PeakMB() - before;
}
BENCHMARK(BM_OpenAndList10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortBy(benchmark::State& state) {
  TZOLTFrm window;
  window.show();
  // Loaded once, outside the timing.
  window.LoadK7File(g_k7);
  QApplication::processEvents();
  const int column = static_cast<int>(state.range(0));
  for (auto _ : state) {
    window.ScnListViewColumnClick(column);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SortBy)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->ArgName("column")->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  g_folder = EnterWindowBenchFolder("zolt-bench-view");
  // 10,485,760 bytes: after the 256 counted for the parameter block, 194,176 pairs of 36 + 18
  // bytes.
  g_k7 = MakeLargeK7(g_folder, 10u << 20, "year.k7");
  QApplication app(argc, argv);
  SetCommandLine(argc, argv);
  auto context = std::make_unique<TZOLT>(g_folder + "/");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  context.reset();
  LeaveWindowBenchFolder(g_folder);
  return 0;
}
