// The settings dialog, the information windows and the expert information of the main window,
// each on a real main window: what they show on opening, what OK checks and writes back, the
// record detail that follows the list, the history's order and save, the About box's switch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <future>

#include "AboutBoxDlg.h"
#include "AtomicFile.h"
#include "CommandLine.h"
#include "ConfDlg.h"
#include "IniFiles.h"
#include "K7Builder.h"
#include "ListDecodedScnDlg.h"
#include "QtPlatform.h"
#include "ScnInfoDlg.h"
#include "ScnListAccess.h"
#include "SimInstrument.h"
#include "SplashScreenDlg.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "TransHistoDlg.h"
#include "UK7File.h"
#include "UModem.h"
#include "UNumbers.h"
#include "UProtectedText.h"
#include "UTransmission.h"
#include "UUtils.h"
#include "UZOLT.h"
#include "WholeColumns.h"
#include "ZOLT_Win.h"

namespace {

const std::string kKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";
const std::string kSamples = std::string(ZOLT_SOURCE_DIR) + "/data/samples/";

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    savedCwd_ = GetCurrentDir();
    savedSeparator_ = DecimalSeparator;
    ASSERT_EQ(::chdir(cwd_.Path().c_str()), 0);
    SetCommandLine(args_);
    ASSERT_TRUE(TRegistryStore().WriteString(kKey, "PARDirectory", CopyShippedPar(cwd_ / "Par")));
    context_ = std::make_unique<TZOLT>(program_.Path() + "/");
    TConfFrm::PortLister = [] { return std::vector<std::string>{"ttyS0", "ttyS1", "ttyUSB0"}; };
    window_ = std::make_unique<TZOLTFrm>();
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    context_.reset();
    TConfFrm::PortLister = nullptr;
    TRegistryStore().DeleteKey(kKey);
    SetCommandLine(std::vector<std::string>{});
    DecimalSeparator = savedSeparator_;
    ASSERT_EQ(::chdir(savedCwd_.c_str()), 0);
  }
  std::string CopySample(const std::string& name) {
    const std::string target = cwd_ / name;
    WriteFile(target, ReadFile(kSamples + name));
    return target;
  }
  TZOLTFrm& W() { return *window_; }

  TTempDir cwd_, program_;
  std::vector<std::string> args_{program_ / "zolt"};
  TRecordingNotifier notifier_;
  std::unique_ptr<TZOLT> context_;
  std::unique_ptr<TZOLTFrm> window_;

 private:
  std::string savedCwd_;
  char savedSeparator_ = '.';
};

void ClickSeparator(TConfFrm& d, int item, char c) {
  d.SepCmbBx->setCurrentIndex(item);
  for (int tag = 0; tag < 8; ++tag)
    if (TConfFrm::SepChars[tag] == c) d.SepButtons[tag]->click();
}

}  // namespace

// --- Settings dialog --------------------------------------------------------------------------

TEST(FormatPreview, LinesOfTheSettings) {
  const std::array<std::string, 4> defaults = {",", ".", "/", ":"};
  EXPECT_EQ(FormatPreviewLine(false, false, false, false, defaults), "11/12/98,9:35:3,3111,1012,25.4,Abs.");
  EXPECT_EQ(FormatPreviewLine(true, true, true, true, defaults),
            "\"11/12/1998\",\"09:35:03\",3111,1012,25.4,6513.1");
  // Each separator in its own place, a long one shown whole.
  EXPECT_EQ(FormatPreviewLine(false, true, false, true, {";;", ",", "-", "h"}),
            "11-12-1998;;9h35h3;;3111;;1012;;25,4;;6513,1");
}

TEST_F(DialogsTest, SettingsDialogOpensOnTheWindowsValues) {
  W().SetSeparator(0, "|");
  W().SetSeparator(1, ",");
  W().SetSeparator(2, ".");  // time
  W().SetSeparator(3, "-");  // date: not among the eight buttons
  W().SetQuotedDateTime(true);
  W().Link->RS232().SetPortName("TTYUSB0");
  W().Link->RS232().SetBaudRate(9600);
  TConfFrm d(&W());
  EXPECT_EQ(d.windowTitle(), "ZOLT Options");
  EXPECT_EQ(d.ComNumCmbBx->currentText(), "ttyUSB0");  // found without case
  W().Link->RS232().SetPortName("/dev/pts/42");
  TConfFrm unlisted(&W());
  EXPECT_EQ(unlisted.ComNumCmbBx->currentIndex(), -1);
  EXPECT_EQ(unlisted.ComNumCmbBx->currentText(), "/dev/pts/42");  // kept as typed
  EXPECT_EQ(d.SpeedCmbBx->currentText(), "9600");
  EXPECT_EQ(d.LabelTestFormat->text().toStdString(), "\"11-12-1998\"|\"09.35.03\"|3111|1012|25,4|Abs.");
  EXPECT_TRUE(d.SepButtons[5]->isChecked());  // the list separator "|"
  d.SepCmbBx->setCurrentIndex(1);
  EXPECT_TRUE(d.SepButtons[1]->isChecked());  // the decimal comma
  d.SepCmbBx->setCurrentIndex(2);
  EXPECT_TRUE(d.SepButtons[1]->isChecked());         // "-" checks nothing: the button before stays
  EXPECT_FALSE(d.ConfPageControl->isTabVisible(4));  // no expert page outside expert mode
  EXPECT_EQ(d.ConfPageControl->currentIndex(), 0);
  // The modem group follows the link type; the data controls follow automatic recording.
  d.TypeComCmbx->setCurrentIndex(0);
  EXPECT_FALSE(d.MODEMParamGrpBx->isHidden());
  d.TypeComCmbx->setCurrentIndex(1);
  EXPECT_TRUE(d.MODEMParamGrpBx->isHidden());
  EXPECT_FALSE(d.AutoEnregChkBx->isChecked());
  EXPECT_FALSE(d.BaseASCIINameEdit->isEnabled());
  EXPECT_TRUE(d.BrowseOutPutDirEdt->isEnabled());
  d.AutoEnregChkBx->click();
  EXPECT_TRUE(d.BaseASCIINameEdit->isEnabled());
  EXPECT_TRUE(d.ASCIIPeriodRadioGrp->isEnabled());
}

