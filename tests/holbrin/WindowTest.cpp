// The Langley window and its dialogs, offscreen: calibration dates and their file, fits,
// deletion with the mouse, export, print, copy, window state and the small dialogs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPrinter>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <functional>
#include <memory>

#include "AtomicFile.h"
#include "ChoixDateDlg.h"
#include "FileChoosers.h"
#include "FilterEditDlg.h"
#include "HolbrinDlg.h"
#include "HolbrinTestData.h"
#include "IniFiles.h"
#include "QtPlatform.h"
#include "SitePropsDlg.h"
#include "UChartTime.h"
#include "UHolbrinStatus.h"
#include "UNumbers.h"
#include "UTextCodec.h"
#include "ViewCoordDlg.h"

namespace {

// A data set of two filters with a synthetic morning each, at a site whose K7 file is
// saved in <temp>/data, so that the calibration folder is <temp>/Calibration.
class LangleyWindow : public TLangleySite {
 protected:
  void SetUp() override {
    ASSERT_NE(QApplication::instance(), nullptr);
    std::filesystem::create_directories(dir / "data");
    WriteFile(dir / "data/SP000123_20070325.k7", "K7");
    k7.FileName = dir / "data/SP000123_20070325.k7";
    data.Site->Number = 12;
    data.AddFilter(defs.Add(870, "SUN", 6), 0xFF0000);
    data.AddFilter(defs.Add(440, "SUN", 3), 0x0000FF);
    AddLangleySerie(data, *data.FindOrAddSerie(6, "SUN"), 12345, 0.12, DateTimeOf(2007, 3, 25, 6, 0, 0), 10, 25);
    AddLangleySerie(data, *data.FindOrAddSerie(3, "SUN"), 23456, 0.3, DateTimeOf(2007, 3, 25, 6, 0, 0), 10, 25);
  }
  // "New" for 5 March 2006, a coefficient typed in, then "New" for 6 March: the question
  // "Save current modifications ?" is answered Yes.
  void EditADayThenStartTheNext(THolbrinFrm& w) {
    chosenDate = DateTimeOf(2006, 3, 5);
    w.Button1Click();
    ASSERT_TRUE(w.StringGrid1->isEnabled());
    w.StringGrid1->item(0, 2)->setText("1250");
    notifier.answers.push_back(mrYes);
    chosenDate = DateTimeOf(2006, 3, 6);
    w.Button1Click();
  }
  std::unique_ptr<THolbrinFrm> Open(bool designedSize = true) {
    THolbrinRun run;
    run.Data = &data;
    run.K7 = &k7;
    run.Options = &options;
    auto window = std::make_unique<THolbrinFrm>(nullptr, run);
    window->ChooseDate = [this] { return chosenDate; };
    window->ChooseExportFile = [this](const std::string& name) {
      offeredName = name;
      return exportFile;
    };
    if (designedSize) window->resize(1000, 700);
    window->show();
    QApplication::processEvents();
    return window;
  }
  std::string CalFile() const { return dir / "Calibration/calibr12.cal"; }
  static std::string Cell(THolbrinFrm& w, int row, int column) {
    return FromQString(w.StringGrid1->item(row, column)->text());
  }

  TTempDir dir;
  TRecordingNotifier notifier;
  TK7File k7;
  TListScn options;
  TDateTime chosenDate = 0;
  std::string exportFile, offeredName;
};

}  // namespace

TEST_F(LangleyWindow, CalibrationFileFillsDatesAndGrid) {
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(CalFile(), "2003 1 2 5 6 \r\n2004 3 9 1200\r\n");
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), "Bouguer-Langley calibration");
  EXPECT_EQ(w->CalFileName, dir.Path() + "/Calibration/calibr12.cal");
  ASSERT_EQ(w->CBAnnee->count(), 2);
  EXPECT_EQ(w->CBAnnee->currentText(), "2004 3 9");  // the last date is selected
  EXPECT_TRUE(w->StringGrid1->isEnabled());
  ASSERT_EQ(w->StringGrid1->rowCount(), 2);
  EXPECT_EQ(Cell(*w, 0, 0), "6");
  EXPECT_EQ(Cell(*w, 0, 1), "870 nm");
  EXPECT_EQ(Cell(*w, 0, 2), "1200");
  EXPECT_EQ(Cell(*w, 1, 2), "");  // no coefficient for the second filter: an empty cell
  w->CBAnnee->setCurrentIndex(0);
  w->CBAnneeChange();
  EXPECT_EQ(Cell(*w, 0, 2), "5");
  EXPECT_EQ(Cell(*w, 1, 2), "6");
  EXPECT_EQ(FromQString(w->NbCNTotalLbl->text()), std::to_string(data.NbTotalCN()));
  EXPECT_EQ(FromQString(w->SiteLatLbl->text()), "43.55000");
}

// A calibration file saved as UTF-16 without its mark shows its dates, and "Save
// coefficients" writes it back so, every date kept.
TEST_F(LangleyWindow, AUtf16FileWithoutItsMarkShowsItsDatesAndIsSavedSo) {
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(CalFile(), Utf16Bytes(u"2003 1 2 5 6 \r\n2004 3 9 1200 \r\n"));
  auto w = Open();
  ASSERT_EQ(w->CBAnnee->count(), 2);
  EXPECT_EQ(w->CBAnnee->currentText(), "2004 3 9");
  EXPECT_EQ(Cell(*w, 0, 2), "1200");
  chosenDate = DateTimeOf(2006, 3, 5, 9, 30);
  notifier.answers.push_back(mrNo);
  w->Button1Click();
  w->StringGrid1->item(0, 2)->setText("7");
  w->StringGrid1->item(1, 2)->setText("8");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Save done"});
  EXPECT_EQ(ReadFile(CalFile()), Utf16Bytes(u"2003 1 2 5 6 \r\n2004 3 9 1200 \r\n2006 3 5 7 8 \r\n"));
}

TEST_F(LangleyWindow, ComputePlotsNeedsADateAndConfirmation) {
  auto w = Open();
  w->BgrLinesViewMnuClick();
  EXPECT_FALSE(w->StringGrid1->isEnabled());
  w->FitToLineOnChkBx->click();
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"Please choiose a date"});
  EXPECT_FALSE(w->FitToLineOnChkBx->isChecked());
  EXPECT_FALSE(w->FitToLine);

  chosenDate = DateTimeOf(2006, 3, 5, 14, 0);
  w->Button1Click();
  notifier.answers.push_back(mrNo);
  w->FitToLineOnChkBx->click();
  EXPECT_FALSE(w->FitToLineOnChkBx->isChecked());
  EXPECT_EQ(notifier.Texts("yesno").back(), "Are you sure you want to overwrite current coefficients ?");
  EXPECT_EQ(Cell(*w, 0, 2), "0");
}

