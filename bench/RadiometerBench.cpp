// The radiometer window with three weeks of minute data (32,000 sequences): the radiance
// chart and table when every sequence has its mirror count, when only one in 15 has one,
// and when only the first has one (every other count then takes the nearest mirror count
// in time). The refusal of a ".k7x" file nested 64,000 levels deep. The calibration store
// with many days: reading it, the calibration dialog's list of them, and a table whose
// counts each take the day in force.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QRadioButton>
#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Calibration.h"
#include "RavidozizoDlg.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UImportData.h"
#include "UInstrument.h"

using namespace zplug;

namespace {

std::string g_folder;
constexpr int Sequences = 32000;
constexpr double Start = 39165;  // 26/03/2007

struct TRadiometerData {
  explicit TRadiometerData(int mirrorPeriod) {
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
    for (int i = 0; i < Sequences; ++i) {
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

void RadianceView(benchmark::State& state, bool table) {
  TRadiometerData set(static_cast<int>(state.range(0)));
  TDataImports imports;
  TRavidozizoFrm window(nullptr, set.data, imports, nullptr);
  window.FillFilterAndPositionLists();
  window.RadioButton2->setChecked(true);
  window.SetChartKind(ENumChartKind::ViewLumi);
  window.PageControl1->setCurrentWidget(table ? window.TabSheet1 : window.TabSheet2);
  for (auto _ : state) window.RefreshView();
  state.counters["sequences"] = Sequences;
}

void BM_RadianceChart(benchmark::State& state) {
  RadianceView(state, false);
}
void BM_RadianceTable(benchmark::State& state) {
  RadianceView(state, true);
}
// A mirror count on every sequence, on one in 15, and on the first only.
void MirrorSpacings(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(15)->Arg(Sequences)->ArgName("mirror_every")->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_RadianceChart)->Apply(MirrorSpacings);
BENCHMARK(BM_RadianceTable)->Apply(MirrorSpacings);

void BM_DeeplyNestedFileRefused(benchmark::State& state) {
  const std::string path = g_folder + "/deep.k7x";
  {
    std::ofstream out(path, std::ios::binary);
    out << "<k7x><ins><n>IRT-7</n><f id=\"1\">10500</f></ins><data><s><d>2007-03-26</d><h>10:00:00</h>";
    for (int i = 0; i < 64000; ++i) out << "<m>";
    for (int i = 0; i < 64000; ++i) out << "</m>";
    out << "</s></data></k7x>";
  }
  int32_t status = ImportOk;
  for (auto _ : state) {
    TBgrData data;
    TImportDataXml import(data, path);
    status = import.Status;
  }
  if (status != ImportBadFile) state.SkipWithError("the file was not refused");
  state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e3;
}
BENCHMARK(BM_DeeplyNestedFileRefused)->Unit(benchmark::kMillisecond)->Iterations(3);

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
