// The merge of a folder's K7 files: the union of overlapping files whatever their order,
// the day bounds, the instrument and parameter questions, and where the result goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTimeEdit>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>
#include <set>

#include "AtomicFile.h"
#include "Definitions.h"
#include "FusionK7Dlg.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UUtils.h"
#include "UZOLTSettings.h"

namespace {

std::string Tmp(int day, int hour, int minute, int second = 0, uint16_t temp = 500) {
  k7::TRecordBuilder r(0x40, 18);
  r.Date(2007, 3, day, hour, minute, second).U16(10, temp).U16(12, 0x0190).U16(14, 0x1000);
  return r.Bytes();
}

std::string Block(const std::string& id = "SP000123", uint8_t station = 0) {
  std::string bytes(16, '\0');
  bytes[10] = static_cast<char>(station);
  return k7::ParamBlock(1, id, {}, {}, bytes);
}

class FusionK7 : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::vector<std::string>& records, const std::string& block = Block()) {
    WriteFile(dir_ / name, k7::K7Image(block, records));
  }
  TK7MergeRequest Request() {
    TK7MergeRequest r;
    r.Folder = dir_.Path();
    r.OutputFile = out_ / "Merging.K7";
    return r;
  }
  // The records of a merged file as a set of their hexadecimal texts.
  std::multiset<std::string> Records(const std::string& file) {
    TK7File k7(file);
    std::multiset<std::string> texts;
    for (const auto& e : k7.Events.Items) texts.insert(e->Evt);
    return texts;
  }
  static std::multiset<std::string> Hex(const std::vector<std::string>& records) {
    std::multiset<std::string> texts;
    for (const auto& r : records) texts.insert(k7::ToHex(r));
    return texts;
  }

  TDefinitions definitions_;
  TTempDir dir_, out_;
  TRecordingNotifier notifier_;
};

TEST_F(FusionK7, OverlappingFilesGiveTheirUnionInAnyOrder) {
  std::vector<std::string> r;
  for (int i = 0; i < 10; ++i) r.push_back(Tmp(25, 8 + i, 0));
  // Same date as r[0], other bytes: another measurement, kept.
  const std::string sameDate = Tmp(25, 8, 0, 0, 600);
  const std::vector<std::vector<std::string>> files = {
      {r[0], r[1], r[2], r[3], r[4]}, {r[3], r[4], r[5], r[6], r[7], sameDate}, {r[6], r[7], r[8], r[9], r[0]}};
  const std::multiset<std::string> expected = [&] {
    auto all = Hex(r);
    all.insert(k7::ToHex(sameDate));
    return all;
  }();
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const auto& order : orders) {
    TTempDir folder;
    for (int k = 0; k < 3; ++k) WriteFile(folder / ("f" + std::to_string(k) + ".K7"), k7::K7Image(Block(), files[order[k]]));
    TK7MergeRequest request = Request();
    request.Folder = folder.Path();
    std::vector<int> progress;
    EXPECT_TRUE(MergeK7Folder(request, [&](int p) { progress.push_back(p); }));
    EXPECT_EQ(Records(request.OutputFile), expected) << order[0] << order[1] << order[2];
    EXPECT_EQ(progress, (std::vector<int>{0, 33, 66}));  // (n - 1) x 100 / n after the last
  }
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(FusionK7, DayBoundsAreInclusiveToTheLastSecond) {
  const std::string before = Tmp(24, 23, 59, 59), first = Tmp(25, 0, 0, 0), last = Tmp(26, 23, 59, 59),
                    after = Tmp(27, 0, 0, 0), inside = Tmp(26, 12, 0, 0);
  Put("a.K7", {before, first, after});
  Put("b.K7", {before, last, after, inside});
  TK7MergeRequest request = Request();
  request.Between = true;
  request.FromDay = DateTimeOf(2007, 3, 25);
  request.ToDay = DateTimeOf(2007, 3, 26);
  ASSERT_TRUE(MergeK7Folder(request, nullptr));
  EXPECT_EQ(Records(request.OutputFile), Hex({first, last, inside}));
  // One day: the whole of it.
  request.FromDay = request.ToDay = DateTimeOf(2007, 3, 26);
  ASSERT_TRUE(MergeK7Folder(request, nullptr));
  EXPECT_EQ(Records(request.OutputFile), Hex({last, inside}));
}

