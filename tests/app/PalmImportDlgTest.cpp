// The handheld import dialog: its phases against a fake port ticked by hand (the list, odd
// record counts, bad replies, saves and their file names), and whole imports over a
// pseudo-terminal against the simulated handheld with its faults.
#include "PalmImportDlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>

#include "../link/LinkFakes.h"
#include "AtomicFile.h"
#include "Definitions.h"
#include "FileChoosers.h"
#include "IniFiles.h"
#include "K7Builder.h"
#include "SimHandheld.h"
#include "TestSupport.h"
#include "UComControl.h"
#include "UK7File.h"
#include "UPosixSerialPort.h"
#include "UUtils.h"
#include "WholeColumns.h"

namespace {

const std::string kSamples = std::string(ZOLT_SOURCE_DIR) + "/data/samples/";

std::string Frame(const std::string& text) {
  return sim::TSimHandheld::Frame(text);
}

// A record of the handheld: a parameter block, then `blocks` data blocks of records.
std::string Record(const std::string& id, int blocks, char fill) {
  std::string image = k7::ParamBlock(1, id);
  image.append(static_cast<size_t>(blocks) * 256, fill);
  return image;
}

class PalmImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    settings = std::make_unique<TIniFile>(dir / "settings.ini");
  }
  std::unique_ptr<TPalmImportFrm> Make(std::unique_ptr<ISerialPort> port, bool expert = false) {
    auto frm = std::make_unique<TPalmImportFrm>(nullptr, std::move(port), expert, settings.get(), "General");
    frm->ParDirectory = std::string(ZOLT_SOURCE_DIR) + "/data/Par/";
    frm->AddCommError = [this](const std::string& text) { memo.push_back("ERROR: " + text); };
    return frm;
  }
  QStringList Row(const TPalmImportFrm& frm, int row) const {
    QStringList texts;
    for (int c = 0; c < 4; ++c) texts << frm.DataListView->topLevelItem(row)->text(c);
    return texts;
  }

  TDefinitions definitions;
  TTempDir dir;
  TRecordingNotifier notifier;
  std::unique_ptr<TIniFile> settings;
  std::vector<std::string> memo;
};

// With a fake port ---------------------------------------------------------------------------

class PalmFakeTest : public PalmImportTest {
 protected:
  void SetUp() override {
    PalmImportTest::SetUp();
    auto owned = std::make_unique<TFakePort>();
    port = owned.get();
    frm = Make(std::move(owned));
    frm->EngineTimer->stop();  // the test ticks the engine itself
  }
  // The handheld's reply, then a moment passes (two ticks: a request asked by the user after
  // it finds the line quiet).
  void Reply(const std::string& text) {
    port->Receive(Frame(text));
    frm->Engine().TimerTick();
    frm->Engine().TimerTick();
  }
  // The reply alone: the dialog's next request goes out at once.
  void ReplyNow(const std::string& text) { port->Receive(Frame(text)); }
  void Connect() {
    frm->CommPortCmbBx->setEditText("pts/fake");
    frm->PalmConnectBtn->click();
  }
  // Connected, with `count` rows listed from the given parameter blocks.
  void List(const std::vector<std::string>& blocks) {
    Connect();
    Reply(std::to_string(blocks.size()));
    for (const auto& b : blocks) Reply(k7::ToHex(b.substr(0, 256)));
  }

  TFakePort* port = nullptr;
  std::unique_ptr<TPalmImportFrm> frm;
};

