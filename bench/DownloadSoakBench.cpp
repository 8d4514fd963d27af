// An unattended station in one process: the main window (offscreen) with AutoRecord and the
// ASCII tables on, downloading the simulated photometer (the zolt_sim program, which calls
// again a second after each download) many times. Reports the resident memory that each
// download adds after the warm-up, as the slope of a least-squares line through the samples
// taken after every download; the goal is at most 10 KB per download whatever the number of
// records. One window serves every case, as on a station that is never closed; each case has
// a simulator of its own. ZOLT_SOAK_TRACE=1 lists the samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchApp.h"
#include "CommandLine.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

extern char** environ;

namespace {

std::string g_folder;

// Resident memory of this process in KB.
double ResidentKB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The simulated photometer in a process of its own, so that its memory is not counted.
class TSimProcess {
 public:
  TSimProcess(int records, const std::string& log) {
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string count = std::to_string(records);
    const char* argv[] = {ZOLT_SIM_PROGRAM, "--records", count.c_str(), "--repeat", "1", "--no-pace", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (::posix_spawn(&pid_, ZOLT_SIM_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its first line is the terminal to give the workstation as its port.
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
    ::close(out[0]);
  }
  ~TSimProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;
  const std::string& Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// Events for `ms` milliseconds, or until `done` holds.
template <typename Done>
bool RunEvents(int ms, Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(1000);
  }
  return true;
}

// Slope of the least-squares line through (i, y[i]).
double Slope(const std::vector<double>& y) {
  const double n = static_cast<double>(y.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += y[i];
    sxx += x * x;
    sxy += x * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The station: one main window for the whole run, as on a workstation that is never closed.
TZOLTFrm* g_window = nullptr;

void BM_UnattendedStation(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const int warmUp = static_cast<int>(state.range(1));
  const int measured = static_cast<int>(state.range(2));
  TZOLTFrm& window = *g_window;
  std::vector<double> samples;
  // ZOLT_SOAK_TRACE=1 lists the resident memory after every download on stderr.
  const bool trace = std::getenv("ZOLT_SOAK_TRACE") != nullptr;
  // Memory that an earlier case freed would take this case's growth unseen: it goes back
  // to the system first.
  ::malloc_trim(0);
  for (auto _ : state) {
    const std::string downloads = g_folder + "/downloads-" + std::to_string(records) + "/";
    std::filesystem::remove_all(downloads);
    std::filesystem::create_directories(downloads);
    TSimProcess sim(records, g_folder + "/zolt_sim.log");
    if (sim.Port().empty()) {
      state.SkipWithError("the simulated photometer did not start");
      return;
    }
    window.PortNum = sim.Port();
    window.Speed = 9;  // 19200 baud
    window.AutoRecord = true;
    window.AutoRecordPath = downloads;
    window.BaseASCIIName = "ST";
    window.CreateASCIIFiles = true;
    window.ApplyLinkSettings();
    window.ConnectBtn->click();
    if (!window.Link->RS232().IsOpen()) {
      state.SkipWithError("the port did not open");
      return;
    }
    for (int done = 0; done < warmUp + measured; ++done) {
      const int before = window.Link->Transmissions.Count();
      if (!RunEvents(600000, [&] { return window.Link->Transmissions.Count() > before && !window.Connected(); })) {
        state.SkipWithError("a download did not end");
        break;
      }
      // What the end leaves for the event loop (the list, the panel, the chart) is done
      // before the sample; the simulator calls again a second after the end.
      RunEvents(300, [] { return false; });
      const double resident = ResidentKB();
      if (trace) std::fprintf(stderr, "%d records, download %d: %.0f KB resident\n", records, done + 1, resident);
      if (done + 1 >= warmUp) samples.push_back(resident);
    }
    window.ConnectBtn->click();  // the port closes before its simulator goes
    std::filesystem::remove_all(downloads);
  }
  state.counters["records"] = records;
  state.counters["downloads"] = warmUp + measured;
  state.counters["rss_MB"] = samples.empty() ? 0 : samples.back() / 1024.0;
  state.counters["KB_per_download"] = Slope(samples);
}

BENCHMARK(BM_UnattendedStation)
    ->ArgNames({"records", "warm_up", "measured"})
    ->Args({100, 10, 60})
    ->Args({300, 10, 60})
    ->Args({1000, 10, 40})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return RunApplicationBenchmarks(argc, argv, "soak", g_folder, {}, [](const std::function<void()>& run) {
    auto window = std::make_unique<TZOLTFrm>();
    window->show();
    g_window = window.get();
    run();
    g_window = nullptr;
  });
}