TEST_F(FusionK7, QuestionsOnInstrumentsAndParameters) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;  // one file each, in name order
    std::vector<TModalResult> answers;
    std::vector<std::string> questions;
    bool written;
  };
  const std::string instruments = "K7 files come from different instruments, do you want to continue ?";
  const std::string parameters = "K7 files don't have same parameters, do you want to continue ?";
  const Case cases[] = {
      // The ids differ only in their last two bytes: the whole id counts.
      {"lastIdByte", {Block("SP000123"), Block("SP000124")}, {mrNo}, {instruments}, false},
      // Yes to other instruments: no parameter question for any later file.
      {"instrumentsAccepted", {Block(), Block("SP000124", 1), Block("SP000123", 2)}, {mrYes}, {instruments}, true},
      // The third file's parameters differ, answered No: nothing, though the first two matched.
      {"parametersRefused", {Block(), Block(), Block("SP000123", 7)}, {mrNo}, {parameters}, false},
      {"parametersAccepted", {Block(), Block("SP000123", 7), Block("SP000123", 8)}, {mrYes}, {parameters}, true},
      // Letter case of the digits does not count; same block: no question.
      {"same", {Block(), Block()}, {}, {}, true},
  };
  for (const Case& c : cases) {
    TTempDir folder;
    for (size_t k = 0; k < c.blocks.size(); ++k)
      WriteFile(folder / ("f" + std::to_string(k) + ".k7"), k7::K7Image(c.blocks[k], {Tmp(25, 8 + static_cast<int>(k), 0)}));
    TRecordingNotifier notifier;
    notifier.answers.assign(c.answers.begin(), c.answers.end());
    TK7MergeRequest request = Request();
    request.Folder = folder.Path();
    ::unlink(request.OutputFile.c_str());
    EXPECT_EQ(MergeK7Folder(request, nullptr), c.written) << c.name;
    EXPECT_EQ(notifier.Texts("yesno"), c.questions) << c.name;
    EXPECT_EQ(FileExists(request.OutputFile), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(Records(request.OutputFile).size(), c.blocks.size()) << c.name;
      EXPECT_TRUE(notifier.Texts("warning").empty()) << c.name;
      // The first file's parameter block is kept.
      EXPECT_EQ(ReadFile(request.OutputFile).substr(0, 128), c.blocks[0].substr(0, 128)) << c.name;
    } else {
      EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"Merge cancelled"}) << c.name;
    }
  }
}

