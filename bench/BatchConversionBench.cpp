// Batch conversion of a large K7 file (100 MB of records made by the builder): reads the
// file, decodes every record and writes its ASCII tables. Reports MB/s of K7 input and
// the peak resident memory against the file size. Then eight files of 12 MB converted one
// after the other and at once on every core, as several "-ASCII" groups are.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Definitions.h"
#include "BenchK7.h"
#include "AtomicFile.h"
#include "UK7File.h"
#include "UMappedFile.h"
#include "UParallel.h"

namespace {

void BM_BatchConversion(benchmark::State& state) {
  TDefinitions definitions;
  const std::string folder = std::filesystem::temp_directory_path() / ("zolt-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string k7Name = MakeLargeK7(folder, 100u << 20);
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(k7Name));
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    // What "zolt -ASCII" does with the file.
    TMappedFile image;
    if (!image.Open(k7Name) || !ExportK7ImageASCII(image.Bytes(), folder + "/large.k7", true))
      state.SkipWithError("conversion failed");
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["k7_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_RSS_MB"] = static_cast<double>(after.ru_maxrss) / 1e3;
  state.counters["peak_over_file"] = static_cast<double>(after.ru_maxrss) * 1024.0 / static_cast<double>(bytes);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BatchConversion)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EightFiles(benchmark::State& state) {
  TDefinitions definitions;
  const std::string folder = std::filesystem::temp_directory_path() / ("zolt-bench8-" + std::to_string(::getpid()));
  std::vector<std::string> names;
  int64_t bytes = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string sub = folder + "/" + std::to_string(i);
    std::filesystem::create_directories(sub);
    names.push_back(MakeLargeK7(sub, 12u << 20));
    bytes += static_cast<int64_t>(std::filesystem::file_size(names.back()));
  }
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    ParallelForEach(names.size(), [&](size_t i) {
      TMappedFile image;
      if (!image.Open(names[i]) || !ExportK7ImageASCII(image.Bytes(), names[i], true))
        std::fprintf(stderr, "conversion of %s failed\n", names[i].c_str());
    }, threads);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["threads"] = threads == 0 ? HardwareThreads() : threads;
  std::filesystem::remove_all(folder);
}
// One thread, then every core: the speed-up is the ratio of the two times.
BENCHMARK(BM_EightFiles)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