TEST_F(LangleyWindow, FitFillsTheGridAndDrawsLines) {
  chosenDate = DateTimeOf(2006, 3, 5);
  auto w = Open();
  w->Button1Click();
  w->BgrLinesViewMnuClick();
  const auto before = w->Chart->series().size();
  notifier.answers.push_back(mrYes);
  w->FitToLineOnChkBx->click();
  ASSERT_TRUE(w->FitToLine);
  EXPECT_TRUE(data.LinesComputed);
  EXPECT_EQ(Cell(*w, 0, 2), "12345");
  EXPECT_EQ(Cell(*w, 0, 3), "100.0");
  EXPECT_EQ(Cell(*w, 1, 2), "23456");
  // One line per fitted filter, kept out of the legend.
  ASSERT_EQ(w->Chart->series().size(), before + 2);
  auto* line = qobject_cast<QLineSeries*>(w->Chart->series().back());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->count(), 2);
  for (QLegendMarker* m : w->Chart->legend()->markers(line)) EXPECT_FALSE(m->isVisible());

  // A hidden filter gets no line.
  data.Filters[1]->Visible = false;
  w->DrawGfx();
  EXPECT_EQ(w->Chart->series().size(), before);  // temperature, one filter, one line
}

// A filter whose counts give no usable line (two counts a second apart) keeps the count it
// has, and the other filter's fitted count is saved beside it.
TEST_F(LangleyWindow, FilterWithoutAUsableFitKeepsItsCountAndTheOthersSave) {
  struct {
    int unfitted;      // grid row of the filter without a line
    const char* line;  // the line saved
  } cases[] = {{1, "2006 3 5 12345 22222 \r\n"}, {0, "2006 3 5 11111 23456 \r\n"}};
  for (const auto& c : cases) {
    for (int row : {0, 1}) {
      TCNSerie* serie = data.FindOrAddSerie(data.Filters[row]->Def->Number, "SUN");
      serie->Clear();
      if (row == c.unfitted) {
        serie->AddCN(5000, 20, DateTimeOf(2007, 3, 25, 9, 0, 0));
        serie->AddCN(6000, 20, DateTimeOf(2007, 3, 25, 9, 0, 1));
      } else {
        AddLangleySerie(data, *serie, row == 0 ? 12345 : 23456, 0.2, DateTimeOf(2007, 3, 25, 6, 0, 0), 10,
                        25);
      }
    }
    std::filesystem::create_directories(dir / "Calibration");
    WriteFile(CalFile(), "2006 3 5 11111 22222 \r\n");
    notifier.boxes.clear();
    auto w = Open();
    const std::string stored = Cell(*w, c.unfitted, 2);
    ASSERT_EQ(stored, c.unfitted == 0 ? "11111" : "22222");
    w->BgrLinesViewMnuClick();
    const auto points = w->Chart->series().size();
    notifier.answers.push_back(mrYes);
    w->FitToLineOnChkBx->click();
    ASSERT_TRUE(w->FitToLine);
    EXPECT_EQ(Cell(*w, c.unfitted, 2), stored);
    EXPECT_EQ(Cell(*w, c.unfitted, 3), "");
    EXPECT_EQ(Cell(*w, 1 - c.unfitted, 3), "100.0");
    EXPECT_EQ(w->Chart->series().size(), points + 1);  // a line for the fitted filter only
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
    EXPECT_TRUE(notifier.Texts("warning").empty());
    EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Save done"});
    EXPECT_EQ(ReadFile(CalFile()), c.line);
    auto again = Open();
    EXPECT_EQ(Cell(*again, c.unfitted, 2), stored);
    EXPECT_EQ(Cell(*again, 1 - c.unfitted, 2), Cell(*w, 1 - c.unfitted, 2));
  }
}

namespace {

// A morning of ten filters, in the order the import gives them, at the site of the
// synthetic mornings. Three filters cannot be fitted: the 670 nm channel is dead (every
// count 0), the 870 nm one saw the sun only 85 degrees or more from the zenith, and the
// 380 nm one has two counts 41 seconds apart, less than a hundredth of air mass. Three
// others are fitted; the last four have no counts at all.
class LangleyMorningOfTenFilters : public LangleyWindow {
 protected:
  void SetUp() override {
    LangleyWindow::SetUp();
    Fill();
  }
  // The data set and the calibration file as above.
  void Fill() {
    data.Series.Clear();
    data.Filters.Clear();
    const std::pair<double, const char*> filters[] = {
        {1020, "SUN"}, {1640, "SUN"},  {870, "SUN"}, {670, "SUN"}, {440, "SUN"},
        {500, "SUN"},  {1020, "SUNI"}, {936, "SUN"}, {380, "SUN"}, {340, "SUN"}};
    int number = 1;
    for (const auto& [nm, type] : filters) data.AddFilter(defs.Add(nm, type, number++), 0xFF0000);
    const TDateTime morning = DateTimeOf(2007, 3, 25, 6, 0, 0);
    AddLangleySerie(data, *data.FindOrAddSerie(1, "SUN"), 52000, 0.05, morning, 10, 25);
    AddLangleySerie(data, *data.FindOrAddSerie(2, "SUN"), 48000, 0.04, morning, 10, 25);
    AddLangleySerie(data, *data.FindOrAddSerie(5, "SUN"), 39998, 0.2, morning, 10, 25);
    TCNSerie* dead = data.FindOrAddSerie(4, "SUN");
    for (int i = 0; i < 25; ++i) dead->AddCN(0, 20, morning + i * 10 / 1440.0);
    TCNSerie* low = data.FindOrAddSerie(3, "SUN");
    for (int minute : {30, 40}) low->AddCN(300, 20, DateTimeOf(2007, 3, 25, 17, minute, 0));
    TCNSerie* close = data.FindOrAddSerie(9, "SUN");
    close->AddCN(9000, 20, DateTimeOf(2007, 3, 25, 8, 0, 0));
    close->AddCN(8900, 20, DateTimeOf(2007, 3, 25, 8, 0, 41));
    std::filesystem::create_directories(dir / "Calibration");
    WriteFile(CalFile(), kStored);
  }
  // Compute plots in the Langley view, then save.
  void FitAndSave(THolbrinFrm& w) {
    if (w.ChartKind != ViewBgr) w.BgrLinesViewMnuClick();
    if (!w.FitToLine) {
      notifier.answers.push_back(mrYes);
      w.FitToLineOnChkBx->click();
      ASSERT_TRUE(w.FitToLine);
    }
    notifier.answers.push_back(mrYes);
    w.SaveBgrResultBtnClick();
    EXPECT_TRUE(notifier.Texts("warning").empty());
    EXPECT_EQ(notifier.Texts("info").back(), "Save done");
  }
  static int Lines(THolbrinFrm& w) {
    int lines = 0;
    for (QAbstractSeries* series : w.Chart->series()) lines += qobject_cast<QLineSeries*>(series) != nullptr;
    return lines;
  }
  std::vector<std::string> Counts(THolbrinFrm& w) {
    std::vector<std::string> counts;
    for (int row = 0; row < w.StringGrid1->rowCount(); ++row) counts.push_back(Cell(w, row, 2));
    return counts;
  }

  static constexpr const char* kStored =
      "2006 7 14 11111 22222 33333 44444 55555 66666 77777 88888 99999 12121\r\n";
};

}  // namespace