TEST_F(PalmFakeTest, ConnectionListsTheRecordsFromTheirParameterBlocks) {
  EXPECT_EQ(frm->StatusLbl->text(), "Not connected!");
  EXPECT_FALSE(frm->DataListView->isEnabled());
  EXPECT_EQ(frm->CommPortCmbBx->itemText(0), "ttyS0");
  EXPECT_FALSE(frm->DebugMemo->isVisibleTo(frm.get()));
  Connect();
  EXPECT_EQ(port->PortName(), "pts/fake");
  EXPECT_EQ(port->BaudRate(), 115200);
  // Opening raises the modem-control lines; the handheld's line runs with both off.
  EXPECT_EQ(port->dtrChanges, std::vector<bool>{false});
  EXPECT_EQ(port->rtsChanges, std::vector<bool>{false});
  EXPECT_TRUE(frm->Connected());
  EXPECT_EQ(frm->PalmConnectBtn->text(), "Deconnection");
  EXPECT_EQ(frm->StatusLbl->text(), "Retrieving the record number...");
  EXPECT_EQ(port->writes, std::vector<std::string>{Frame("RC")});
  EXPECT_FALSE(frm->SaveBtn->isEnabled());

  const std::string sample = ReadFile(kSamples + "SP000123_20070325.k7").substr(0, 256);
  Reply("3");
  ASSERT_EQ(frm->RowCount(), 3);
  EXPECT_EQ(Row(*frm, 1), (QStringList{"?", "", "?", "?"}));
  EXPECT_EQ(frm->StatusLbl->text(), "Getting info for record #1...");
  Reply(k7::ToHex(sample));
  Reply(k7::ToHex(k7::ParamBlock(1, "SP999999")));
  EXPECT_FALSE(frm->SaveBtn->isEnabled());  // the list is not complete yet
  Reply(k7::ToHex(k7::ParamBlock(1, "SP000123")));
  EXPECT_EQ(port->writes, (std::vector<std::string>{Frame("RC"), Frame("GR00000000"), Frame("GR00010000"),
                                                    Frame("GR00020000")}));
  EXPECT_EQ(frm->StatusLbl->text(), "Waiting...");
  EXPECT_TRUE(frm->SaveBtn->isEnabled());
  // The sample's station; an instrument without PAR file keeps its question marks.
  EXPECT_NE(Row(*frm, 0)[0], "?");
  EXPECT_EQ(Row(*frm, 0)[3], "Sun photometer SP standard");
  EXPECT_EQ(Row(*frm, 1), (QStringList{"?", "", "?", "Inconnu (SP999999)"}));
  ASSERT_NE(frm->Description(0)->K7, nullptr);
  EXPECT_EQ(frm->Description(0)->K7->ParamBloc, k7::ToHex(sample));

  frm->PalmConnectBtn->click();
  EXPECT_FALSE(frm->Connected());
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(frm->RowCount(), 0);
  EXPECT_TRUE(memo.empty());

  // Disconnecting while a request waits for its reply reports no communication error later.
  Connect();
  frm->PalmConnectBtn->click();
  ASSERT_FALSE(frm->Connected());
  for (int i = 0; i < 30; ++i) frm->Engine().TimerTick();
  EXPECT_TRUE(memo.empty());
  EXPECT_FALSE(frm->Engine().Pending);
}

