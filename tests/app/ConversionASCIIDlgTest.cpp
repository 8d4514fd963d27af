// The conversion dialog on the offscreen platform: its list and folder rules, the progress,
// period-0 names that never collide, tables equal to those of the batch conversion, and
// period tables shared by files converted at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <algorithm>

#include "AtomicFile.h"
#include "ConversionASCIIDlg.h"
#include "Definitions.h"
#include "FileChoosers.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UNumbers.h"
#include "UUtils.h"
#include "UZOLTSettings.h"

namespace {

// Ends with a slash because Sample() appends the bare file name to it.
const std::string kSamples = std::string(ZOLT_SOURCE_DIR) + "/data/samples/";

// Builds the raw bytes of one record dated March 2007 at the given day, hour and minute. The
// values at offsets 12 and 14 are fixed, so records of the same minute can be told apart only by
// temp, which the caller must keep distinct.
std::string Tmp(int day, int hour, int minute, uint16_t temp) {
  k7::TRecordBuilder r(0x40, 18);
  r.Date(2007, 3, day, hour, minute, 0).U16(10, temp).U16(12, 0x0190).U16(14, 0x1000);
  return r.Bytes();
}

// Googletest builds a new fixture for each test, so the temporary folder, the recorded message
// boxes and the queued answers start fresh. The constructor body runs once all members exist,
// which lets it derive settings from dir_. Dialogs are locals of the test bodies and so are
// destroyed before the settings and notifier they work with.
class ConversionASCII : public ::testing::Test {
 protected:
  ConversionASCII() {
    // Only the path is set here; the folder itself is not made. A test that converts into it
    // either creates it first or queues a Yes for the dialog's question.
    settings_.AutoRecordPath = dir_ / "out/";
    settings_.ASCIIPeriod = 2;
    settings_.BaseASCIIName = "b";
    settings_.AddASCIIHeader = true;
  }
  // Works on a copy under a name of the test's choosing, so a test can delete its input or list
  // the same sample several times without touching the shipped data. Returns the full path of the
  // copy.
  std::string Sample(const std::string& name, const std::string& as) {
    WriteFile(dir_ / as, ReadFile(kSamples + name));
    return dir_ / as;
  }
  static QString Q(const std::string& s) { return QString::fromStdString(s); }

  TDefinitions definitions_;
  TTempDir dir_;
  TRecordingNotifier notifier_;
  TZOLTSettings settings_;
};

TEST_F(ConversionASCII, StartsFromTheSettingsAndEditsItsList) {
  TConversionASCIIFrm dialog(nullptr, settings_);
  EXPECT_EQ(dialog.windowTitle(), "Convert K7 files to ASCII files");
  EXPECT_EQ(dialog.OutPutDirEdt->text().toStdString(), settings_.AutoRecordPath);
  EXPECT_EQ(dialog.ItemIndex(), 2);
  EXPECT_EQ(dialog.BaseASCIINameEdit->text(), "b");
  EXPECT_EQ(dialog.K7ListView->topLevelItemCount(), 0);

  const std::string a = Sample("SP000123_20070325.k7", "a.k7"), b = Sample("SP800001_20070324.k7", "b.K7");
  // Takes the place of running the file dialog; returning true stands for the user's Open. Two
  // quoted names in one string are how QFileDialog's name field expresses a multiple selection.
  dialog.RunFileDialog = [&](QFileDialog& open) {
    EXPECT_EQ(open.fileMode(), QFileDialog::ExistingFiles);
    open.setDirectory(Q(dir_.Path()));
    open.selectFile("\"a.k7\" \"b.K7\"");
    return true;
  };
  dialog.AddK7BtnClick();
  dialog.AddK7BtnClick();  // listed again: converted twice
  EXPECT_EQ(dialog.ListedFiles(), (QStringList{Q(a), Q(b), Q(a), Q(b)}));

  dialog.SupprK7BtnClick();
  EXPECT_EQ(notifier_.Texts("warning"),
            std::vector<std::string>{"Select first the files you want to remove from the list."});
  // Rows 1 and 2 of a, b, a, b go, leaving a, b. Deleting by row number from the top would fail
  // here: once row 1 is gone the last b has moved up to row 2, and a, a would remain.
  dialog.K7ListView->topLevelItem(1)->setSelected(true);
  dialog.K7ListView->topLevelItem(2)->setSelected(true);
  dialog.SupprK7BtnClick();
  EXPECT_EQ(dialog.ListedFiles(), (QStringList{Q(a), Q(b)}));
}

TEST_F(ConversionASCII, DestinationFolderIsCreatedOnRequest) {
  TConversionASCIIFrm dialog(nullptr, settings_);
  const std::string target = dir_ / "new/sub";
  dialog.OutPutDirEdt->setText(Q(target));
  dialog.OutPutDirEdtExit();  // No
  // The closing slash is added to the field even though the folder was refused.
  EXPECT_EQ(dialog.OutPutDirEdt->text().toStdString(), target + "/");
  EXPECT_FALSE(DirectoryExists(target));
  EXPECT_EQ(notifier_.Texts("yesno"),
            std::vector<std::string>{"The directory doesn't exists.\nDo you want to create it ?"});
  notifier_.answers.push_back(mrYes);
  dialog.OutPutDirEdtExit();
  EXPECT_TRUE(DirectoryExists(target));
  // Under a plain file no folder can be made.
  WriteFile(dir_ / "plain", "x");
  dialog.OutPutDirEdt->setText(Q(dir_ / "plain/sub"));
  notifier_.answers.push_back(mrYes);
  dialog.OutPutDirEdtExit();
  EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{"Unable to create the directory"});
  // An empty destination is the current folder: nothing is asked.
  dialog.OutPutDirEdt->clear();
  dialog.OutPutDirEdtExit();
  // Three questions in all: the refusal, the creation and the attempt under the plain file. The
  // empty field added none.
  EXPECT_EQ(notifier_.Texts("yesno").size(), 3u);
}