// The three filters without a line keep the counts of the file, byte for byte, get no
// line and show nothing that is not a number; the fitted ones take their new counts.
TEST_F(LangleyMorningOfTenFilters, FiltersThatCannotBeFittedKeepTheirStoredCounts) {
  {
    TCNSerie* close = data.FindOrAddSerie(9, "SUN");
    double lowest = 0, highest = 0;
    ASSERT_TRUE(ComputeAirmassOfItem(*(*close)[0], highest));
    ASSERT_TRUE(ComputeAirmassOfItem(*(*close)[1], lowest));
    EXPECT_NEAR(highest - lowest, 0.009965, 2e-6);
  }
  auto w = Open();
  FitAndSave(*w);
  const std::vector<std::string> fitted = {"52000", "48000", "33333", "44444", "39998",
                                           "66666", "77777", "88888", "99999", "12121"};
  EXPECT_EQ(Counts(*w), fitted);
  for (int row : {2, 3, 8}) EXPECT_EQ(Cell(*w, row, 3), "") << row;
  EXPECT_EQ(Lines(*w), 3);  // the three fitted filters only
  EXPECT_EQ(ReadFile(CalFile()),
            "2006 7 14 52000 48000 33333 44444 39998 66666 77777 88888 99999 12121 \r\n");
}

// Once every point is deleted no filter has a line: every count stays as the file holds
// it, whether the window had fitted them before or not, and no field is saved empty. A
// fitted count that was saved is the file's count from then on, and stays.
TEST_F(LangleyMorningOfTenFilters, DeletingEveryPointKeepsEveryStoredCount) {
  const std::string stored = "2006 7 14 11111 22222 33333 44444 55555 66666 77777 88888 99999 12121 \r\n";
  const std::string fitted = "2006 7 14 52000 48000 33333 44444 39998 66666 77777 88888 99999 12121 \r\n";
  const struct {
    bool fit, save;  // before the deletion
    const std::string& line;
  } cases[] = {{false, false, stored}, {true, false, stored}, {true, true, fitted}};
  for (const auto& c : cases) {
    Fill();
    auto w = Open();
    if (c.fit) {
      w->BgrLinesViewMnuClick();
      notifier.answers.push_back(mrYes);
      w->FitToLineOnChkBx->click();
      ASSERT_EQ(Cell(*w, 0, 2), "52000");
    }
    if (c.save) FitAndSave(*w);
    w->CNViewMnuClick();
    w->DeleteValuesInRect(-1e9, 1e9, -1e300, 1e300);
    ASSERT_EQ(data.NbTotalCN(), 0);
    FitAndSave(*w);
    EXPECT_EQ(ReadFile(CalFile()), c.line) << c.fit << c.save;
    EXPECT_EQ(Lines(*w), 0) << c.fit << c.save;
  }
}

// A count typed for a filter without a line is kept; an old file's empty fields are read
// as empty cells, and saved as "0", the count of a filter that has none.
TEST_F(LangleyMorningOfTenFilters, TypedCountsAndEmptyFieldsOfOldFiles) {
  WriteFile(CalFile(), "2006 7 14 11111 22222   55555 66666 77777 88888  12121 \r\n");
  auto w = Open();
  EXPECT_EQ(Counts(*w), (std::vector<std::string>{"11111", "22222", "", "", "55555", "66666", "77777",
                                                  "88888", "", "12121"}));
  w->CheckBox1->click();
  w->StringGrid1->item(3, 2)->setText("44000");
  FitAndSave(*w);
  EXPECT_EQ(Counts(*w), (std::vector<std::string>{"52000", "48000", "0", "44000", "39998", "66666", "77777",
                                                  "88888", "0", "12121"}));
  EXPECT_EQ(ReadFile(CalFile()), "2006 7 14 52000 48000 0 44000 39998 66666 77777 88888 0 12121 \r\n");
}