// Column titles and listed texts show whole ("Country", not "Countr"; whole instrument
// names): the columns and the window take what they need.
// A typed port is a device path: the port opens the text's name in the system's spelling
// (a device under an accented folder, a by-id name), as the settings dialog gives it.
TEST_F(PalmFakeTest, ATypedPortIsTheSystemsSpellingOfItsText) {
  frm->CommPortCmbBx->setEditText(QString::fromUtf8(" /dev/serial/Capteur \u00E9t\u00E9 \u20AC "));
  frm->PalmConnectBtn->click();
  EXPECT_EQ(port->PortName(), "/dev/serial/Capteur \xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(PalmFakeTest, ColumnsShowTheirTitlesAndTextsWhole) {
  frm->show();
  QApplication::processEvents();
  EXPECT_TRUE(ColumnsShowWhole(frm->DataListView));
  List({ReadFile(kSamples + "SP000123_20070325.k7").substr(0, 256), k7::ParamBlock(1, "SP999999")});
  QApplication::processEvents();
  ASSERT_EQ(frm->CurrentPhase(), 2);
  EXPECT_EQ(Row(*frm, 0)[3], "Sun photometer SP standard");
  EXPECT_TRUE(ColumnsShowWhole(frm->DataListView));
}

TEST_F(PalmFakeTest, OddRecordCountsAndBadRepliesEndTheConnection) {
  struct Case {
    std::vector<std::string> replies;  // after "Connection"
    bool warning;                      // "No record available..."
    std::string error;                 // the memo line, if any
  } cases[] = {
      {{"0"}, true, ""},
      {{"abc"}, true, ""},
      {{"-4"}, true, ""},
      {{"70000"}, false, "ERROR: Communication problem with the Palm (Error code : -3)"},
      {{"1", std::string(510, 'A')}, false, "ERROR: Communication problem with the Palm (Error code : -3)"},
      {{"1", std::string(511, 'A') + "G"}, false, "ERROR: Communication problem with the Palm (Error code : -3)"},
  };
  for (const Case& c : cases) {
    memo.clear();
    notifier.boxes.clear();
    Connect();
    for (const auto& r : c.replies) Reply(r);
    EXPECT_FALSE(frm->Connected()) << c.replies.back();
    EXPECT_FALSE(port->IsOpen()) << c.replies.back();
    EXPECT_EQ(frm->RowCount(), 0);
    EXPECT_EQ(frm->StatusLbl->text(), "Not connected!");
    EXPECT_EQ(notifier.Texts("warning").size(), c.warning ? 1u : 0u) << c.replies.back();
    EXPECT_EQ(memo, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }

  // A bad checksum, and silence.
  memo.clear();
  Connect();
  std::string bad = Frame("1");
  bad.back() = bad.back() == '0' ? '1' : '0';
  port->Receive(bad);
  EXPECT_EQ(memo, std::vector<std::string>{"ERROR: Communication problem with the Palm (Error code : -1)"});
  frm->Engine().TimerTick();  // a moment later
  frm->Engine().TimerTick();
  Connect();
  for (int i = 0; i < 26; ++i) frm->Engine().TimerTick();
  EXPECT_EQ(memo.back(), "ERROR: Communication problem with the Palm (Error code : -2)");
  EXPECT_FALSE(port->IsOpen());
}

TEST_F(PalmFakeTest, SavingReadsBlocksUntilTwoEmptyOnesAndWritesTheWholeImage) {
  const std::string record = Record("SP000123", 5, '\x11');
  List({record, k7::ParamBlock(1, "SP000123")});
  frm->DataListView->topLevelItem(0)->setSelected(true);
  frm->DataListView->topLevelItem(1)->setSelected(true);
  int dialogs = 0;
  frm->RunFileDialog = [&](QFileDialog& dialog) {
    // The first record is saved; the second dialog is cancelled.
    if (++dialogs == 2) return false;
    dialog.selectFile(QString::fromStdString(dir / "first.k7"));
    return true;
  };
  port->writes.clear();
  frm->SaveBtn->click();
  EXPECT_EQ(frm->StatusLbl->text(), QString::fromUtf8("Saving the record... Block n\u00B01"));
  for (int b = 0; b < 8; ++b) {
    std::string block(256, '\xFF');
    if (b * 256 < static_cast<int>(record.size())) block = record.substr(static_cast<size_t>(b) * 256, 256);
    Reply(k7::ToHex(block));
  }
  // Blocks 0 to 7: the data ends after block 5, blocks 6 and 7 are empty.
  ASSERT_EQ(port->writes.size(), 8u);
  EXPECT_EQ(port->writes[0], Frame("GR00000000"));
  EXPECT_EQ(port->writes[7], Frame("GR00000007"));
  const std::string saved = ReadFile(dir / "first.k7");
  ASSERT_EQ(saved.size(), 32768u);
  EXPECT_EQ(saved.substr(0, record.size()), record);
  EXPECT_EQ(saved.substr(1536), std::string(32768 - 1536, '\xFF'));
  EXPECT_FALSE(frm->DataListView->topLevelItem(0)->isSelected());
  // The second dialog was cancelled: its row stays selected, the saves stop.
  EXPECT_EQ(dialogs, 2);
  EXPECT_TRUE(frm->DataListView->topLevelItem(1)->isSelected());
  EXPECT_EQ(frm->StatusLbl->text(), "Waiting...");
  EXPECT_EQ(frm->OutDir, dir.Path() + "/");
  EXPECT_EQ(port->writes.size(), 8u);
}

// A record saved into a folder whose name holds accents is in that very folder, nothing
// else is created, and the next save starts in that folder.
TEST_F(PalmFakeTest, ARecordSavedIntoAnAccentedFolderIsInThatFolder) {
  const std::string root = dir / "root", folder = root + "/" + kAccentedFolderName;
  std::filesystem::create_directories(folder);
  const std::string record = Record("SP000123", 1, '\x11');
  List({record});
  frm->DataListView->topLevelItem(0)->setSelected(true);
  frm->RunFileDialog = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(folder + "/P1.k7"));
    return true;
  };
  frm->SaveBtn->click();
  for (int b = 0; b < 4; ++b) {
    std::string block(256, '\xFF');
    if (b * 256 < static_cast<int>(record.size())) block = record.substr(static_cast<size_t>(b) * 256, 256);
    Reply(k7::ToHex(block));
  }
  EXPECT_TRUE(notifier.boxes.empty());
  EXPECT_EQ(FolderEntries(root), std::vector<std::string>{kAccentedFolderName});
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"P1.k7"});
  EXPECT_EQ(ReadFile(folder + "/P1.k7").substr(0, record.size()), record);
  EXPECT_EQ(frm->OutDir, folder + "/");

  // The next Save... opens in that folder.
  frm->DataListView->topLevelItem(0)->setSelected(true);
  QString opened;
  frm->RunFileDialog = [&](QFileDialog& dialog) {
    opened = dialog.directory().absolutePath();
    return false;
  };
  frm->SaveBtn->click();
  EXPECT_EQ(opened, QString::fromStdString(folder));
}

