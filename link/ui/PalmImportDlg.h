// The handheld import: on its own serial port the dialog asks the handheld how many records it
// holds, reads each record's parameter block to list it (station number, country, district,
// instrument), and saves the records the user selects as K7 files, block by block.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UDateTime.h"

class ISerialPort;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TComControl;
class TCustomIniFile;
class TK7File;
class TLedIndicator;

// What the list knows of one record of the handheld.
class TRecordDescription {
 public:
  std::unique_ptr<TK7File> K7;  // holds the record's parameter block once it is read
  QTreeWidgetItem* Item = nullptr;
  ~TRecordDescription();
};

class TPalmImportFrm : public QDialog {
  Q_OBJECT

 public:
  // `port` is the dialog's own serial port (null: the Qt serial port); `settings` and
  // `section` the store of "DefaultPalmCom" and "DefaultPalmOutDir" (null: the application's).
  explicit TPalmImportFrm(QWidget* parent = nullptr, std::unique_ptr<ISerialPort> port = nullptr,
                          bool modeExpert = false, TCustomIniFile* settings = nullptr,
                          const std::string& section = "");
  ~TPalmImportFrm() override;

  bool Connected() const { return FConnected; }
  void SetConnected(bool value);
  int32_t CurrentPhase() const { return FCurrentPhase; }
  void SetCurrentPhase(int32_t value);

  // The main window's dialogue memo ("ERROR: " lines) and help; the file dialog's run
  // (tests choose the file themselves).
  std::function<void(const std::string&)> AddCommError;
  std::function<void(int topic)> ShowHelp;
  std::function<bool(QFileDialog&)> RunFileDialog;

  ISerialPort& PalmCom() { return *port_; }
  TComControl& Engine() { return *engine_; }
  int RowCount() const;
  TRecordDescription* Description(int row) const;
  // The proposed file name of a row, made of safe characters only.
  std::string ProposedFileName(int row, TDateTime today) const;

  // The folder of the PAR files that decode the records' station parameters.
  std::string ParDirectory;
  int32_t Index = 0;
  int32_t ComPortIndex = 0;
  std::string OutDir;
  int32_t EmptyBlocks = 0;
  std::unique_ptr<TK7File> Image;
  QTreeWidgetItem* CurrentItem = nullptr;

  // Components (objectName = the member's name).
  QGroupBox* PalmCommGrpBx;
  QLabel *CommPortLbl, *StatusLbl2, *StatusLbl;
  QComboBox* CommPortCmbBx;
  QPushButton* PalmConnectBtn;
  TLedIndicator* ComConnectLed;
  QGroupBox* DataGrpBx;
  QTreeWidget* DataListView;
  QPushButton *SaveBtn, *OKBtn, *CancelBtn, *HelpBtn;
  QPlainTextEdit* DebugMemo;
  QFileDialog* SaveK7Dialog;
  QTimer* EngineTimer;

  // Errors of the handheld: the engine's -1 (bad checksum) and -2 (no reply), and a reply
  // that is not what was asked (a record count out of range, a block of the wrong size).
  static constexpr int32_t kBadReply = -3;

 public slots:
  void PalmConnectBtnClick();
  void CommPortCmbBxChange();
  void PalmComRxChar(const unsigned char* bytes, int count);
  void DebugMemoDblClick();
  void SaveBtnClick();
  void HelpBtnClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateComponents();
  void FillComPortList();
  // Runs `use` on the settings store and its section.
  template <class F>
  void WithSettings(F use);
  void LoadPalmSettings();
  void SavePalmSettings();
  void OnPalmReply(int32_t result);
  void RequestRecordInfo();
  void RequestRecordBlock();
  void Request(const std::string& command);
  void ResetRecordList(int count);
  // The next block to ask, -1 once the record is saved, -2 when its file could not be written.
  int32_t StoreRecordBlock(const std::string& reply);
  void SetRecordInfo(TRecordDescription& description, const std::string& reply);
  void CommunicationError(int32_t code);
  void ClosePort();
  void UpdateLamp();

  bool FConnected = false;
  int32_t FCurrentPhase = -1;
  std::unique_ptr<ISerialPort> port_;
  std::unique_ptr<TComControl> engine_;
  std::vector<std::unique_ptr<TRecordDescription>> rows_;
  std::string saveFileName_;  // the file of the record being saved
  TCustomIniFile* settings_;
  std::string section_;
};

// Byte i of `destination` := hexadecimal pair i of `reply` (either case; a missing pair gives
// 0). True when all 256 bytes are 0xFF.
bool HexToBlock(unsigned char* destination, const std::string& reply);
// True for exactly 512 hexadecimal digits, the form of a block reply.
bool IsBlockReply(const std::string& reply);