// The site's file holds ten counts a date, these data come from an instrument of eight
// filters: the grid shows the eight, and a save writes the grid's counts followed by the
// file's counts beyond them exactly as they stand, on the date fitted as on an older one of
// more counts still. A line of no more counts than filters gets nothing added.
TEST_F(LangleyMorningOfTenFilters, CountsBeyondTheFiltersOfTheDataAreSavedAsTheyStand) {
  const std::string older = "2005 6 1 1 2 3 4 5 6 7 8 9 10 11 12 \r\n";
  const struct {
    std::string stored, saved;
  } cases[] = {
      {kStored, "2006 7 14 52000 48000 33333 44444 39998 66666 77777 88888 99999 12121\r\n"},
      {"2006 7 14 11111 22222 33333 44444 55555 66666 77777 88888 99999,5  1E5 \r\n",
       "2006 7 14 52000 48000 33333 44444 39998 66666 77777 88888 99999,5  1E5 \r\n"},
      {"2006 7 14 11111 22222 33333 44444 55555 66666 77777 88888\r\n",
       "2006 7 14 52000 48000 33333 44444 39998 66666 77777 88888 \r\n"},
  };
  for (const auto& c : cases) {
    Fill();
    data.Filters.Delete(9);
    data.Filters.Delete(8);
    auto& series = data.Series.Items;
    series.erase(std::remove_if(series.begin(), series.end(),
                                [](const auto& serie) { return serie->FilterNumber == 9; }),
                 series.end());
    WriteFile(CalFile(), older + c.stored);
    notifier.boxes.clear();
    auto w = Open();
    EXPECT_EQ(Counts(*w), (std::vector<std::string>{"11111", "22222", "33333", "44444", "55555", "66666",
                                                    "77777", "88888"}));
    FitAndSave(*w);
    EXPECT_EQ(ReadFile(CalFile()), older + c.saved) << c.stored;

    // "New" saves first, and its date has a count per filter.
    chosenDate = DateTimeOf(2007, 1, 2);
    notifier.answers.push_back(mrYes);
    w->Button1Click();
    EXPECT_EQ(Counts(*w), std::vector<std::string>(8, "0"));
    w->CBAnnee->setCurrentIndex(0);
    w->CBAnneeChange();
    EXPECT_EQ(Counts(*w), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    w->CheckBox1->click();
    w->StringGrid1->item(0, 2)->setText("100");
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
    EXPECT_EQ(ReadFile(CalFile()),
              "2005 6 1 100 2 3 4 5 6 7 8 9 10 11 12 \r\n" + c.saved + "2007 1 2 0 0 0 0 0 0 0 0 \r\n")
        << c.stored;
  }
}

// A filter that these data do not measure at all keeps the count it was given: fitting the
// others must not take it out of the calibration file.
TEST_F(LangleyWindow, FilterTheDataDoNotMeasureKeepsItsCount) {
  auto& series = data.Series.Items;
  series.erase(std::remove_if(series.begin(), series.end(),
                              [](const auto& serie) { return serie->FilterNumber == 3; }),
               series.end());
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(CalFile(), "2006 3 5 11111 22222 \r\n");
  auto w = Open();
  ASSERT_EQ(Cell(*w, 1, 2), "22222");
  w->BgrLinesViewMnuClick();
  notifier.answers.push_back(mrYes);
  w->FitToLineOnChkBx->click();
  ASSERT_TRUE(w->FitToLine);
  EXPECT_EQ(Cell(*w, 0, 2), "12345");
  EXPECT_EQ(Cell(*w, 1, 2), "22222");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 12345 22222 \r\n");
}

// A typed count is saved only when its whole text is a number, nothing of it cut off; the
// grid then shows exactly what was saved.
TEST_F(LangleyWindow, TypedCountsAreSavedWholeOrNotAtAll) {
  struct TKeepSeparator {
    char saved = DecimalSeparator;
    ~TKeepSeparator() { DecimalSeparator = saved; }
  } keep;
  DecimalSeparator = '.';
  const std::string stored = "2006 3 5 11111 22222 \r\n";
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(CalFile(), stored);
  auto w = Open();
  w->CheckBox1->click();
  for (const char* typed : {"1 000", "1e400", "0x10", "40000x", "12.5.1", "inf", "nan", "-"}) {
    notifier.boxes.clear();
    w->StringGrid1->item(0, 2)->setText(typed);
    w->SaveBgrResultBtnClick();
    EXPECT_EQ(notifier.Texts("warning"),
              std::vector<std::string>{"Error : Some datas are not real. Save canceled"})
        << typed;
    EXPECT_TRUE(notifier.Texts("yesno").empty()) << typed;
    EXPECT_EQ(Cell(*w, 0, 2), typed);
  }
  EXPECT_EQ(ReadFile(CalFile()), stored);

  const struct {
    char separator;
    const char *typed, *saved;
  } numbers[] = {{'.', " 1000 ", "1000"},
                 {'.', "12345,5", "12345.5"},
                 {',', "12345.5", "12345,5"},
                 {'.', "2,5E4", "2.5E4"},
                 {'.', "", "0"}};
  for (const auto& c : numbers) {
    DecimalSeparator = c.separator;
    notifier.boxes.clear();
    w->StringGrid1->item(0, 2)->setText(c.typed);
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
    EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Save done"}) << c.typed;
    EXPECT_EQ(ReadFile(CalFile()), std::string("2006 3 5 ") + c.saved + " 22222 \r\n") << c.typed;
    EXPECT_EQ(Cell(*w, 0, 2), c.saved);
  }
}

// The count in the grid is saved as it stands, an exponent included, under either
// decimal separator.
TEST_F(LangleyWindow, ACountWithAnExponentIsSavedWithIt) {
  struct TKeepSeparator {
    char saved = DecimalSeparator;
    ~TKeepSeparator() { DecimalSeparator = saved; }
  } keep;
  TCNSerie* blue = data.FindOrAddSerie(3, "SUN");
  blue->Clear();
  AddLangleySerie(data, *blue, 8.57792618352004e19, 0.3, DateTimeOf(2007, 3, 25, 6, 0, 0), 10, 25);
  for (char separator : {'.', ','}) {
    DecimalSeparator = separator;
    std::filesystem::remove(CalFile());
    chosenDate = DateTimeOf(2006, 3, 5);
    auto w = Open();
    w->Button1Click();
    w->BgrLinesViewMnuClick();
    notifier.answers.push_back(mrYes);
    w->FitToLineOnChkBx->click();
    const std::string cell = Cell(*w, 1, 2);
    ASSERT_NE(cell.find("E19"), std::string::npos) << cell;
    double value = 0;
    ASSERT_TRUE(TryStrToFloat(cell, value, separator)) << cell;
    EXPECT_NEAR(value / 8.57792618352004e19 - 1, 0, 1e-9);
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
    EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 12345 " + cell + " \r\n");
  }
}

TEST_F(LangleyWindow, NewDelAndSaveCoefficients) {
  chosenDate = DateTimeOf(2006, 3, 5, 9, 30);
  auto w = Open();
  w->Button1Click();
  ASSERT_EQ(w->Calibrations.size(), 1u);
  EXPECT_EQ(w->Calibrations[0].DateKey, "2006 3 5");
  EXPECT_EQ(w->Calibrations[0].Coefs, "0 0 ");
  EXPECT_TRUE(w->StringGrid1->isEnabled());
  EXPECT_TRUE(notifier.Texts("yesno").empty());  // nothing to save before the first date

  // Edited cells are normalised; a cell that is no number cancels the whole save.
  w->StringGrid1->item(0, 2)->setText("12345,5");
  w->StringGrid1->item(1, 2)->setText("abc");
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"Error : Some datas are not real. Save canceled"});
  EXPECT_FALSE(FileExists(CalFile()));

  w->StringGrid1->item(1, 2)->setText("900");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 12345.5 900 \r\n");
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Save done"});

  // "New" offers to save first; a second date is added, "Del." removes the selected one.
  chosenDate = DateTimeOf(2007, 1, 2);
  notifier.answers.push_back(mrNo);
  w->Button1Click();
  EXPECT_EQ(notifier.Texts("yesno").back(), "Save current modifications ?");
  EXPECT_EQ(w->CBAnnee->count(), 2);
  w->Button2Click();
  ASSERT_EQ(w->CBAnnee->count(), 1);
  EXPECT_EQ(w->CBAnnee->currentText(), "2006 3 5");
  EXPECT_EQ(Cell(*w, 0, 2), "12345.5");
  w->Button2Click();
  EXPECT_FALSE(w->StringGrid1->isEnabled());
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 12345.5 900 \r\n");  // only "Save coefficients" writes

  // Cancel on the date chooser adds nothing.
  chosenDate = 0;
  w->Button1Click();
  EXPECT_TRUE(w->Calibrations.empty());
}

// "Del." on the only date: the grid shows no count of it, and "Save coefficients" writes
// the list without it, so that it does not come back at the next run. Answering No keeps
// the file; a list that never held a date saves nothing.
TEST_F(LangleyWindow, TheLastDateCanBeDeleted) {
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(CalFile(), "2006 3 5 12345.5 900 \r\n");
  auto w = Open();
  ASSERT_EQ(w->CBAnnee->count(), 1);
  EXPECT_EQ(Cell(*w, 0, 2), "12345.5");
  w->Button2->click();
  EXPECT_EQ(w->CBAnnee->count(), 0);
  EXPECT_FALSE(w->StringGrid1->isEnabled());
  EXPECT_EQ(Cell(*w, 0, 2), "");
  EXPECT_EQ(Cell(*w, 1, 2), "");
  EXPECT_EQ(Cell(*w, 0, 0), "6");  // the filters stay listed

  notifier.answers.push_back(mrNo);
  w->SaveBgrResultBtn->click();
  EXPECT_EQ(notifier.Texts("yesno"), std::vector<std::string>{"Confirm overwriting coefficients ?"});
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 12345.5 900 \r\n");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtn->click();
  EXPECT_EQ(ReadFile(CalFile()), "");
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Save done"});
  EXPECT_TRUE(notifier.Texts("warning").empty());
  w.reset();

  // A list that never held a date: "Save coefficients" does nothing, and says nothing.
  auto again = Open();
  EXPECT_EQ(again->CBAnnee->count(), 0);
  EXPECT_FALSE(again->StringGrid1->isEnabled());
  again->SaveBgrResultBtn->click();
  EXPECT_TRUE(notifier.Texts("warning").empty());
  EXPECT_EQ(notifier.Texts("info").size(), 1u);
  EXPECT_EQ(notifier.Texts("yesno").size(), 2u);
  EXPECT_EQ(ReadFile(CalFile()), "");

  // Two dates, the one shown deleted: the grid shows the date left, the save keeps it.
  WriteFile(CalFile(), "2003 1 2 5 6 \r\n2004 3 9 1200 1300 \r\n");
  again = Open();
  again->Button2->click();
  EXPECT_EQ(again->CBAnnee->currentText(), "2003 1 2");
  EXPECT_EQ(Cell(*again, 0, 2), "5");
  notifier.answers.push_back(mrYes);
  again->SaveBgrResultBtn->click();
  EXPECT_EQ(ReadFile(CalFile()), "2003 1 2 5 6 \r\n");
}