TEST_F(ConversionASCII, InfinitePeriodNeedsABaseName) {
  // With the destination in place no folder question is asked, so the missing base name is the
  // only obstacle left.
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  const std::string a = Sample("SP000123_20070325.k7", "a.k7");
  TConversionASCIIFrm dialog(nullptr, settings_);
  dialog.AddFiles({Q(a)});
  dialog.BaseASCIINameEdit->clear();
  dialog.SetItemIndex(5);
  dialog.OkBtnClick();
  EXPECT_EQ(notifier_.Texts("warning"),
            std::vector<std::string>{"You must give a base name if you choose to build files with an infinite period"});
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // The refusal comes before any conversion, so not even a partial table is left behind.
  EXPECT_TRUE(ListFiles(dir_ / "out", "*", 0)->empty());
  // Any other period takes the name from the destination folder alone.
  dialog.SetItemIndex(2);
  dialog.OkBtnClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(FileExists(dir_ / "out/25032007.TMP"));
}

// A K7 file chosen in a folder whose name holds accents, tables written there under a base
// name with accents: every table is in that very folder, and nothing else is created.
TEST_F(ConversionASCII, TablesOfAFileInAnAccentedFolder) {
  // The accented folder sits alone inside root, so a second folder made under another spelling of
  // its name would show up in the listing of root.
  const std::string root = dir_ / "root", folder = root + "/" + kAccentedFolderName;
  const std::string base = "\xC3\x89t\xC3\xA9";  // "Été", UTF-8
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/a.k7", ReadFile(kSamples + "SP000123_20070325.k7"));
  TConversionASCIIFrm dialog(nullptr, settings_);
  dialog.RunFileDialog = [&](QFileDialog& open) {
    open.selectFile(Q(folder + "/a.k7"));
    return true;
  };
  dialog.AddK7BtnClick();
  EXPECT_EQ(dialog.ListedFiles(), QStringList{Q(folder + "/a.k7")});
  dialog.OutPutDirEdt->setText(Q(folder));
  dialog.BaseASCIINameEdit->setText(Q(base));
  dialog.SetItemIndex(2);
  dialog.OkBtnClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_EQ(FolderEntries(root), std::vector<std::string>{kAccentedFolderName});
  // The vectors are compared in order, so the names stand in byte order: "a" (0x61) comes before
  // the first byte of the base name (0xC3), and the types follow alphabetically.
  std::vector<std::string> expected{"a.k7"};
  for (const char* type : {"BAT", "NSU", "SSK", "STA", "TMP"}) expected.push_back(base + "25032007." + type);
  EXPECT_EQ(FolderEntries(folder), expected);
}

