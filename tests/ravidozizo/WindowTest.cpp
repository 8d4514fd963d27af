// The radiometer window and its calibration dialog, offscreen, on the sample K7 file and
// on small XML data sets.
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QValueAxis>
#include <cmath>
#include <filesystem>
#include <set>

#include "About.h"
#include "AtomicFile.h"
#include "Calibration.h"
#include "Definitions.h"
#include "Erreur.h"
#include "FileChoosers.h"
#include "IniFiles.h"
#include "RavidozizoDlg.h"
#include "TestSupport.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UCanvasWork.h"
#include "UChartTime.h"
#include "UImportData.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UPlugInEntry.h"
#include "UUtils.h"

using namespace zplug;

namespace {

const std::string kSample = std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP800001_20070324.k7";

// The coefficients that make the sample's counts temperatures (1000 counts per unit of
// radiance at 10 um).
const char* const kSampleCoefficients = "1191.042972;1438.7769;1;1;1000;0";

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    SetCalibrationStorePath(dir / "ravidozizo.ini");
    scn.SepDec = ".";
    scn.SepList = ";";
    context.ScnList = &scn;
    context.K7FileRef = &k7;
    InitializePlugIn(&context);
    data.OnCaution = [this](const std::string& line) { caution.AddMessage(line); };
  }
  ~WindowTest() override {
    window.reset();
    SetCalibrationStorePath("");
    ResetPlugInContext();
    delete k7;
  }

  // The window on the host's K7 data (when there is some) or on `xml` through the open dialog.
  TRavidozizoFrm& Open(const std::string& xml = "") {
    window = std::make_unique<TRavidozizoFrm>(nullptr, data, imports, &caution);
    window->AskDataFile = [xml, asked = false]() mutable {
      if (asked) return std::string();
      asked = true;
      return xml;
    };
    window->LoadInitialData();
    return *window;
  }

  QChart* Chart() { return window->GfxChart->chart(); }
  int Points() {
    int n = 0;
    for (QAbstractSeries* s : Chart()->series()) n += static_cast<int>(static_cast<QXYSeries*>(s)->count());
    return n;
  }
  void ShowTable() { window->PageControl1->setCurrentWidget(window->TabSheet1); }
  std::string Cell(int row, int col) {
    const QTableWidgetItem* item = window->StringGrid1->item(row, col);
    return item ? item->text().toStdString() : std::string();
  }
  void CheckAllPositions() {
    for (int i = 0; i < window->CLBPosition->count(); ++i) window->CLBPosition->item(i)->setCheckState(Qt::Checked);
  }

  TDefinitions definitions;
  TTempDir dir;
  TListScn scn;
  TK7File* k7 = nullptr;
  TPlugInContext context{};
  TBgrData data;
  TDataImports imports;
  TErreurFrm caution;
  TRecordingNotifier notifier;
  std::unique_ptr<TRavidozizoFrm> window;
};

std::string Sequence(const char* date, const char* time, int position, const char* head, const char* count,
                     const char* mirror = "30000") {
  return std::string("<s><d>") + date + "</d><h>" + time + "</h><p>" + std::to_string(position) +
         "</p><m id=\"EL_TEMPHEAD\">" + head + "</m><m id=\"EL_TEMPBLACK\">21</m><m id=\"EL_RAD\" t=\"MIR\" f=\"1\">" +
         mirror + "</m><m id=\"EL_RAD\" t=\"IR\" f=\"1\">" + count + "</m></s>";
}

std::string Xml(const std::string& sequences, const char* name = "IRT-7") {
  return std::string("<k7x><ins><n>") + name + "</n><f id=\"1\">10000</f></ins><data>" + sequences + "</data></k7x>";
}

}  // namespace

TEST_F(WindowTest, SampleK7FileShowsCurvesOfTheZenithPosition) {
  k7 = new TK7File(kSample);
  ASSERT_NE(k7->Instrument, nullptr);
  TRavidozizoFrm& w = Open();
  ASSERT_TRUE(w.Loaded);
  EXPECT_EQ(w.windowTitle(), "Radiometer data viewer");
  EXPECT_EQ(w.DataFileName, kSample);
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{"Calibration missing, only source data could be display"});
  EXPECT_FALSE(w.RadioButton2->isEnabled());
  EXPECT_FALSE(w.RadioButton3->isEnabled());
  ASSERT_EQ(w.CLBPosition->count(), 2);
  EXPECT_EQ(w.CLBPosition->item(0)->text(), "0");
  EXPECT_EQ(w.CLBPosition->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(w.CLBPosition->item(1)->checkState(), Qt::Unchecked);
  ASSERT_EQ(w.CLBFiltre->count(), 1);
  EXPECT_EQ(w.CLBFiltre->item(0)->text(), "10500 nm");
  EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet2);

  // A day of sequences every half hour at each position: 48 points of position 0.
  ASSERT_EQ(Chart()->series().size(), 1);
  EXPECT_EQ(Points(), 48);
  EXPECT_EQ(Chart()->title(), "Digital Count");
  const auto* left = static_cast<QValueAxis*>(Chart()->axes(Qt::Vertical).first());
  EXPECT_EQ(left->titleText(), "Digital Count");
  EXPECT_EQ(Chart()->axes(Qt::Horizontal).first()->titleText(), "Time of mesurement");
  EXPECT_LT(left->min(), left->max());

  // Both positions, as a table: a row per distinct time of the records (every decoded
  // record is a sequence), the counts in the filter's column.
  CheckAllPositions();
  ShowTable();
  std::set<double> times;
  for (const auto& s : data.Sequences) times.insert(s->AcqTime);
  EXPECT_EQ(w.StringGrid1->rowCount(), static_cast<int>(times.size()));
  EXPECT_EQ(w.StringGrid1->horizontalHeaderItem(2)->text(), "10500 nm");
  int counts = 0;
  for (int r = 0; r < w.StringGrid1->rowCount(); ++r)
    if (!Cell(r, 2).empty()) ++counts;
  EXPECT_EQ(counts, 96);
  EXPECT_EQ(Cell(0, 0), "24/03/2007");  // midnight: the date alone
}