// Without a remembered folder (the default), or with a relative one, "Save..." opens in the
// current folder or below it, and the record is written there, never at the file-system root.
TEST_F(PalmFakeTest, AnEmptyOrRelativeOutputFolderIsTakenFromTheCurrentFolder) {
  const std::string saved = GetCurrentDir();
  const std::string cwd = dir / "cwd";
  std::filesystem::create_directories(cwd + "/sub");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  const std::string record = Record("SP000412", 1, '\x11');
  List({record});
  for (const std::string outDir : {"", "sub/"}) {
    SCOPED_TRACE(outDir);
    const std::string folder = outDir.empty() ? cwd : cwd + "/sub";
    frm->OutDir = outDir;
    frm->DataListView->topLevelItem(0)->setSelected(true);
    QString opened, chosen;
    frm->RunFileDialog = [&](QFileDialog& dialog) {
      opened = dialog.directory().absolutePath();
      chosen = dialog.selectedFiles().value(0);
      return true;  // the proposed name, as it stands
    };
    frm->SaveBtn->click();
    for (int b = 0; b < 4; ++b) {
      std::string block(256, '\xFF');
      if (b * 256 < static_cast<int>(record.size())) block = record.substr(static_cast<size_t>(b) * 256, 256);
      Reply(k7::ToHex(block));
    }
    EXPECT_EQ(opened, QString::fromStdString(folder));
    ASSERT_TRUE(chosen.startsWith(QString::fromStdString(folder + "/P")) && chosen.endsWith(".k7"))
        << chosen.toStdString();
    EXPECT_EQ(ReadFile(chosen.toStdString()).substr(0, record.size()), record);
    EXPECT_EQ(frm->OutDir, folder + "/");
  }
  ASSERT_EQ(::chdir(saved.c_str()), 0);
}