// Saving one date leaves the lines of the others as they were in the file, short lines
// included; a typed count too small to be held as a number is refused like one too large.
TEST_F(LangleyWindow, SavingADateKeepsTheOtherLinesAndRefusesCountsThatCannotBeHeld) {
  std::filesystem::create_directories(dir / "Calibration");
  const std::string others = "2004\r\n2005 7\r\n2006 1 2\r\n";
  WriteFile(CalFile(), others + "2007 3 9 1200 1300 \r\n");
  auto w = Open();
  ASSERT_EQ(w->CBAnnee->currentText(), "2007 3 9");
  for (const char* count : {"1e-400", "-1e-400", "1e-310", "1e400"}) {
    w->StringGrid1->item(0, 2)->setText(count);
    w->SaveBgrResultBtn->click();
    const auto warnings = notifier.Texts("warning");
    EXPECT_EQ(warnings.empty() ? "" : warnings.back(), "Error : Some datas are not real. Save canceled") << count;
    EXPECT_TRUE(notifier.Texts("yesno").empty()) << count;
  }
  EXPECT_EQ(ReadFile(CalFile()), others + "2007 3 9 1200 1300 \r\n");
  w->StringGrid1->item(0, 2)->setText("1e-300");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtn->click();
  EXPECT_EQ(ReadFile(CalFile()), others + "2007 3 9 1e-300 1300 \r\n");
}