TEST_F(WindowTest, SampleTemperaturesWithACalibrationAndExport) {
  k7 = new TK7File(kSample);
  // The calibration of the sample's section, from the day before.
  {
    TBgrData probe;
    TDataImports probeImports;
    zplug::LoadDataSet(probe, probeImports, "", k7, nullptr);
    ASSERT_FALSE(probe.SectionName.empty());
    WriteFile(dir / "ravidozizo.ini", "[" + probe.SectionName + "]\r\n39164-1=" + kSampleCoefficients + "\r\n");
  }
  TRavidozizoFrm& w = Open();
  ASSERT_TRUE(w.Loaded);
  EXPECT_TRUE(notifier.Texts("warning").empty());
  ASSERT_TRUE(w.RadioButton3->isEnabled());
  w.RadioButton3->click();
  EXPECT_TRUE(w.CBBlack->isVisibleTo(&w));
  EXPECT_EQ(Chart()->title(), "Temperature");
  EXPECT_EQ(Points(), 48);
  // The zenith is 35 degrees colder than the air of the sample day (1 to 15 C).
  for (QPointF p : static_cast<QXYSeries*>(Chart()->series().first())->points()) {
    EXPECT_GT(p.y(), -36);
    EXPECT_LT(p.y(), -18);
  }
  ShowTable();
  int row = 0;
  while (row < w.StringGrid1->rowCount() && Cell(row, 2).empty()) ++row;
  ASSERT_LT(row, w.StringGrid1->rowCount());
  const std::string first = Cell(row, 2);
  double value = 0;
  ASSERT_TRUE(TryStrToFloat(first, value, '.')) << first;
  EXPECT_EQ(first.size() - first.find('.'), 4u);  // three decimals

  // Export: the proposed name, one line per row with the host's separator after each cell.
  std::string proposed;
  w.AskExportFile = [&](const std::string& name, bool) {
    proposed = name;
    return dir / "export.txt";
  };
  w.Button1Click();
  EXPECT_EQ(proposed, std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP800001_20070324.txt");
  const TStringList lines = TextToLines(ReadFile(dir / "export.txt"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(w.StringGrid1->rowCount() + 1));
  EXPECT_EQ(lines[0], "Date/Hour;Pos.;10500 nm;");
  EXPECT_EQ(lines[static_cast<size_t>(row) + 1], Cell(row, 0) + ";0;" + first + ";");
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Export succeeded"});
}

// The normal install: the program's folder cannot be written, the site's calibrations lie
// beside the program, the user has no file of their own.
TEST_F(WindowTest, SiteCalibrationsBesideAReadOnlyProgramGiveTemperatures) {
  SetCalibrationStorePath(dir / "user/ravidozizo.ini", dir / "prog/ravidozizo.ini");
  std::filesystem::create_directories(dir / "prog");
  WriteFile(dir / "prog/ravidozizo.ini", std::string("[IRT-7]\r\n38912-1=") + kSampleCoefficients + "\r\n");
  WriteFile(dir / "t.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "26000")));
  TRavidozizoFrm& w = Open(dir / "t.k7x");
  ASSERT_TRUE(w.Loaded);
  EXPECT_EQ(notifier.Texts("warning"),
            std::vector<std::string>{"No data in memory"});  // no calibration missing
  ASSERT_TRUE(w.RadioButton3->isEnabled());
  w.RadioButton3->click();
  EXPECT_EQ(Points(), 1);
  ShowTable();
  double temperature = 0;
  ASSERT_TRUE(TryStrToFloat(Cell(0, 2), temperature, '.')) << Cell(0, 2);
  EXPECT_GT(temperature, -60);
  EXPECT_LT(temperature, 40);
  EXPECT_FALSE(FileExists(dir / "user/ravidozizo.ini"));  // reading writes nothing
}

// The user's own file of calibrations is there but cannot be read: the window says which
// file and why, and shows counts only; the site's calibrations are not used in its place.
TEST_F(WindowTest, AUsersCalibrationFileThatCannotBeReadIsSaidAndTheSitesIsNotUsedInItsPlace) {
  const std::string user = dir / "user/ravidozizo.ini";
  SetCalibrationStorePath(user, dir / "prog/ravidozizo.ini");
  std::filesystem::create_directories(dir / "prog");
  WriteFile(dir / "prog/ravidozizo.ini", std::string("[IRT-7]\r\n38912-1=") + kSampleCoefficients + "\r\n");
  std::filesystem::create_directories(user);  // a folder in the file's place: it cannot be read
  WriteFile(dir / "t.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "26000")));
  TRavidozizoFrm& w = Open(dir / "t.k7x");
  ASSERT_TRUE(w.Loaded);
  EXPECT_EQ(notifier.Texts("warning"),
            (std::vector<std::string>{"No data in memory",
                                      "The calibration file " + user +
                                          " cannot be read (it is a folder, not a regular file): "
                                          "no calibration is used.",
                                      "Calibration missing, only source data could be display"}));
  EXPECT_TRUE(data.Calibrations.empty());
  EXPECT_FALSE(w.RadioButton2->isEnabled());
  EXPECT_FALSE(w.RadioButton3->isEnabled());
}

// A data file opened from a folder whose name holds accents, and its export there, through
// the window's own file choosers: the files are at exactly the chosen paths, and nothing
// else is created.
TEST_F(WindowTest, OpenAndExportInAnAccentedFolder) {
  const std::string root = dir / "root", folder = root + "/" + kAccentedFolderName;
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/d.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "30000")));
  window = std::make_unique<TRavidozizoFrm>(nullptr, data, imports, &caution);
  {
    TFileChooserAnswers user({folder + "/d.k7x"});
    window->LoadInitialData();
    EXPECT_EQ(user.Answered(), 1u);
    EXPECT_EQ(user.Cancelled(), 0u);
  }
  ASSERT_TRUE(window->Loaded);
  EXPECT_EQ(window->DataFileName, folder + "/d.k7x");
  {
    TFileChooserAnswers user({folder + "/export.txt"});
    window->Button1Click();
    EXPECT_EQ(user.Answered(), 1u);
  }
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{"Export succeeded"});
  EXPECT_EQ(FolderEntries(root), std::vector<std::string>{kAccentedFolderName});
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"d.k7x", "export.txt"}));
}