TEST_F(DialogsTest, SettingsWriteBackMapsTheSeparatorsByName) {
  TConfFrm d(&W());
  ClickSeparator(d, 0, ';');
  ClickSeparator(d, 1, ',');
  ClickSeparator(d, 2, '.');
  ClickSeparator(d, 3, '|');
  EXPECT_EQ(d.LabelTestFormat->text().toStdString(), "11.12.1998;09|35|03;3111;1012;25,4;Abs.");
  d.OkBtnClick();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(W().SepList, ";");
  EXPECT_EQ(W().SepDec, ",");
  EXPECT_EQ(W().SepDate, ".");
  EXPECT_EQ(W().SepTime, "|");
  EXPECT_EQ(ScnList->SepDate, ".");
  EXPECT_EQ(ScnList->SepTime, "|");
  EXPECT_EQ(DecimalSeparator, ',');
  // Saved under their own keys; the keys of the store that the dialog does not show stay.
  TRegistryIniFile store(kKey);
  store.WriteString("", "SomeOtherKey", "kept");
  W().SettingsConfirmed();
  EXPECT_EQ(store.ReadString("", "SepDate", ""), ".");
  EXPECT_EQ(store.ReadString("", "SepTime", ""), "|");
  EXPECT_EQ(store.ReadString("", "SepList", ""), ";");
  EXPECT_EQ(store.ReadString("", "SepDec", ""), ",");
  EXPECT_EQ(store.ReadString("", "SomeOtherKey", ""), "kept");
}