// A calibration file that the user may write but not read is never replaced: neither "New"
// (answered Yes to saving first) nor "Save coefficients" writes anything, and each says why;
// nor a save after the file became unreadable once the window had read it.
TEST_F(LangleyWindow, ACalibrationFileThatCouldNotBeReadIsNeverReplaced) {
  const uid_t user = AccessTestUser();
  std::filesystem::create_directories(dir / "Calibration");
  const std::string text = "2003 1 2 5 6 \r\n2004 3 9 1200 1300 \r\n";
  WriteFile(CalFile(), text);
  // The user reaches the test's folders and owns the calibration folder and file.
  LetOthersSearch(dir);
  ASSERT_EQ(::chown((dir / "Calibration").c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(CalFile().c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(CalFile().c_str(), 0200), 0);
  const std::string refused = "Unable to read the file " + CalFile() +
                              ": it is not replaced, so that none of its calibrations is lost. Save canceled";
  {
    TFileAccessAs as(user);
    auto w = Open();
    EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"Unable to read the file " + CalFile()});
    ASSERT_NO_FATAL_FAILURE(EditADayThenStartTheNext(*w));
    EXPECT_EQ(notifier.Texts("warning").back(), refused);
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
    EXPECT_EQ(notifier.Texts("warning"),
              (std::vector<std::string>{"Unable to read the file " + CalFile(), refused, refused}));
    EXPECT_EQ(notifier.Texts("yesno"), std::vector<std::string>{"Save current modifications ?"});
    w->close();
  }
  ASSERT_EQ(::chmod(CalFile().c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(CalFile()), text);
  EXPECT_TRUE(notifier.Texts("info").empty());

  // Read when the window opened, unreadable when saved: the save says why, the file stays.
  auto w = Open();
  ASSERT_EQ(w->CBAnnee->count(), 2);
  w->StringGrid1->item(0, 2)->setText("1250");
  ASSERT_EQ(::chmod(CalFile().c_str(), 0200), 0);
  {
    TFileAccessAs as(user);
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
  }
  ASSERT_EQ(::chmod(CalFile().c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(CalFile()), text);
  EXPECT_TRUE(notifier.Texts("info").empty());
  EXPECT_NE(notifier.Texts("warning").back().find("cannot be read"), std::string::npos);
}

// The calibration folder cannot be searched as the window opens (it lost its x bit): the
// file in it could not be looked at, which is said at once, not taken for a missing file.
// Once the folder can be reached again, neither "New" nor "Save coefficients" replaces the
// file; when no file is there by then, the save makes it.
TEST_F(LangleyWindow, ACalibrationFileInAFolderThatCouldNotBeSearchedIsNeverReplaced) {
  const uid_t user = AccessTestUser();
  const std::string folder = dir / "Calibration";
  std::filesystem::create_directories(folder);
  const std::string text = "2003 1 2 5 6 \r\n2004 3 9 1200 1300 \r\n";
  WriteFile(CalFile(), text);
  LetOthersSearch(dir);
  ASSERT_EQ(::chown(folder.c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown(CalFile().c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0600), 0);
  std::unique_ptr<THolbrinFrm> w;
  {
    TFileAccessAs as(user);
    w = Open();
  }
  const std::string unread = "Unable to read the file " + CalFile();
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{unread});
  EXPECT_EQ(w->CBAnnee->count(), 0);

  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  {
    TFileAccessAs as(user);
    ASSERT_NO_FATAL_FAILURE(EditADayThenStartTheNext(*w));
    w->SaveBgrResultBtnClick();
  }
  const std::string refused =
      unread + ": it is not replaced, so that none of its calibrations is lost. Save canceled";
  EXPECT_EQ(notifier.Texts("warning"), (std::vector<std::string>{unread, refused, refused}));
  EXPECT_EQ(ReadFile(CalFile()), text);
  EXPECT_TRUE(notifier.Texts("info").empty());

  // A file that is not there loses nothing: the save makes it.
  ASSERT_EQ(::unlink(CalFile().c_str()), 0);
  {
    TFileAccessAs as(user);
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
  }
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Save done"});
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 0 0 \r\n2006 3 6 0 0 \r\n");
  // The file holds the window's list from then on: the next save replaces it.
  w->StringGrid1->item(0, 2)->setText("1250");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(notifier.Texts("info").size(), 2u);
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 0 0 \r\n2006 3 6 1250 0 \r\n");
}

// A date key read from the file is found again when chosen in the list, whatever bytes it
// holds, and shows its characters.
TEST_F(LangleyWindow, ADateKeyBeyondAsciiIsFoundAgain) {
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(CalFile(), "2003 1 2\xC4\x81 5 6 \r\n");
  auto w = Open();
  EXPECT_EQ(w->CBAnnee->currentText(), QString::fromUtf8("2003 1 2\xC4\x81"));
  EXPECT_EQ(Cell(*w, 0, 2), "5");
  w->StringGrid1->item(0, 2)->setText("7");
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(ReadFile(CalFile()), "2003 1 2\xC4\x81 7 6 \r\n");
}

TEST_F(LangleyWindow, SaveDoneOnlyAfterTheFileWasWritten) {
  WriteFile(dir / "Calibration", "a file in the way of the folder");
  chosenDate = DateTimeOf(2006, 3, 5);
  auto w = Open();
  w->Button1Click();
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_TRUE(notifier.Texts("info").empty());
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_NE(notifier.Texts("warning")[0].find("calibr12.cal"), std::string::npos);
}

TEST_F(LangleyWindow, NeverSavedK7FileHasNoCalibrationFile) {
  k7.FileName.clear();
  chosenDate = DateTimeOf(2006, 3, 5);
  auto w = Open();
  EXPECT_TRUE(w->CalFileName.empty());
  w->Button1Click();
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_TRUE(notifier.Texts("info").empty());
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_NE(notifier.Texts("warning")[0].find("never been saved"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "Calibration"));
}

// The K7 folder lies in a shared sticky folder, so anyone may make its "Calibration" first.
// What another user made there (the folder, a link in its place, a calibration file in it) is
// not used: the window says so when it opens and when asked to save, reads none of his counts,
// and writes nothing there nor through his links. The user's own folder there, or the user's
// own link to a folder elsewhere, is used.
TEST_F(LangleyWindow, ACalibrationFolderAnotherUserMadeInASharedFolderIsNotUsed) {
  ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
  const std::string victim = dir / "data/victim.txt", his = dir / "his";
  WriteFile(victim, "the user's own file\n");
  std::filesystem::create_directories(his);
  const struct {
    const char* what;
    std::function<void()> make;
    bool used;
  } cases[] = {
      {"a folder of another user with his link to the user's file",
       [&] {
         std::filesystem::create_directories(dir / "Calibration");
         PlantLink(victim, CalFile(), kOtherUid);
         ASSERT_EQ(::chown((dir / "Calibration").c_str(), kOtherUid, kOtherUid), 0);
       },
       false},
      {"a folder of another user with his counts",
       [&] {
         std::filesystem::create_directories(dir / "Calibration");
         WriteFile(CalFile(), "2004 3 9 999 999\r\n");
         ASSERT_EQ(::chown((dir / "Calibration").c_str(), kOtherUid, kOtherUid), 0);
       },
       false},
      {"another user's link in place of the folder",
       [&] {
         WriteFile(his + "/calibr12.cal", "2004 3 9 999 999\r\n");
         PlantLink(his, dir / "Calibration", kOtherUid);
       },
       false},
      {"the user's folder holding another user's calibration file",
       [&] {
         std::filesystem::create_directories(dir / "Calibration");
         WriteFile(CalFile(), "2004 3 9 999 999\r\n");
         ASSERT_EQ(::chown(CalFile().c_str(), kOtherUid, kOtherUid), 0);
       },
       false},
      {"the user's own link to a folder elsewhere",
       [&] {
         WriteFile(his + "/calibr12.cal", "2004 3 9 999 999\r\n");
         std::filesystem::create_directory_symlink(his, dir / "Calibration");
       },
       true},
      {"the user's own folder",
       [&] {
         std::filesystem::create_directories(dir / "Calibration");
         WriteFile(CalFile(), "2004 3 9 999 999\r\n");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "Calibration");
    c.make();
    notifier.boxes.clear();
    chosenDate = DateTimeOf(2006, 3, 5);
    auto w = Open();
    const auto warnings = notifier.Texts("warning");
    EXPECT_EQ(w->CBAnnee->count(), c.used ? 1 : 0);
    if (c.used) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("The calibration folder " + (dir / "Calibration")), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("another user"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("it is not used"), std::string::npos) << warnings[0];
    w->Button1Click();
    notifier.answers.push_back(mrYes);
    w->SaveBgrResultBtnClick();
    EXPECT_TRUE(notifier.Texts("info").empty());
    EXPECT_EQ(notifier.Texts("warning").size(), 2u);
    EXPECT_EQ(notifier.Texts("warning").back(), warnings[0]);
    EXPECT_EQ(ReadFile(victim), "the user's own file\n");
    if (FileExists(his + "/calibr12.cal")) EXPECT_EQ(ReadFile(his + "/calibr12.cal"), "2004 3 9 999 999\r\n");
  }
}

TEST_F(LangleyWindow, DeletingAroundOnePlottedPointWithTheMouse) {
  auto w = Open();
  const int before = data.NbTotalCN();
  for (ENumChartKind kind : {ViewCN, ViewBgr}) {
    if (kind == ViewCN)
      w->CNViewMnuClick();
    else
      w->BgrLinesViewMnuClick();
    w->SupprValuesBtnClick();
    EXPECT_TRUE(w->MustDeleteValues);
    // The series of the red filter is the second one (after the temperature).
    auto* series = qobject_cast<QScatterSeries*>(w->Chart->series().at(1));
    ASSERT_NE(series, nullptr);
    const QPoint at = w->PositionOf(series->at(10), series);
    w->GfxChartMouseDown(at - QPoint(2, 2), Qt::LeftButton);
    w->GfxChartMouseMove(at + QPoint(1, 1));
    w->GfxChartMouseUp(at + QPoint(2, 2), Qt::LeftButton);
    EXPECT_FALSE(w->Selecting);
  }
  EXPECT_EQ(data.NbTotalCN(), before - 2);
  EXPECT_EQ(FromQString(w->NbCNTotalLbl->text()), std::to_string(before - 2));
  // Choosing a view leaves the deletion mode.
  w->BgrTripletViewBtnClick();
  EXPECT_FALSE(w->MustDeleteValues);
}

// In a local zone with summer time, the counts of the hour that the spring change skips
// (and the autumn change repeats) are drawn at their own times, and the delete box around
// one takes exactly that one.
TEST_F(LangleyWindow, CountsOfAChangeOfSummerTimeAreDrawnAndPickedAtTheirTimes) {
  TTimeZoneGuard paris("Europe/Paris");
  for (const auto& [month, day] : {std::pair{3, 25}, std::pair{10, 28}}) {
    TCNSerie* red = data.FindOrAddSerie(6, "SUN");
    red->Clear();
    data.FindOrAddSerie(3, "SUN")->Clear();
    for (int hour : {1, 2, 3}) red->AddCN(1000 * hour, 20, DateTimeOf(2007, month, day, hour, 30));
    auto w = Open();
    auto* series = qobject_cast<QScatterSeries*>(w->Chart->series().at(1));
    ASSERT_NE(series, nullptr);
    ASSERT_EQ(series->count(), 3);
    QPoint at[3];
    for (int i = 0; i < 3; ++i) at[i] = w->PositionOf(series->at(i), series);
    EXPECT_GT(at[1].x() - at[0].x(), 20) << month;
    EXPECT_NEAR(at[1].x() - at[0].x(), at[2].x() - at[1].x(), 1) << month;

    w->SupprValuesBtnClick();
    w->GfxChartMouseDown(at[1] - QPoint(3, 3), Qt::LeftButton);
    w->GfxChartMouseUp(at[1] + QPoint(3, 3), Qt::LeftButton);
    ASSERT_EQ(red->Count(), 2) << month;
    EXPECT_EQ((*red)[0]->Time, DateTimeOf(2007, month, day, 1, 30));
    EXPECT_EQ((*red)[1]->Time, DateTimeOf(2007, month, day, 3, 30));
  }
}

TEST_F(LangleyWindow, ExportOfTheCountView) {
  options.ShowZeroDate = true;
  options.SepList = ";";
  exportFile = dir / "out.txt";
  auto w = Open();
  w->ExportGfxASCIIValClick();
  EXPECT_EQ(offeredName, "CNData.txt");
  const std::string text = ReadFile(exportFile);
  ASSERT_FALSE(text.empty());
  const std::string first = text.substr(0, text.find("\r\n"));
  // Date and time, temperature and the two filters.
  const TDateTime t = (*data.Series[0])[0]->Time;
  EXPECT_EQ(first.substr(0, 20), FormatDateTime("dd/mm/yyyy;hh:nn:ss;", t));
  EXPECT_EQ(std::count(first.begin(), first.end(), ';'), 4);

  // Nothing plotted: nothing to export.
  data.Filters[0]->Visible = data.Filters[1]->Visible = false;
  w->BgrTripletViewBtnClick();
  exportFile = dir / "none.txt";
  w->ExportGfxASCIIValClick();
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"No data to display on the graphic"});
  EXPECT_FALSE(FileExists(dir / "none.txt"));
}

// An export into a folder whose name holds accents, through the window's own file chooser:
// the file is at exactly the chosen path, and nothing else is created.
TEST_F(LangleyWindow, ExportIntoAnAccentedFolder) {
  const std::string root = dir / "root", folder = root + "/" + kAccentedFolderName;
  std::filesystem::create_directories(folder);
  THolbrinRun run;
  run.Data = &data;
  run.K7 = &k7;
  run.Options = &options;
  THolbrinFrm w(nullptr, run);
  w.show();
  QApplication::processEvents();
  TFileChooserAnswers user({folder + "/CNData.txt"});
  w.ExportGfxASCIIValClick();
  EXPECT_EQ(user.Answered(), 1u);
  EXPECT_TRUE(notifier.Texts("warning").empty());
  EXPECT_EQ(FolderEntries(root), std::vector<std::string>{kAccentedFolderName});
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"CNData.txt"});
  EXPECT_FALSE(ReadFile(folder + "/CNData.txt").empty());
}

