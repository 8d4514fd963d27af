// The handheld import saving a full record (128 blocks of 256 bytes) from the simulated
// handheld over a pseudo-terminal, every byte paced at 115200 baud both ways. The real
// dialog runs it, its timer and port driven as the application's event loop drives them.
// Reports the time per block and its ratio to the time the block's request and reply need
// on the wire (530 bytes: 46 ms); the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "AtomicFile.h"
#include "BenchApp.h"
#include "IniFiles.h"
#include "K7Builder.h"
#include "PalmImportDlg.h"
#include "SimHandheld.h"
#include "UPosixSerialPort.h"

namespace {

std::string g_folder;
constexpr int kBaud = 115200;
constexpr int kBlocks = 128;

// A record that fills the handheld's memory: its parameter block, then 127 data blocks
// without an empty one (an empty pair would end the record early).
std::string FullRecord() {
  std::string image = k7::ParamBlock(1, "SP000123");
  std::mt19937 random(7);
  while (image.size() < static_cast<size_t>(kBlocks) * 256) image += static_cast<char>(random() % 0xF0);
  return image;
}

// Runs the dialog's port and event loop until `done` or the limit; false at the limit.
bool RunUntil(TPosixSerialPort& port, const std::function<bool()>& done, int limitSeconds) {
  const int64_t limit = Clock().MonotonicMs() + limitSeconds * 1000;
  while (Clock().MonotonicMs() < limit) {
    if (done()) return true;
    port.Poll(2);
    QApplication::processEvents();
  }
  return done();
}

void BM_HandheldFullRecordAt115200(benchmark::State& state) {
  const std::string record = FullRecord();
  double msPerBlock = 0, wireMsPerBlock = 0, ratio = 0;
  for (auto _ : state) {
    sim::TSimInstrument line;
    if (!line.Ok()) {
      state.SkipWithError(line.Error().c_str());
      return;
    }
    sim::TSimHandheld handheld(line);
    handheld.SetRecords({record});
    line.SetPacing(true);  // at the speed the dialog sets on its port
    TIniFile settings(g_folder + "/palm.ini");
    auto* port = new TPosixSerialPort;
    TPalmImportFrm frm(nullptr, std::unique_ptr<ISerialPort>(port), false, &settings, "General");
    frm.CommPortCmbBx->setEditText(QString::fromStdString(line.PortPath()));
    frm.PalmConnectBtn->click();
    if (!RunUntil(*port, [&] { return frm.CurrentPhase() == 2 || !frm.Connected(); }, 30) ||
        frm.CurrentPhase() != 2 || line.PacingBaud() != kBaud) {
      state.SkipWithError("the record was not listed at 115200 baud");
      return;
    }
    const std::string file = g_folder + "/rec.k7";
    std::remove(file.c_str());
    frm.DataListView->topLevelItem(0)->setSelected(true);
    frm.RunFileDialog = [&](QFileDialog& dialog) {
      dialog.selectFile(QString::fromStdString(file));
      return true;
    };
    const int64_t bytesBefore = line.BytesSent() + line.BytesReceived();
    const int64_t startUs = sim::SteadyUs();
    frm.SaveBtn->click();
    const bool saved = RunUntil(*port, [&] { return frm.CurrentPhase() == 2 && FileExists(file); }, 120);
    const int64_t elapsedUs = sim::SteadyUs() - startUs;
    std::string bytes;
    if (!saved || !ReadFileBytes(file, bytes) || bytes != record || handheld.Requests().size() != 2 + kBlocks) {
      state.SkipWithError("the record was not saved block for block");
      return;
    }
    const int64_t wireBytes = line.BytesSent() + line.BytesReceived() - bytesBefore;
    msPerBlock = static_cast<double>(elapsedUs) / 1000.0 / kBlocks;
    wireMsPerBlock = static_cast<double>(wireBytes) * 10.0 * 1000.0 / kBaud / kBlocks;
    ratio = msPerBlock / wireMsPerBlock;
    state.SetIterationTime(static_cast<double>(elapsedUs) / 1e6);
  }
  state.counters["blocks"] = kBlocks;
  state.counters["ms_per_block"] = msPerBlock;
  state.counters["wire_ms_per_block"] = wireMsPerBlock;
  state.counters["ratio"] = ratio;
}

BENCHMARK(BM_HandheldFullRecordAt115200)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return RunApplicationBenchmarks(argc, argv, "handheld", g_folder); }
