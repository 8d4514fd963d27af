// The main window on a station whose per-user store cannot be written (its folder left to
// another user, a read-only home, a full disk): the transmissions run to their end and the
// next calls download again exactly as with a good store; the failure is said once, in the
// memo and in a notice that holds nothing back; the settings dialog, the history window and
// the window's close do their whole work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSoundEffect>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "EventWait.h"
#include "QtPlatform.h"
#include "ScnListAccess.h"
#include "SimInstrument.h"
#include "SimPhotometer.h"
#include "TestSupport.h"
#include "TransHistoDlg.h"
#include "UK7File.h"
#include "UScripts.h"
#include "UStatusConfig.h"
#include "UUtils.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The window against the simulated photometer, in its own folder, with the configuration
// folder replaced by a file: nothing of the window state can be stored.
class UnwritableStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
    SetCommandLine({program / "zolt"});
    CopyShippedPar(cwd / "Par");
    WriteFile(cwd / "end.wav", ReadFile(std::string(ZOLT_SOURCE_DIR) + "/data/sounds/ROOSTER.WAV"));
    context_ = std::make_unique<TZOLT>(program.Path() + "/");
    line_ = std::make_unique<sim::TSimInstrument>();
    ASSERT_TRUE(line_->Ok()) << line_->Error();
    instrument_ = std::make_unique<sim::TSimPhotometer>(*line_);
    instrument_->SetRecords(sim::MakeSunRecords(13, 2023, 3, 15, 8, 0));
    w_ = std::make_unique<TZOLTFrm>();
    w_->show();
    w_->PortNum = line_->PortPath();
    w_->SmartSetTime = w_->HardSetTime = false;
    w_->AutoRecord = false;  // the records stay in memory for the user to save
    w_->AutoRecordPath = cwd.Path() + "/records/";
    std::filesystem::create_directories(cwd / "records");
    w_->WriteTransReport = true;
    w_->SoundEndTrans = true;
    w_->SoundEndTransFile = cwd / "end.wav";
    w_->ApplyLinkSettings();
  }
  void TearDown() override {
    w_.reset();
    line_.reset();  // its thread answers for the instrument: it goes first
    instrument_.reset();
    context_.reset();
    SetCommandLine(std::vector<std::string>{});
    ASSERT_EQ(::chdir(savedCwd.c_str()), 0);
  }

  std::string Memo() const { return w_->DlgModemMemo->toPlainText().toStdString(); }
  // Notices and warnings whose text holds `part`.
  int Said(const std::string& part) const {
    int n = 0;
    for (const auto& box : notifier.boxes)
      if (box.text.find(part) != std::string::npos) ++n;
    return n;
  }
  int ModalBoxes() const {
    int n = 0;
    for (const auto& box : notifier.boxes) n += box.kind == "warning" || box.kind == "info";
    return n;
  }

  // The instrument calls; the download runs to its end and the window is idle again.
  void Call(int number) {
    SCOPED_TRACE("call " + std::to_string(number));
    w_->KLEVWinMediaPlayer->setSource(QUrl());
    instrument_->Announce();
    ASSERT_TRUE(WaitFor([&] { return w_->Link->Transmissions.Count() == number && !w_->Connected(); }, 30000))
        << Memo();
    EXPECT_EQ(w_->Link->Transmissions[number - 1]->EndTransmissionText(), "Ok");
    // The buttons and menus of an idle window.
    EXPECT_FALSE(w_->StopTransBtn->isEnabled());
    for (QToolButton* b : {w_->ConnectBtn, w_->OuvrirFichierBtn, w_->ConfigBtn, w_->FileMnuBtn, w_->MesureMnuBtn})
      EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    // The records are listed and kept for the user.
    ASSERT_NE(w_->K7, nullptr);
    EXPECT_EQ(w_->K7->NbEvt(), 13);
    EXPECT_EQ(ScnRowCount(w_->ScnListView), 13);
    EXPECT_TRUE(w_->K7Modified);
    // The report has its line and the end sound was played.
    EXPECT_EQ(Count(ReadFile(cwd / "Transmission.log"), "Start:"), number);
    EXPECT_EQ(w_->KLEVWinMediaPlayer->source(), QUrl::fromLocalFile(QString::fromStdString(cwd / "end.wav")));
  }

  TUnwritableConfig config;  // before the context and the window
  TTempDir cwd, program;
  const std::string savedCwd = GetCurrentDir();
  TRecordingNotifier notifier;
  std::unique_ptr<TZOLT> context_;
  std::unique_ptr<sim::TSimInstrument> line_;
  std::unique_ptr<sim::TSimPhotometer> instrument_;
  std::unique_ptr<TZOLTFrm> w_;
};

