// The "Transmission status" panel of the main window during a real download from the
// simulated photometer: the window's one-second timer fills the labels and the speed chart,
// and puts the reception lamp out once the transmission has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QtCharts/QChartView>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Definitions.h"
#include "SimPhotometer.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "ULedIndicator.h"
#include "UTransChart.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
  return true;
}

TEST(TransStatusPanel, DownloadFillsLabelsAndChartAndTheLampGoesOutAfterTheEnd) {
  ASSERT_NE(QApplication::instance(), nullptr);
  TTempDir cwd, program;
  const std::string savedCwd = GetCurrentDir();
  ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
  SetCommandLine({program / "zolt"});
  TRecordingNotifier notifier;
  {
    TDefinitions definitions;
    TZOLT context(program.Path() + "/");
    sim::TSimInstrument line;
    ASSERT_TRUE(line.Ok()) << line.Error();
    sim::TSimPhotometer instrument(line);
    instrument.SetRecords(sim::MakeSunRecords(60, 2023, 3, 15, 8, 0));
    line.SetPacing(true);  // at the speed the window sets on its port
    TZOLTFrm w;
    w.show();
    w.PortNum = line.PortPath();
    w.Speed = 7;  // 9600 baud: the download lasts a few seconds
    w.SmartSetTime = w.HardSetTime = false;
    w.ApplyLinkSettings();
    w.ConnectBtn->click();
    ASSERT_TRUE(w.Link->RS232().IsOpen());
    instrument.Announce();

    // Three ticks into the transmission.
    ASSERT_TRUE(WaitFor([&] { return w.Link->Connected && w.Link->StatTicks >= 3; }, 15000))
        << w.DlgModemMemo->toPlainText().toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9]+ Car\\./s$").match(w.CpsTransLbl->text()).hasMatch())
        << w.CpsTransLbl->text().toStdString();
    EXPECT_GT(w.LblReceivedCharStat->text().toInt(), 0);
    EXPECT_TRUE(QRegularExpression("^00:00:0[1-9]$").match(w.LblTimeTrans->text()).hasMatch())
        << w.LblTimeTrans->text().toStdString();
    const std::vector<int32_t> chart = TransChartValues(w.TransmissionChart);
    ASSERT_EQ(chart.size(), 30u);
    EXPECT_GT(chart[29] + chart[28] + chart[27], 0);

    ASSERT_TRUE(WaitFor([&] { return !w.Link->Connected; }, 30000));
    EXPECT_EQ(w.Link->Transmissions[0]->EndTransmissionText(), "Ok");
    // The end switches the lamp on; the next tick puts it out.
    ASSERT_TRUE(WaitFor([&] { return !w.TransLedLed->Active(); }, 3000));
    w.ConnectBtn->click();
  }
  SetCommandLine(std::vector<std::string>{});
  TRegistryStore().DeleteKey("SOFTWARE\\QUARN Ovrance\\ZOLT Win");
  ASSERT_EQ(::chdir(savedCwd.c_str()), 0);
}

}  // namespace
