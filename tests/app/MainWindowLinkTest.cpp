// The main window and its link side together, against the simulated instrument on a
// pseudo-terminal: Connect opens the port named in the settings, the debug panel sends,
// what the instrument says reaches the dialogue memo, and Connect again closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "SimInstrument.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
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

TEST(MainWindowLink, ConnectSendReceiveAndDisconnect) {
  ASSERT_NE(QApplication::instance(), nullptr);
  TTempDir cwd, program;
  const std::string savedCwd = GetCurrentDir();
  ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
  SetCommandLine({program / "zolt"});
  TRecordingNotifier notifier;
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
  SetCommandLine(std::vector<std::string>{});
  TRegistryStore().DeleteKey("SOFTWARE\\QUARN Ovrance\\ZOLT Win");
  ASSERT_EQ(::chdir(savedCwd.c_str()), 0);
}

}  // namespace
