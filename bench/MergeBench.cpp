// Merging a year of daily K7 files (365 files of 300 records) into one, as the merge dialog
// does once the files are read; and adding one day of records to an endless table of
// 100,000 lines, as the automatic tables do after every transmission.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "UK7File.h"

namespace {

std::string Tmp(int year, int dayOfYear, int second, uint16_t temp) {
  int month = 1, day = dayOfYear;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  while (day > lengths[month - 1]) day -= lengths[month++ - 1];
  k7::TRecordBuilder r(0x40, 18);
  r.Date(year, month, day, second / 3600, second / 60 % 60, second % 60).U16(10, temp).U16(12, 0x0190).U16(14, 0x1000);
  return r.Bytes();
}

// One file per day; each also holds the last 20 records of the day before (downloads
// overlap), so the merge meets copies as it does in the field.
std::vector<std::string> DailyImages(int days, int perDay) {
  std::vector<std::string> images;
  for (int d = 1; d <= days; ++d) {
    std::vector<std::string> records;
    if (d > 1)
      for (int k = perDay - 20; k < perDay; ++k) records.push_back(Tmp(2007, d - 1, k * 280, static_cast<uint16_t>(400 + k)));
    for (int k = 0; k < perDay; ++k) records.push_back(Tmp(2007, d, k * 280, static_cast<uint16_t>(400 + k)));
    images.push_back(k7::K7Image(k7::ParamBlock(1, "SP000123"), records));
  }
  return images;
}

void BM_MergeYearOfDailyFiles(benchmark::State& state) {
  TDefinitions definitions;
  const std::vector<std::string> images = DailyImages(365, 300);
  size_t records = 0;
  for (auto _ : state) {
    // Read (decode) and merge, file after file.
    std::unique_ptr<TK7File> merged;
    for (const std::string& image : images) {
      auto k7 = std::make_unique<TK7File>();
      k7->Data = image;
      k7->ParseData();
      if (!merged)
        merged = std::move(k7);
      else
        merged->MergeFrom(*k7);
    }
    merged->RemoveInvalid();
    merged->RebuildData();
    records = static_cast<size_t>(merged->Events.Count());
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_MergeYearOfDailyFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AddADayToAnEndlessTable(benchmark::State& state) {
  TDefinitions definitions;
  const std::string folder = std::filesystem::temp_directory_path() / ("zolt-bench-table-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The table: 100,000 lines of earlier days, as the export writes them.
  std::string table;
  {
    std::vector<std::string> records;
    for (int i = 0; i < 100000; ++i) records.push_back(Tmp(2006, 1 + i / 300 % 365, i % 300 * 280, static_cast<uint16_t>(400 + i % 300)));
    TK7File old;
    old.Data = k7::K7Image(k7::ParamBlock(1, "SP000123"), records);
    old.ParseData();
    old.ExportASCII(folder + "/seed.k7", false);
    ReadFileBytes(folder + "/seed.TMP", table);
  }
  std::vector<std::string> day;
  for (int k = 0; k < 300; ++k) day.push_back(Tmp(2007, 10, k * 280, static_cast<uint16_t>(400 + k)));
  TK7File k7;
  k7.Data = k7::K7Image(k7::ParamBlock(1, "SP000123"), day);
  k7.ParseData();
  const std::string prefix = folder + "/endless";
  for (auto _ : state) {
    state.PauseTiming();
    WriteFileAtomic(prefix + ".TMP", table);
    state.ResumeTiming();
    if (!k7.ExportASCIIByPeriod(prefix, 5, false)) state.SkipWithError("export failed");
  }
  std::string after;
  ReadFileBytes(prefix + ".TMP", after);
  state.counters["lines_after"] = static_cast<double>(std::count(after.begin(), after.end(), '\n'));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AddADayToAnEndlessTable)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
