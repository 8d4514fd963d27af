// The plug-in host of ZOLT: finds the plug-in modules of its plug-ins folder at start-up,
// lists them in the "&Processing" menu and runs one modally on the K7 data in memory.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "ZOLTPlugIn.h"

class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

// What the plug-in host needs from the main window. The window implements it; the tests
// implement it on a plain window.
class IPlugInHost {
 public:
  virtual ~IPlugInHost() = default;

  // The "&Processing" menu ("TraitementsMnu") that receives one item per plug-in, and its
  // tool button ("TraitementsMnuBtn", may be null); both hidden until a plug-in is listed.
  virtual QMenu* HostProcessingMenu() = 0;
  virtual QToolButton* HostProcessingButton() = 0;

  // Copied into the context block by TPlugInsList::SetPlugInContext.
  virtual bool HostModeExpert() const = 0;
  virtual bool HostConfirmWrite() const = 0;
  virtual void* HostSerialPort() = 0;  // the window's serial port object, opaque to the plug-ins
  // Address of the window's K7 pointer. The window owns the object (made with new, freed
  // with delete); the pointer is null when no K7 data is in memory.
  virtual TK7File** HostK7Ref() = 0;

  // The PAR folder that decodes the station parameters of the current K7 file.
  virtual std::string HostPARDirectory() const = 0;
  // True from the start to the end of a transmission: the start frees the K7 object that a
  // plug-in reads, so no plug-in runs meanwhile.
  virtual bool HostTransmissionInProgress() const = 0;

  virtual void HostHideMainForm() = 0;
  virtual void HostShowMainForm() = 0;
  // Asks the main window to close with its usual checks; true when it closed.
  virtual bool HostCloseMainForm() = 0;
  // Refills the record list from the current K7 object (also when there is none).
  virtual void HostRefillRecordList() = 0;
  // Replaces the current K7 object by a copy of itself (TK7File::Assign: the image is
  // rebuilt from the records, re-read and re-decoded); nothing without K7 data. The default
  // works on HostK7Ref.
  virtual void HostRebuildK7();
};

class TPlugInsList;

// One extra menu command of an extended plug-in: the record handed to the plug-in and the
// host's texts that its four text fields point at. Never moved once made.
struct TPlugInCommand {
  TPlugInCommand();
  TPlugInCommand(const TPlugInCommand&) = delete;
  TPlugInCommand& operator=(const TPlugInCommand&) = delete;

  WherePlug_ExtraCommand_str Record;
  std::string FormName;
  std::string ControlName;
  std::string Caption;
  std::string InsertBefore;
};

// One loaded plug-in module. The module stays loaded after the object goes: code of the
// module may still be referenced (menu texts, objects a plug-in left with the host).
class TPlugIns {
 public:
  TPlugIns() = default;
  TPlugIns(const TPlugIns&) = delete;
  TPlugIns& operator=(const TPlugIns&) = delete;

  void* hLib = nullptr;                         // the module's handle
  std::string FileName;                         // full path: the plug-ins folder followed by the file name
  std::string Caption;                          // the menu caption the module returned
  bool Extended = false;                        // the module exports `_ExtendedPlugInsFunc`
  std::unique_ptr<TPlugInExtHeader> ExtHeader;  // only when extended
  std::vector<std::unique_ptr<TPlugInCommand>> Commands;  // only when extended
  TPlugInsList* Owner = nullptr;
};

// The loaded plug-ins in file-name order, and the one context block they all receive.
class TPlugInsList : public QObject {
  Q_OBJECT
 public:
  // Scans `plugInsDirectory` ("" lists nothing), loads the plug-ins and adds one item per
  // plug-in that is not extended to the host's "&Processing" menu; the menu and its tool
  // button are shown when the menu then holds an item.
  TPlugInsList(IPlugInHost* host, const std::string& plugInsDirectory);
  ~TPlugInsList() override;

  int Count() const { return static_cast<int>(Items.size()); }
  TPlugIns* operator[](int index) const { return Items[static_cast<size_t>(index)].get(); }

  // Places the extra commands of the extended plug-ins into the menus of the tool buttons
  // of `form` that they name. The main window calls it once with itself.
  void PlaceExtraCommands(QWidget* form);
  // Click handler of every plug-in menu item: runs the plug-in kept in the item.
  void PlugInMenuClick(QObject* sender);
  // Fills the context block from the host (the main window's SetPlugInContext): after
  // construction and each time the settings dialog is confirmed.
  void SetPlugInContext();
  // The expert flag changed (the window's ModeExpert setter).
  void SetModeExpert(bool value) { Context.ModeExpert = value ? 1 : 0; }

  IPlugInHost* Host() const { return host_; }
  // True while a plug-in runs (between `_Initialize` and the end of the run).
  bool Running() const { return running_; }

  std::vector<std::unique_ptr<TPlugIns>> Items;
  TPlugInContext Context{};  // zero from creation: bytes nobody writes stay zero

 private:
  friend bool ExecutePlugIn(TPlugIns* p);
  IPlugInHost* host_;
  bool running_ = false;
};

// One run of a plug-in; false when it has no module, when a transmission is in progress or
// another plug-in is running, else true whatever the plug-in did.
bool ExecutePlugIn(TPlugIns* p);
// The first plug-in whose file name (without folder, any case) is `name`, taking a name
// without extension as name + ".so" and a ".dll" name as its ".so" module; null when none.
TPlugIns* FindPlugInByName(const TPlugInsList* list, const std::string& name);
// Runs the plug-in FindPlugInByName gives. False when none matches or the run was refused.
bool ExecutePlugInByName(TPlugInsList* list, const std::string& name);

// The text of a caption buffer: its length byte and that many characters.
std::string ShortStringToAnsi(const unsigned char* buffer);

// The first widget below `control` whose object name is `name` (exact), depth first: each
// child is compared before its own children are searched. Null when there is none.
QWidget* FindControlByName(QWidget* control, const std::string& name);

// Shows or hides a tool button, also when it sits in a tool bar (where the tool bar's
// action decides), and tells whether it is shown.
void SetToolButtonVisible(QToolButton* button, bool visible);
bool ToolButtonShown(const QToolButton* button);

// Makes the "&Processing" menu ("TraitementsMnu", owned by `owner`) and, on `toolBar`
// when given, its drop-down tool button "TraitementsMnuBtn" "&Processing"; both hidden.
struct TProcessingMenu {
  QMenu* Menu = nullptr;
  QToolButton* Button = nullptr;
};
TProcessingMenu CreateProcessingMenu(QWidget* owner, QToolBar* toolBar);
