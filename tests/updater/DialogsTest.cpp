/*
 * Drives the updater's Qt dialogs the way a user would, by clicking buttons and editing fields,
 * and checks what ends up in the registry store behind them. The proxy tests put a TQuarnUpg on a
 * store in a temporary file and expect OK to write the settings through to it. The folder tests
 * first place values under InstallDirsKey, then open a TFolderListFrm on the same store, so a read
 * right after a click shows what the dialog saved. Answers to questions have to be queued in the
 * notifier before the click that asks. The last test looks at the welcome page alone.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "FileChoosers.h"
#include "FolderListDlg.h"
#include "ProxyDlg.h"
#include "QtPlatform.h"
#include "QuarnUpgDlg.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UProtectedText.h"
#include "UQuarnUpg.h"
#include "UTextCodec.h"

namespace {

// The tests read the settings back from the store under this key directly, without going through
// the dialog or TQuarnUpg.
const std::string Key = "SOFTWARE\\QUARN Ovrance\\QUARNUpg";

class ProxyDlgTest : public ::testing::Test {
 protected:
  // Has to come first: members are built in the order of their declaration, the store's file lies
  // in dir, and upg takes both.
  TTempDir dir;
  std::shared_ptr<TRegistryStore> store = std::make_shared<TRegistryStore>(dir / "registry.reg");
  TQuarnUpg upg{{}, dir / "tmp", store};
};

TEST_F(ProxyDlgTest, ShowsTheSettingsAndClearsThemWhenUnchecked) {
  upg.ProxyServer = "proxy.lan";
  upg.ProxyPort = "3128";
  upg.ProxyUsername = "field";
  upg.ProxyPassword = "secret";
  ASSERT_TRUE(upg.SaveSettings());
  TProxyFrm frm(upg);
  EXPECT_EQ(frm.windowTitle(), "Proxy server connection");
  // The box starts checked because a proxy server is set; with no server, as in the next test, it
  // starts unchecked.
  EXPECT_TRUE(frm.ProxyConnectChkBx->isChecked());
  EXPECT_TRUE(frm.ProxyServerEdit->isEnabled());
  EXPECT_EQ(frm.ProxyPortEdit->text(), "3128");
  EXPECT_EQ(frm.ProxyPasswordEdit->text(), "secret");
  EXPECT_EQ(frm.ProxyPasswordEdit->echoMode(), QLineEdit::Password);

  // Unchecking and then pressing OK empties the four values but does not delete them, which is why
  // the loop below expects "" and not "absent".
  frm.ProxyConnectChkBx->click();
  EXPECT_FALSE(frm.ProxyServerEdit->isEnabled());
  EXPECT_FALSE(frm.ProxyPasswordEdit->isEnabled());
  frm.OKBtn->click();
  EXPECT_EQ(frm.result(), QDialog::Accepted);
  for (const char* name : {"ProxyServer", "ProxyPort", "ProxyUsername", "ProxyPassword"})
    EXPECT_EQ(store->ReadString(Key, name).value_or("absent"), "") << name;
}

TEST_F(ProxyDlgTest, OkStoresTheEditsAndCancelChangesNothing) {
  {
    // The block ends the cancelled dialog before a second one opens on the same upg.
    TProxyFrm frm(upg);
    EXPECT_FALSE(frm.ProxyConnectChkBx->isChecked());
    EXPECT_FALSE(frm.ProxyServerEdit->isEnabled());
    frm.ProxyConnectChkBx->click();
    frm.ProxyServerEdit->setText("10.0.0.1");
    frm.ProxyPortEdit->setText("");  // kept as given
    frm.ProxyUsernameEdit->setText("u");
    frm.ProxyPasswordEdit->setText("pw");
    frm.CancelBtn->click();
  }
  // Not even an empty value may exist, because nothing has been saved to this store yet.
  EXPECT_FALSE(store->ReadString(Key, "ProxyServer"));
  TProxyFrm frm(upg);
  // This click checks the box only if the dialog opened unchecked. Had Cancel left the server in
  // upg, the click would clear the box instead and the values expected below would not be stored.
  frm.ProxyConnectChkBx->click();
  frm.ProxyServerEdit->setText("10.0.0.1");
  frm.ProxyUsernameEdit->setText("u");
  frm.ProxyPasswordEdit->setText("pw");
  frm.OKBtn->click();
  EXPECT_EQ(*store->ReadString(Key, "ProxyServer"), "10.0.0.1");
  EXPECT_EQ(*store->ReadString(Key, "ProxyPort"), "");
  // The store holds the password in protected form, so the test asks for that form and does not
  // compare with "pw".
  EXPECT_TRUE(IsProtectedText(*store->ReadString(Key, "ProxyPassword")));
}

// OK with nothing changed stores every field with the bytes it was read with.
TEST_F(ProxyDlgTest, OkKeepsTheBytesOfUntouchedFields) {
  // Windows-1252 has no character for 0x81, 0x8D, 0x90 and 0x9D, so these bytes could be lost on
  // the way through an edit's text. For a field nobody touched, the dialog has to store the bytes
  // it started from.
  upg.ProxyServer = "proxy\x81.lan";
  upg.ProxyPort = "31\x8D";
  upg.ProxyUsername = "fi\x90ld\xB0";
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, the "c" of "cret" would become part of the escape.
  upg.ProxyPassword =
      "se\x9D"
      "cret";
  ASSERT_TRUE(upg.SaveSettings());
  TProxyFrm frm(upg);
  frm.OKBtn->click();
  EXPECT_EQ(*store->ReadString(Key, "ProxyServer"), "proxy\x81.lan");
  EXPECT_EQ(*store->ReadString(Key, "ProxyPort"), "31\x8D");
  EXPECT_EQ(*store->ReadString(Key, "ProxyUsername"), "fi\x90ld\xB0");
  // Read from upg, since the store has only the protected form of the password.
  EXPECT_EQ(upg.ProxyPassword,
            "se\x9D"
            "cret");
}

class FolderListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "trelmo");
    // One folder that exists and one that does not, so the list has a row for each state of the
    // missing mark.
    store->WriteString(InstallDirsKey, "Trelmo", dir / "trelmo");
    store->WriteString(InstallDirsKey, "Brisol", dir / "gone");
  }
  // Returns nullptr when no row shows that name. Tests call it again after Localize and do not
  // hold on to the old pointer, as the dialog may have rebuilt its rows.
  QTreeWidgetItem* Row(TFolderListFrm& frm, const QString& name) {
    const auto found = frm.RegListView->findItems(name, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.first();
  }
  TTempDir dir;
  std::shared_ptr<TRegistryStore> store = std::make_shared<TRegistryStore>(dir / "registry.reg");
  TRecordingNotifier notifier;
};

TEST_F(FolderListTest, ListsSortedWithTheMissingFolderMark) {
  TFolderListFrm frm(store);
  EXPECT_EQ(frm.windowTitle(), "Installation folders");
  ASSERT_EQ(frm.RegListView->topLevelItemCount(), 2);
  // Brisol was stored second, so its place at the top comes from sorting.
  EXPECT_EQ(frm.RegListView->topLevelItem(0)->text(0), "Brisol");
  // The mark is kept in the user data of column 1: 1 for a folder missing from the disk, 0 for one
  // that is there.
  EXPECT_EQ(frm.RegListView->topLevelItem(0)->data(1, Qt::UserRole).toInt(), 1);
  EXPECT_EQ(frm.RegListView->topLevelItem(1)->data(1, Qt::UserRole).toInt(), 0);
  EXPECT_FALSE(frm.RenBtn->isEnabled());
  frm.RegListView->setCurrentItem(frm.RegListView->topLevelItem(1));
  EXPECT_TRUE(frm.RenBtn->isEnabled());
  EXPECT_TRUE(frm.SupprBtn->isEnabled());
  EXPECT_TRUE(frm.LocalizeBtn->isEnabled());
}

TEST_F(FolderListTest, RenamingKeepsNamesUniqueAndValid) {
  TFolderListFrm frm(store);
  QTreeWidgetItem* row = Row(frm, "Trelmo");
  // "brisol" clashes with the stored Brisol although the case differs; the empty name and the two
  // kinds of slash are not valid names.
  for (const char* refused : {"brisol", "", "a/b", "a\\b"}) {
    // Setting the text makes the tree emit itemChanged, as an edit by the user does. After a
    // refusal the row must show its old name again.
    row->setText(0, refused);
    EXPECT_EQ(row->text(0), "Trelmo") << refused;
  }
  EXPECT_EQ(notifier.Texts("warning").front(), "A folder with that name already exists!");
  // One box for each of the four names. A fifth would mean that putting the old name back was
  // itself taken for a rename.
  EXPECT_EQ(notifier.boxes.size(), 4u);
  EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), 2u);

  row->setText(0, "Pavlen");
  EXPECT_FALSE(store->ReadString(InstallDirsKey, "Trelmo"));
  EXPECT_EQ(*store->ReadString(InstallDirsKey, "Pavlen"), dir / "trelmo");
}

TEST_F(FolderListTest, NewRowIsStoredOnlyOnceNamedAndNeverDeletesAStoredNew) {
  // This value must survive the naming of the added row: treated as a rename away from "New", that
  // step would delete it.
  store->WriteString(InstallDirsKey, "New", dir / "an app called new");
  TFolderListFrm frm(store);
  frm.AddBtn->click();
  // Two rows from SetUp, the stored New, and the one just added.
  ASSERT_EQ(frm.RegListView->topLevelItemCount(), 4);
  EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), 3u);  // nothing stored for the new row

  QTreeWidgetItem* added = frm.RegListView->currentItem();
  ASSERT_TRUE(added);
  // The role tells a row that has no value in the store from one that merely has the same name.
  EXPECT_TRUE(added->data(0, TFolderListFrm::NewRowRole).toBool());
  added->setText(0, "Caldis");
  EXPECT_EQ(*store->ReadString(InstallDirsKey, "New"), dir / "an app called new");
  // A named row is stored at once, with an empty path until a folder is chosen.
  EXPECT_EQ(*store->ReadString(InstallDirsKey, "Caldis"), "");

  frm.AddBtn->click();
  // Reloading goes by the store, which holds Brisol, Caldis, New and Trelmo, so the count is four
  // again.
  frm.LoadFolderList();  // left without a name: gone
  EXPECT_EQ(frm.RegListView->topLevelItemCount(), 4);
}

TEST_F(FolderListTest, LocalizeAndDelete) {
  TFolderListFrm frm(store);
  QString askedFrom;
  // Replacing ChooseFolder avoids a modal window that would wait for a user. It is given the
  // stored path to start from, even if that folder no longer exists.
  frm.ChooseFolder = [&](const QString& start) {
    askedFrom = start;
    return QString::fromStdString(dir / "elsewhere");
  };
  frm.RegListView->setCurrentItem(Row(frm, "Brisol"));
  frm.LocalizeBtn->click();
  EXPECT_EQ(askedFrom.toStdString(), dir / "gone");
  EXPECT_EQ(*store->ReadString(InstallDirsKey, "Brisol"), dir / "elsewhere");

  frm.RegListView->setCurrentItem(Row(frm, "Brisol"));
  // Answering no must leave the value in place; only the second round, with yes, deletes it.
  notifier.answers.push_back(mrNo);
  frm.SupprBtn->click();
  EXPECT_TRUE(store->ReadString(InstallDirsKey, "Brisol"));
  notifier.answers.push_back(mrYes);
  frm.SupprBtn->click();
  EXPECT_EQ(notifier.Texts("yesno").back(), "Do you really want to delete that folder?");
  EXPECT_FALSE(store->ReadString(InstallDirsKey, "Brisol"));
  EXPECT_EQ(frm.RegListView->topLevelItemCount(), 1);
}

// A deletion the store cannot save is said, as a rename or a new folder that cannot be.
TEST_F(FolderListTest, ADeleteThatCannotBeSavedIsSaid) {
  TFolderListFrm frm(store);
  // The form is loaded before this, so its rows are complete. The lock file has to go first,
  // because create_directory does not replace an existing file.
  std::filesystem::remove(dir / "registry.reg.lock");
  std::filesystem::create_directory(dir / "registry.reg.lock");  // no write gets its lock
  frm.RegListView->setCurrentItem(Row(frm, "Brisol"));
  notifier.answers.push_back(mrYes);
  frm.SupprBtn->click();
  EXPECT_EQ(notifier.Texts("warning"),
            std::vector<std::string>{"The installation folders could not be saved."});
  // The row stays, since its value is still in the store.
  EXPECT_TRUE(Row(frm, "Brisol"));
}

// A folder whose name holds accents is stored as the file system spells it, and found.
TEST_F(FolderListTest, AccentedFolderIsStoredAsItsFileName) {
  const std::string folder = dir / kAccentedFolderName;
  // The folder has to exist for the mark to be 0 at the end: a path stored with other bytes would
  // name something else and count as missing.
  std::filesystem::create_directories(folder);
  TFolderListFrm frm(store);
  frm.ChooseFolder = [&](const QString&) { return QString::fromStdString(folder); };
  frm.RegListView->setCurrentItem(Row(frm, "Brisol"));
  frm.LocalizeBtn->click();
  EXPECT_EQ(*store->ReadString(InstallDirsKey, "Brisol"), folder);
  QTreeWidgetItem* row = Row(frm, "Brisol");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(1), QString::fromStdString(folder));
  EXPECT_EQ(row->data(1, Qt::UserRole).toInt(), 0);  // found
}

// Names of a Windows export (UTF-16, so they reach the store as UTF-8) among them names
// whose UTF-8 holds the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which Windows-1252 leaves out.
class FolderNamesTest : public FolderListTest {
 protected:
  // Does not call the base SetUp, so the store holds these five names and neither Trelmo nor
  // Brisol. The file is written after the store object was built, so the test relies on the store
  // reading it later than that.
  void SetUp() override {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
                       std::string(InstallDirsKey) + "]\r\n";
    // Forward slashes can stand as they are in the export, where a backslash inside a quoted value
    // would have to be doubled.
    for (const auto& name : names) text += "\"" + name + "\"=\"" + (dir / "apps") + "/" + name + "\"\r\n";
    // 0xFF 0xFE is the byte order mark of little-endian UTF-16.
    WriteFile(dir / "registry.reg", "\xFF\xFE" + TextToUtf16(text));
  }
  const std::vector<std::string> names = {"Caf\xC3\xA9",                        // Café
                                          "\xC3\x9Dmir",                        // Ýmir
                                          "\xE6\x9D\xB1\xE4\xBA\xAC",           // Tokyo
                                          "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0",   // 0x81
                                          "\xD1\x8D\xD1\x85\xD0\x8F\xD0\x90"};  // 0x8D, 0x8F, 0x90
  // Has to build the same path that SetUp writes into the export, because rows are compared with
  // it.
  std::string Folder(const std::string& name) const { return (dir / "apps") + "/" + name; }
};

TEST_F(FolderNamesTest, NamesShowAsWrittenAndDeleteAndLocalizeActOnTheListedValue) {
  TFolderListFrm frm(store);
  ASSERT_EQ(frm.RegListView->topLevelItemCount(), static_cast<int>(names.size()));
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    QTreeWidgetItem* row = Row(frm, QString::fromUtf8(name.c_str()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(1), QString::fromUtf8(Folder(name).c_str()));

    frm.ChooseFolder = [&](const QString&) { return QString::fromStdString(dir / "elsewhere"); };
    frm.RegListView->setCurrentItem(row);
    frm.LocalizeBtn->click();
    EXPECT_EQ(store->ReadString(InstallDirsKey, name).value_or("absent"), dir / "elsewhere");
    // An unchanged count shows that the listed value was updated and no second one was added under
    // another spelling.
    EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), names.size());

    frm.RegListView->setCurrentItem(Row(frm, QString::fromUtf8(name.c_str())));
    notifier.answers.push_back(mrYes);
    frm.SupprBtn->click();
    EXPECT_FALSE(store->ReadString(InstallDirsKey, name));
    EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), names.size() - 1);
    EXPECT_EQ(frm.RegListView->topLevelItemCount(), static_cast<int>(names.size()) - 1);
    // Puts the deleted value back and reloads, so that the next name starts again from the full
    // list.
    ASSERT_TRUE(store->WriteString(InstallDirsKey, name, Folder(name)));
    frm.LoadFolderList();
  }
}

// Renaming moves the listed value: the old one goes, and the folder keeps its bytes, even
// those that are no UTF-8 (a folder named on a Windows workstation).
TEST_F(FolderListTest, RenamingMovesTheListedValueWithItsFolderBytes) {
  // A lone 0xE9 is é in Windows-1252 but not valid UTF-8, so this path would not come through
  // decoding and encoding again. The rename has to move the stored bytes, not the text the row
  // shows.
  const std::string name = "\xC3\x9Dmir", windowsFolder = dir / "caf\xE9";  // Ýmir
  ASSERT_TRUE(store->WriteString(InstallDirsKey, name, windowsFolder));
  ASSERT_TRUE(store->WriteString(InstallDirsKey, "Caf\xC3\xA9", dir / "cafe"));  // Café
  TFolderListFrm frm(store);
  QTreeWidgetItem* row = Row(frm, QString::fromUtf8(name.c_str()));
  ASSERT_NE(row, nullptr);
  row->setText(0, "Pavlen");
  EXPECT_FALSE(store->ReadString(InstallDirsKey, name));
  EXPECT_EQ(store->ReadString(InstallDirsKey, "Pavlen").value_or("absent"), windowsFolder);
  // Trelmo, Brisol, Café and the renamed value.
  EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), 4u);
  // A listed name in another case is refused as it shows, whatever its bytes.
  row->setText(0, QString::fromUtf8("CAF\xC3\xA9"));
  EXPECT_EQ(row->text(0), "Pavlen");
  EXPECT_EQ(notifier.Texts("warning").back(), "A folder with that name already exists!");
}

// A stored name the text cannot give back byte for byte (a lone 0x81 byte) is still the
// name that Localize, Rename and Delete act on: no second value appears beside it.
TEST_F(FolderListTest, ANameWithAnUndefinedByteIsActedOnByItsStoredName) {
  const std::string name = "Br\x81sol";
  // The odd name takes the place of Brisol, so the store holds two values before and after each
  // step.
  store->DeleteValue(InstallDirsKey, "Brisol");
  store->WriteString(InstallDirsKey, name, dir / "gone");
  TFolderListFrm frm(store);
  frm.ChooseFolder = [&](const QString&) { return QString::fromStdString(dir / "elsewhere"); };
  // TextToQ gives the text under which the row is looked for, even though that text cannot be
  // turned back into the stored bytes.
  frm.RegListView->setCurrentItem(Row(frm, TextToQ(name)));
  frm.LocalizeBtn->click();
  EXPECT_EQ(store->ReadString(InstallDirsKey, name).value_or(""), dir / "elsewhere");
  EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), 2u);
  QTreeWidgetItem* row = Row(frm, TextToQ(name));
  ASSERT_NE(row, nullptr);
  row->setText(0, "Renamed");
  EXPECT_FALSE(store->ReadString(InstallDirsKey, name));
  EXPECT_EQ(store->ReadString(InstallDirsKey, "Renamed").value_or(""), dir / "elsewhere");
  EXPECT_EQ(store->ValueNames(InstallDirsKey).size(), 2u);
}

TEST(QuarnUpgFrm, WelcomePage) {
  TTempDir dir;
  TQuarnUpgFrm frm({"/RUN"}, dir / "tmp");
  EXPECT_TRUE(frm.windowTitle().startsWith("QUARN Update "));
  EXPECT_TRUE(frm.windowTitle().endsWith(" - Internet QUARN Software Upgrade"));
  EXPECT_TRUE(frm.QuarnUpg().AutoRun);
  // isHidden only tells whether the panel itself was hidden, so it works on a form that was never
  // shown; isVisible would be false here in any case.
  EXPECT_FALSE(frm.Panel_1->isHidden());
  EXPECT_EQ(frm.ConfigProxyBtn->text(), "Proxy setup...");
  EXPECT_EQ(frm.InstallDirsBtn->text(), "Installation folders...");
  EXPECT_TRUE(frm.OSVLbl->text().contains(".b"));
  EXPECT_TRUE(frm.OSVLbl->text().contains(" [2] "));
  // findChild looks for the Qt object name, so the label must have been given this name at run
  // time.
  EXPECT_TRUE(frm.findChild<QLabel*>("Label12"));
}

}  // namespace