TEST_F(ConversionASCII, ProgressSkipsAFileDeletedAfterListing) {
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  TConversionASCIIFrm dialog(nullptr, settings_);
  dialog.AddFiles({Q(Sample("SP000123_20070325.k7", "a.k7")), Q(Sample("SP800001_20070324.k7", "b.k7")),
                   Q(Sample("SP000123_20070325.k7", "c.k7"))});
  // Deleted only after listing, so the dialog meets the gap during the conversion itself.
  ASSERT_EQ(::unlink((dir_ / "b.k7").c_str()), 0);
  std::vector<int> seen;
  QObject::connect(dialog.ConvProgressBar, &QProgressBar::valueChanged, [&](int v) { seen.push_back(v); });
  dialog.OkBtnClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Each converted file counts two steps, so three listed files make 6. The deleted one adds none,
  // leaving 4, and 400 / 6 is cut to 66.
  EXPECT_EQ(dialog.ConvProgressBar->value(), 66);  // 4 x 100 / 6
  // Sorted values mean that the bar did not move backwards at any point.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(notifier_.boxes.empty());
  EXPECT_TRUE(FileExists(dir_ / "out/b25032007.TMP"));
}

// A failed conversion keeps the dialog open with the list as the user made it; once the
// cause is mended, OK converts and closes.
TEST_F(ConversionASCII, AFailureKeepsTheDialogOpenWithItsList) {
  TConversionASCIIFrm dialog(nullptr, settings_);
  const QStringList listed{Q(Sample("SP000123_20070325.k7", "a.k7")), Q(Sample("SP800001_20070324.k7", "b.k7"))};
  dialog.AddFiles(listed);
  dialog.K7ListView->topLevelItem(1)->setSelected(true);
  WriteFile(dir_ / "plain", "x");
  dialog.OutPutDirEdt->setText(Q(dir_ / "plain/sub"));  // a folder that cannot be made
  notifier_.answers.push_back(mrYes);
  // Shown explicitly, since the visibility checks below mean nothing for a dialog that was never
  // on screen.
  dialog.show();
  dialog.OkBtnClick();
  const std::vector<std::string> warnings = notifier_.Texts("warning");
  // One warning for the folder, then one summing up the conversion, which is still attempted after
  // the folder has failed.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Unable to create the directory");
  EXPECT_EQ(warnings[1].rfind("Some files could not be converted:", 0), 0u) << warnings[1];
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.ListedFiles(), listed);
  EXPECT_TRUE(dialog.K7ListView->topLevelItem(1)->isSelected());

  dialog.OutPutDirEdt->setText(Q(dir_ / "out"));
  // The out folder does not exist yet, so OK asks again and needs this Yes.
  notifier_.answers.push_back(mrYes);
  dialog.OkBtnClick();
  EXPECT_EQ(notifier_.Texts("warning").size(), 2u);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(FileExists(dir_ / "out/b25032007.TMP"));
}

// Period 0: every file of the run gets its own tables, none replaces a table already
// there, and each table is byte for byte the batch conversion's table of that file.
TEST_F(ConversionASCII, PeriodZeroTablesAreUniqueAndThoseOfTheBatchConversion) {
  TFakeClock clock;
  clock.localOffsetHours = 0;
  // The clock is fixed because period 0 puts month, day, hour and minute into the name: 26 March,
  // 06:02 gives 03260602. The zero offset keeps local time equal to UTC.
  clock.SetUTC(DateTimeOf(2026, 3, 26, 6, 2, 0));
  ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ / "batch").c_str(), 0755), 0);
  // Occupies the plain name, so even the first file of the run has to take a numbered one.
  WriteFile(dir_ / "out/b03260602.TMP", "kept\r\n");
  QStringList files;
  for (int i = 0; i < 6; ++i)
    files << Q(Sample(i % 2 ? "SP800001_20070324.k7" : "SP000123_20070325.k7", "f" + std::to_string(i) + ".k7"));
  // Must precede the dialog, which takes its starting period from the settings.
  settings_.ASCIIPeriod = 0;
  TConversionASCIIFrm dialog(nullptr, settings_);
  dialog.AddFiles(files);
  dialog.OkBtnClick();
  EXPECT_EQ(dialog.ConvProgressBar->value(), 100);
  EXPECT_EQ(ReadFile(dir_ / "out/b03260602.TMP"), "kept\r\n");
  EXPECT_TRUE(notifier_.boxes.empty());

  // The batch program runs as a separate process in this folder and finds its definitions in the
  // Par copy.
  CopyShippedPar(dir_ / "Par");
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i);
    TProgramResult r = RunProgram({std::string(ZOLT_BIN_DIR) + "/zolt", "-ASCII", name + ".k7", "batch"}, dir_.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // File f0 gets suffix _1 and f5 gets _6, in list order, which is why _7 must not exist at the
    // end.
    const std::string stem = "b03260602_" + std::to_string(i + 1);
    const auto batchTables = *ListFiles(dir_ / "batch", name + ".*", 0);
    const auto dialogTables = *ListFiles(dir_ / "out", stem + ".*", 0);
    // Guards the loop below, which would pass without comparing anything if the batch run had
    // produced no tables.
    ASSERT_GE(batchTables.size(), 5u) << name;
    EXPECT_EQ(dialogTables.size(), batchTables.size()) << name;
    for (const std::string& table : batchTables) {
      const std::string ext = ExtractFileExt(table);
      // "/" binds tighter than "+", so the folder path is formed first and the rest is appended as
      // text.
      EXPECT_EQ(ReadFile(dir_ / "out" + "/" + stem + ext), ReadFile(dir_ / "batch" + "/" + table)) << name << ext;
    }
  }
  EXPECT_FALSE(FileExists(dir_ / "out/b03260602_7.TMP"));
}