TEST_F(WindowTest, ValuesThatCannotBeComputedAreLeftOut) {
  // S = 0: every radiance divides by zero.
  WriteFile(dir / "ravidozizo.ini", "[IRT-7]\r\n38000-1=1191.042972;1438.7769;1;1;0;0\r\n");
  WriteFile(dir / "zero.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "31000") +
                                  Sequence("2006-07-14", "10:30:00", 0, "20", "32000")));
  TRavidozizoFrm& w = Open(dir / "zero.k7x");
  ASSERT_TRUE(w.Loaded);
  for (QRadioButton* view : {w.RadioButton2, w.RadioButton3}) {
    view->click();
    EXPECT_EQ(Points(), 0);
    const auto* left = static_cast<QValueAxis*>(Chart()->axes(Qt::Vertical).first());
    EXPECT_DOUBLE_EQ(left->min(), -0.5);  // no value: 0 to 10
    EXPECT_DOUBLE_EQ(left->max(), 10.5);
    ShowTable();
    ASSERT_EQ(w.StringGrid1->rowCount(), 2);
    EXPECT_EQ(Cell(0, 2), "");
    EXPECT_EQ(Cell(1, 2), "");
    w.PageControl1->setCurrentWidget(w.TabSheet2);
  }
}

TEST_F(WindowTest, TableRowsByTimeValueJulianDatesAndAxisOfOneValue) {
  // Two sequences at one time share a row; two that differ by 0.4 ms read alike but keep
  // their own rows.
  WriteFile(dir / "rows.k7x", Xml(Sequence("2007-02-01", "12:00:00", 0, "20", "5") +
                                  Sequence("2007-02-01", "12:00:00", 0, "20", "5")));
  TRavidozizoFrm& w = Open(dir / "rows.k7x");
  ASSERT_TRUE(w.Loaded);
  EXPECT_DOUBLE_EQ(w.AxisMin, 3.9);  // a single value 5
  EXPECT_DOUBLE_EQ(w.AxisMax, 6.1);
  data.Sequences[1]->AcqTime += 0.4 / MSecsPerDay;
  ShowTable();
  EXPECT_EQ(w.StringGrid1->rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), Cell(1, 0));
  data.Sequences[1]->AcqTime = data.Sequences[0]->AcqTime;
  w.CBJulien->click();
  ASSERT_EQ(w.StringGrid1->rowCount(), 1);
  EXPECT_EQ(Cell(0, 0), "32.5");
  // Unchecking every filter: an empty chart on the default axis.
  w.PageControl1->setCurrentWidget(w.TabSheet2);
  w.CLBFiltre->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(Chart()->series().isEmpty());
  EXPECT_DOUBLE_EQ(w.AxisMin, -0.5);
  EXPECT_DOUBLE_EQ(w.AxisMax, 10.5);
}