TEST_F(LangleyWindow, PrintsToPdfAndCopiesToTheClipboard) {
  auto w = Open();
  w->BgrLinesViewMnuClick();
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir / "chart.pdf"));
  ASSERT_TRUE(w->PrintChart(printer));
  const std::string pdf = ReadFile(dir / "chart.pdf");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_GT(pdf.size(), 2000u);

  w->Chart->setBackgroundBrush(QColor(10, 20, 30));
  w->CopyGfxMnuClick();
  const QImage image = QApplication::clipboard()->image();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
  EXPECT_EQ(w->Chart->backgroundBrush().color(), QColor(10, 20, 30));  // the chart's colour is back
}

TEST_F(LangleyWindow, WindowStateAndToolBarLabels) {
  {
    auto w = Open();
    EXPECT_FALSE(w->ShowToolBarCaption);
    EXPECT_EQ(w->ToolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    w->SeeEtiquettesTextMnuClick();
    EXPECT_TRUE(w->SeeEtiquettesTextMnu->isChecked());
    w->move(40, 50);
    w->resize(900, 600);
    w->SeeCoordWindowsMnu->setChecked(true);
    w->SeeCoordWindowsMnuClick();
    EXPECT_TRUE(w->ViewCoordFrm->isVisible());
  }
  holbrin::TStatusConfig status(holbrin::PlugInKey);
  EXPECT_EQ(status.ReadInteger("HolbrinFrm_Width"), 900);
  EXPECT_EQ(status.ReadInteger("HolbrinFrm_Height"), 600);
  EXPECT_EQ(status.ReadInteger("SeeViewCoord"), 1);
  EXPECT_TRUE(TRegistryIniFile(holbrin::PlugInKey).ReadBool("", "ShowTBCaption", false));
  {
    auto w = Open(false);
    EXPECT_TRUE(w->ShowToolBarCaption);
    EXPECT_EQ(w->ToolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(w->width(), 900);
    EXPECT_FALSE(w->ViewCoordFrm->isVisible());  // always starts hidden
  }
  // "_Left" of -1 is no placement: the designed size stays.
  status.WriteInteger("HolbrinFrm_Left", -1);
  status.WriteInteger("HolbrinFrm_Width", 500);
  QWidget probe;
  probe.resize(321, 123);
  EXPECT_FALSE(status.LoadFormPlacement(&probe, "HolbrinFrm"));
  EXPECT_EQ(probe.width(), 321);
}

TEST_F(LangleyWindow, CoordinatesWindowFollowsTheMouseAndItsMenuItem) {
  auto w = Open();
  w->SeeCoordWindowsMnu->setChecked(true);
  w->SeeCoordWindowsMnuClick();
  ASSERT_TRUE(w->ViewCoordFrm->isVisible());
  auto* series = qobject_cast<QScatterSeries*>(w->Chart->series().at(0));  // temperature
  const QPoint at = w->PositionOf(series->at(0), series);
  w->GfxChartMouseMove(at);
  // X as date and time in the count view, Y on the temperature axis with one decimal.
  EXPECT_EQ(FromQString(w->ViewCoordFrm->YValLbl->text()), "20.0");
  EXPECT_EQ(FromQString(w->ViewCoordFrm->XValLbl->text()).substr(0, 14), "25/03/2007 06:") << FromQString(w->ViewCoordFrm->XValLbl->text());
  EXPECT_TRUE(w->Label7->isVisible());  // the hint names a series under the mouse
  // Closing the window by its own means unchecks the menu item.
  w->ViewCoordFrm->close();
  EXPECT_FALSE(w->SeeCoordWindowsMnu->isChecked());
}

TEST_F(LangleyWindow, FilterEditorWheelAndVisibility) {
  TFilterDefs more;
  for (double nm : {1020.0, 670.0, 500.0, 936.0, 380.0}) data.AddFilter(more.Add(nm, "SUN", static_cast<int>(nm)), 0);
  ASSERT_EQ(data.Filters.Count(), 7);
  data.Filters[1]->Def->Polar = true;
  TFilterEditFrm editor(nullptr, data, false);
  EXPECT_EQ(editor.NbFiltersLbl->text(), "7");
  EXPECT_FALSE(editor.ColorLbl->isVisibleTo(&editor));  // expert mode only
  for (int position = 8; position <= 9; ++position) {
    EXPECT_EQ(editor.PositionShapes[position - 1]->Color(), QColor(Qt::black));
    EXPECT_FALSE(editor.PositionLabels[position - 1]->isVisibleTo(&editor));
    editor.FilterShapeMouseDown(position);
    EXPECT_EQ(editor.CurrentPosition, 1);
  }
  EXPECT_EQ(editor.WaveLengthEdit->text(), "870.0");
  EXPECT_EQ(editor.ColorLbl->text(), "00FF0000");
  editor.FilterShapeMouseDown(2);
  EXPECT_EQ(editor.FilterNumEdit->text(), "2");
  EXPECT_EQ(editor.WaveLengthEdit->text(), "440.0");
  EXPECT_TRUE(editor.PolarizedFilterLbl->isVisibleTo(&editor));

  // Unchecked and cancelled: the filter stays hidden.
  editor.FilterVisibleChkBx->click();
  editor.reject();
  EXPECT_FALSE(data.Filters[1]->Visible);
  TDataValueWaveLst lists;
  const TViewContent view = BuildView(data, ViewCN, lists);
  for (const TPlotSeries& s : view.Series) EXPECT_NE(s.Title, "440 nm");
}

TEST_F(LangleyWindow, SiteDialogChecksNumbersAndStoresTheSite) {
  DecimalSeparator = '.';
  const std::string infos = dir / "Calibration/infos.ini";
  TSitePropsFrm dialog(nullptr, *data.Site, infos);
  EXPECT_EQ(dialog.LatEdit->text(), "43.55");
  dialog.SiteNameEdit->setText("Carpentras");
  dialog.LatEdit->setText("44,08");
  dialog.LonEdit->setText("x");
  dialog.OKBtnClick();
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"The latitude isn't a correct real number!"});
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_EQ(data.Site->Latitude, 43.55);
  EXPECT_NE(data.Site->Name, "Carpentras");

  dialog.LatEdit->setText("44.08");
  dialog.OKBtnClick();
  EXPECT_EQ(notifier.Texts("warning").back(), "The longitude isn't a correct real number!");
  EXPECT_EQ(data.Site->Latitude, 43.55);  // earlier fields are not stored either

  dialog.LonEdit->setText("5.05");
  dialog.AltEdit->setText("100");
  dialog.OKBtnClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(data.Site->Latitude, 44.08);
  EXPECT_EQ(data.Site->Longitude, 5.05);
  EXPECT_EQ(data.Site->Name, "Carpentras");
  const std::string text = ReadFile(infos);
  EXPECT_NE(text.find("SiteName=Carpentras"), std::string::npos);
  EXPECT_NE(text.find("SiteLat=44.08"), std::string::npos);
}