// Files whose records share days write into the same daily tables: converted on many
// threads they give the tables one thread gives.
TEST_F(ConversionASCII, SharedPeriodTablesLoseNoLine) {
  TK7ConversionJob job;
  for (int f = 0; f < 12; ++f) {
    std::vector<std::string> records;
    // Temperatures run from 400 (f = 0, k = 0) to 639 (f = 11, k = 19) without a repeat within a
    // day, and each file has its own minute, f * 4. A lost or doubled line therefore changes the
    // table.
    for (int day : {24, 25, 26})
      for (int k = 0; k < 20; ++k) records.push_back(Tmp(day, k % 24, f * 4 + k / 24, static_cast<uint16_t>(400 + f * 20 + k)));
    const std::string name = dir_ / ("s" + std::to_string(f) + ".k7");
    WriteFile(name, k7::K7Image(k7::ParamBlock(1, "SP000123"), records));
    job.Files.push_back(name);
  }
  // A missing file is passed over in silence: it counts neither as converted, nor as a problem,
  // nor in the progress.
  job.Files.push_back(dir_ / "missing.k7");
  job.Period = 2;
  std::string tables[2];
  for (int run = 0; run < 2; ++run) {
    const std::string out = dir_ / ("p" + std::to_string(run));
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    // The prefix is the folder and the start of the file name in one string, giving names such as
    // d24032007.TMP.
    job.Prefix = out + "/d";
    std::atomic<int> done{0};
    // The first run uses one thread and serves as the reference; the second uses eight.
    const TK7ConversionResult result = ConvertK7Files(job, done, run == 0 ? 1 : 8);
    EXPECT_EQ(result.Converted, 12);
    EXPECT_TRUE(result.Problems.empty());
    EXPECT_EQ(done, 24);
    for (int day : {24, 25, 26}) tables[run] += ReadFile(out + "/d" + std::to_string(day) + "032007.TMP");
  }
  // Twelve files of 3 x 20 records make 720 lines, with no header line among them.
  EXPECT_EQ(std::count(tables[0].begin(), tables[0].end(), '\n'), 12 * 60);
  // Compares the order of the lines as well as their content, so the result may not depend on
  // which thread finishes first.
  EXPECT_EQ(tables[1], tables[0]);
}

TEST_F(ConversionASCII, FailuresAreReportedInListOrder) {
  TK7ConversionJob job;
  job.Files = {Sample("SP000123_20070325.k7", "a.k7"), Sample("SP800001_20070324.k7", "b.k7")};
  // The folder does not exist, so each file fails when its tables are to be written.
  job.Prefix = dir_ / "nofolder/x";
  job.Stamp = "01010000";
  std::atomic<int> done{0};
  const TK7ConversionResult result = ConvertK7Files(job, done);
  ASSERT_EQ(result.Problems.size(), 2u);
  // Only the start is checked: the file's path and a colon. The reason that follows is left open.
  EXPECT_EQ(result.Problems[0].rfind(job.Files[0] + ": ", 0), 0u);
  EXPECT_EQ(result.Problems[1].rfind(job.Files[1] + ": ", 0), 0u);
  EXPECT_EQ(result.Converted, 0);
}

}  // namespace
