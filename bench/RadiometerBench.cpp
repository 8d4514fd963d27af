// The radiometer window, shown, with minute data (8,000 and 32,000 sequences, three weeks
// at most): the radiance chart and table when every sequence has its mirror count, when only
// one in 15 has one, and when only the first has one (every other count then takes the
// nearest mirror count in time, and nearly every sequence gets a line in the caution
// window). And ".k7x" files: one nested 100,000 levels deep (with and without a prefix that
// no namespace declares), one element with 64,000 attributes, one sequence of 8,000 counts,
// and a genuine file of about 50 MB with the memory its import takes. And the calibration
// store with many days: reading it, the calibration dialog's list of them, and a table whose
// counts each take the day in force.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Calibration.h"
#include "Erreur.h"
#include "RavidozizoDlg.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UImportData.h"
#include "UInstrument.h"

using namespace zplug;

namespace {

std::string g_folder;
constexpr double Start = 39165;  // 26/03/2007

struct TRadiometerData {
  TRadiometerData(int sequences, int mirrorPeriod) {
    for (int number : {1, 2}) {
      auto def = std::make_unique<TFilterDef>();
      def->Number = number;
      def->Wavelength = number == 1 ? 10500 : 12000;
      def->FilterType = "IR";
      data.AddFilter(def.get());
      defs.push_back(std::move(def));
    }
    TCalibr* c = data.FindOrAddCalibr(Start);
    for (int number : {1, 2}) {
      TCoef* k = c->AddCoef(number);
      k->A = 1191.042972, k->B = 1438.7769, k->N = 1, k->D = 1, k->S = 1000;
    }
    for (int i = 0; i < sequences; ++i) {
      auto s = std::make_unique<TCNSerie>();
      s->AcqTime = Start + 0.25 + i / 1440.0;
      s->HeadTemp = 20;
      s->BlackTemp = 21;
      for (int number : {1, 2})
        data.InitCN(s.get(), number, i % mirrorPeriod == 0 ? 30000.f : NoValue,
                    26000.f + static_cast<float>(i % 97));
      data.Sequences.push_back(std::move(s));
    }
  }
  std::vector<std::unique_ptr<TFilterDef>> defs;
  TBgrData data;
};

// One refresh of the shown window, events included (the chart's items are made and laid
// out, the caution window takes its lines).
void RadianceView(benchmark::State& state, bool table) {
  const int sequences = static_cast<int>(state.range(0));
  const int mirrorEvery = state.range(1) ? static_cast<int>(state.range(1)) : sequences;
  TRadiometerData set(sequences, mirrorEvery);
  TDataImports imports;
  TErreurFrm caution;
  set.data.OnCaution = [&caution](const std::string& line) { caution.AddMessage(line); };
  TRavidozizoFrm window(nullptr, set.data, imports, &caution);
  window.resize(1000, 700);
  window.show();
  window.FillFilterAndPositionLists();
  window.RadioButton2->setChecked(true);
  window.SetChartKind(ENumChartKind::ViewLumi);
  window.PageControl1->setCurrentWidget(table ? window.TabSheet1 : window.TabSheet2);
  QApplication::processEvents();
  for (auto _ : state) {
    window.RefreshView();
    QApplication::processEvents();
  }
  state.counters["sequences"] = sequences;
  state.counters["caution_lines"] = caution.MessageCount();
  caution.hide();
}

void BM_RadianceChart(benchmark::State& state) {
  RadianceView(state, false);
}
void BM_RadianceTable(benchmark::State& state) {
  RadianceView(state, true);
}
// A mirror count on every sequence, on one in 15, and on the first only (0).
void MirrorSpacings(benchmark::internal::Benchmark* b) {
  b->ArgNames({"sequences", "mirror_every"})->Unit(benchmark::kMillisecond)->Iterations(3);
  for (int sequences : {8000, 32000})
    for (int every : {1, 15, 0}) b->Args({sequences, every});
}
BENCHMARK(BM_RadianceChart)->Apply(MirrorSpacings);
BENCHMARK(BM_RadianceTable)->Apply(MirrorSpacings);

// Imports a file written by `write` `state.iterations()` times; `expected` is the status.
template <class Write>
void ImportFile(benchmark::State& state, const char* name, int32_t expected, Write write) {
  const std::string path = g_folder + "/" + name;
  {
    std::ofstream out(path, std::ios::binary);
    write(out);
  }
  int32_t status = -1;
  for (auto _ : state) {
    TBgrData data;
    TImportDataXml import(data, path);
    status = import.Status;
  }
  if (status != expected) state.SkipWithError("unexpected import status");
  state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e3;
}

const char* const Head = "<k7x><ins><n>IRT-7</n><f id=\"1\">10500</f></ins><data><s><d>2007-03-26</d><h>10:00:00</h>";

// 100,000 levels; with range(0), an element whose prefix no namespace declares comes first.
void BM_DeeplyNestedFileRefused(benchmark::State& state) {
  ImportFile(state, "deep.k7x", ImportBadFile, [&](std::ostream& out) {
    out << (state.range(0) ? "<q:x/>" : "") << Head;
    for (int i = 0; i < 100000; ++i) out << "<m>";
    for (int i = 0; i < 100000; ++i) out << "</m>";
    out << "</s></data></k7x>";
  });
}
BENCHMARK(BM_DeeplyNestedFileRefused)->ArgName("prefix")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ManyAttributesRefused(benchmark::State& state) {
  ImportFile(state, "attributes.k7x", ImportBadFile, [](std::ostream& out) {
    out << Head << "<m";
    for (int i = 0; i < 64000; ++i) out << " a" << i << "=\"1\"";
    out << ">1</m></s></data></k7x>";
  });
}
BENCHMARK(BM_ManyAttributesRefused)->Unit(benchmark::kMillisecond)->Iterations(3);

// One sequence of 8,000 infrared counts, each with its mirror count.
void BM_LongSequence(benchmark::State& state) {
  ImportFile(state, "long.k7x", ImportOk, [](std::ostream& out) {
    out << Head;
    for (int i = 0; i < 4000; ++i)
      out << "<m id=\"EL_RAD\" t=\"MIR\" f=\"" << i << "\">3000</m><m id=\"EL_RAD\" t=\"IR\" f=\"" << i << "\">2" << i << "</m>";
    out << "</s></data></k7x>";
  });
}
BENCHMARK(BM_LongSequence)->Unit(benchmark::kMillisecond)->Iterations(3);

// A genuine file of range(0) MB: minute sequences with position, temperatures, two filters
// and their mirror counts. The peak resident memory of the process and the file's size are
// reported; run this case on its own (--benchmark_filter=BM_GenuineFile) for the peak to
// be the import's.
void BM_GenuineFile(benchmark::State& state) {
  const double megabytes = static_cast<double>(state.range(0));
  ImportFile(state, "genuine.k7x", ImportOk, [&](std::ostream& out) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<k7x>\n <ins>\n  <n>IRT-7</n>\n  <f id=\"1\">10500</f>\n"
           "  <f id=\"2\">12000</f>\n </ins>\n <data>\n";
    for (long i = 0; static_cast<double>(out.tellp()) < megabytes * 1e6; ++i) {
      const long minute = i % 1440, day = 1 + i / 1440 % 28, month = 1 + i / 40320 % 12;
      char stamp[64];
      std::snprintf(stamp, sizeof stamp, "<d>2007-%02ld-%02ld</d><h>%02ld:%02ld:00</h>", month, day, minute / 60, minute % 60);
      out << "  <s>" << stamp << "<p>" << i % 4 << "</p><m id=\"EL_TEMPHEAD\">21.25</m><m id=\"EL_TEMPBLACK\">22.5</m>"
          << "<m id=\"EL_RAD\" t=\"MIR\" f=\"1\">30000</m><m id=\"EL_RAD\" t=\"IR\" f=\"1\">" << 26000 + i % 97 << "</m>"
          << "<m id=\"EL_RAD\" t=\"MIR\" f=\"2\">30100</m><m id=\"EL_RAD\" t=\"IR\" f=\"2\">" << 27000 + i % 89 << "</m></s>\n";
    }
    out << " </data>\n</k7x>\n";
  });
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_GenuineFile)->ArgName("MB")->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

