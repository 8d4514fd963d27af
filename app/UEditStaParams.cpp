/*
 * Shows a list of parameters in a three-column table and lets the user edit, save and print them.
 * SetParams must come first: it keeps a pointer to the caller's list, which has to outlive its use
 * here, and fills the rows. Edits go straight into that list, and the row's text is then read back
 * from the value. OK turns the list into the parameter template before the dialog closes. Printing
 * runs through a small canvas interface, so the page layout knows nothing of the printer.
 */
#include "UEditStaParams.h"

#include <algorithm>

#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AtomicFile.h"
#include "EditOneParamDlg.h"
#include "UDialogParts.h"
#include "QtPlatform.h"
#include "UStaPar.h"
#include "UUtils.h"

namespace {

// The canvas of a print job: one painter over the printer, pages on demand.
class TPrinterCanvas : public IParamsPrintCanvas {
 public:
  // Only references are held: printer and painter must outlive the canvas, and the painter must
  // already be active on the printer.
  TPrinterCanvas(QPrinter& printer, QPainter& painter) : printer_(printer), painter_(painter) {}
  QRect ClipRect() const override { return QRect(0, 0, painter_.device()->width(), painter_.device()->height()); }
  int FontHeight() const override { return painter_.fontMetrics().height(); }
  void Rectangle(int left, int top, int right, int bottom) override {
    // Right and bottom are exclusive here, while QRect takes its corners as inclusive: (0, 10,
    // 100, 30) gives a rectangle 100 wide and 20 high.
    painter_.drawRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  }
  void TextRect(const QRect& clip, int x, int y, const QString& text) override {
    // Save and restore confine the clip to this one cell; otherwise it would cut the frames and
    // texts drawn next.
    painter_.save();
    painter_.setClipRect(clip);
    // drawText places the baseline, so the ascent is added to make y the top of the text.
    painter_.drawText(x, y + painter_.fontMetrics().ascent(), text);
    painter_.restore();
  }
  void NewPage() override { printer_.newPage(); }

 private:
  QPrinter& printer_;
  QPainter& painter_;
};

}  // namespace

void PrintParamsLayout(const TParamsList& params, IParamsPrintCanvas& canvas) {
  const QRect clip = canvas.ClipRect();
  // QRect's right and bottom name the last pixel inside, hence the + 1 to get width and height.
  const int w = clip.right() + 1, b = clip.bottom() + 1;
  // Column borders at a fifth, three tenths and the full width: 1000 gives 0, 200, 300 and 1000.
  const int edges[4] = {0, w / 5, w / 5 + w / 10, w};
  int y = 10;
  for (int i = 0; i < params.Count(); ++i) {
    const TParValue& value = *params[i];
    const int h = std::abs(canvas.FontHeight());
    const QString texts[3] = {ToQString(value.Name), ToQString(value.ToText()), ToQString(value.Description)};
    for (int c = 0; c < 3; ++c) {
      canvas.Rectangle(edges[c], y, edges[c + 1], y + h + 4);
      // The text area lies 5 pixels inside the frame at the sides and 2 above and below; the extra
      // - 1 is for QRect's inclusive corner. With y 10 and font height 20 the frame runs from 10
      // to 34 and the text from 12 to 31, exactly 20 pixels.
      const QRect cell(QPoint(edges[c] + 5, y + 2), QPoint(edges[c + 1] - 5 - 1, y + h + 4 - 2 - 1));
      canvas.TextRect(cell, edges[c] + 5, y + 2, texts[c]);
    }
    // With a page 100 high and rows of 24, three rows bring y to 82; a fourth would end at 106, so
    // it goes to a new page.
    y += h + 4;
    // A page is started only for a row that follows: the last row never leaves a blank sheet.
    if (y + h + 4 > b && i + 1 < params.Count()) {
      canvas.NewPage();
      y = 10;
    }
  }
}

std::string ParamsText(const TParamsList& params) {
  std::string text;
  // One line per parameter, ended by CR LF; the description is left out.
  for (const auto& value : params) text += value->Name + " = " + value->ToText() + "\r\n";
  return text;
}