// Each block is asked as soon as the previous one is in. A block asked twice (silence, then
// the resend) is stored once: its late first reply and the reply to the second copy are
// never taken for the next block, nor is a copy that follows a reply in its block.
TEST_F(PalmFakeTest, LateAndDuplicateRepliesAreNeverStoredAsTheNextBlock) {
  std::string record = k7::ParamBlock(1, "SP000123");
  for (int b = 1; b <= 6; ++b) record.append(256, static_cast<char>(0x10 * b));
  List({record});
  frm->DataListView->topLevelItem(0)->setSelected(true);
  frm->RunFileDialog = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(dir / "rec.k7"));
    return true;
  };
  port->writes.clear();
  frm->SaveBtn->click();
  auto block = [&](int b) {
    return k7::ToHex(b * 256 < static_cast<int>(record.size()) ? record.substr(static_cast<size_t>(b) * 256, 256)
                                                                : std::string(256, '\xFF'));
  };
  auto asked = [&] { return port->writes.size(); };
  ReplyNow(block(0));
  ReplyNow(block(1));
  ASSERT_EQ(asked(), 3u);  // blocks 0, 1, 2, without a tick
  // Block 2 gets no answer: asked again after 1.3 s, then both copies are answered.
  for (int i = 0; i < 13; ++i) frm->Engine().TimerTick();
  ASSERT_EQ(asked(), 4u);
  EXPECT_EQ(port->writes[3], Frame("GR00000002"));
  ReplyNow(block(2));  // the late answer to the first copy
  EXPECT_EQ(asked(), 4u);
  frm->Engine().TimerTick();
  frm->Engine().TimerTick();
  EXPECT_EQ(asked(), 4u);  // the answer to the second copy is still owed
  ReplyNow(block(2));
  EXPECT_EQ(asked(), 4u);
  frm->Engine().TimerTick();
  frm->Engine().TimerTick();
  ASSERT_EQ(asked(), 5u);
  EXPECT_EQ(port->writes[4], Frame("GR00000003"));
  // Block 3 and a copy of it in one block; a copy of block 3 again a little later.
  port->Receive(Frame(block(3)) + Frame(block(3)));
  frm->Engine().TimerTick();
  port->Receive(Frame(block(3)));
  EXPECT_EQ(asked(), 5u);
  frm->Engine().TimerTick();
  frm->Engine().TimerTick();
  ASSERT_EQ(asked(), 6u);
  for (int b = 4; b <= 8; ++b) ReplyNow(block(b));
  EXPECT_EQ(port->writes.back(), Frame("GR00000008"));
  EXPECT_EQ(asked(), 10u);  // blocks 7 and 8 are empty: the record ends
  const std::string saved = ReadFile(dir / "rec.k7");
  ASSERT_EQ(saved.size(), 32768u);
  EXPECT_EQ(saved.substr(0, record.size()), record);
  EXPECT_EQ(saved.substr(record.size()), std::string(32768 - record.size(), '\xFF'));
  EXPECT_TRUE(memo.empty());
}

TEST_F(PalmFakeTest, AFullRecordIsWrittenAfterBlock127AndAFailedSaveKeepsItsRow) {
  List({k7::ParamBlock(1, "SP000123")});
  frm->DataListView->topLevelItem(0)->setSelected(true);
  ::mkdir((dir / "taken.k7").c_str(), 0755);  // a folder where the file should go
  frm->RunFileDialog = [&](QFileDialog& dialog) {
    dialog.selectFile(QString::fromStdString(dir / "taken.k7"));
    return true;
  };
  port->writes.clear();
  frm->SaveBtn->click();
  for (int b = 0; b < 128; ++b) Reply(std::string(512, b == 0 ? '0' : 'a'));
  EXPECT_EQ(port->writes.size(), 128u);
  EXPECT_EQ(port->writes.back(), Frame("GR0000007f"));
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_NE(notifier.Texts("warning")[0].find("taken.k7"), std::string::npos);
  EXPECT_TRUE(frm->DataListView->topLevelItem(0)->isSelected());
  EXPECT_EQ(frm->StatusLbl->text(), "Waiting...");
  EXPECT_EQ(frm->Image, nullptr);
  // No more requests: the failed row is not asked again.
  for (int i = 0; i < 5; ++i) frm->Engine().TimerTick();
  EXPECT_EQ(port->writes.size(), 128u);
}

