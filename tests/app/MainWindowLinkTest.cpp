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
#include <QFileDialog>
#include <QHeaderView>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

#include "EventWait.h"
#include "ScnListAccess.h"

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Definitions.h"
#include "SimInstrument.h"
#include "SimPhotometer.h"
#include "UDialogParts.h"
#include "UK7File.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "ULedIndicator.h"
#include "UTransChart.h"
#include "UUtils.h"
#include "UZOLT.h"
#include "ZOLT_Win.h"

namespace {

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

// A first start (no placement stored) sizes the window to its contents and its screen: while
// connected it shows a screenful of records below the connection panel (or is as high as the
// screen lets it be), and the list's columns with a data text of a hundred characters.
TEST_F(MainWindowLink, FirstWindowShowsAScreenfulOfRecordsWhileConnected) {
  TDefinitions definitions;
  TZOLT context(program.Path() + "/");
  sim::TSimInstrument instrument;
  ASSERT_TRUE(instrument.Ok()) << instrument.Error();
  const std::string file = cwd / "sample.k7";
  WriteFile(file, ReadFile(std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7"));
  TZOLTFrm w;
  w.show();
  ASSERT_TRUE(w.LoadK7File(file));
  w.PortNum = instrument.PortPath();
  w.ApplyLinkSettings();
  w.ConnectBtn->click();
  ASSERT_TRUE(w.Link->RS232().IsOpen());
  QApplication::processEvents();
  ASSERT_TRUE(w.ConnectPanel->isVisible());

  const QSize room = ScreenRoom(&w);
  EXPECT_LE(w.width(), room.width());
  EXPECT_LE(w.height(), room.height());
  const int rows = w.ScnListView->viewport()->height() / w.ScnListView->verticalHeader()->defaultSectionSize();
  EXPECT_TRUE(rows >= 16 || w.height() == room.height()) << rows << " rows in " << w.height();
  EXPECT_GE(rows, 6);
  QHeaderView* columns = w.ScnListView->horizontalHeader();
  const int hundred = w.ScnListView->fontMetrics().horizontalAdvance(QString(100, '0'));
  const int wanted = columns->sectionSize(0) + columns->sectionSize(1) + columns->sectionSize(2) + hundred;
  EXPECT_TRUE(w.ScnListView->viewport()->width() >= wanted || w.width() == room.width())
      << w.ScnListView->viewport()->width() << " for " << wanted;
  w.ConnectBtn->click();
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

// The memo shows the link's lines and nothing more: at 300 lines all of them, at 301 the last
// 50, and so on, the view at the newest line; it keeps no undo history, which would hold every
// line ever shown.
TEST_F(MainWindowLink, TheMemoShowsTheLastLinesAndKeepsNoUndoHistory) {
  TZOLT context(program.Path() + "/");
  TZOLTFrm w;
  w.show();
  QTextDocument* memo = w.DlgModemMemo->document();
  int added = 0;
  for (const int total : {300, 301, 349, 1000}) {
    SCOPED_TRACE(total);
    for (; added < total; ++added) w.Link->AddCommMessage("line " + std::to_string(added + 1));
    QStringList expected;
    for (const std::string& line : w.Link->DlgModemMemo) expected << QString::fromStdString(line);
    EXPECT_EQ(w.DlgModemMemo->toPlainText().split('\n'), expected);
    EXPECT_EQ(expected.back(), "line " + QString::number(total));
    EXPECT_EQ(memo->availableUndoSteps(), 0);
    // The view follows the newest line.
    QApplication::processEvents();
    EXPECT_GT(w.DlgModemMemo->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(w.DlgModemMemo->textCursor().atEnd());
    EXPECT_TRUE(w.DlgModemMemo->viewport()->rect().contains(w.DlgModemMemo->cursorRect()));
  }
  EXPECT_EQ(w.Link->DlgModemMemo.size(), 50u + (1000 - 301) % 251);
}

// The window against the simulated photometer, in a folder with the definition files.
class WindowDownload : public MainWindowLink {
 protected:
  void SetUp() override {
    MainWindowLink::SetUp();
    CopyShippedPar(cwd / "Par");
    context_ = std::make_unique<TZOLT>(program.Path() + "/");
    line_ = std::make_unique<sim::TSimInstrument>();
    ASSERT_TRUE(line_->Ok()) << line_->Error();
    instrument_ = std::make_unique<sim::TSimPhotometer>(*line_);
    instrument_->SetRecords(sim::MakeSunRecords(13, 2023, 3, 15, 8, 0));
    w_ = std::make_unique<TZOLTFrm>();
    w_->show();
    w_->PortNum = line_->PortPath();
    w_->SmartSetTime = false;
    w_->HardSetTime = false;
    w_->AutoRecordPath = cwd.Path() + "/";
    w_->ApplyLinkSettings();
  }
  void TearDown() override {
    w_.reset();
    line_.reset();  // its thread answers for the instrument: it goes first
    instrument_.reset();
    context_.reset();
    MainWindowLink::TearDown();
  }
  std::string Memo() const { return w_->DlgModemMemo->toPlainText().toStdString(); }

  std::unique_ptr<TZOLT> context_;
  std::unique_ptr<sim::TSimInstrument> line_;
  std::unique_ptr<sim::TSimPhotometer> instrument_;
  std::unique_ptr<TZOLTFrm> w_;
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
  EXPECT_EQ(ScnRowCount(w_->ScnListView), 13);
}

// Settings from an alternate file saved as UTF-16 ("Unicode"): the download folder and the
// tables' base name are the names the user wrote, in the system's UTF-8, so the records go to
// the user's folder "Données" under the name "日本...", and no other folder is made.
TEST_F(MainWindowLink, NamesFromAUtf16SettingsFileAreTheNamesTheUserWrote) {
  const std::string folder = cwd / "Donn\u00E9es";  // named in UTF-8, as every name here
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string par = CopyShippedPar(cwd / "Par");
  std::u16string ascii;  // the test's folders are named in ASCII
  for (const char c : cwd.Path()) ascii += static_cast<char16_t>(static_cast<unsigned char>(c));
  const std::u16string settings = u"[General]\r\nPARDirectory=" + ascii +
                                  u"/Par/\r\nAutoRecord=1\r\nAutoRecordPath=" + ascii +
                                  u"/Donn\u00E9es/\r\nCreateASCIIFiles=1\r\nASCIIPeriod=0\r\n"
                                  u"BaseASCIIName=\u65E5\u672C\r\nSmartSetTime=0\r\nHardSetTime=0\r\n";
  WriteFile(program / "site.ini", "\xFF\xFE" + Utf16Bytes(settings));
  SetCommandLine({program / "zolt", "-CONFIG=site.ini"});
  TZOLT context(program.Path() + "/");
  EXPECT_EQ(context.PARDirectory, par);
  sim::TSimInstrument line;
  ASSERT_TRUE(line.Ok()) << line.Error();
  sim::TSimPhotometer instrument(line);
  instrument.SetRecords(sim::MakeSunRecords(13, 2023, 3, 15, 8, 0));
  TZOLTFrm w;
  w.show();
  EXPECT_EQ(w.AutoRecordPath, folder + "/");
  EXPECT_EQ(w.BaseASCIIName, "\xE6\x97\xA5\xE6\x9C\xAC");
  w.PortNum = line.PortPath();
  w.ApplyLinkSettings();
  w.ConnectBtn->click();
  ASSERT_TRUE(w.Link->RS232().IsOpen());
  instrument.Announce();
  const auto memo = [&w] { return w.DlgModemMemo->toPlainText().toStdString(); };
  ASSERT_TRUE(WaitFor([&] { return w.Connected(); }, 5000)) << memo();
  ASSERT_TRUE(WaitFor([&] { return !w.Connected(); }, 20000)) << memo();
  const auto names = ListFiles(folder, "*", 0);
  ASSERT_TRUE(names);
  int k7 = 0, tables = 0;
  for (const std::string& name : *names) {
    EXPECT_EQ(name.rfind("\xE6\x97\xA5\xE6\x9C\xAC", 0), 0u) << name;
    k7 += ExtractFileExt(name) == ".K7";
    tables += ExtractFileExt(name) == ".NSU";
  }
  EXPECT_EQ(k7, 1) << memo();
  EXPECT_EQ(tables, 1) << memo();
  EXPECT_EQ(w.K7FileName().rfind(folder + "/\xE6\x97\xA5\xE6\x9C\xAC", 0), 0u) << w.K7FileName();
  EXPECT_FALSE(DirectoryExists(cwd / "Donn\xE9" "es"));  // the Windows-1252 spelling
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(cwd.Path()))
    entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Donn\u00E9es", "Par"}));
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
    EXPECT_EQ(ScnRowCount(w_->ScnListView), received);
    EXPECT_EQ(w_->LblScnNum->text().toStdString(), std::to_string(received) + " scenarios");
    std::string saved;
    if (autoRecord) {
      saved = w_->K7FileName();
      EXPECT_FALSE(w_->K7Modified);
      EXPECT_EQ(saved.rfind(cwd.Path() + "/LOST", 0), 0u) << saved;
    } else {
      EXPECT_TRUE(w_->K7Modified);
      saved = cwd / "by-hand.K7";
      w_->RunFileDialog = [&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(saved));
        return true;
      };
      EXPECT_TRUE(w_->SaveMnuClick()) << (notifier.boxes.empty() ? "" : notifier.boxes.back().text);
    }
    TK7File reread(saved);
    EXPECT_EQ(reread.NbEvt(), received);
    // Settle the edits before the next round's transmission replaces the file in memory.
    w_->K7Modified = false;
  }
}

}  // namespace