// Records without a valid date are neither charted nor listed (at 30/12/1899 they would
// stretch the time axis over a century); the window says how many were left out.
TEST_F(WindowTest, UndatedRecordsAreLeftOutAndCounted) {
  WriteFile(dir / "undated.k7x", Xml(Sequence("1899-12-30", "00:00:00", 0, "20", "5") +
                                     Sequence("2007-02-01", "12:00:00", 0, "20", "6") +
                                     Sequence("1899-12-30", "00:00:00", 0, "20", "7") +
                                     Sequence("2007-02-01", "13:00:00", 0, "20", "8")));
  TRavidozizoFrm& w = Open(dir / "undated.k7x");
  ASSERT_TRUE(w.Loaded);
  EXPECT_FALSE(w.UndatedLabel->isHidden());
  EXPECT_EQ(w.UndatedLabel->text().toStdString(), "2 records without a valid date left out");
  EXPECT_EQ(Points(), 2);
  const auto* axis = static_cast<const TChartTimeAxis*>(Chart()->axes(Qt::Horizontal).first());
  EXPECT_GT(axis->TimeMin(), DateTimeOf(2007, 1, 31));
  ShowTable();
  ASSERT_EQ(w.StringGrid1->rowCount(), 2);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(Cell(row, 0).find("1899"), std::string::npos) << Cell(row, 0);

  // A file with one: said in the singular; with none, nothing is said.
  WriteFile(dir / "one.k7x", Xml(Sequence("1899-12-30", "00:00:00", 0, "20", "5") +
                                 Sequence("2007-02-01", "12:00:00", 0, "20", "6")));
  window->AskDataFile = [&] { return dir / "one.k7x"; };
  w.Ouvrir1Click();
  EXPECT_EQ(w.UndatedLabel->text().toStdString(), "1 record without a valid date left out");
  window->AskDataFile = [&] { return dir / "rows.k7x"; };
  WriteFile(dir / "rows.k7x", Xml(Sequence("2007-02-01", "12:00:00", 0, "20", "5")));
  w.Ouvrir1Click();
  EXPECT_TRUE(w.UndatedLabel->isHidden());
}

