// The station-parameter editor: the parameters decoded from the K7 file's parameter block
// in a list, edited one at a time (yes/no values toggle in place), saved as text or printed,
// and on OK turned into the parameter template that the main window writes back.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <functional>
#include <string>

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWidget;
class TEditOneParamFrm;
class TParamsList;

// What the parameter print draws on: a printer page in the program, a recording in tests.
class IParamsPrintCanvas {
 public:
  virtual ~IParamsPrintCanvas() = default;
  virtual QRect ClipRect() const = 0;
  virtual int FontHeight() const = 0;  // the font's height in canvas pixels
  // A cell frame from rect's top-left to its right and bottom edges (edges excluded).
  virtual void Rectangle(int left, int top, int right, int bottom) = 0;
  // Text with its top-left corner at (x, y), nothing drawn outside `clip`.
  virtual void TextRect(const QRect& clip, int x, int y, const QString& text) = 0;
  virtual void NewPage() = 0;
};

// Draws the parameters one row each (name, value text, description) in three framed
// columns of a fifth, a tenth and the rest of the width, page after page; no heading.
void PrintParamsLayout(const TParamsList& params, IParamsPrintCanvas& canvas);

// The lines of the text file "Save" writes: name, " = ", the value text, CR LF each.
std::string ParamsText(const TParamsList& params);

class TEditStaParamsFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TEditStaParamsFrm(QWidget* owner);

  // Keeps the list (not owned) and fills the view; in expert mode the lower panel shows the
  // parameter block. The block also gives back the bits no parameter describes on OK.
  void SetParams(TParamsList* params, const std::string& paramBloc = std::string(), bool modeExpert = false);
  void FillParamList();
  // The 512-character template built on OK; empty before.
  const std::string& ParamTemplate() const { return FParamTemplate; }
  const std::string& UnsetChar() const { return FUnsetChar; }

  // Replaceable runs of the modal parts (tests answer them themselves).
  std::function<bool(QFileDialog&)> RunFileDialog;
  std::function<bool(QPrinter&)> RunPrintDialog;
  std::function<int(TEditOneParamFrm&)> RunOneParamDialog;

  QToolBar* ToolBar1;
  QToolButton *SaveParamsBtn, *PrintParamsBtn;
  QTreeWidget* ParListView;
  QWidget* DebugPanel;
  QLabel* ParFileNameLbl;
  QPlainTextEdit* HexaMemo;
  QWidget* BottomPanel;
  QPushButton *OKBtn, *CancelBtn, *HelpBtn;

 signals:
  void HelpTopicRequested(int topic);

 public slots:
  void FormResize();
  void ParListViewDblClick();
  // Enter (character 13) acts as a double click; other keys do nothing.
  void ParListViewKeyPress(int key);
  void OkBtnClick();
  void PrintParamsBtnClick();
  void SaveParamsBtnClick();
  void HelpBtnClick();
  // Prints on a printer that is already set up (the print dialog's choice).
  void PrintTo(QPrinter& printer);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TParamsList* Params = nullptr;
  bool FirstResize = true;
  std::string FUnsetChar = "X";
  std::string FParamTemplate;
  std::string FParamBloc;
};
