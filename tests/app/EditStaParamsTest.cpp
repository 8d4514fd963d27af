// The station-parameter editor on the offscreen platform: the list, yes/no toggles, the
// one-value dialog and its refusals, the text file, the print layout and a PDF print, and
// the main window's round trip through the K7 file's parameter block.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QFileDialog>
#include <QKeyEvent>
#include <QApplication>
#include <QTreeWidget>

#include "AtomicFile.h"
#include "EditOneParamDlg.h"
#include "TestSupport.h"
#include "UEditStaParams.h"
#include "UNumbers.h"
#include "UStaPar.h"
#include "UK7File.h"
#include "UUtils.h"
#include "WholeColumns.h"

namespace {

const std::string kFixtureDir = std::string(ZOLT_FIXTURES_DIR) + "/par/";

// The fixture block of t0001.par: byte 5 holds bit 3 (OBT3, system) and bit 7 (nobody's);
// NDIV 123.4 at bytes 16-17, NHEU W4 at byte 21, NLOW/NHIG at byte 26.
std::string Block() {
  std::string block(ParBlockDigits, '0');
  auto put = [&](int index, uint8_t value) { ByteToHex(value, &block[2 * index]); };
  put(0, 0x01);
  put(5, 0x88);
  put(16, 0x04);
  put(17, 0xD2);
  put(21, 7);
  put(26, 0x5A);
  return block;
}

class EditStaParams : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = TDecodQuarn(kFixtureDir).Decode(Block(), "T0001");
    ASSERT_TRUE(params_);
    notifier_.boxes.clear();  // the fixture's unknown kind letter warns while decoding
    editor_.SetParams(params_.get(), Block(), false);
  }
  int RowOf(const std::string& nameID) const {
    for (int i = 0; i < params_->Count(); ++i)
      if ((*params_)[i]->NameID == nameID) return i;
    return -1;
  }
  QTreeWidgetItem* Select(const std::string& nameID) {
    QTreeWidgetItem* row = editor_.ParListView->topLevelItem(RowOf(nameID));
    editor_.ParListView->setCurrentItem(row);
    row->setSelected(true);
    return row;
  }

  TRecordingNotifier notifier_;
  struct TPointSeparator {
    TPointSeparator() : old(DecimalSeparator) { DecimalSeparator = '.'; }
    ~TPointSeparator() { DecimalSeparator = old; }
    char old;
  } separator_;
  std::unique_ptr<TParamsList> params_;
  TEditStaParamsFrm editor_{nullptr};
};

TEST_F(EditStaParams, ListShowsEveryParameterInOrder) {
  ASSERT_EQ(editor_.ParListView->topLevelItemCount(), params_->Count());
  for (int i = 0; i < params_->Count(); ++i) {
    const QTreeWidgetItem* row = editor_.ParListView->topLevelItem(i);
    EXPECT_EQ(row->text(0).toStdString(), (*params_)[i]->Name);
    EXPECT_EQ(row->text(1).toStdString(), (*params_)[i]->ToText());
    EXPECT_EQ(row->text(2).toStdString(), (*params_)[i]->Description);
  }
  EXPECT_EQ(editor_.windowTitle(), "Parameters edition");
  EXPECT_FALSE(editor_.DebugPanel->isVisibleTo(&editor_));
  // In expert mode the lower panel shows the block.
  editor_.SetParams(params_.get(), Block(), true);
  EXPECT_TRUE(editor_.DebugPanel->isVisibleTo(&editor_));
  EXPECT_EQ(editor_.HexaMemo->toPlainText().toStdString(), Block());
}

TEST_F(EditStaParams, YesNoTogglesInPlaceAfterTheSystemQuestion) {
  // OBT3 is a system parameter: No leaves it, Yes toggles it; OBT2 toggles at once.
  QTreeWidgetItem* row = Select("OBT3");
  const double before = params_->FindByNameID("OBT3")->Value;
  editor_.ParListViewDblClick();
  EXPECT_EQ(params_->FindByNameID("OBT3")->Value, before);
  ASSERT_EQ(notifier_.Texts("yesno").size(), 1u);
  EXPECT_EQ(notifier_.Texts("yesno")[0],
            "The parameter you want to edit is a system parameter.\nIt's not advised to modify it.\n"
            "Do you still want to edit it ?");
  notifier_.answers.push_back(mrYes);
  editor_.ParListViewDblClick();
  EXPECT_EQ(params_->FindByNameID("OBT3")->Value, before == 0 ? 1 : 0);
  EXPECT_EQ(row->text(1).toStdString(), params_->FindByNameID("OBT3")->ToText());

  Select("OBT2");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor_.ParListView, &enter);  // Enter acts as a double click
  EXPECT_EQ(params_->FindByNameID("OBT2")->Value, 1);
  EXPECT_EQ(notifier_.Texts("yesno").size(), 2u);

  // No selection: nothing happens.
  editor_.ParListView->clearSelection();
  editor_.ParListView->setCurrentItem(nullptr);
  editor_.ParListViewDblClick();
  EXPECT_EQ(params_->FindByNameID("OBT2")->Value, 1);
}