// The calibration store with many days: the site's file holds `days` days (two filters,
// temperature and its use each) and the user's file changes and deletes a few of them.
void WriteStoreOfDays(int days) {
  const std::string site = g_folder + "/site/ravidozizo.ini", user = g_folder + "/user/ravidozizo.ini";
  std::filesystem::create_directories(g_folder + "/site");
  std::filesystem::create_directories(g_folder + "/user");
  std::ofstream out(site, std::ios::binary);
  out << "[IRT-7]\r\n";
  for (int day = 1000; day < 1000 + days; ++day)
    out << day << "-1=1191.042972;1438.7769;1;1;1000;0\r\n" << day << "-2=1191.042972;1438.7769;1;1;900;0\r\n"
        << day << "-TEMP=20\r\n" << day << "-USETEMP=0\r\n";
  std::ofstream own(user, std::ios::binary);
  own << "[IRT-7]\r\nOverlay=1\r\n";
  for (int d = 0; d < days; d += 1000) own << "Deleted." << 1000 + d << "=1\r\n";
  for (int d = 500; d < days; d += 1000) own << 1000 + d << "-1=0;0;1;0;5;0\r\n";
  SetCalibrationStorePath(user, site);
}

void BM_LoadCalibrations(benchmark::State& state) {
  WriteStoreOfDays(static_cast<int>(state.range(0)));
  TBgrData data;
  data.SectionName = "IRT-7";
  for (auto _ : state) LoadCalibrations(data);
  SetCalibrationStorePath(g_folder + "/ravidozizo.ini");
  state.counters["days"] = static_cast<double>(data.Calibrations.size());
}
BENCHMARK(BM_LoadCalibrations)->Arg(16000)->Arg(64000)->ArgName("days")->Unit(benchmark::kMillisecond)->Iterations(3);