TEditStaParamsFrm::TEditStaParamsFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("EditStaParamsFrm");
  setWindowTitle("Parameters edition");
  setSizeGripEnabled(true);
  resize(512, 388);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto makeButton = [this](const char* name, const char* caption, const char* hint, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(ToolBar1);
    button->setObjectName(name);
    button->setText(caption);
    button->setToolTip(hint);
    button->setIcon(style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    ToolBar1->addWidget(button);
    return button;
  };
  SaveParamsBtn = makeButton("SaveParamsBtn", "Save", "Save the parameters", QStyle::SP_DialogSaveButton);
  PrintParamsBtn = makeButton("PrintParamsBtn", "Print", "Print the parameters", QStyle::SP_FileDialogDetailedView);

  ParListView = new QTreeWidget(this);
  ParListView->setObjectName("ParListView");
  ParListView->setColumnCount(3);
  ParListView->setHeaderLabels({"Parameter", "Value", "Description"});
  ParListView->setRootIsDecorated(false);
  ParListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ParListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ParListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ParListView->header()->setSectionsClickable(false);
  ParListView->header()->setStretchLastSection(false);
  // Starting widths only: FormResize sets the real ones at each resize.
  for (int c = 0; c < 3; ++c) ParListView->setColumnWidth(c, 100);
  // The dialog sees the list's keys before the list does, which eventFilter needs to catch Enter.
  ParListView->installEventFilter(this);

  DebugPanel = new QWidget(this);
  DebugPanel->setObjectName("DebugPanel");
  ParFileNameLbl = new QLabel("-", DebugPanel);
  ParFileNameLbl->setObjectName("ParFileNameLbl");
  HexaMemo = new QPlainTextEdit(DebugPanel);
  HexaMemo->setObjectName("HexaMemo");
  HexaMemo->setReadOnly(true);
  auto* debugLayout = new QVBoxLayout(DebugPanel);
  debugLayout->setContentsMargins(0, 0, 0, 0);
  debugLayout->addWidget(ParFileNameLbl);
  debugLayout->addWidget(HexaMemo);
  DebugPanel->setVisible(false);

  BottomPanel = new QWidget(this);
  BottomPanel->setObjectName("BottomPanel");
  // This panel has no layout of its own: its buttons get their height position here and their
  // horizontal one in FormResize.
  BottomPanel->setFixedHeight(40);
  OKBtn = new QPushButton("OK", BottomPanel);
  OKBtn->setObjectName("OKBtn");
  CancelBtn = new QPushButton("Cancel", BottomPanel);
  CancelBtn->setObjectName("CancelBtn");
  HelpBtn = new QPushButton("&Help", BottomPanel);
  HelpBtn->setObjectName("HelpBtn");
  for (QPushButton* button : {OKBtn, CancelBtn, HelpBtn}) {
    button->resize(75, 25);
    button->move(0, 8);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar1);
  layout->addWidget(ParListView, 3);
  layout->addWidget(DebugPanel, 1);
  layout->addWidget(BottomPanel);

  connect(SaveParamsBtn, &QToolButton::clicked, this, &TEditStaParamsFrm::SaveParamsBtnClick);
  connect(PrintParamsBtn, &QToolButton::clicked, this, &TEditStaParamsFrm::PrintParamsBtnClick);
  connect(ParListView, &QTreeWidget::itemDoubleClicked, this, &TEditStaParamsFrm::ParListViewDblClick);
  // OK goes through OkBtnClick rather than straight to accept, because the template must be built
  // first.
  connect(OKBtn, &QPushButton::clicked, this, &TEditStaParamsFrm::OkBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, &TEditStaParamsFrm::HelpBtnClick);
}

void TEditStaParamsFrm::SetParams(TParamsList* params, const std::string& paramBloc, bool modeExpert) {
  Params = params;
  FParamBloc = paramBloc;
  // The rows must be in place before the column widths are measured below.
  FillParamList();
  DebugPanel->setVisible(modeExpert);
  if (modeExpert) HexaMemo->setPlainText(ToQString(paramBloc));
  // As wide as the names, values and descriptions need, where the screen has room (the
  // first resize keeps 15 pixels for a scroll bar).
  int columns = 15;
  for (int c = 0; c < 3; ++c) columns += ColumnContentWidth(ParListView, c);
  // The width is captured by value, since the task may run long after this method has returned.
  WhenShown(this, [this, columns] { WidenForColumns(this, ParListView, columns); });
}

void TEditStaParamsFrm::FillParamList() {
  // Clearing comes before the null test, so that a null list leaves an empty table and no rows of
  // an earlier one.
  ParListView->clear();
  if (!Params) return;
  const QIcon valueIcon = style()->standardIcon(QStyle::SP_FileIcon);
  const QIcon yesNoIcon = style()->standardIcon(QStyle::SP_DialogApplyButton);
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < Params->Count(); ++i) {
    const TParValue& value = *(*Params)[i];
    auto* row = new QTreeWidgetItem(
        QStringList{ToQString(value.Name), ToQString(value.ToText()), ToQString(value.Description)});
    row->setIcon(0, value.Format == pfYesNo ? yesNoIcon : valueIcon);
    // The row carries its index in Params, by which ParListViewDblClick finds the value again.
    row->setData(0, Qt::UserRole, i);
    rows.append(row);
  }
  ParListView->addTopLevelItems(rows);
}