const char kWindowState[] = "The window state cannot be stored";

// Call after call, as an unattended station: every transmission ends, is reported, listed and
// heard; the store's failure is said once, not at every call; the records can be saved; the
// window closes.
TEST_F(UnwritableStore, EveryCallDownloadsAndTheFailureIsSaidOnce) {
  w_->ConnectBtn->click();
  ASSERT_TRUE(w_->Link->RS232().IsOpen()) << Memo();
  for (int call = 1; call <= 3; ++call) {
    Call(call);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(Said(kWindowState), 1);
  EXPECT_EQ(Count(Memo(), kWindowState), 1) << Memo();
  EXPECT_EQ(ModalBoxes(), 0);
  // The last-scenario value stays known to this run whatever became of its store.
  EXPECT_FALSE(w_->Link->Transmissions.GetLastScenarioStr().empty());
  // Each new call saved the previous call's records into the download folder.
  EXPECT_EQ(ListFiles(cwd / "records", "*.K7", 0)->size(), 2u);

  // The records of the last call are saved by hand.
  const std::string saved = cwd / "kept.K7";
  w_->RunFileDialog = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(saved));
    return true;
  };
  ASSERT_TRUE(w_->SaveMnuClick()) << Memo();
  EXPECT_EQ(TK7File(saved).NbEvt(), 13);

  w_->ConnectBtn->click();
  EXPECT_TRUE(w_->close());
  EXPECT_EQ(Said(kWindowState), 1);
}

// A report file and a script's record file that cannot be written are said once each too; the
// script runs and the download goes on.
TEST_F(UnwritableStore, AReportAndAScriptRecordThatCannotBeWrittenAreSaidOnceEach) {
  std::filesystem::create_directories(cwd / "Transmission.log");  // a folder in the way
  auto script = std::make_unique<TScript>();
  script->Name = "Version";
  script->SaveTransaction = true;
  script->SaveTransactionFile = cwd / "no-such-folder/ScriptResult.txt";
  auto send = std::make_unique<TScriptSendCommand>();
  send->Cmd = "VER";
  script->AddCommand(std::move(send));
  script->AddCommand(std::make_unique<TScriptGetCommand>());
  context_->ScriptsList->Add(std::move(script));
  instrument_->SetScriptReply("VER", "V1.23");

  w_->ConnectBtn->click();
  ASSERT_TRUE(w_->Link->RS232().IsOpen()) << Memo();
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    w_->KLEVWinMediaPlayer->setSource(QUrl());
    instrument_->Announce();
    ASSERT_TRUE(WaitFor([&] { return w_->Link->Transmissions.Count() == call && !w_->Connected(); }, 30000))
        << Memo();
    EXPECT_EQ(w_->Link->Transmissions[call - 1]->EndTransmissionText(), "Ok");
    EXPECT_EQ(ScnRowCount(w_->ScnListView), 13);
    EXPECT_FALSE(w_->KLEVWinMediaPlayer->source().isEmpty());
  }
  // The script ran at both calls.
  int versions = 0;
  for (const sim::TSimCommand& c : line_->Commands()) versions += c.text.find("VER") != std::string::npos;
  EXPECT_EQ(versions, 2);
  EXPECT_EQ(Said(kWindowState), 1);
  EXPECT_EQ(Said("the transmission report cannot be written"), 1);
  EXPECT_EQ(Said("ScriptResult.txt"), 1);
  EXPECT_EQ(Count(Memo(), "the transmission report cannot be written"), 1) << Memo();
  EXPECT_EQ(Count(Memo(), "ScriptResult.txt"), 1) << Memo();
  EXPECT_EQ(ModalBoxes(), 0);
  w_->ConnectBtn->click();
}

