// The main window and its link side together, against the simulated instrument on a
// pseudo-terminal: Connect opens the port named in the settings, the debug panel sends,
// what the instrument says reaches the dialogue memo, and Connect again closes; during a
// download the one-second timer fills the "Transmission status" panel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Definitions.h"
#include "SimInstrument.h"
#include "SimPhotometer.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "ULedIndicator.h"
#include "UTransChart.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
  return true;
}

// The window runs in its own current folder with a program path of its own; the settings it
// writes are removed afterwards.
class MainWindowLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
    SetCommandLine({program / "zolt"});
  }
  void TearDown() override {
    SetCommandLine(std::vector<std::string>{});
    TRegistryStore().DeleteKey("SOFTWARE\\QUARN Ovrance\\ZOLT Win");
    ASSERT_EQ(::chdir(savedCwd.c_str()), 0);
  }

  TTempDir cwd, program;
  const std::string savedCwd = GetCurrentDir();
  TRecordingNotifier notifier;
};

TEST_F(MainWindowLink, ConnectSendReceiveAndDisconnect) {
  {
    TZOLT context(program.Path() + "/");
    sim::TSimInstrument instrument;
    ASSERT_TRUE(instrument.Ok()) << instrument.Error();
    TZOLTFrm w;
    w.show();
    w.PortNum = instrument.PortPath();
    w.ApplyLinkSettings();
    ASSERT_TRUE(w.ConnectBtn->isEnabled());

    w.ConnectBtn->click();
    ASSERT_TRUE(w.Link->RS232().IsOpen()) << w.DlgModemMemo->toPlainText().toStdString();
    EXPECT_TRUE(w.ConnectPanel->isVisible());
    EXPECT_TRUE(w.PortIsOpen);

    w.SendRSEdit->setText("HT");
    w.SendCRLFChkBx->setChecked(false);
    w.SendRSBtn->click();
    ASSERT_TRUE(instrument.WaitForCommands(1, 3000));
    EXPECT_EQ(instrument.Commands()[0].text, "HT");

    w.SeeDialogRSChkBx->setChecked(true);
    instrument.Send("OK42");
    EXPECT_TRUE(WaitFor([&] { return w.DlgModemMemo->toPlainText().contains("OK42"); }))
        << w.DlgModemMemo->toPlainText().toStdString();

    w.ConnectBtn->click();
    EXPECT_FALSE(w.Link->RS232().IsOpen());
    EXPECT_FALSE(w.ConnectPanel->isVisible());
  }
}

TEST_F(MainWindowLink, DownloadFillsTheTransmissionStatusPanelAndTheLampGoesOutAfterTheEnd) {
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
}

}  // namespace