void TEditStaParamsFrm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TEditStaParamsFrm::FormResize() {
  const int panel = BottomPanel->width();
  // Placed from right to left, as each button starts from the one before: with a panel of 512 and
  // buttons of 75, Help lands at 429, Cancel at 346 and OK at 263.
  HelpBtn->move(panel - 8 - HelpBtn->width(), HelpBtn->y());
  CancelBtn->move(HelpBtn->x() - 8 - CancelBtn->width(), CancelBtn->y());
  OKBtn->move(CancelBtn->x() - 8 - OKBtn->width(), OKBtn->y());
  // The list's client width, read from its own geometry: during the first show the layout
  // has placed the list but its viewport may not have followed yet.
  int w = ParListView->contentsRect().width();
  if (ParListView->verticalScrollBar()->isVisible()) w -= ParListView->verticalScrollBar()->width();
  if (FirstResize) {
    // Taken off on one pass only; afterwards the width is reduced just for a scroll bar that is
    // visible.
    w -= 15;
    FirstResize = false;
  }
  // A fifth, a tenth and the rest of the width, but names and values are never cut: the
  // description gives way to them.
  const int name = std::max(w / 5, ColumnContentWidth(ParListView, 0));
  // With 500 pixels and a name that needs 130, the columns get 130, 50 and 320, if the values fit
  // in 50.
  const int value = std::max(w / 10, ColumnContentWidth(ParListView, 1));
  ParListView->setColumnWidth(0, name);
  ParListView->setColumnWidth(1, value);
  // The description never falls below its header text. In a narrow window the three columns can
  // thus be wider than the list.
  ParListView->setColumnWidth(2, std::max(w - name - value, ParListView->header()->sectionSizeHint(2)));
}

bool TEditStaParamsFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ParListView && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ParListViewKeyPress(13);
      // True stops the key here. Passed on, an Enter the list leaves unhandled would reach
      // QDialog, which answers it by pressing its default button.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TEditStaParamsFrm::ParListViewKeyPress(int key) {
  // 13 is what eventFilter passes for both Enter keys, which then act like a double click on the
  // current row.
  if (key == 13) ParListViewDblClick();
}

void TEditStaParamsFrm::ParListViewDblClick() {
  QTreeWidgetItem* row = ParListView->currentItem();
  // A current row need not be selected, so both are asked for; without a selected row nothing is
  // edited.
  if (!Params || !row || !row->isSelected()) return;
  const int index = row->data(0, Qt::UserRole).toInt();
  // Guards against a stored index that no longer fits the list, should it have become shorter
  // since the rows were filled.
  if (index < 0 || index >= Params->Count()) return;
  TParValue* value = (*Params)[index];
  if (value->System &&
      !AskYesNo("The parameter you want to edit is a system parameter.\nIt's not advised to modify it.\n"
                "Do you still want to edit it ?"))
    return;
  if (value->Format == pfYesNo) {
    // A yes/no value is flipped on the spot, without a dialog: 0 becomes 1, and every other value
    // becomes 0.
    value->Value = value->Value == 0 ? 1 : 0;
    row->setText(1, ToQString(value->ToText()));
    return;
  }
  TEditOneParamFrm dialog(this, value);
  // RunOneParamDialog, when set, stands in for the modal exec and must return a dialog result in
  // the same way.
  const int result = RunOneParamDialog ? RunOneParamDialog(dialog) : dialog.exec();
  if (result == QDialog::Accepted) row->setText(1, ToQString(value->ToText()));
}

void TEditStaParamsFrm::OkBtnClick() {
  // Without a list the template is ParBlockDigits copies of the unset character. It is ready
  // before accept, so whoever waits for the dialog's result finds it filled.
  FParamTemplate = Params ? BuildParamTemplate(*Params, FParamBloc, FUnsetChar[0])
                          : std::string(ParBlockDigits, FUnsetChar[0]);
  accept();
}

void TEditStaParamsFrm::SaveParamsBtnClick() {
  QFileDialog dialog(this);
  SetUpSaveDialog(dialog, "SaveDialog", "txt", "text files (*.txt)", "Params");
  const bool accepted = RunFileDialog ? RunFileDialog(dialog) : dialog.exec() == QDialog::Accepted;
  // Nothing is written after a cancel, without a chosen name or without a list; the list is tested
  // only after the dialog has run.
  if (!accepted || dialog.selectedFiles().isEmpty() || !Params) return;
  const std::string fileName = PathFromQ(dialog.selectedFiles().first());
  std::string error;
  if (!WriteFileAtomic(fileName, ParamsText(*Params), &error))
    ShowWarning("The parameters file could not be written:\n" + fileName + "\n" + error);
}

void TEditStaParamsFrm::PrintParamsBtnClick() {
  QPrinter printer(QPrinter::HighResolution);
  bool accepted;
  // As with the other dialogs, a function that is set replaces the real one: it receives the
  // printer to set up and tells whether to print.
  if (RunPrintDialog) {
    accepted = RunPrintDialog(printer);
  } else {
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName("PrintDialog");
    accepted = dialog.exec() == QDialog::Accepted;
  }
  if (accepted) PrintTo(printer);
}

void TEditStaParamsFrm::PrintTo(QPrinter& printer) {
  if (!Params) return;
  QPainter painter;
  // Starting the painter opens the print job and can fail, in which case the user is warned and no
  // page is laid out.
  if (!painter.begin(&printer)) {
    ShowWarning("The printer could not be started");
    return;
  }
  TPrinterCanvas canvas(printer, painter);
  PrintParamsLayout(*Params, canvas);
  // Ending the painter completes the job, so it must come after the last page has been drawn.
  painter.end();
}

void TEditStaParamsFrm::HelpBtnClick() {
  // The dialog shows no help itself: it only sends the topic number to whoever is connected.
  emit HelpTopicRequested(111);
}