TEST_F(EditStaParams, OneValueDialogRefusesAndAccepts) {
  TParValue* ndiv = params_->FindByNameID("NDIV");
  ASSERT_EQ(ndiv->Max, 999.9);
  QTreeWidgetItem* row = Select("NDIV");
  struct Step {
    const char* text;
    const char* warning;  // null: accepted
  };
  // The process's separator is the point: a comma is no number.
  const Step steps[] = {{"12,5", "106"}, {"1000", "108"}, {"-1", "107"}, {"12.5", nullptr}};
  std::vector<std::string> leftInField;
  int shown = 0;
  editor_.RunOneParamDialog = [&](TEditOneParamFrm& dialog) {
    ++shown;
    EXPECT_EQ(dialog.ParamNameEdit->text(), "Tenths");
    EXPECT_EQ(dialog.LblInformation->text(), "Tenths of a unit");
    EXPECT_EQ(dialog.ParamValEdit->text(), "123.4");
    for (const Step& step : steps) {
      dialog.ParamValEdit->setText(step.text);
      dialog.OkBtnClick();
      if (step.warning) {
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << step.text;
        EXPECT_FALSE(dialog.isHidden() && dialog.result() == QDialog::Accepted);
        leftInField.push_back(dialog.ParamValEdit->text().toStdString());
        EXPECT_EQ(ndiv->Value, 123.4) << step.text;
      }
    }
    return dialog.result();
  };
  editor_.ParListViewDblClick();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(notifier_.Texts("warning"), (std::vector<std::string>{"106", "108", "107"}));
  EXPECT_EQ(leftInField, (std::vector<std::string>{"12,5", "1000", "-1"}));
  EXPECT_EQ(ndiv->Value, 12.5);
  EXPECT_EQ(row->text(1), "12.5");

  // Cancel leaves the row as it was.
  editor_.RunOneParamDialog = [](TEditOneParamFrm& dialog) {
    dialog.ParamValEdit->setText("3");
    return static_cast<int>(QDialog::Rejected);
  };
  editor_.ParListViewDblClick();
  EXPECT_EQ(ndiv->Value, 12.5);
}

TEST_F(EditStaParams, OkBuildsTheTemplate) {
  EXPECT_TRUE(editor_.ParamTemplate().empty());
  editor_.OkBtnClick();
  EXPECT_EQ(editor_.result(), QDialog::Accepted);
  EXPECT_EQ(editor_.ParamTemplate(), BuildParamTemplate(*params_, Block()));
  EXPECT_EQ(editor_.ParamTemplate().substr(10, 2), "88");  // bit 7 of byte 5 kept

  TEditStaParamsFrm empty(nullptr);
  TParamsList none;
  empty.SetParams(&none);
  EXPECT_EQ(empty.ParFileNameLbl->text(), "-");
  empty.OkBtnClick();
  EXPECT_EQ(empty.ParamTemplate(), std::string(512, 'X'));
}

TEST_F(EditStaParams, SavesTheListAsText) {
  TTempDir dir;
  editor_.RunFileDialog = [&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.defaultSuffix(), "txt");
    dialog.selectFile(QString::fromStdString(dir / "Params.txt"));
    return true;
  };
  editor_.SaveParamsBtnClick();
  const std::string text = ReadFile(dir / "Params.txt");
  EXPECT_EQ(text.substr(0, text.find("\r\n", text.find("\r\n") + 2) + 2),
            "Bit_three = Yes\r\nBit_two = No\r\n");
  EXPECT_EQ(text, ParamsText(*params_));
  EXPECT_EQ(BareLineFeeds(text), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), params_->Count());
}

// Records what the print draws.
class TRecordingCanvas : public IParamsPrintCanvas {
 public:
  struct Cell {
    int page;
    QRect frame;  // left, top, right, bottom as given
    QRect clip;
    QPoint at;
    QString text;
  };
  QRect ClipRect() const override { return QRect(0, 0, 1000, 100); }
  int FontHeight() const override { return -12; }
  void Rectangle(int left, int top, int right, int bottom) override {
    cells.push_back({page, QRect(QPoint(left, top), QPoint(right, bottom)), {}, {}, {}});
  }
  void TextRect(const QRect& clip, int x, int y, const QString& text) override {
    cells.back().clip = clip;
    cells.back().at = QPoint(x, y);
    cells.back().text = text;
  }
  void NewPage() override { ++page; }
  int page = 0;
  std::vector<Cell> cells;
};