// The calibration dialog opened on that store: its list of every day, in order.
void BM_CalibrationDialog(benchmark::State& state) {
  WriteStoreOfDays(static_cast<int>(state.range(0)));
  TBgrData data;
  data.SectionName = "IRT-7";
  LoadCalibrations(data);
  for (auto _ : state) TfCalibration dialog(nullptr, data);
  SetCalibrationStorePath(g_folder + "/ravidozizo.ini");
  state.counters["days"] = static_cast<double>(data.Calibrations.size());
}
BENCHMARK(BM_CalibrationDialog)->Arg(16000)->Arg(64000)->ArgName("days")->Unit(benchmark::kMillisecond)->Iterations(1);

// The radiance table of 20,000 sequences (two weeks of minute data) with 4,000 days of
// calibrations, the last ten of them inside the data: each count's calibration in force.
void BM_RadianceTableManyDays(benchmark::State& state) {
  constexpr int Count = 20000, Days = 4000;
  TFilterDef def;
  def.Number = 1;
  def.Wavelength = 10500;
  def.FilterType = "IR";
  TBgrData data;
  data.AddFilter(&def);
  for (int d = 0; d < Days; ++d) {
    TCoef* k = data.FindOrAddCalibr(Start - Days + 10 + d)->AddCoef(1);
    k->A = 1191.042972, k->B = 1438.7769, k->N = 1, k->D = 1, k->S = 1000 + d % 7;
  }
  for (int i = 0; i < Count; ++i) {
    auto s = std::make_unique<TCNSerie>();
    s->AcqTime = Start + i / 1440.0;
    s->HeadTemp = 20;
    data.InitCN(s.get(), 1, 30000.f, 26000.f + static_cast<float>(i % 97));
    data.Sequences.push_back(std::move(s));
  }
  TDataImports imports;
  TRavidozizoFrm window(nullptr, data, imports, nullptr);
  window.FillFilterAndPositionLists();
  window.RadioButton2->setChecked(true);
  window.SetChartKind(ENumChartKind::ViewLumi);
  window.PageControl1->setCurrentWidget(window.TabSheet1);
  for (auto _ : state) window.RefreshView();
  state.counters["sequences"] = Count;
  state.counters["days"] = Days;
}
BENCHMARK(BM_RadianceTableManyDays)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  g_folder = std::filesystem::temp_directory_path() / ("zolt-bench-radiometer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder);
  setenv("HOME", g_folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", g_folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", g_folder.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetCalibrationStorePath(g_folder + "/ravidozizo.ini");
  int result = 0;
  {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::filesystem::remove_all(g_folder);
  return result;
}