// The settings dialog's OK: the new settings are in force at once, whatever becomes of their
// store, and the failure is said without waiting for the user.
TEST_F(UnwritableStore, SettingsConfirmedApplyEverythingAndSayTheStoreWithoutWaiting) {
  bool appliedWhenSaid = false;
  class TWatch : public TRecordingNotifier {
   public:
    std::function<void()> onBox;
    void Warning(const std::string& text) override {
      if (onBox) onBox();
      TRecordingNotifier::Warning(text);
    }
    void Notice(const std::string& text) override {
      if (onBox) onBox();
      TRecordingNotifier::Notice(text);
    }
  } watch;
  watch.onBox = [&] { appliedWhenSaid = w_->Link->AutoRecord && w_->Link->WriteTransReport == false; };
  w_->AutoRecord = true;
  w_->WriteTransReport = false;
  w_->SettingsConfirmed();
  EXPECT_TRUE(w_->Link->AutoRecord);
  EXPECT_FALSE(w_->Link->WriteTransReport);
  ASSERT_EQ(watch.boxes.size(), 1u);
  EXPECT_EQ(watch.boxes[0].kind, "notice");
  EXPECT_NE(watch.boxes[0].text.find("The settings could not be saved"), std::string::npos) << watch.boxes[0].text;
  EXPECT_TRUE(appliedWhenSaid);
}

// The history window and the main window close, each trying all of its state and saying the
// failure once; a window state said once already is not said again.
TEST_F(UnwritableStore, HistoryWindowAndMainWindowCloseAndSayTheStoreOnce) {
  {
    TTransHistoFrm history(w_.get());
    history.show();
    history.accept();
    EXPECT_FALSE(history.isVisible());
  }
  EXPECT_EQ(Said(kWindowState), 1);
  EXPECT_EQ(Count(Memo(), kWindowState), 1) << Memo();
  {
    TTransHistoFrm history(w_.get());
    history.show();
    history.reject();
    EXPECT_FALSE(history.isVisible());
  }
  EXPECT_TRUE(w_->close());
  EXPECT_EQ(Said(kWindowState), 1);
}

// The main window's close says a window state that was never said, and closes all the same.
TEST_F(UnwritableStore, TheWindowClosesAndSaysTheStore) {
  EXPECT_TRUE(w_->close());
  EXPECT_FALSE(w_->isVisible());
  EXPECT_EQ(Said(kWindowState), 1);
}

// The history window opened from its menu and closed, with the application's own notices:
// the notice of its unwritable state outlives the window, which is freed once closed.
TEST_F(UnwritableStore, TheHistoryWindowsNoticeStaysAfterTheWindowIsGone) {
  TQtNotifier qt;
  INotifier* const previous = SetNotifier(&qt);
  bool wasActive = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&wasActive] {
    auto* history = qobject_cast<TTransHistoFrm*>(QApplication::activeModalWidget());
    if (!history) return;
    // As a desktop does: the modal window shown is the active one.
    history->activateWindow();
    QApplication::setActiveWindow(history);
    wasActive = QApplication::activeWindow() == history;
    history->accept();
  });
  closer.start(10);
  w_->HistoriqueTransMnu->trigger();
  closer.stop();
  SetNotifier(previous);
  EXPECT_TRUE(wasActive);
  EXPECT_EQ(Count(Memo(), kWindowState), 1) << Memo();
  QMessageBox* notice = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget);
        box && box->isVisible() && box->text().contains(kWindowState))
      notice = box;
  ASSERT_NE(notice, nullptr) << "the notice went with the history window";
  delete notice;
}

}  // namespace