TEST_F(EditStaParams, PrintLayout) {
  TParamsList three;
  for (const char* id : {"NDIV", "NHEU", "NLOW", "NHIG"}) {
    auto value = std::make_unique<TParValue>();
    const TParValue* from = params_->FindByNameID(id);
    value->Name = from->Name;
    value->Description = from->Description;
    value->Value = from->Value;
    value->Format = from->Format;
    value->Precision = from->Precision;
    value->NameID = from->NameID;
    three.Add(std::move(value));
  }
  TRecordingCanvas canvas;
  PrintParamsLayout(three, canvas);
  // Rows of |-12| + 4 pixels from y = 10 on a 100-pixel page: 10, 26, 42, 58 all fit.
  ASSERT_EQ(canvas.cells.size(), 12u);
  const int edges[] = {0, 200, 300, 1000};
  for (size_t i = 0; i < canvas.cells.size(); ++i) {
    const auto& cell = canvas.cells[i];
    const int row = static_cast<int>(i / 3), column = static_cast<int>(i % 3);
    const int y = 10 + 16 * row;
    EXPECT_EQ(cell.frame, QRect(QPoint(edges[column], y), QPoint(edges[column + 1], y + 16))) << i;
    EXPECT_EQ(cell.at, QPoint(edges[column] + 5, y + 2)) << i;
    EXPECT_EQ(cell.clip, QRect(QPoint(edges[column] + 5, y + 2), QPoint(edges[column + 1] - 6, y + 13))) << i;
    EXPECT_EQ(cell.page, 0);
  }
  EXPECT_EQ(canvas.cells[0].text, "Tenths");
  EXPECT_EQ(canvas.cells[1].text, "123.4");
  EXPECT_EQ(canvas.cells[2].text, "Tenths of a unit");

  // A shorter page: rows at 10 and 26 (26 + 16 = 42, 42 + 16 > 50), then a new page from 10.
  struct TShortCanvas : TRecordingCanvas {
    QRect ClipRect() const override { return QRect(0, 0, 1000, 50); }
  } short_;
  PrintParamsLayout(three, short_);
  ASSERT_EQ(short_.cells.size(), 12u);
  const int pages[] = {0, 0, 1, 1};
  const int tops[] = {10, 26, 10, 26};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(short_.cells[3 * row].page, pages[row]) << row;
    EXPECT_EQ(short_.cells[3 * row].frame.top(), tops[row]) << row;
  }
  EXPECT_EQ(short_.page, 1);  // no blank page after the last row
}

TEST_F(EditStaParams, PrintsToPdf) {
  TTempDir dir;
  const std::string pdf = dir / "params.pdf";
  editor_.RunPrintDialog = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  editor_.PrintParamsBtnClick();
  const std::string bytes = ReadFile(pdf);
  ASSERT_GT(bytes.size(), 500u);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // A few rows fit on one page.
  size_t pages = 0;
  const std::string key = "/Type /Page";
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
    if (bytes[at + key.size()] != 's') ++pages;
  EXPECT_EQ(pages, 1u);
  EXPECT_TRUE(notifier_.boxes.empty());
}

}  // namespace

namespace {

// The sample station's parameters (long names, signed values): the editor opens as wide as
// its names, values and descriptions need, and a narrower window cuts the descriptions, never
// the names or the values.
TEST(EditStaParamsWidths, NamesAndValuesShowWhole) {
  TRecordingNotifier notifier;
  const TK7File k7(std::string(ZOLT_SOURCE_DIR) + "/data/samples/SP000123_20070325.k7");
  auto params = TDecodQuarn(std::string(ZOLT_SOURCE_DIR) + "/data/Par/").Decode(k7.ParamBloc, k7.InstrumentId);
  ASSERT_TRUE(params);
  TEditStaParamsFrm editor(nullptr);
  editor.SetParams(params.get(), k7.ParamBloc, false);
  editor.show();
  QApplication::processEvents();
  EXPECT_TRUE(ColumnsShowWhole(editor.ParListView));

  editor.resize(420, editor.height());
  QApplication::processEvents();
  auto* view = static_cast<QAbstractItemView*>(editor.ParListView);
  for (int c : {0, 1}) EXPECT_GE(editor.ParListView->columnWidth(c), view->sizeHintForColumn(c)) << c;
  EXPECT_GE(editor.ParListView->columnWidth(2), editor.ParListView->header()->sectionSizeHint(2));
}

}  // namespace