TEST_F(DialogsTest, SettingsOkRules) {
  struct Case {
    const char* what;
    std::function<void(TConfFrm&)> setup;
    std::deque<TModalResult> answers;
    bool accepted;
    std::string warning;
    QWidget* TConfFrm::*page;
    std::function<void(TZOLTFrm&)> check;
  };
  const Case cases[] = {
      {"no port",
       [](TConfFrm& d) { d.ComNumCmbBx->setEditText(""); },
       {},
       false,
       "Choose a correct communication port!",
       nullptr,
       nullptr},
      {"optimise without recording, Cancel",
       [](TConfFrm& d) {
         d.ConfPageControl->setCurrentIndex(2);
         d.OptimizeTransmissionChkBx->setChecked(true);
       },
       {mrCancel},
       false,
       "",
       &TConfFrm::CommTabSheet,
       nullptr},
      {"optimise without recording, No",
       [](TConfFrm& d) { d.OptimizeTransmissionChkBx->setChecked(true); },
       {mrNo},
       true,
       "",
       nullptr,
       [](TZOLTFrm& w) { EXPECT_FALSE(w.OptimizeTransmission); }},
      {"optimise without recording, Yes",
       [](TConfFrm& d) { d.OptimizeTransmissionChkBx->setChecked(true); },
       {mrYes},
       true,
       "",
       nullptr,
       [](TZOLTFrm& w) { EXPECT_TRUE(w.OptimizeTransmission); }},
      {"infinite period without base name, recording off",
       [](TConfFrm& d) { d.ASCIIPeriodButtons->button(5)->setChecked(true); },
       {},
       false,
       "You must give a base name if you choose to build files with an infinite period",
       &TConfFrm::DBaseTabSheet,
       nullptr},
      {"infinite period with a base name",
       [](TConfFrm& d) {
         d.ASCIIPeriodButtons->button(5)->setChecked(true);
         d.BaseASCIINameEdit->setText("site");
       },
       {},
       true,
       "",
       nullptr,
       [](TZOLTFrm& w) {
         EXPECT_EQ(w.ASCIIPeriod, 5);
         EXPECT_EQ(w.BaseASCIIName, "site");
       }},
      {"a base name with accents is part of file names: the system's spelling",
       [](TConfFrm& d) { d.BaseASCIINameEdit->setText(QString::fromUtf8("\xC3\x89t\xC3\xA9")); },
       {},
       true,
       "",
       nullptr,
       [](TZOLTFrm& w) { EXPECT_EQ(w.BaseASCIIName, "\xC3\x89t\xC3\xA9"); }},
      {"a typed device path",
       [](TConfFrm& d) { d.ComNumCmbBx->setEditText("/dev/pts/7"); },
       {},
       true,
       "",
       nullptr,
       [](TZOLTFrm& w) {
         EXPECT_EQ(w.PortNum, "/dev/pts/7");
         EXPECT_EQ(w.Link->RS232().PortName(), "/dev/pts/7");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notifier_.boxes.clear();
    notifier_.answers = c.answers;
    W().OptimizeTransmission = false;  // each case starts without the question
    const bool optimiseBefore = W().OptimizeTransmission;
    TConfFrm d(&W());
    d.ComNumCmbBx->setCurrentIndex(0);
    c.setup(d);
    d.OkBtnClick();
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(notifier_.Texts("warning"),
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    if (c.page) {
      EXPECT_EQ(d.ConfPageControl->currentWidget(), d.*c.page);
    }
    if (!c.accepted) {
      EXPECT_EQ(W().OptimizeTransmission, optimiseBefore);  // nothing written
    }
    if (c.check) c.check(W());
  }
}

// The access code of the direct clock setting: a masked field beside its check box, four
// decimal digits or empty, stored protected and given to the link.
TEST_F(DialogsTest, SettingsAccessCodeOfTheDirectClockSetting) {
  W().TimeAccessCode = "2468";
  {
    TConfFrm d(&W());
    EXPECT_EQ(d.TimeAccessCodeEdit->parentWidget(), d.HardSetTimeChkBx->parentWidget());
    EXPECT_EQ(d.TimeAccessCodeEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.TimeAccessCodeEdit->text(), "2468");
  }
  const std::string refusal =
      "The access code of the direct update of time must be four digits (0 to 9), or empty when the "
      "instrument's clock is not set directly.";
  struct Case {
    QString typed;
    bool accepted;
  } cases[] = {
      {"1357", true}, {"0000", true}, {"", true},
      {"123", false}, {"12345", false}, {"12a4", false}, {" 1234", false}, {"12.4", false},
      {QString::fromUtf8("Ù¡Ù¢Ù£Ù¤"), false},  // digits of another script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    notifier_.boxes.clear();
    W().TimeAccessCode = "2468";
    TConfFrm d(&W());
    d.ComNumCmbBx->setCurrentIndex(0);
    d.ConfPageControl->setCurrentIndex(2);
    d.TimeAccessCodeEdit->setText(c.typed);
    d.OkBtnClick();
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(W().TimeAccessCode, c.accepted ? c.typed.toStdString() : "2468");
    EXPECT_EQ(notifier_.Texts("warning"),
              c.accepted ? std::vector<std::string>{} : std::vector<std::string>{refusal});
    if (!c.accepted) {
      EXPECT_EQ(d.ConfPageControl->currentWidget(), d.CommTabSheet);
    }
  }
  // OK saves it protected, the link takes it, and the next start reads it back.
  TConfFrm d(&W());
  d.ComNumCmbBx->setCurrentIndex(0);
  d.TimeAccessCodeEdit->setText("9753");
  d.OkBtnClick();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  W().SettingsConfirmed();
  EXPECT_EQ(W().Link->TimeAccessCode, "9753");
  const std::optional<std::string> stored = TRegistryStore().ReadString(kKey, "TimeAccessCode");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->find("9753"), std::string::npos);
  EXPECT_EQ(TZOLTSettings::ReadAccessCode(*stored), "9753");
  TZOLTFrm next;
  EXPECT_EQ(next.TimeAccessCode, "9753");
}

// Without this user's key (its file empty) a new code cannot be protected: OK says why, the
// code is used for this run, and the value stored before (here another user's) stays.
TEST_F(DialogsTest, SettingsAccessCodeThatCannotBeProtectedIsNotStored) {
  const std::string foreign = "sodium:" + std::string(48, 'A') + std::string(40, 'B');
  ASSERT_TRUE(TRegistryStore().WriteString(kKey, "TimeAccessCode", foreign));
  ::unlink(ProtectedTextKeyFile().c_str());
  WriteFile(ProtectedTextKeyFile(), "");
  W().TimeAccessCode.clear();
  TConfFrm d(&W());
  d.ComNumCmbBx->setCurrentIndex(0);
  d.TimeAccessCodeEdit->setText("1357");
  d.OkBtnClick();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  W().SettingsConfirmed();
  EXPECT_EQ(
      notifier_.Texts("warning"),
      std::vector<std::string>{"The access code cannot be stored: the key file " + ProtectedTextKeyFile() +
                               " is empty.\nIt is used until ZOLT ends; the value stored before is kept."});
  EXPECT_EQ(W().Link->TimeAccessCode, "1357");
  EXPECT_EQ(TRegistryStore().ReadString(kKey, "TimeAccessCode").value_or(""), foreign);
  EXPECT_EQ(ReadFile(ProtectedTextKeyFile()), "");  // never replaced
  ::unlink(ProtectedTextKeyFile().c_str());
}

// OK with nothing changed gives every text field back with the bytes it was read with, also
// bytes that Windows-1252 leaves undefined; a field the user changed takes the text typed.
TEST_F(DialogsTest, SettingsOkKeepsTheBytesOfAnUntouchedField) {
  const std::string init = "AT&F\x81\xB0Z";
  ASSERT_TRUE(TRegistryStore().WriteString(kKey, "MODEMInitStr", init));
  ASSERT_TRUE(W().LoadSettings());
  ASSERT_EQ(W().MODEMInitStr, init);
  {
    TConfFrm d(&W());
    d.ComNumCmbBx->setCurrentIndex(0);
    d.OkBtnClick();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    W().SettingsConfirmed();
  }
  EXPECT_EQ(W().MODEMInitStr, init);
  EXPECT_EQ(TRegistryStore().ReadString(kKey, "MODEMInitStr").value_or(""), init);
  TConfFrm d(&W());
  d.ComNumCmbBx->setCurrentIndex(0);
  d.MODEMInitStrEdit->setText(d.MODEMInitStrEdit->text() + "1");
  d.OkBtnClick();
  W().SettingsConfirmed();
  EXPECT_EQ(TRegistryStore().ReadString(kKey, "MODEMInitStr").value_or(""), "AT&F?\xB0Z1");
}

// Stored values outside the controls' lists show a defined choice and never come back as -1;
// the ring count is clamped in the window even when the dialog is cancelled.
TEST_F(DialogsTest, SettingsOutOfRangeValues) {
  W().TypeCom = 5;
  W().ASCIIPeriod = 9;
  W().Speed = 5;  // 2400 baud
  W().ApplyLinkSettings();
  W().SetMODEMNbRings(12);
  {
    TConfFrm d(&W());
    EXPECT_EQ(d.TypeComCmbx->currentText(), "Serial cable");
    EXPECT_EQ(d.ASCIIPeriodIndex(), 0);
    EXPECT_EQ(d.SpeedCmbBx->currentText(), "19200");
    EXPECT_EQ(d.MODEMNbRingsCmbBx->currentText(), "7");
    d.reject();
  }
  EXPECT_EQ(W().MODEMNbRings, 7);
  EXPECT_EQ(W().Modem->NbRings, 7);
  EXPECT_EQ(W().TypeCom, 5);  // cancelled: nothing else changed
  W().SetMODEMNbRings(0);
  TConfFrm d(&W());
  EXPECT_EQ(d.MODEMNbRingsCmbBx->currentText(), "1");
  d.OkBtnClick();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(W().TypeCom, 1);
  EXPECT_EQ(W().ASCIIPeriod, 0);
  EXPECT_EQ(W().Speed, 9);
  EXPECT_EQ(W().MODEMNbRings, 1);
}

TEST_F(DialogsTest, SettingsFoldersSoundAndCaption) {
  {
    TConfFrm d(&W());
    d.ComNumCmbBx->setCurrentIndex(0);
    d.OutPutDirEdt->setText(QString::fromStdString(cwd_ / "records"));
    d.PARDirectoryEdit->setText("");
    d.ChooseDirectory = [this](const std::string&) { return cwd_ / "plug ins"; };
    d.BrowseForPlugInsDirectory->click();
    EXPECT_EQ(d.PlugInsDirectoryEdit->text().toStdString(), cwd_ / "plug ins");
    // A sound chosen, then the file dialog cancelled: the choice stays.
    const std::string sound = cwd_ / "end.wav";
    WriteFile(sound, "RIFF");
    d.RunFileDialog = [&sound](QFileDialog& f) {
      f.selectFile(QString::fromStdString(sound));
      return true;
    };
    d.ChooseSoundBtn->click();
    d.RunFileDialog = [](QFileDialog&) { return false; };
    d.ChooseSoundBtn->click();
    EXPECT_FALSE(d.SoundFileChosen);
    const std::string soundBefore = W().SoundEndTransFile;
    d.OkBtnClick();
    EXPECT_EQ(W().AutoRecordPath, cwd_ / "records/");
    EXPECT_EQ(context_->PARDirectory, "");  // emptied: no "/" added
    EXPECT_EQ(context_->PlugInsDirectory, cwd_ / "plug ins/");
    EXPECT_EQ(W().SoundEndTransFile, soundBefore);
    {
      TConfFrm again(&W());
      again.RunFileDialog = [&sound](QFileDialog& f) {
        f.selectFile(QString::fromStdString(sound));
        return true;
      };
      again.ChooseSoundBtn->click();
      again.ComNumCmbBx->setCurrentIndex(0);
      again.OkBtnClick();
      EXPECT_EQ(W().SoundEndTransFile, sound);
    }
  }
  // An alternate configuration file names itself in the caption.
  window_.reset();
  context_.reset();
  SetCommandLine({program_ / "zolt", "-CONFIG=site.ini"});
  context_ = std::make_unique<TZOLT>(program_.Path() + "/");
  window_ = std::make_unique<TZOLTFrm>();
  TConfFrm alt(&W());
  EXPECT_EQ(alt.windowTitle(), "ZOLT Options (site.ini)");
}

// Names written on a Windows workstation (Windows-1252 bytes, not UTF-8) are shown as that
// text, and a General setup OK that does not touch them changes no byte of the settings, in
// the registry or in an alternate INI file: the PAR folder stays the folder that holds the
// definitions. A name the user types is taken as shown.
TEST_F(DialogsTest, SettingsOkKeepsNamesThatAreNotUtf8ByteForByte) {
  const std::string par = cwd_ / "Par\xE9/";
  std::filesystem::create_directories(par);
  for (const auto& e : std::filesystem::directory_iterator(std::string(ZOLT_SOURCE_DIR) + "/data/Par"))
    if (e.is_regular_file() && e.path().extension() == ".dat")
      std::filesystem::copy_file(e.path(), par + e.path().filename().string());
  const std::vector<std::pair<std::string, std::string>> names = {
      {"PARDirectory", par},
      {"PlugInsDirectory", cwd_ / "Modules \xE9t\xE9/"},
      {"AutoRecordPath", cwd_ / "Donn\xE9" "es/"},
      {"BaseASCIIName", "Station \xC0 \x80"},
      {"MODEMInitStr", "AT&F\xE9"},
      {"PortNum", "/dev/serial/by-id/Capteur-\xE9"},
  };
  for (const bool ini : {false, true}) {
    SCOPED_TRACE(ini ? "alternate INI file" : "registry");
    window_.reset();
    context_.reset();
    TRegistryStore().DeleteKey(kKey);
    const std::string file = ini ? program_ / "site.ini" : TRegistryStore::DefaultPath();
    std::unique_ptr<TCustomIniFile> store;
    if (ini)
      store = std::make_unique<TIniFile>(file);
    else
      store = std::make_unique<TRegistryIniFile>(kKey);
    const std::string section = ini ? "General" : "";
    for (const auto& [key, value] : names) store->WriteString(section, key, value);
    SetCommandLine(ini ? std::vector<std::string>{program_ / "zolt", "-CONFIG=site.ini"}
                       : std::vector<std::string>{program_ / "zolt"});
    context_ = std::make_unique<TZOLT>(program_.Path() + "/");
    window_ = std::make_unique<TZOLTFrm>();
    EXPECT_EQ(context_->PARDirectory, par);
    EXPECT_TRUE(notifier_.boxes.empty());  // the definitions were found
    ASSERT_TRUE(W().SaveSettings());       // every other setting written once
    const std::string before = ReadFile(file);
    {
      TConfFrm d(&W());
      EXPECT_EQ(d.PARDirectoryEdit->text(), QString::fromStdString(cwd_ / "Par\u00E9/"));
      EXPECT_EQ(d.BaseASCIINameEdit->text(), QString::fromUtf8("Station \u00C0 \u20AC"));
      EXPECT_EQ(d.ComNumCmbBx->currentText(), QString::fromUtf8("/dev/serial/by-id/Capteur-\u00E9"));
      d.OkBtnClick();
      ASSERT_EQ(d.result(), QDialog::Accepted);
      W().SettingsConfirmed();
    }
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(context_->PARDirectory, par);
    EXPECT_EQ(W().Link->RS232().PortName(), "/dev/serial/by-id/Capteur-\xE9");
    // Typed over, a name is the text shown, in the system's spelling.
    TConfFrm d(&W());
    d.BaseASCIINameEdit->setText(QString::fromUtf8("Station \u00C0"));
    d.ComNumCmbBx->setEditText(QString::fromUtf8(" /dev/Capteur-\u00E9 "));
    d.OkBtnClick();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(W().BaseASCIIName, "Station \xC3\x80");
    EXPECT_EQ(W().PortNum, "/dev/Capteur-\xC3\xA9");
    EXPECT_EQ(W().AutoRecordPath, cwd_ / "Donn\xE9" "es/");
  }
}

// An alternate settings file saved as UTF-16: General setup shows its names as the user wrote
// them, an OK that changes nothing leaves every byte of it, and a name typed over goes back
// as UTF-16, in the file's own encoding.
TEST_F(DialogsTest, SettingsOkWritesAUtf16FileBackAsUtf16) {
  window_.reset();
  context_.reset();
  std::u16string cwd;  // the test's folders are named in ASCII
  for (const char c : cwd_.Path()) cwd += static_cast<char16_t>(static_cast<unsigned char>(c));
  const std::string file = program_ / "site.ini";
  const std::u16string settings = u"; \u65E5\u672C\r\n[General]\r\nPARDirectory=" + cwd + u"/Par/\r\nAutoRecordPath=" +
                                  cwd + u"/Donn\u00E9es/\r\nBaseASCIIName=\u65E5\u672C\r\n";
  WriteFile(file, "\xFF\xFE" + Utf16Bytes(settings));
  SetCommandLine({program_ / "zolt", "-CONFIG=site.ini"});
  context_ = std::make_unique<TZOLT>(program_.Path() + "/");
  window_ = std::make_unique<TZOLTFrm>();
  EXPECT_EQ(W().AutoRecordPath, cwd_ / "Donn\u00E9es/");
  ASSERT_TRUE(W().SaveSettings());  // every other setting written once
  const std::string before = ReadFile(file);
  ASSERT_EQ(before.substr(0, 2), "\xFF\xFE");
  {
    TConfFrm d(&W());
    EXPECT_EQ(d.OutPutDirEdt->text(), QString::fromStdString(cwd_ / "Donn\u00E9es/"));
    EXPECT_EQ(d.BaseASCIINameEdit->text(), QString::fromUtf8("\u65E5\u672C"));
    d.OkBtnClick();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    W().SettingsConfirmed();
  }
  EXPECT_EQ(ReadFile(file), before);
  TConfFrm d(&W());
  d.BaseASCIINameEdit->setText(QString::fromUtf8("\u00C9t\u00E9 \u65E5"));
  d.OkBtnClick();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  W().SettingsConfirmed();
  EXPECT_EQ(W().BaseASCIIName, "\u00C9t\u00E9 \u65E5");
  const std::string after = ReadFile(file);
  EXPECT_NE(after.find(Utf16Bytes(u"\r\nBaseASCIIName=\u00C9t\u00E9 \u65E5\r\n")), std::string::npos);
  const std::string comment = "\xFF\xFE" + Utf16Bytes(u"; \u65E5\u672C\r\n");  // a line no write touched
  EXPECT_EQ(after.substr(0, comment.size()), comment);
  EXPECT_EQ(TIniFile(file).ReadString("General", "BaseASCIIName", ""), "\u00C9t\u00E9 \u65E5");
}

// A settings file beside the program, its folder locked by another user who may read it: the
// settings dialog's OK does not wait for him beyond a few seconds; the settings are in force,
// the notice says why they were not saved, and the file stays as it was.
TEST_F(DialogsTest, SettingsOkWithTheSettingsFolderLockedByAnotherUserDoesNotWaitForHim) {
  window_.reset();
  context_.reset();
  const std::string file = program_ / "site.ini";
  WriteFile(file, "[General]\r\nPARDirectory=" + cwd_ / "Par/" + "\r\n");
  SetCommandLine({program_ / "zolt", "-CONFIG=site.ini"});
  context_ = std::make_unique<TZOLT>(program_.Path() + "/");
  window_ = std::make_unique<TZOLTFrm>();
  const std::string before = ReadFile(file);
  TRecordingNotifier notifier;
  THeldLock held(program_.Path(), kOtherUid);
  ASSERT_TRUE(held.Held());
  // Should the dialog wait for the lock, it is let go after a while, so the test ends.
  std::promise<void> done;
  auto letGo = std::async(std::launch::async, [&held, ended = done.get_future()] {
    if (ended.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) held.Release();
  });
  const auto start = std::chrono::steady_clock::now();
  TConfFrm d(&W());
  d.BaseASCIINameEdit->setText("Station");
  d.OkBtnClick();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  W().SettingsConfirmed();
  const auto took = std::chrono::steady_clock::now() - start;
  done.set_value();
  letGo.get();
  held.Release();
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(W().BaseASCIIName, "Station");
  ASSERT_EQ(notifier.Texts("notice").size(), 1u);
  EXPECT_NE(notifier.Texts("notice")[0].find("is held locked by another program"), std::string::npos)
      << notifier.Texts("notice")[0];
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(DialogsTest, SettingsExpertPageAndHelpTopics) {
  std::vector<uintptr_t> topics;
  W().HTMLHelp =
      std::make_unique<THTMLHelp>(std::string(ZOLT_SOURCE_DIR) + "/data/help/index.html",
                                  [&topics](const std::string&, int, uintptr_t id) { topics.push_back(id); });
  W().SetModeExpert(true);
  W().MakeCnxErrors = true;
  TConfFrm d(&W());
  EXPECT_TRUE(d.ConfPageControl->isTabVisible(4));
  EXPECT_TRUE(d.MakeCnxErrorsChkBx->isChecked());
  for (int page = 0; page < 5; ++page) {
    d.ConfPageControl->setCurrentIndex(page);
    d.HelpBtn->click();
  }
  EXPECT_EQ(topics, (std::vector<uintptr_t>{103, 102, 107, 104}));  // the expert page has none
  d.MakeCnxErrorsChkBx->setChecked(false);
  d.SeeRS232DebugPanelChkBx->setChecked(false);
  d.ComNumCmbBx->setCurrentIndex(0);
  d.OkBtnClick();
  EXPECT_FALSE(W().MakeCnxErrors);
  W().SettingsConfirmed();  // in expert mode the "Debug" section is written too
  TRegistryIniFile store(kKey);
  EXPECT_EQ(store.ReadString("Debug", "SeeRS232DebugPanel", "?"), "0");
}

// A new port name closes the open port; a new speed alone leaves it open.
TEST_F(DialogsTest, SettingsPortChange) {
  sim::TSimInstrument instrument;
  ASSERT_TRUE(instrument.Ok()) << instrument.Error();
  TConfFrm::PortLister = [&instrument] { return std::vector<std::string>{instrument.PortPath(), "ttyS0"}; };
  W().PortNum = instrument.PortPath();
  W().ApplyLinkSettings();
  W().ConnectBtn->click();
  ASSERT_TRUE(W().Link->RS232().IsOpen());
  {
    TConfFrm d(&W());
    EXPECT_EQ(d.ComNumCmbBx->currentIndex(), 0);
    d.SpeedCmbBx->setCurrentIndex(1);
    d.OkBtnClick();
    W().SettingsConfirmed();
    EXPECT_TRUE(W().Link->RS232().IsOpen());
    EXPECT_EQ(W().Link->RS232().BaudRate(), 9600);
  }
  TConfFrm d(&W());
  d.ComNumCmbBx->setCurrentIndex(1);
  d.OkBtnClick();
  W().SettingsConfirmed();
  EXPECT_FALSE(W().Link->RS232().IsOpen());
  EXPECT_EQ(W().Link->RS232().PortName(), "ttyS0");
  EXPECT_FALSE(W().ConnectBtn->isChecked());
}

// --- Expert information and expert mode -----------------------------------------------------

TEST_F(DialogsTest, K7InformationOfAFixtureBlock) {
  const std::string block = k7::ParamBlock(0xAB, "SP000123", {2007, 3, 25, 10, 0, 0});
  const std::string file = cwd_ / "fixture.k7";
  WriteFile(file, k7::K7Image(block, {}));
  ASSERT_TRUE(W().LoadK7File(file));
  const std::string hex = k7::ToHex(block);
  ASSERT_EQ(hex.size(), 512u);
  W().DEBUGInfoK7MnuClick();
  std::string expected = "Type: 171 (0xAB)\nInstruDef: SP000123\nParam: ";
  for (int at = 0; at < 512; at += 80) expected += "\n" + hex.substr(at, 80);
  EXPECT_EQ(notifier_.Texts("info"), std::vector<std::string>{expected});
}

TEST_F(DialogsTest, ExpertModeReadsAndClearsTheDebugOptions) {
  TRegistryIniFile store(kKey);
  store.WriteBool("Debug", "MakeCnxErrors", true);
  store.WriteString("Debug", "MakeTransLogFile", "not a number");  // unreadable: its default
  W().SetModeExpert(true);
  EXPECT_TRUE(W().MakeCnxErrors);
  EXPECT_FALSE(W().MakeTransLogFile);
  EXPECT_TRUE(W().SeeRS232DebugPanel);  // absent: shown
  for (QAction* item :
       {W().DEBUGInfoK7Mnu, W().DEBUGInfoInsMnu, W().ScriptsEditMnu, W().N3, W().InformationsScnariosMnu})
    EXPECT_TRUE(item->isVisible());
  EXPECT_TRUE(W().Link->MakeCnxErrors);
  W().SetModeExpert(false);
  EXPECT_FALSE(W().MakeCnxErrors);
  EXPECT_FALSE(W().SeeRS232DebugPanel);
  EXPECT_FALSE(W().InformationsScnariosMnu->isVisible());
  // The caption marker of "/DEBUG" carries the version.
  W().VersionText = "1.2.3.4";
  W().SetCmdLine("/debug");
  EXPECT_EQ(W().windowTitle().toStdString(), "ZOLT Win [D 1.2.3.4]");
}

// --- Record detail ---------------------------------------------------------------------------

namespace {

struct ProblemCase {
  const char* what;
  std::string frame;
  std::string problem;  // "" none, else the start of the text
};

}  // namespace

TEST_F(DialogsTest, ProblemTextsOfTheRecordDetail) {
  TK7File owner;
  owner.InstrumentId = "SP000123";
  const std::string sun = k7::TRecordBuilder(0x10, 36).Date(7, 3, 25, 10, 0, 0).Bytes();
  std::string wrongSize = sun;
  wrongSize[1] = 40;
  std::string badChecksum = k7::FrameText(sun);
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  const std::string unknown = k7::TRecordBuilder(0x77, 16).Bytes();
  const std::string unrecognised = "This scenario isn't recognized by this version of ZOLTWin.";
  const ProblemCase cases[] = {
      {"decoded", k7::FrameText(sun), ""},
      {"size", k7::FrameText(wrongSize), "This scenario is invalid because it's size is incorrect."},
      {"empty", k7::FrameText(k7::EmptyRecord()), "This scenario is empty and doesn't countain any data."},
      {"checksum", badChecksum, unrecognised},
      {"unknown code", k7::FrameText(unknown), unrecognised},
      {"unfinished frame", k7::FrameText(sun).substr(0, 20), unrecognised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TEvenement event(&owner);
    event.SetEvt(c.frame);
    const std::string text = ScnProblemText(event);
    if (c.problem.empty())
      EXPECT_EQ(text, "");
    else
      EXPECT_EQ(text.rfind(c.problem, 0), 0u) << text;
    // The window shows the problem instead of the values, and the frame in expert mode.
    TScnInfoFrm frame(&W());
    W().SetModeExpert(std::string(c.what) == "checksum");
    frame.show();
    frame.SetEvt(&event);
    EXPECT_EQ(frame.ErrorPanel->isVisible(), !c.problem.empty());
    EXPECT_EQ(frame.MesListView->isVisible(), c.problem.empty());
    EXPECT_EQ(frame.ProblemInfoLbl->text().toStdString(), text);
    EXPECT_EQ(frame.DebugPanel->isVisible(), W().ModeExpert());
    if (W().ModeExpert()) {
      EXPECT_EQ(frame.HexaMemo->toPlainText().toStdString(), c.frame);
    }
  }
}

TEST_F(DialogsTest, RecordDetailFollowsTheSelectionAndTheExpertSwitch) {
  ASSERT_TRUE(W().LoadK7File(CopySample("SP000123_20070325.k7")));
  ASSERT_GT(ScnRowCount(W().ScnListView), 2);
  auto select = [this](int row) {
    W().ScnListView->clearSelection();
    ScnRow(W().ScnListView, row)->setSelected(true);
  };
  auto recordOf = [this](int row) {
    return W().K7->Events[ScnRow(W().ScnListView, row)->data(0, Qt::UserRole).toInt()];
  };
  select(0);
  EXPECT_EQ(W().ScnInfoFrm, nullptr);  // made on first use only
  W().WatchMesDetailsMnu->trigger();
  ASSERT_NE(W().ScnInfoFrm, nullptr);
  TScnInfoFrm& detail = *W().ScnInfoFrm;
  EXPECT_TRUE(detail.isVisible());
  const TEvenement* first = recordOf(0);
  EXPECT_EQ(detail.windowTitle().toStdString(), first->DescString());
  ASSERT_EQ(detail.MesListView->count(), first->Count());
  EXPECT_EQ(detail.MesListView->item(0)->text().toStdString(),
            first->Items[0]->Caption() + ": " + first->Items[0]->ASCIIString());
  EXPECT_FALSE(detail.DebugPanel->isVisible());

  // Expert mode switched on from the About box: the next selection shows "Scn: " and the frame.
  {
    TAboutBox about(&W());
    EXPECT_TRUE(about.ModeExpertLbl->isHidden());
    about.ProgramIconDblClick();
    EXPECT_TRUE(W().ModeExpert());
    EXPECT_FALSE(about.ModeExpertLbl->isHidden());
  }
  select(1);
  const TEvenement* second = recordOf(1);
  EXPECT_EQ(detail.MesListView->count(), second->Count() + 1);
  EXPECT_EQ(detail.MesListView->item(0)->text().toStdString(),
            "Scn: " + std::to_string(second->ScnType->Number));
  EXPECT_TRUE(detail.DebugPanel->isVisible());
  EXPECT_EQ(detail.HexaMemo->toPlainText().toStdString(), second->Evt);
  // Closed, it stays for the next request and no longer follows.
  detail.close();
  select(2);
  EXPECT_EQ(detail.windowTitle().toStdString(), second->DescString());
  W().ScnListViewDblClick();
  EXPECT_EQ(W().ScnInfoFrm, &detail);
  EXPECT_EQ(detail.windowTitle().toStdString(), recordOf(2)->DescString());
}

namespace {

// A double click as the mouse gives it (press, release, double click, release) on the
// record list at `at`, in its viewport's coordinates.
void DoubleClick(QTableView* view, QPoint at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  }
}

}  // namespace

// A double click on a row shows its detail; one below the last row, where no row is, says
// that a measurement must be selected first and opens nothing.
TEST_F(DialogsTest, DoubleClickOnTheRecordListOpensTheRowOrAsksForOne) {
  ASSERT_TRUE(W().LoadK7File(CopySample("SP000123_20070325.k7")));
  QTableView* view = W().ScnListView;
  const int rows = ScnRowCount(view);
  ASSERT_GT(rows, 1);
  W().resize(W().width(), 400 + rows * view->rowHeight(0));
  QApplication::processEvents();
  const int below = view->rowViewportPosition(rows - 1) + view->rowHeight(rows - 1) + 4;
  ASSERT_LT(below, view->viewport()->height());
  const QPoint empty(20, below);
  ASSERT_FALSE(view->indexAt(empty).isValid());

  ScnRow(view, 0)->setSelected(true);
  DoubleClick(view, empty);
  EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{"Select first one or several measurements in the list"});
  EXPECT_EQ(W().ScnInfoFrm, nullptr);

  notifier_.boxes.clear();
  const QRect second = view->visualRect(view->model()->index(1, 1));
  DoubleClick(view, second.center());
  EXPECT_TRUE(notifier_.boxes.empty());
  ASSERT_NE(W().ScnInfoFrm, nullptr);
  EXPECT_EQ(W().ScnInfoFrm->windowTitle().toStdString(),
            W().K7->Events[ScnRow(view, 1)->data(0, Qt::UserRole).toInt()]->DescString());
}

// --- Scenario tree, About box, splash screen ------------------------------------------------

TEST_F(DialogsTest, ScenarioTreeListsEveryDefinitionAndItsValues) {
  ASSERT_NE(ScnList, nullptr);
  ASSERT_GT(ScnList->Count(), 1);
  TListDecodedScnFrm d(&W());
  EXPECT_EQ(d.NbScnLbl->text(), QString::number(ScnList->Count()));
  ASSERT_EQ(d.ListScnView->topLevelItemCount(), ScnList->Count());
  for (int i = 0; i < ScnList->Count(); ++i) {
    const TScnType& type = *(*ScnList)[i];
    const QTreeWidgetItem* node = d.ListScnView->topLevelItem(i);
    EXPECT_EQ(FromQString(node->text(0)), type.Label);
    EXPECT_FALSE(node->isExpanded());
    ASSERT_EQ(node->childCount(), type.Count());
    for (int j = 0; j < type.Count(); ++j)
      EXPECT_EQ(FromQString(node->child(j)->text(0)), type[j]->Caption());
  }
}

TEST_F(DialogsTest, AboutBoxVersionAndSplashScreen) {
  W().VersionText = "1.0.0.1";
  TAboutBox about(&W());
  EXPECT_EQ(about.Version->text(), "Version 1.22");
  about.PlusSpeedButton->click();
  EXPECT_EQ(notifier_.Texts("info"),
            std::vector<std::string>{"Executable Build Number : 1.0.0.1\nNumber of decoded scenarios : " +
                                     std::to_string(ScnList->Count())});
  about.ProgramIconDblClick();
  about.ProgramIconDblClick();
  EXPECT_FALSE(W().ModeExpert());
  TSplashScreenFrm splash;
  EXPECT_EQ(splash.size(), QSize(173, 108));
  EXPECT_EQ(splash.LblInitialisation->text(), "Software init...");
}

// --- Transmission history -------------------------------------------------------------------

namespace {

std::unique_ptr<TTransmission> Transmission(TDateTime start, double seconds, int errors, uint8_t end, int scn,
                                            int bytes, double maxSpeed) {
  auto t = std::make_unique<TTransmission>();
  t->StartTime = start;
  t->EndTime = start + seconds / 86400.0;
  t->ErrorCount = errors;
  t->EndStatus = end;
  t->ScnCount = scn;
  t->Bytes = bytes;
  t->MaxSpeed = maxSpeed;
  return t;
}

}  // namespace

TEST(TransmissionHistory, ComparatorTable) {
  const TDateTime day = DateTimeOf(2007, 3, 25, 10);
  const auto a = Transmission(day, 100, 1, TTransmission::esOk, 5, 1000, 120.0);
  const auto b = Transmission(day + 0.5, 50, 3, TTransmission::esCanceled, 9, 2000, 120.9);
  // a: 100 s, 1 error, "Ok", 5 scenarios, 1000 bytes (10 cps), top 120.0 cps;
  // b: half a day later, 50 s, 3 errors, "Canceled", 9 scenarios, 2000 bytes (40 cps), top 120.9.
  // The sign of Compare(a, b) in the first order of each column (> 0: b first).
  const int firstOrder[8] = {
      1,   // latest first
      -1,  // longest first
      1,   // most errors first
      1,   // end text from a to z: "Canceled" before "Ok"
      1,   // most scenarios first
      1,   // most bytes first
      1,   // fastest first
      0,   // top speeds less than 1 cps apart compare equal
  };
  auto sign = [](int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  for (int column = 0; column < 8; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(sign(CompareTransmissions(*a, *b, column + 256)), firstOrder[column]);
    EXPECT_EQ(sign(CompareTransmissions(*a, *b, column + 512)), -firstOrder[column]);
    EXPECT_EQ(CompareTransmissions(*a, *b, column), 0);  // unsorted
  }
  EXPECT_EQ(CompareTransmissions(*a, *b, 8 + 256), 0);
}

TEST_F(DialogsTest, HistoryListSortsAndSaves) {
  TTransmissionList& list = W().Link->Transmissions;
  const TDateTime day = DateTimeOf(2007, 3, 25, 10);
  list.Add(Transmission(day, 60, 0, TTransmission::esOk, 3, 500, 10));
  list.Add(Transmission(day + 1, 60, 0, TTransmission::esOk, 3, 9000, 10));
  list.Add(Transmission(day + 2, 60, 0, TTransmission::esTimeOut, 3, 20, 10));
  const std::string file = cwd_ / "Transmission.txt";
  {
    TTransHistoFrm d(&W());
    EXPECT_EQ(d.NbTransLbl->text(), "3");
    ASSERT_EQ(d.TransListView->topLevelItemCount(), 3);
    EXPECT_EQ(d.TransListView->topLevelItem(2)->text(3), "Timeout");
    auto bytesColumn = [&d] {
      std::vector<std::string> v;
      for (int r = 0; r < 3; ++r) v.push_back(d.TransListView->topLevelItem(r)->text(5).toStdString());
      return v;
    };
    d.TransListViewColumnClick(5);
    EXPECT_EQ(bytesColumn(), (std::vector<std::string>{"9000", "500", "20"}));
    d.TransListViewColumnClick(5);
    EXPECT_EQ(bytesColumn(), (std::vector<std::string>{"20", "500", "9000"}));
    d.TransListViewColumnClick(5);
    EXPECT_EQ(bytesColumn(), (std::vector<std::string>{"9000", "500", "20"}));
    // Saved in the order of the list, over an existing file.
    WriteFile(file, std::string(5000, 'x'));
    d.RunFileDialog = [&file](QFileDialog& f) {
      f.selectFile(QString::fromStdString(file));
      return true;
    };
    d.SaveBtn->click();
    std::string expected;
    for (const auto& t : list.Items()) expected += t->ReportLine() + "\r\n";
    EXPECT_EQ(ReadFile(file), expected);
    d.resize(777, 333);
    d.TransListView->setColumnWidth(3, 99);
    d.accept();
  }
  {
    // The placement and the widths come back.
    TTransHistoFrm d(&W());
    EXPECT_EQ(d.size(), QSize(777, 333));
    EXPECT_EQ(d.TransListView->columnWidth(3), 99);
  }
  // No transmission: an existing file is deleted and none written.
  list.Clear();
  TTransHistoFrm empty(&W());
  EXPECT_EQ(empty.NbTransLbl->text(), "0");
  empty.RunFileDialog = [&file](QFileDialog& f) {
    f.selectFile(QString::fromStdString(file));
    return true;
  };
  empty.SaveBtn->click();
  EXPECT_FALSE(FileExists(file));
}

// Over a file the user may write in a folder he may not: the history replaces the file whole,
// or the save is refused with its reason and the old file stays; never the old lines with the
// new ones after them. Root may write any folder: the save then runs as nobody.
TEST(TransmissionHistory, SavedOverAFileOfAFolderTheUserCannotWrite) {
  TTempDir dir;
  const std::string folder = dir / "readonly";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/history.txt";
  WriteFile(file, "old line\r\n");
  TTransmissionList list;
  list.Add(Transmission(DateTimeOf(2007, 3, 25, 10), 60, 0, TTransmission::esOk, 3, 500, 10));
  const std::string history = list[0]->ReportLine() + "\r\n";
  int refused = -1;  // 1: refused with a reason
  if (::geteuid() == 0) {
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    // The way down to the folder, for nobody.
    std::vector<std::pair<std::string, mode_t>> opened;
    for (std::filesystem::path p = folder; p.has_relative_path(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
        opened.emplace_back(p.string(), st.st_mode & 07777);
        ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
      }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      std::string error;
      const bool saved = SaveTransmissionHistory(list, file, &error);
      ::_exit(saved ? 0 : error.empty() ? 2 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (const auto& [path, mode] : opened) ::chmod(path.c_str(), mode);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << status;
    refused = WEXITSTATUS(status);
  } else {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    std::string error;
    refused = SaveTransmissionHistory(list, file, &error) ? 0 : error.empty() ? 2 : 1;
    ::chmod(folder.c_str(), 0755);
  }
  const std::string content = ReadFile(file);
  if (refused == 0)
    EXPECT_EQ(content, history);
  else
    EXPECT_EQ(content, "old line\r\n");
  EXPECT_NE(refused, 2) << "refused without a reason";
}

// An empty history deletes the file: the folders on its way are judged as for any save, so
// another user's link as a folder of the path never leads the deletion to the user's file.
TEST(TransmissionHistory, AnEmptyHistoryDeletesNothingThroughAnotherUsersLink) {
  TTempDir dir;
  const std::string priv = dir / "private";
  ASSERT_EQ(::mkdir(priv.c_str(), 0755), 0);
  WriteFile(priv + "/history.txt", "the user's own history\r\n");
  const std::string his = dir / "his";
  ASSERT_EQ(::mkdir(his.c_str(), 0777), 0);
  ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
  PlantLink(priv, his + "/folder", kOtherUid);
  std::string error;
  EXPECT_FALSE(SaveTransmissionHistory(TTransmissionList(), his + "/folder/history.txt", &error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(priv + "/history.txt"), "the user's own history\r\n");
  // The user's own link is followed, and the link itself stays.
  PlantLink(priv, dir / "mine", ::geteuid());
  EXPECT_TRUE(SaveTransmissionHistory(TTransmissionList(), dir / "mine/history.txt", &error)) << error;
  EXPECT_FALSE(FileExists(priv + "/history.txt"));
  EXPECT_TRUE(DirectoryExists(dir / "mine"));
}

// Speeds and dates show whole ("737.6 Car./s", not "737.6 Ca..."): the columns and the
// window take what the texts need.
TEST_F(DialogsTest, HistoryShowsWholeSpeeds) {
  TTransmissionList& list = W().Link->Transmissions;
  const TDateTime day = DateTimeOf(2007, 12, 25, 10);
  list.Add(Transmission(day, 100, 12, TTransmission::esCanceled, 98, 73760, 737.6));
  TTransHistoFrm d(&W());
  d.show();
  QApplication::processEvents();
  ASSERT_EQ(d.TransListView->topLevelItemCount(), 1);
  EXPECT_EQ(d.TransListView->topLevelItem(0)->text(6), "737.6 Car./s");
  EXPECT_EQ(d.TransListView->topLevelItem(0)->text(7), "737.6 Car./s");
  EXPECT_TRUE(ColumnsShowWhole(d.TransListView));
}

// The handheld import's help button opens its topic through the window's help.
TEST_F(DialogsTest, PalmImportHelpOpensItsTopic) {
  std::vector<uintptr_t> topics;
  W().HTMLHelp =
      std::make_unique<THTMLHelp>(std::string(ZOLT_SOURCE_DIR) + "/data/help/index.html",
                                  [&topics](const std::string&, int, uintptr_t id) { topics.push_back(id); });
  bool clicked = false;
  QTimer::singleShot(0, &W(), [&clicked] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    if (auto* help = dialog->findChild<QPushButton*>("HelpBtn")) {
      help->click();
      clicked = true;
    }
    dialog->reject();
  });
  W().ImportFromPalmMnuClick();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(topics, std::vector<uintptr_t>{112});
}

// The help buttons of the station-parameter editor and the conversion and merge dialogs.
TEST_F(DialogsTest, DocumentDialogsOpenTheirHelpTopics) {
  std::vector<uintptr_t> topics;
  W().HTMLHelp =
      std::make_unique<THTMLHelp>(std::string(ZOLT_SOURCE_DIR) + "/data/help/index.html",
                                  [&topics](const std::string&, int, uintptr_t id) { topics.push_back(id); });
  ASSERT_TRUE(W().LoadK7File(CopySample("SP000123_20070325.k7")));
  W().RunModalDialog = [](QDialog& dialog) {
    if (auto* help = dialog.findChild<QPushButton*>("HelpBtn")) help->click();
    return static_cast<int>(QDialog::Rejected);
  };
  W().VisuParamMnuClick();
  W().ConvertirASCIIMnuClick();
  W().FusionnerK7MnuClick();
  EXPECT_EQ(topics, (std::vector<uintptr_t>{111, 105, 109}));
}