namespace {

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

TEST_F(WindowTest, RubberBandDeletionInTemperatureView) {
  // Filter 1 is calibrated from 14 July; the sequence of 13 July has no temperature.
  WriteFile(dir / "ravidozizo.ini", std::string("[IRT-7]\r\n38912-1=") + kSampleCoefficients + "\r\n");
  WriteFile(dir / "t.k7x", Xml(Sequence("2006-07-13", "12:00:00", 0, "20", "26000") +
                               Sequence("2006-07-14", "10:00:00", 0, "20", "30000") +
                               Sequence("2006-07-14", "11:00:00", 0, "20", "26000") +
                               Sequence("2006-07-14", "12:00:00", 1, "20", "26000")));
  TRavidozizoFrm& w = Open(dir / "t.k7x");
  ASSERT_TRUE(w.Loaded);
  w.show();
  w.resize(1000, 700);
  QApplication::processEvents();
  w.RadioButton3->click();
  ASSERT_EQ(Points(), 2);  // the 13 July sequence has no temperature; position 1 is not shown

  // Erase mode: a box around every point of the chart, drawn with the mouse.
  w.SpeedButton1->click();
  ASSERT_TRUE(w.EraseMode);
  // The plot area's corners, in the view.
  const QRectF plot = Chart()->plotArea();
  const QPoint a = w.GfxChart->mapFromScene(Chart()->mapToScene(plot.topLeft() + QPointF(2, 2)));
  const QPoint b = w.GfxChart->mapFromScene(Chart()->mapToScene(plot.bottomRight() - QPointF(2, 2)));
  QWidget* viewport = w.GfxChart->viewport();
  Mouse(viewport, QEvent::MouseButtonPress, a, Qt::LeftButton);
  EXPECT_TRUE(w.Dragging);
  Mouse(viewport, QEvent::MouseMove, b, Qt::NoButton);
  EXPECT_EQ(w.Overlay->Image.pixel(b.x(), a.y()), qRgb(0, 0, 0));  // the box is drawn
  Mouse(viewport, QEvent::MouseButtonRelease, b, Qt::LeftButton);
  EXPECT_FALSE(w.Dragging);
  EXPECT_EQ(w.Overlay->Image.pixel(b.x(), a.y()), qRgba(0, 0, 0, 0));  // and taken away

  // Left: the uncalibrated sequence and the one at the unshown position, also for a box
  // around everything.
  ASSERT_EQ(data.Sequences.size(), 2u);
  w.DeleteValuesInRect(0, 1e6, -1e9, 1e9);
  ASSERT_EQ(data.Sequences.size(), 2u);
  EXPECT_EQ(data.Sequences[0]->AcqTime, DateTimeOf(2006, 7, 13, 12));
  EXPECT_EQ(data.Sequences[1]->Position, 1);
  EXPECT_EQ(Points(), 0);

  // With no series on the chart the mouse changes nothing.
  w.CLBFiltre->item(0)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(Chart()->series().isEmpty());
  Mouse(viewport, QEvent::MouseButtonPress, a, Qt::LeftButton);
  Mouse(viewport, QEvent::MouseMove, b, Qt::NoButton);
  Mouse(viewport, QEvent::MouseButtonRelease, b, Qt::LeftButton);
  EXPECT_EQ(data.Sequences.size(), 2u);
}

// In a local zone with summer time, the sequences of the hour that the spring change skips
// (and the autumn change repeats) are drawn at their own times, and the erase box around
// one takes exactly that one.
TEST_F(WindowTest, SequencesOfAChangeOfSummerTimeAreDrawnAndPickedAtTheirTimes) {
  TTimeZoneGuard paris("Europe/Paris");
  for (const char* date : {"2007-03-25", "2007-10-28"}) {
    WriteFile(dir / "dst.k7x", Xml(Sequence(date, "01:30:00", 0, "20", "26000") +
                                   Sequence(date, "02:30:00", 0, "20", "28000") +
                                   Sequence(date, "03:30:00", 0, "20", "30000")));
    TRavidozizoFrm& w = Open(dir / "dst.k7x");
    ASSERT_TRUE(w.Loaded);
    w.show();
    w.resize(1000, 700);
    QApplication::processEvents();
    ASSERT_EQ(Points(), 3);
    auto* series = static_cast<QXYSeries*>(Chart()->series().first());
    QPoint at[3];
    for (int i = 0; i < 3; ++i)
      at[i] = w.GfxChart->mapFromScene(Chart()->mapToScene(Chart()->mapToPosition(series->at(i), series)));
    EXPECT_GT(at[1].x() - at[0].x(), 20) << date;
    EXPECT_NEAR(at[1].x() - at[0].x(), at[2].x() - at[1].x(), 1) << date;

    w.SpeedButton1->click();
    QWidget* viewport = w.GfxChart->viewport();
    Mouse(viewport, QEvent::MouseButtonPress, at[1] - QPoint(4, 4), Qt::LeftButton);
    Mouse(viewport, QEvent::MouseMove, at[1] + QPoint(4, 4), Qt::NoButton);
    Mouse(viewport, QEvent::MouseButtonRelease, at[1] + QPoint(4, 4), Qt::LeftButton);
    ASSERT_EQ(data.Sequences.size(), 2u) << date;
    EXPECT_EQ(FormatDateTime("hh:nn", data.Sequences[0]->AcqTime), "01:30");
    EXPECT_EQ(FormatDateTime("hh:nn", data.Sequences[1]->AcqTime), "03:30");
  }
}

TEST_F(WindowTest, NothingToLoadShowsNoWindow) {
  TRavidozizoFrm& w = Open("");
  EXPECT_FALSE(w.Loaded);
  EXPECT_EQ(notifier.Texts("warning"),
            (std::vector<std::string>{"No data in memory", "No data in memory. Please load a data file to use plugin"}));
  // A file that is no data file: refused, and the dialog asks again until Cancel.
  WriteFile(dir / "bad.k7x", "<k7x");
  TRavidozizoFrm& again = Open(dir / "bad.k7x");
  EXPECT_FALSE(again.Loaded);
  EXPECT_TRUE(data.Sequences.empty());
}

TEST_F(WindowTest, CautionLinesOfAView) {
  WriteFile(dir / "ravidozizo.ini", std::string("[IRT-7]\r\n38912-1=") + kSampleCoefficients + "\r\n");
  // The second sequence has no head temperature; its only neighbour is ten minutes older.
  WriteFile(dir / "c.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "30000") +
                               Sequence("2006-07-14", "10:10:00", 0, "-9999", "30000")));
  TRavidozizoFrm& w = Open(dir / "c.k7x");
  w.RadioButton2->click();
  EXPECT_EQ(caution.MessageCount(), 1);
  w.RadioButton2->click();  // a refresh clears the window first: still one line
  EXPECT_EQ(caution.MessageCount(), 1);
  EXPECT_TRUE(caution.isVisible());
}