TEST_F(PalmFakeTest, ProposedNamesKeepOnlySafeCharactersAndSettingsPersist) {
  Connect();
  Reply("2");
  frm->DataListView->topLevelItem(0)->setText(0, "12");
  frm->DataListView->topLevelItem(1)->setText(0, "../x y?");
  const TDateTime fifthOfMarch = DateTimeOf(2024, 3, 5, 10);
  EXPECT_EQ(frm->ProposedFileName(0, fifthOfMarch), "P12_0503.k7");
  EXPECT_EQ(frm->ProposedFileName(1, fifthOfMarch), "Pxy_0503.k7");

  frm->CommPortCmbBx->setCurrentIndex(3);
  frm->OutDir = "/data/palm/";
  frm.reset();
  TIniFile store(dir / "settings.ini");
  EXPECT_EQ(store.ReadInteger("General", "DefaultPalmCom", -1), 3);
  EXPECT_EQ(store.ReadString("General", "DefaultPalmOutDir", ""), "/data/palm/");
  frm = Make(std::make_unique<TFakePort>(), true);
  EXPECT_EQ(frm->CommPortCmbBx->currentIndex(), 3);
  EXPECT_EQ(frm->OutDir, "/data/palm/");
  EXPECT_TRUE(frm->DebugMemo->isVisibleTo(frm.get()));
}

// Over a pseudo-terminal ---------------------------------------------------------------------

class PalmPtyTest : public PalmImportTest {
 protected:
  void SetUp() override {
    PalmImportTest::SetUp();
    ASSERT_TRUE(line.Ok()) << line.Error();
    auto owned = std::make_unique<TPosixSerialPort>();
    port = owned.get();
    frm = Make(std::move(owned));
    records = {Record("SP000123", 3, '\x21'), Record("SP000123", 40, '\x42'),
               ReadFile(kSamples + "SP000123_20070325.k7")};
    handheld.SetRecords(records);
  }
  // Runs the dialog's timer and port until `done` or the limit.
  bool RunUntil(const std::function<bool()>& done, int limitSeconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (std::chrono::steady_clock::now() < limit) {
      if (done()) return true;
      port->Poll(10);
      QApplication::processEvents();
    }
    return done();
  }
  bool Listed() {
    frm->CommPortCmbBx->setEditText(QString::fromStdString(line.PortPath()));
    frm->PalmConnectBtn->click();
    return RunUntil([&] { return frm->CurrentPhase() == 2 || !frm->Connected(); }, 20) && frm->CurrentPhase() == 2;
  }
  void SaveRows(std::vector<int> rows) {
    for (int r : rows) frm->DataListView->topLevelItem(r)->setSelected(true);
    frm->RunFileDialog = [this](QFileDialog& dialog) {
      dialog.selectFile(QString::fromStdString(dir / ("rec" + std::to_string(saves++) + ".k7")));
      return true;
    };
    frm->SaveBtn->click();
  }
  std::vector<std::string> Requests(size_t from = 0) const {
    std::vector<std::string> r = handheld.Requests();
    return std::vector<std::string>(r.begin() + static_cast<long>(std::min(from, r.size())), r.end());
  }
  static std::string Expected(const std::string& record) {
    std::string image = record.substr(0, std::min<size_t>(record.size(), 32768));
    image.resize(32768, '\xFF');
    return image;
  }

  sim::TSimInstrument line;
  sim::TSimHandheld handheld{line};
  std::vector<std::string> records;
  TPosixSerialPort* port = nullptr;
  std::unique_ptr<TPalmImportFrm> frm;
  int saves = 0;
};

