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
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QTreeWidget>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "SimInstrument.h"
#include "SimPhotometer.h"
#include "UK7File.h"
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


// The window against the simulated photometer on a pseudo-terminal, in a folder of its own
// with the definition files.
class WindowDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    savedCwd_ = GetCurrentDir();
    ASSERT_EQ(::chdir(cwd_.Path().c_str()), 0);
    ASSERT_EQ(::symlink((std::string(ZOLT_SOURCE_DIR) + "/data/Par").c_str(), (cwd_ / "Par").c_str()), 0);
    SetCommandLine({program_ / "zolt"});
    context_ = std::make_unique<TZOLT>(program_.Path() + "/");
    line_ = std::make_unique<sim::TSimInstrument>();
    ASSERT_TRUE(line_->Ok()) << line_->Error();
    instrument_ = std::make_unique<sim::TSimPhotometer>(*line_);
    instrument_->SetRecords(sim::MakeSunRecords(13, 2023, 3, 15, 8, 0));
    w_ = std::make_unique<TZOLTFrm>();
    w_->show();
    w_->PortNum = line_->PortPath();
    w_->SmartSetTime = false;
    w_->HardSetTime = false;
    w_->AutoRecordPath = cwd_.Path() + "/";
    w_->ApplyLinkSettings();
  }
  void TearDown() override {
    w_.reset();
    line_.reset();  // its thread answers for the instrument: it goes first
    instrument_.reset();
    context_.reset();
    SetCommandLine(std::vector<std::string>{});
    TRegistryStore().DeleteKey("SOFTWARE\\QUARN Ovrance\\ZOLT Win");
    ASSERT_EQ(::chdir(savedCwd_.c_str()), 0);
  }
  std::string Memo() const { return w_->DlgModemMemo->toPlainText().toStdString(); }

  TTempDir cwd_, program_;
  TRecordingNotifier notifier_;
  std::unique_ptr<TZOLT> context_;
  std::unique_ptr<sim::TSimInstrument> line_;
  std::unique_ptr<sim::TSimPhotometer> instrument_;
  std::unique_ptr<TZOLTFrm> w_;

 private:
  std::string savedCwd_;
};

// The instrument opens the transmission itself: Stop is on while it runs and off after; the
// gauge of an ended download is full, the caption has no dangling dash and keeps the expert
// marker, and the list shows what came.
TEST_F(WindowDownload, StopIsOnWhileATransmissionRunsAndTheEndShowsItsResult) {
  w_->SetCmdLine("/DEBUG");
  const QString marker = w_->windowTitle().mid(QString("ZOLT Win").size());
  ASSERT_TRUE(marker.startsWith(" [D ")) << w_->windowTitle().toStdString();
  EXPECT_FALSE(w_->StopTransBtn->isEnabled());
  w_->ConnectBtn->click();
  ASSERT_TRUE(w_->Link->RS232().IsOpen()) << Memo();
  EXPECT_FALSE(w_->StopTransBtn->isEnabled());  // an open port is no transmission yet

  // The first record comes late, so the running transmission can be looked at.
  line_->ShapeNextReply("aT", sim::TReplyShape{800});
  instrument_->Announce();
  ASSERT_TRUE(WaitFor([&] { return w_->Connected(); }, 5000)) << Memo();
  EXPECT_TRUE(w_->StopTransBtn->isEnabled());
  EXPECT_EQ(w_->windowTitle(), "ZOLT Win" + marker);

  ASSERT_TRUE(WaitFor([&] { return !w_->Connected(); }, 20000)) << Memo();
  EXPECT_FALSE(w_->StopTransBtn->isEnabled());
  EXPECT_EQ(w_->DataProgressBar->value(), 100);
  EXPECT_EQ(w_->windowTitle(), "ZOLT Win" + marker);
  ASSERT_NE(w_->K7, nullptr);
  EXPECT_EQ(w_->K7->NbEvt(), 13);
  EXPECT_EQ(w_->ScnListView->topLevelItemCount(), 13);
}

// The simulator dies in the middle of a download: the records received are listed and can be
// saved; with AutoRecord they are saved at once.
TEST_F(WindowDownload, RecordsOfALostPortAreListedAndSaved) {
  for (const bool autoRecord : {false, true}) {
    SCOPED_TRACE(autoRecord ? "AutoRecord" : "saved by hand");
    if (!line_) {
      line_ = std::make_unique<sim::TSimInstrument>();
      ASSERT_TRUE(line_->Ok()) << line_->Error();
      instrument_ = std::make_unique<sim::TSimPhotometer>(*line_);
      instrument_->SetRecords(sim::MakeSunRecords(13, 2023, 3, 15, 8, 0));
      w_->PortNum = line_->PortPath();
    }
    w_->AutoRecord = autoRecord;
    w_->BaseASCIIName = "LOST";
    w_->ApplyLinkSettings();
    w_->ConnectBtn->click();
    ASSERT_TRUE(w_->Link->RS232().IsOpen()) << Memo();
    // About a quarter of a second a record: there is time to pull the plug.
    line_->SetPacing(true, 2400);
    instrument_->Announce();
    ASSERT_TRUE(WaitFor([&] { return w_->Connected() && w_->K7 && w_->K7->NbEvt() >= 3; }, 20000)) << Memo();
    line_.reset();
    instrument_.reset();
    ASSERT_TRUE(WaitFor([&] { return !w_->Connected(); }, 5000)) << Memo();
    const int received = w_->K7->NbEvt();
    EXPECT_GE(received, 3);
    EXPECT_LT(received, 13);
    EXPECT_EQ(w_->ScnListView->topLevelItemCount(), received);
    EXPECT_EQ(w_->LblScnNum->text().toStdString(), std::to_string(received) + " scenarios");
    std::string saved;
    if (autoRecord) {
      saved = w_->K7FileName();
      EXPECT_FALSE(w_->K7Modified);
      EXPECT_EQ(saved.rfind(cwd_.Path() + "/LOST", 0), 0u) << saved;
    } else {
      EXPECT_TRUE(w_->K7Modified);
      saved = cwd_ / "by-hand.K7";
      w_->RunFileDialog = [&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(saved));
        return true;
      };
      EXPECT_TRUE(w_->SaveMnuClick()) << (notifier_.boxes.empty() ? "" : notifier_.boxes.back().text);
    }
    TK7File reread(saved);
    EXPECT_EQ(reread.NbEvt(), received);
    // Settle the edits before the next round's transmission replaces the file in memory.
    w_->K7Modified = false;
  }
}

}  // namespace
