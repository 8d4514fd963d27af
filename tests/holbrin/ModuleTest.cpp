// holbrin.so as the host loads and runs it: the module of the build's PlugIns folder,
// found by the host's scan, its caption, and runs on the K7 data of the host.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScatterSeries>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <dlfcn.h>
#include <sys/stat.h>
#include <functional>

#include "AtomicFile.h"
#include "Definitions.h"
#include "TestSupport.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UPlugIns.h"

namespace {

const std::string PlugInsDir = std::string(ZOLT_BIN_DIR) + "/PlugIns";
const std::string DataDir = std::string(ZOLT_SOURCE_DIR) + "/data/";

class THost : public IPlugInHost {
 public:
  THost() {
    toolBar = new QToolBar(&window);
    window.addToolBar(toolBar);
    processing = CreateProcessingMenu(&window, toolBar);
  }
  ~THost() override { delete K7; }
  QMenu* HostProcessingMenu() override { return processing.Menu; }
  QToolButton* HostProcessingButton() override { return processing.Button; }
  bool HostModeExpert() const override { return false; }
  bool HostConfirmWrite() const override { return true; }
  void* HostSerialPort() override { return nullptr; }
  TK7File** HostK7Ref() override { return &K7; }
  std::string HostPARDirectory() const override { return DataDir + "Par/"; }
  bool HostTransmissionInProgress() const override { return false; }
  void HostHideMainForm() override {}
  void HostShowMainForm() override {}
  bool HostCloseMainForm() override { return false; }
  void HostRefillRecordList() override {}

  QMainWindow window;
  QToolBar* toolBar;
  TProcessingMenu processing;
  TK7File* K7 = nullptr;
};

TPlugIns* FindHolbrin(TPlugInsList& list) {
  for (int i = 0; i < list.Count(); ++i)
    if (ExtractFileName(list[i]->FileName) == "holbrin.so") return list[i];
  return nullptr;
}

// Runs `look` on the plug-in's modal window once it is up, then closes it.
void WhenWindowShown(std::function<void(QWidget*)> look, bool* seen) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, look, seen] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->objectName() != "HolbrinFrm") return;
    timer->stop();
    timer->deleteLater();
    *seen = true;
    look(modal);
    modal->close();
  });
  timer->start(20);
}

}  // namespace

TEST(HolbrinModule, ExportsOnlyTheEntryPoints) {
  void* handle = dlopen((PlugInsDir + "/holbrin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "_GetZOLTPlugMenuCaption"), nullptr);
  EXPECT_NE(dlsym(handle, "_Initialize"), nullptr);
  EXPECT_NE(dlsym(handle, "_Execute"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ExtendedPlugInsFunc"), nullptr);  // listed in the Processing menu
  EXPECT_EQ(dlsym(handle, "_ZN11TImportDataC1ER8TBgrDataRK14TPlugInContext"), nullptr);
  dlclose(handle);
}

TEST(HolbrinModule, HostRunsWithoutDataAndOnAK7FileWithoutSunFilter) {
  ASSERT_NE(QApplication::instance(), nullptr);
  TDefinitions definitions;
  TRecordingNotifier notifier;
  THost host;
  TPlugInsList list(&host, PlugInsDir);
  list.SetPlugInContext();  // as the main window does once it stands
  TPlugIns* holbrin = FindHolbrin(list);
  ASSERT_NE(holbrin, nullptr);
  EXPECT_EQ(holbrin->Caption, "Bouguer-Langley calibration");
  EXPECT_FALSE(holbrin->Extended);

  EXPECT_TRUE(ExecutePlugIn(holbrin));
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"No data in memory."});

  host.K7 = new TK7File;  // data without a known instrument
  EXPECT_TRUE(ExecutePlugIn(holbrin));
  EXPECT_EQ(notifier.Texts("warning").back(),
            "The instrument isn't recognized by the software or is unable to compute optical thickness.");

  host.K7->SetInstrument(InsList->FindById("SP000123"));  // sun filters, no record
  EXPECT_TRUE(ExecutePlugIn(holbrin));
  EXPECT_EQ(notifier.Texts("warning").back(), "The K7 file data  doesn't contain SUN digital count.");
  EXPECT_EQ(notifier.Texts("warning").size(), 3u);
}

TEST(HolbrinModule, SampleDayGivesALangleyPlot) {
  ASSERT_NE(QApplication::instance(), nullptr);
  TDefinitions definitions;
  TRecordingNotifier notifier;
  TTempDir dir;
  THost host;
  // A copy: the plug-in reads the site's files beside the K7 file's folder, where a run of
  // the program may have saved some.
  ASSERT_EQ(::mkdir((dir / "samples").c_str(), 0755), 0);
  WriteFile(dir / "samples/SP000123_20070325.k7", ReadFile(DataDir + "samples/SP000123_20070325.k7"));
  host.K7 = new TK7File(dir / "samples/SP000123_20070325.k7");
  ASSERT_NE(host.K7->Instrument, nullptr);
  TPlugInsList list(&host, PlugInsDir);
  list.SetPlugInContext();  // as the main window does once it stands
  TPlugIns* holbrin = FindHolbrin(list);
  ASSERT_NE(holbrin, nullptr);

  bool seen = false;
  int sunSeries = 0, langleyPoints = 0;
  std::string title, total;
  WhenWindowShown(
      [&](QWidget* window) {
        total = window->findChild<QLabel*>("NbCNTotalLbl")->text().toStdString();
        window->findChild<QAction*>("BgrLinesViewBtn")->trigger();
        auto* view = window->findChild<QChartView*>("GfxChart");
        title = view->chart()->title().toStdString();
        for (QAbstractSeries* s : view->chart()->series()) {
          auto* scatter = qobject_cast<QScatterSeries*>(s);
          if (!scatter || scatter->name().startsWith("Temperature")) continue;
          ++sunSeries;
          langleyPoints += scatter->count();
        }
      },
      &seen);
  EXPECT_TRUE(ExecutePlugIn(holbrin));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(notifier.Texts("warning").empty());
  EXPECT_EQ(title, "Bouguer-Langley plots");
  EXPECT_EQ(sunSeries, 10);  // nine sun filters and the InGaAs channel
  EXPECT_GT(std::stoi(total), 300);
  EXPECT_GT(langleyPoints, 300);
}
