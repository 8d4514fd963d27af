/*
 * Builds a tool window with three stacked areas, of which SetEvt decides the visibility for each
 * record. ScnProblemText classifies the record first: an empty text shows the value list, any
 * other text shows the error panel in its place. The frame text below follows the owner's expert
 * mode, which is read again at each SetEvt call, so a change of mode shows with the next record.
 */
#include "ScnInfoDlg.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "QtPlatform.h"
#include "UArtwork.h"
#include "UK7File.h"
#include "ZOLT_Win.h"

// The first matching test wins, so a record with error code 2 is reported as a size problem
// whatever its code or type. Code 0xFF is tested before the missing type, so an empty record
// without a type is not called unrecognized.
std::string ScnProblemText(const TEvenement& event) {
  if (event.ErrorCode == 2)
    return "This scenario is invalid because it's size is incorrect. This problem can append after a bad "
           "transmission.";
  if (event.ScnCode == 0xFF) return "This scenario is empty and doesn't countain any data.";
  if (!event.ScnType)
    return "This scenario isn't recognized by this version of ZOLTWin.\nPlease save the K7 file and contact "
           "QUARN "
           "Ovrance, we will quickly add to the software this kind of measurement.";
  return std::string();
}

TScnInfoFrm::TScnInfoFrm(TZOLTFrm* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), owner_(owner) {
  setObjectName("ScnInfoFrm");
  setWindowTitle("-");
  resize(300, 360);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ErrorPanel = new QWidget(this);
  ErrorPanel->setObjectName("ErrorPanel");
  ErrorPanel->setAutoFillBackground(true);
  auto* errorLayout = new QHBoxLayout(ErrorPanel);
  auto* gfx = new QWidget(ErrorPanel);
  gfx->setObjectName("GfxPanel");
  gfx->setStyleSheet("background: white;");
  auto* gfxLayout = new QVBoxLayout(gfx);
  StopImage = new QLabel(gfx);
  StopImage->setObjectName("StopImage");
  StopImage->setPixmap(StopPicture());
  gfxLayout->addWidget(StopImage, 0, Qt::AlignTop);
  gfxLayout->addStretch(1);
  ProblemInfoLbl = new QLabel(ErrorPanel);
  ProblemInfoLbl->setObjectName("ProblemInfoLbl");
  ProblemInfoLbl->setWordWrap(true);
  ProblemInfoLbl->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  ProblemInfoLbl->setStyleSheet("background: white;");
  errorLayout->addWidget(gfx);
  errorLayout->addWidget(ProblemInfoLbl, 1);
  layout->addWidget(ErrorPanel, 1);

  // One column without header: a list of rows, read-only, whole-row selection.
  MesListView = new QListWidget(this);
  MesListView->setObjectName("MesListView");
  MesListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  MesListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(MesListView, 1);

  DebugPanel = new QWidget(this);
  DebugPanel->setObjectName("DebugPanel");
  auto* debugLayout = new QVBoxLayout(DebugPanel);
  debugLayout->setContentsMargins(5, 5, 5, 5);
  HexaMemo = new QPlainTextEdit(DebugPanel);
  HexaMemo->setObjectName("HexaMemo");
  HexaMemo->setReadOnly(true);
  QFont courier("Courier");
  courier.setStyleHint(QFont::Monospace);
  courier.setPixelSize(13);
  HexaMemo->setFont(courier);
  HexaMemo->setMaximumHeight(90);
  debugLayout->addWidget(HexaMemo);
  layout->addWidget(DebugPanel);
  // Both panels start hidden; the first SetEvt call decides what appears.
  ErrorPanel->hide();
  DebugPanel->hide();
}

// The old frame text and values are cleared before the null test, so a null event leaves both
// views empty.
void TScnInfoFrm::SetEvt(const TEvenement* event) {
  const bool expert = owner_ && owner_->ModeExpert();
  DebugPanel->setVisible(expert);
  HexaMemo->clear();
  MesListView->clear();
  if (!event) return;
  HexaMemo->appendPlainText(ToQString(event->Evt));
  setWindowTitle(TextToQ(event->DescString()));

  // Repainting stops while the rows are added; any return added below must switch it on again, or
  // the list would stay frozen.
  MesListView->setUpdatesEnabled(false);
  const std::string problem = ScnProblemText(*event);
  ProblemInfoLbl->setText(TextToQ(problem));
  // Exactly one of the two is visible, because both depend on the same text.
  ErrorPanel->setVisible(!problem.empty());
  MesListView->setVisible(problem.empty());
  if (event->Count() > 0) {
    // The scenario number appears as the first row, only in expert mode, for a known type and when
    // the record has values.
    if (expert && event->ScnType) MesListView->addItem("Scn: " + QString::number(event->ScnType->Number));
    for (const auto& value : event->Items) {
      auto* row = new QListWidgetItem(TextToQ(value->Caption() + ": " + value->ASCIIString()));
      // Both links can be null; such a value is still listed, just without an icon.
      if (value->Item && value->Item->ValueDesc) row->setIcon(LittleLogo(value->Item->ValueDesc->ImageIndex));
      MesListView->addItem(row);
    }
  }
  MesListView->setUpdatesEnabled(true);
}