TEST_F(PalmPtyTest, ThreeRecordsAreListedAndSavedByteForByte) {
  ASSERT_TRUE(Listed());
  EXPECT_EQ(Requests(), (std::vector<std::string>{"RC", "GR00000000", "GR00010000", "GR00020000"}));
  ASSERT_EQ(frm->RowCount(), 3);
  SaveRows({0, 2});
  ASSERT_TRUE(RunUntil([&] { return saves == 2 && frm->CurrentPhase() == 2; }));
  // Record 0: three data blocks, then blocks 4 and 5 all 0xFF end it.
  std::vector<std::string> expected;
  for (int b = 0; b <= 5; ++b) expected.push_back("GR0000000" + std::to_string(b));
  const std::vector<std::string> asked = Requests(4);
  ASSERT_GE(asked.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 6), expected);
  EXPECT_EQ(ReadFile(dir / "rec0.k7"), Expected(records[0]));
  EXPECT_EQ(ReadFile(dir / "rec1.k7"), Expected(records[2]));
  EXPECT_TRUE(memo.empty());
}

TEST_F(PalmPtyTest, FaultyLineStillGivesTheRightBlocks) {
  sim::THandheldFaults faults;
  faults.duplicate = true;
  faults.noise = true;
  faults.shortBlocks = true;
  faults.lowerCase = false;
  faults.lateMs = 1500;  // the first copy of the first block request is answered after the resend
  faults.lateAt = 4;
  handheld.SetFaults(faults);
  ASSERT_TRUE(Listed()) << handheld.Requests().size() << " " << frm->StatusLbl->text().toStdString() << " "
                        << (memo.empty() ? "" : memo.back());
  SaveRows({1});
  ASSERT_TRUE(RunUntil([&] { return saves == 1 && frm->CurrentPhase() == 2; }, 30))
      << handheld.Requests().size() << " " << frm->StatusLbl->text().toStdString() << " "
      << (memo.empty() ? "" : memo.back()) << " " << handheld.Requests().back() << " pending "
      << frm->Engine().Pending;
  EXPECT_EQ(ReadFile(dir / "rec0.k7"), Expected(records[1]));
  EXPECT_TRUE(memo.empty());
  // The late block was asked twice, every other block once.
  const std::vector<std::string> asked = Requests(4);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], "GR00010000");
  EXPECT_EQ(asked[1], "GR00010000");
}

TEST_F(PalmPtyTest, AHandheldLostInTheMiddleOfARecordSavesNothing) {
  ASSERT_TRUE(Listed());
  sim::THandheldFaults faults;
  faults.quietAfter = 4 + 10;  // ten blocks of record 1, then nothing
  handheld.SetFaults(faults);
  SaveRows({1});
  ASSERT_TRUE(RunUntil([&] { return !frm->Connected(); }));
  EXPECT_EQ(memo, std::vector<std::string>{"ERROR: Communication problem with the Palm (Error code : -2)"});
  EXPECT_FALSE(FileExists(dir / "rec0.k7"));
  EXPECT_EQ(frm->RowCount(), 0);
  EXPECT_FALSE(port->IsOpen());
}

// A settings store that cannot be written (a file where its folder should be): the dialog
// goes all the same, and says once, in the memo and a notice, that nothing was stored.
TEST_F(PalmImportTest, ClosingWithAStoreThatCannotBeWrittenSaysSoOnceAndCloses) {
  WriteFile(dir / "blocked", "a file where a folder should be");
  settings = std::make_unique<TIniFile>(dir / "blocked/settings.ini");
  auto frm = Make(std::make_unique<TFakePort>());
  frm->OutDir = dir.Path() + "/";
  frm.reset();
  ASSERT_EQ(notifier.Texts("notice").size(), 1u);
  EXPECT_NE(notifier.Texts("notice")[0].find("could not be stored"), std::string::npos) << notifier.Texts("notice")[0];
  EXPECT_TRUE(notifier.Texts("warning").empty());
  ASSERT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo[0], "ERROR: " + notifier.Texts("notice")[0]);
}

}  // namespace