// Every sequence of a view may give a caution line. The memo takes a view's lines in one
// piece, also while the caution window is shown: laid out again for each of thousands of
// lines, it made the table many times slower.
TEST_F(WindowTest, CautionLinesReachTheMemoInOnePiece) {
  WriteFile(dir / "ravidozizo.ini", std::string("[IRT-7]\r\n38912-1=") + kSampleCoefficients + "\r\n");
  // Only the first sequence has a mirror count; the others are ten minutes and more later.
  std::string sequences = Sequence("2006-07-14", "10:00:00", 0, "20", "30000");
  for (int i = 0; i < 200; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:00", 10 + (10 + i) / 60, (10 + i) % 60);
    sequences += Sequence("2006-07-14", time, 0, "20", "30000", "-9999");
  }
  WriteFile(dir / "c.k7x", Xml(sequences));
  TRavidozizoFrm& w = Open(dir / "c.k7x");
  w.show();
  int changes = 0;
  QObject::connect(caution.Memo1, &QPlainTextEdit::textChanged, [&] { ++changes; });
  const auto check = [&](const char* view) {
    EXPECT_EQ(caution.MessageCount(), 200) << view;
    EXPECT_TRUE(caution.isVisible()) << view;
    const QTextDocument* memo = caution.Memo1->document();
    EXPECT_EQ(memo->blockCount(), 200) << view;
    EXPECT_EQ(memo->firstBlock().text().toStdString(),
              "Caution : mirror reference value older than 5 minutes for acquisition of " +
                  DateTimeText(DateTimeOf(2006, 7, 14, 10, 10)))
        << view;
    EXPECT_LE(changes, 2) << view;  // emptied, then filled
    changes = 0;
  };
  w.RadioButton2->click();
  check("chart");
  w.PageControl1->setCurrentWidget(w.TabSheet1);
  check("table, the window shown already");
  w.RadioButton1->click();  // digital counts: no line
  EXPECT_EQ(caution.MessageCount(), 0);
  EXPECT_TRUE(caution.Memo1->toPlainText().isEmpty());
}

// A chart is laid out, its point items made, before it enters the view's scene, where
// each item added to a series' group would cost as much as the group holds.
TEST_F(WindowTest, EachChartIsLaidOutBeforeItEntersTheScene) {
  WriteFile(dir / "ravidozizo.ini", std::string("[IRT-7]\r\n38912-1=") + kSampleCoefficients + "\r\n");
  std::string sequences;
  for (int i = 0; i < 50; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "10:%02d:00", i);
    sequences += Sequence("2006-07-14", time, i % 2, "20", std::to_string(30000 + i).c_str());
  }
  WriteFile(dir / "c.k7x", Xml(sequences));
  TRavidozizoFrm& w = Open(dir / "c.k7x");
  w.resize(900, 650);
  w.show();
  QApplication::processEvents();
  // The first sizing of each chart, and whether the chart was then outside any scene.
  struct TWatch : QObject {
    std::vector<bool> outside;
    bool eventFilter(QObject* object, QEvent* event) override {
      auto* chart = qobject_cast<QChart*>(object);
      if (chart && event->type() == QEvent::GraphicsSceneResize && !chart->property("sized").toBool()) {
        chart->setProperty("sized", true);
        outside.push_back(chart->scene() == nullptr);
      }
      return false;
    }
  } watch;
  qApp->installEventFilter(&watch);
  w.RadioButton2->click();
  w.RadioButton5->click();
  w.RadioButton1->click();
  qApp->removeEventFilter(&watch);
  EXPECT_EQ(watch.outside, std::vector<bool>(3, true));
  EXPECT_EQ(Points(), 25);  // position 0 only
  EXPECT_EQ(Chart()->size(), w.GfxChart->size());
  EXPECT_EQ(w.GfxChart->scene()->items().count(Chart()), 1);
}

// Calibration dialog ---------------------------------------------------------------------