TEST_F(FusionK7, OutputIsNeverASourceAndFailuresAreSaid) {
  // An earlier result in the folder itself, holding a record no source has any more.
  const std::string old = Tmp(20, 1, 0);
  Put("Merging.K7", {old});
  Put("x.K7", {Tmp(25, 8, 0)});
  TK7MergeRequest request = Request();
  request.OutputFile = dir_ / "Merging.K7";
  ASSERT_TRUE(MergeK7Folder(request, nullptr));
  EXPECT_EQ(Records(request.OutputFile), Hex({Tmp(25, 8, 0)}));
  // Through a link to it, too.
  ASSERT_EQ(::symlink((dir_ / "Merging.K7").c_str(), (out_ / "link.K7").c_str()), 0);
  request.OutputFile = out_ / "link.K7";
  ASSERT_TRUE(MergeK7Folder(request, nullptr));
  EXPECT_EQ(Records(dir_ / "Merging.K7"), Hex({Tmp(25, 8, 0)}));

  // A file that cannot be read is no base: the next one is, and the reader is told.
  ASSERT_EQ(::unlink((dir_ / "Merging.K7").c_str()), 0);
  WriteFile(dir_ / "a.K7", "short");
  Put("b.K7", {Tmp(25, 9, 0)}, Block("SP000123", 9));
  request.OutputFile = out_ / "m2.K7";
  notifier_.answers.push_back(mrYes);  // x.K7's parameters differ from b.K7's
  ASSERT_TRUE(MergeK7Folder(request, nullptr));
  EXPECT_EQ(ReadFile(request.OutputFile).substr(0, 256), Block("SP000123", 9));
  ASSERT_EQ(notifier_.Texts("warning").size(), 1u);
  EXPECT_NE(notifier_.Texts("warning")[0].find(dir_ / "a.K7"), std::string::npos);

  // A result that cannot be written is said.
  WriteFile(out_ / "plain", "x");
  request.OutputFile = out_ / "plain/m.K7";
  notifier_.boxes.clear();
  notifier_.answers.push_back(mrYes);
  EXPECT_FALSE(MergeK7Folder(request, nullptr));
  ASSERT_EQ(notifier_.Texts("warning").size(), 2u);
  EXPECT_EQ(notifier_.Texts("warning")[1].rfind("The K7 file could not be written:\n" + request.OutputFile, 0), 0u);

  // No K7 file, or no folder: nothing written, nothing said.
  TTempDir empty;
  request.Folder = empty.Path();
  request.OutputFile = out_ / "none.K7";
  notifier_.boxes.clear();
  EXPECT_FALSE(MergeK7Folder(request, nullptr));
  request.Folder.clear();
  EXPECT_FALSE(MergeK7Folder(request, nullptr));
  EXPECT_FALSE(FileExists(request.OutputFile));
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(FusionK7, DialogChecksTheDatesAndAsksForTheResult) {
  Put("a.K7", {Tmp(25, 8, 0)});
  Put("b.K7", {Tmp(25, 9, 0)});
  TZOLTSettings settings;
  settings.AutoRecordPath = dir_.Path() + "/";
  TFusionK7Frm dialog(nullptr, settings);
  EXPECT_EQ(dialog.windowTitle(), "K7 files merging");
  EXPECT_EQ(dialog.EdtK7SrcDirectory->text().toStdString(), settings.AutoRecordPath);
  EXPECT_TRUE(dialog.TotalFuzBtn->isChecked());
  EXPECT_FALSE(dialog.StartDateTime->isEnabled());
  dialog.FuzBornedBtn->click();
  EXPECT_TRUE(dialog.StartDateTime->isEnabled());
  EXPECT_TRUE(dialog.EndDateTime->isEnabled());

  int saves = 0;
  std::string chosen;
  dialog.RunFileDialog = [&](QFileDialog& save) {
    ++saves;
    EXPECT_EQ(save.objectName(), "K7SaveDialog");
    EXPECT_EQ(save.windowTitle(), "Record the merging result");
    if (chosen.empty()) return false;
    save.selectFile(QString::fromStdString(chosen));
    return true;
  };
  dialog.StartDateTime->setDateTime(QDateTime(QDate(2007, 3, 26), QTime(10, 0)));
  dialog.EndDateTime->setDateTime(QDateTime(QDate(2007, 3, 26), QTime(9, 0)));
  dialog.OkBtnClick();
  EXPECT_EQ(notifier_.Texts("warning"), std::vector<std::string>{"The beginning date is bigger than the ending date"});
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(saves, 0);

  // Same day, later time: one whole day; no file chosen: the dialog closes, nothing written.
  dialog.StartDateTime->setDateTime(QDateTime(QDate(2007, 3, 25), QTime(10, 0)));
  dialog.EndDateTime->setDateTime(QDateTime(QDate(2007, 3, 25), QTime(11, 0)));
  dialog.OkBtnClick();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(ListFiles(out_.Path(), "*", 0)->empty());

  chosen = out_ / "day.K7";
  dialog.OkBtnClick();
  EXPECT_EQ(Records(chosen), Hex({Tmp(25, 8, 0), Tmp(25, 9, 0)}));
  EXPECT_EQ(dialog.ConvProgressBar->value(), 50);
}

}  // namespace