// A site's name shows its characters whatever bytes the site file used; left as it was it
// keeps its bytes, and a name typed keeps every character. The site file, of UTF-8 text once
// the first name went into it, takes every name as UTF-8 and stays UTF-8.
TEST_F(LangleyWindow, SiteNamesKeepTheirCharacters) {
  const std::string infos = dir / "Calibration/infos.ini";
  const struct {
    std::string stored;
    QString shown;
  } names[] = {{"S\xC3\xA8te", QString::fromUtf8("Sète")},
               {"S\xE8te", QString::fromUtf8("Sète")},
               {"Kr\xC4\x81slava", QString::fromUtf8("Krāslava")}};
  for (const auto& n : names) {
    data.Site->Name = n.stored;
    TSitePropsFrm dialog(nullptr, *data.Site, infos);
    EXPECT_EQ(dialog.SiteNameEdit->text(), n.shown);
    dialog.OKBtnClick();
    EXPECT_EQ(data.Site->Name, n.stored);
  }
  for (const auto& [typed, kept] :
       {std::pair<QString, std::string>{QString::fromUtf8("Carpentras é"), "Carpentras \xE9"},
        {QString::fromUtf8("Krāslava"), "Kr\xC4\x81slava"}}) {
    TSitePropsFrm dialog(nullptr, *data.Site, infos);
    dialog.SiteNameEdit->setText(typed);
    dialog.OKBtnClick();
    EXPECT_EQ(data.Site->Name, kept);
    EXPECT_EQ(TIniFile(infos).ReadString(data.Site->KeyText(), "SiteName", ""), ShownText(kept));
    EXPECT_EQ(ShownText(ReadFile(infos)), ReadFile(infos));
  }
}

TEST(CalibrationDate, PickerGivesTheDayAndCancelGivesZero) {
  ASSERT_NE(QApplication::instance(), nullptr);
  TChoixDateFrm dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Calibration date");
  EXPECT_EQ(dialog.DatePicker->date(), QDate::currentDate());
  dialog.DatePicker->setDate(QDate(2006, 3, 5));
  QTimer::singleShot(0, &dialog, &QDialog::accept);
  EXPECT_EQ(dialog.Execute(), DateTimeOf(2006, 3, 5));
  QTimer::singleShot(0, &dialog, &QDialog::reject);
  EXPECT_EQ(dialog.Execute(), 0);
}

namespace {

void SendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButton button) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void SendKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// The plug-in's store cannot be written (a file where the configuration folder should be):
// the window closes, trying each of its values, and says so once without waiting.
TEST_F(LangleyWindow, ClosingWithAStoreThatCannotBeWrittenSaysSoOnceAndCloses) {
  TUnwritableConfig config;
  auto w = Open();
  w->close();
  w.reset();
  ASSERT_EQ(notifier.Texts("notice").size(), 1u);
  EXPECT_NE(notifier.Texts("notice")[0].find("could not be stored"), std::string::npos) << notifier.Texts("notice")[0];
  EXPECT_TRUE(notifier.Texts("warning").empty());
}

}  // namespace

TEST_F(LangleyWindow, OpensInZoomModeSoThatDraggingZooms) {
  auto w = Open();
  EXPECT_TRUE(w->ZoomValuesBtn->isChecked());
  EXPECT_FALSE(w->SupprValuesBtn->isChecked());
  auto* axis = qobject_cast<zplug::TChartTimeAxis*>(w->Chart->axes(Qt::Horizontal).value(0));
  ASSERT_NE(axis, nullptr);
  const double span = axis->max() - axis->min();
  const QRectF plot = w->Chart->plotArea();
  QWidget* viewport = w->GfxChart->viewport();
  const QPointF from = w->GfxChart->mapFromScene(w->Chart->mapToScene(plot.center() - QPointF(60, 40)));
  const QPointF to = w->GfxChart->mapFromScene(w->Chart->mapToScene(plot.center() + QPointF(60, 40)));
  SendMouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
  SendMouse(viewport, QEvent::MouseMove, (from + to) / 2, Qt::NoButton);
  SendMouse(viewport, QEvent::MouseMove, to, Qt::NoButton);
  SendMouse(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton);
  EXPECT_LT(axis->max() - axis->min(), span / 2);
}

TEST_F(LangleyWindow, ReturnAndEscapeNeitherPressAButtonNorCloseTheWindow) {
  chosenDate = DateTimeOf(2006, 3, 5);
  auto w = Open();
  w->activateWindow();
  // "New" pressed with the mouse keeps the focus.
  w->Button1->setFocus();
  w->Button1->click();
  QApplication::processEvents();
  ASSERT_EQ(w->Calibrations.size(), 1u);
  chosenDate = DateTimeOf(2007, 1, 2);
  // Return, for instance at the end of a cell typed in the grid, reaches the window.
  SendKey(w->Button1, Qt::Key_Return);
  SendKey(w->StringGrid1, Qt::Key_Enter);
  SendKey(w.get(), Qt::Key_Return);
  EXPECT_EQ(w->Calibrations.size(), 1u);
  EXPECT_TRUE(notifier.Texts("yesno").empty());
  SendKey(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
}

// A calibration file left unread because its folder was refused when the window opened is
// not replaced once the refusal is gone (the other user's file removed): the window's list
// lacks its dates.
TEST_F(LangleyWindow, ACalibrationFileLeftUnreadInARefusedFolderIsNeverReplaced) {
  ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
  std::filesystem::create_directories(dir / "Calibration");
  const std::string text = "2003 1 2 5 6 \r\n2004 3 9 1200 1300 \r\n", his = dir / "Calibration/calibr99.cal";
  WriteFile(CalFile(), text);
  WriteFile(his, "2004 3 9 999 999\r\n");
  ASSERT_EQ(::chown(his.c_str(), kOtherUid, kOtherUid), 0);
  chosenDate = DateTimeOf(2006, 3, 5);
  auto w = Open();
  ASSERT_EQ(notifier.Texts("warning").size(), 1u);
  EXPECT_EQ(w->CBAnnee->count(), 0);
  ASSERT_EQ(::unlink(his.c_str()), 0);
  w->Button1Click();
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(ReadFile(CalFile()), text);
  EXPECT_TRUE(notifier.Texts("info").empty());
  ASSERT_EQ(notifier.Texts("warning").size(), 2u);
  EXPECT_EQ(notifier.Texts("warning").back(),
            "The file " + CalFile() +
                " was not read when the window opened: it is not replaced, so that "
                "none of its calibrations is lost. Save canceled");
  // A file that is not there loses nothing: the save makes it.
  ASSERT_EQ(::unlink(CalFile().c_str()), 0);
  notifier.answers.push_back(mrYes);
  w->SaveBgrResultBtnClick();
  EXPECT_EQ(ReadFile(CalFile()), "2006 3 5 0 0 \r\n");
}