class CalibrationDialogTest : public WindowTest {
 protected:
  CalibrationDialogTest() {
    clock.SetUTC(DateTimeOf(2006, 7, 14, 9));
    WriteFile(dir / "d.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "30000")));
    Open(dir / "d.k7x");
  }
  std::string Key(const std::string& name) {
    TIniFile ini(dir / "ravidozizo.ini");
    return ini.ReadString(data.SectionName, name, "<none>");
  }
  TFakeClock clock;
};

TEST_F(CalibrationDialogTest, NewTwiceMakesOneCalibrationAndDeleteHidesTheGroup) {
  TfCalibration dialog(window.get(), data);
  EXPECT_TRUE(dialog.GroupBox1->isHidden());
  EXPECT_EQ(dialog.Label9->text(), "IRT-7");
  EXPECT_EQ(dialog.StringGrid1->rowCount(), 1);
  dialog.Button1Click();
  dialog.Button1Click();
  EXPECT_EQ(data.Calibrations.size(), 1u);
  EXPECT_EQ(dialog.ListBox1->count(), 1);
  EXPECT_FALSE(dialog.GroupBox1->isHidden());
  EXPECT_EQ(Key("38912-1"), "<none>");  // no coefficient is stored before the user saves one
  EXPECT_EQ(Key("Added.38912"), "1");
  EXPECT_EQ(dialog.StringGrid1->item(0, 2)->text(), "");
  notifier.answers.push_back(mrYes);
  dialog.Button2Click();
  EXPECT_EQ(notifier.Texts("yesno"), std::vector<std::string>{"Are you sure to clear calibration ? (can't be canceled)"});
  EXPECT_TRUE(data.Calibrations.empty());
  EXPECT_TRUE(dialog.GroupBox1->isHidden());
  EXPECT_EQ(Key("38912-1"), "<none>");
  EXPECT_EQ(Key("Added.38912"), "<none>");
}

// "New" then "Delete" with the site's file beside the program: the user's file keeps no
// trace of the day, and the calibration the site adds on it afterwards is shown and used.
TEST_F(CalibrationDialogTest, NewThenDeleteLeavesTheDayToTheSite) {
  const std::string user = dir / "user/ravidozizo.ini", site = dir / "prog/ravidozizo.ini";
  SetCalibrationStorePath(user, site);
  std::filesystem::create_directories(dir / "prog");
  WriteFile(site, "[IRT-7]\r\n38900-1=1;1;1;1;1;1\r\n");
  LoadCalibrations(data);
  {
    TfCalibration dialog(window.get(), data);
    dialog.Button1Click();
    ASSERT_EQ(dialog.ListedDays(), (std::vector<double>{38900, 38912}));
    notifier.answers.push_back(mrYes);
    dialog.Button2Click();
    ASSERT_EQ(dialog.ListedDays(), std::vector<double>{38900});
  }
  TIniFile own(user);
  for (const std::string& name : own.ReadSection("IRT-7")) EXPECT_EQ(name.find("38912"), std::string::npos) << name;

  WriteFile(site, std::string("[IRT-7]\r\n38900-1=1;1;1;1;1;1\r\n38912-1=") + kSampleCoefficients + "\r\n");
  LoadCalibrations(data);
  TfCalibration dialog(window.get(), data);
  ASSERT_EQ(dialog.ListedDays(), (std::vector<double>{38900, 38912}));
  dialog.ListBox1->setCurrentRow(1);
  dialog.ListBox1Click();
  EXPECT_EQ(dialog.StringGrid1->item(0, 2)->text(), "1191.042972");
}

// The dialog closes with its own button, and its grid shows every coefficient, "S" and
// "&" included, without scrolling: whether it opens on a calibration or gets its first
// one with "New".
TEST_F(CalibrationDialogTest, CloseButtonAndEveryColumnInSight) {
  for (bool stored : {false, true}) {
    if (stored) {
      WriteFile(dir / "ravidozizo.ini", "[IRT-7]\r\n38910-1=1191.042972;1438.7769;1;1;2.5E-6;-1191.0125\r\n");
      LoadCalibrations(data);
    }
    TfCalibration dialog(window.get(), data);
    dialog.show();
    QApplication::processEvents();
    if (!stored) {
      dialog.Button1Click();
      QApplication::processEvents();
    }
    QTableWidget* grid = dialog.StringGrid1;
    ASSERT_EQ(grid->columnCount(), 8);
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0) << stored;
    EXPECT_LE(grid->columnViewportPosition(7) + grid->columnWidth(7), grid->viewport()->width()) << stored;
    for (int col = 0; col < 8; ++col)
      EXPECT_LE(grid->fontMetrics().horizontalAdvance(grid->item(0, col)->text()), grid->columnWidth(col))
          << stored << " " << col;
    EXPECT_LE(dialog.width(), dialog.screen()->availableGeometry().width());

    auto* close = dialog.findChild<QPushButton*>("CloseBtn");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_TRUE(close->isVisible());
    close->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

TEST_F(CalibrationDialogTest, SaveNormalisesCellsAndKeepsExponents) {
  TfCalibration dialog(window.get(), data);
  dialog.Button1Click();
  const char* cells[6] = {"1191,042972", "1438.7769", "1", "1", "2.5E-6", "-1,25"};
  for (int c = 0; c < 6; ++c) dialog.StringGrid1->item(0, c + 2)->setText(cells[c]);
  dialog.Edit1->setText("24,5");
  dialog.CheckBox1->setChecked(true);
  dialog.Button3Click();
  EXPECT_EQ(dialog.StringGrid1->item(0, 2)->text(), "1191.042972");
  EXPECT_EQ(dialog.StringGrid1->item(0, 6)->text(), "2.5E-6");
  EXPECT_EQ(Key("38912-1"), "1191.042972;1438.7769;1;1;2.5E-6;-1.25");
  EXPECT_EQ(Key("38912-TEMP"), "24.5");
  EXPECT_EQ(Key("38912-USETEMP"), "1");
  ASSERT_NE(data.Calibrations[0]->FindCoef(1), nullptr);
  EXPECT_EQ(data.Calibrations[0]->FindCoef(1)->S, 2.5e-6);
}

TEST_F(CalibrationDialogTest, MovingToAnotherDayAndRefusingAnExistingOne) {
  WriteFile(dir / "ravidozizo.ini", "[IRT-7]\r\n38910-1=1;2;3;4;5;6\r\n38910-TEMP=20\r\n38910-USETEMP=0\r\n"
                                    "38905-1=1;1;1;1;1;1\r\n");
  LoadCalibrations(data);
  TfCalibration dialog(window.get(), data);
  ASSERT_EQ(dialog.ListedDays(), (std::vector<double>{38905, 38910}));
  dialog.ListBox1->setCurrentRow(1);
  dialog.ListBox1Click();
  EXPECT_EQ(dialog.StringGrid1->item(0, 7)->text(), "6");
  // Onto a day that has a calibration: refused, the picker goes back.
  dialog.DateTimePicker1->setDate(QDate(2006, 7, 7));  // 38905
  dialog.Button3Click();
  EXPECT_EQ(notifier.Texts("warning").back(), "A calibration already exist for this date ");
  EXPECT_EQ(dialog.DateTimePicker1->date(), QDate(2006, 7, 12));
  // Onto a free day: no key of the old day is left.
  dialog.DateTimePicker1->setDate(QDate(2006, 7, 17));  // 38915
  dialog.Button3Click();
  EXPECT_EQ(Key("38910-1"), "<none>");
  EXPECT_EQ(Key("38910-TEMP"), "<none>");
  EXPECT_EQ(Key("38915-1"), "1;2;3;4;5;6");
  EXPECT_EQ(dialog.ListedDays(), (std::vector<double>{38905, 38915}));
}

// A day moved keeps its place in the list, which is then out of order: "New" still puts
// today before the first day, read from the top, that is not before it.
TEST_F(CalibrationDialogTest, NewAfterAMoveGoesBeforeTheFirstDayNotBeforeToday) {
  WriteFile(dir / "ravidozizo.ini",
            "[IRT-7]\r\n38900-1=1;1;1;1;1;1\r\n38905-1=1;1;1;1;1;1\r\n"
            "38906-1=1;1;1;1;1;1\r\n38907-1=1;1;1;1;1;1\r\n");
  LoadCalibrations(data);
  TfCalibration dialog(window.get(), data);
  dialog.ListBox1->setCurrentRow(1);
  dialog.ListBox1Click();
  dialog.DateTimePicker1->setDate(QDate(2006, 8, 21));  // 38950
  dialog.Button3Click();
  ASSERT_EQ(dialog.ListedDays(), (std::vector<double>{38900, 38950, 38906, 38907}));
  dialog.Button1Click();  // today: 38912
  EXPECT_EQ(dialog.ListedDays(), (std::vector<double>{38900, 38912, 38950, 38906, 38907}));
  EXPECT_EQ(dialog.ListBox1->currentRow(), 1);
  ASSERT_NE(dialog.Current, nullptr);
  EXPECT_EQ(dialog.Current->Day, 38912);
}

TEST_F(CalibrationDialogTest, ADayChosenWithTheKeyboardIsShownAndDeleted) {
  WriteFile(dir / "ravidozizo.ini", "[IRT-7]\r\n38905-1=1;1;1;1;1;1\r\n38910-1=1;2;3;4;5;6\r\n");
  LoadCalibrations(data);
  TfCalibration dialog(window.get(), data);
  ASSERT_EQ(dialog.ListBox1->currentRow(), 0);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(dialog.ListBox1, &down);
  ASSERT_EQ(dialog.ListBox1->currentRow(), 1);
  EXPECT_EQ(dialog.StringGrid1->item(0, 7)->text(), "6");  // the day selected is the day shown
  ASSERT_NE(dialog.Current, nullptr);
  EXPECT_EQ(dialog.Current->Day, 38910);
  notifier.answers.push_back(mrYes);
  dialog.Button2Click();
  EXPECT_EQ(dialog.ListedDays(), std::vector<double>{38905});
  ASSERT_EQ(data.Calibrations.size(), 1u);
  EXPECT_EQ(data.Calibrations[0]->Day, 38905);
  EXPECT_EQ(Key("38910-1"), "<none>");
  EXPECT_EQ(Key("38905-1"), "1;1;1;1;1;1");
  EXPECT_EQ(dialog.Current, data.Calibrations[0].get());  // the remaining day is shown
}

TEST_F(CalibrationDialogTest, ADataSetWithoutNameCannotSave) {
  data.SectionName.clear();
  TfCalibration dialog(window.get(), data);
  dialog.Button1Click();
  EXPECT_TRUE(data.Calibrations.empty());
  EXPECT_EQ(notifier.Texts("warning").back(), "The instrument has no name: its calibrations cannot be saved.");
  EXPECT_FALSE(FileExists(dir / "ravidozizo.ini"));
}

TEST_F(WindowTest, AboutBoxShowsTheModulesBuildAndHelpOpensBesideIt) {
  const std::string module = RADIOMETRE_MODULE;
  context.PlugInFileName = &module;
  WriteFile(dir / "d.k7x", Xml(Sequence("2006-07-14", "10:00:00", 0, "20", "30000")));
  TRavidozizoFrm& w = Open(dir / "d.k7x");
  {
    TAboutBox about(&w, "Radiometer", "Version 1.2");
    EXPECT_EQ(about.BuildText, ZOLT_PROJECT_VERSION);
    EXPECT_EQ(about.Version->text(), "Version 1.2");
    about.VersionClick();
  }
  EXPECT_EQ(notifier.Texts("info"), std::vector<std::string>{std::string("Build ") + ZOLT_PROJECT_VERSION});

  w.Index1Click();
  auto* help = w.findChild<QDialog*>("OneTopic");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  // The caution window is the modal window's child while it lives.
  EXPECT_EQ(caution.parentWidget(), &w);
  window.reset();
  EXPECT_EQ(caution.parentWidget(), nullptr);
}
