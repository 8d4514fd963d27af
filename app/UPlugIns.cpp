#include "UPlugIns.h"

#include <QEventLoopLocker>

#include <dlfcn.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <exception>

#include "AtomicFile.h"
#include "QtPlatform.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UStaPar.h"
#include "UUtils.h"

namespace {

// The plug-in a menu item runs is kept in the item as its address.
constexpr const char* PlugInTagProperty = "ZoltPlugIn";

void SetTag(QAction* item, TPlugIns* p) {
  item->setProperty(PlugInTagProperty, QVariant::fromValue(reinterpret_cast<quintptr>(p)));
}

template <class T>
T LookUp(void* module, const char* name) {
  return reinterpret_cast<T>(::dlsym(module, name));
}

}  // namespace

// IPlugInHost -----------------------------------------------------------------------

void IPlugInHost::HostRebuildK7() {
  TK7File** ref = HostK7Ref();
  if (!ref || !*ref) return;
  auto rebuilt = std::make_unique<TK7File>();
  rebuilt->Assign(**ref);
  delete *ref;
  *ref = rebuilt.release();
}

TPlugInCommand::TPlugInCommand() {
  std::memset(&Record, 0, sizeof Record);
  Record.FormName = &FormName;
  Record.ControlName = &ControlName;
  Record.Caption = &Caption;
  Record.InsertBefore = &InsertBefore;
}

// Scan ----------------------------------------------------------------------------------

TPlugInsList::TPlugInsList(IPlugInHost* host, const std::string& plugInsDirectory) : host_(host) {
  std::memset(&Context, 0, sizeof Context);
  const auto names = ListFiles(plugInsDirectory, "*.so", 0);
  if (names) {
    const std::string folder = AddBackslash(plugInsDirectory);
    for (const std::string& name : *names) {
      const std::string path = folder + name;
      ::dlerror();
      void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) continue;
      auto getCaption = LookUp<TGetZOLTPlugMenuCaptionProc>(module, GetZOLTPlugMenuCaptionName);
      if (!getCaption) {
        // Not a plug-in: nothing of it is kept.
        ::dlclose(module);
        continue;
      }
      auto p = std::make_unique<TPlugIns>();
      p->hLib = module;
      p->FileName = path;
      p->Owner = this;
      // Zero-filled, so that a module that writes less than it says still gives a defined text.
      unsigned char buffer[PlugInCaptionBufferSize] = {};
      getCaption(buffer);
      p->Caption = ShortStringToAnsi(buffer);

      if (auto extended = LookUp<TExtendedPlugInsProc>(module, ExtendedPlugInsFuncName)) {
        p->Extended = true;
        p->ExtHeader = std::make_unique<TPlugInExtHeader>();
        std::memset(p->ExtHeader.get(), 0, sizeof(TPlugInExtHeader));
        extended(PlugInExtGetHeader, p->ExtHeader.get());
        // A count out of reason would have the host allocate without end.
        const int32_t count = std::clamp<int32_t>(p->ExtHeader->CommandCount, 0, MaxPlugInCommands);
        for (int32_t index = 0; index < count; ++index) {
          auto command = std::make_unique<TPlugInCommand>();
          command->Record.Index = index;
          extended(PlugInExtGetCommand, &command->Record);
          p->Commands.push_back(std::move(command));
        }
      }
      Items.push_back(std::move(p));
    }
  }

  QMenu* menu = host_ ? host_->HostProcessingMenu() : nullptr;
  if (!menu) return;
  for (const auto& p : Items) {
    if (p->Extended) continue;
    auto* item = new QAction(ToQString(p->Caption), menu);
    SetTag(item, p.get());
    connect(item, &QAction::triggered, this, [this, item] { PlugInMenuClick(item); });
    menu->addAction(item);
  }
  if (!menu->actions().isEmpty()) {
    menu->menuAction()->setVisible(true);
    if (QToolButton* button = host_->HostProcessingButton()) SetToolButtonVisible(button, true);
  }
}

// The modules stay loaded: a plug-in may have left code addresses behind.
TPlugInsList::~TPlugInsList() = default;

// Extra commands -------------------------------------------------------------------------

void TPlugInsList::PlaceExtraCommands(QWidget* form) {
  if (!form) return;
  const std::string formName = FromQString(form->objectName());
  for (const auto& p : Items) {
    if (!p->Extended) continue;
    for (const auto& command : p->Commands) {
      if (command->FormName != formName) continue;
      QWidget* control = FindControlByName(form, command->ControlName);
      if (!control || command->Record.SkipCommand) continue;
      auto* button = qobject_cast<QToolButton*>(control);
      if (!button) continue;
      // A tool button without a drop-down menu has nowhere to put the command.
      QMenu* menu = button->menu();
      if (!menu) continue;
      if (!ToolButtonShown(button)) SetToolButtonVisible(button, true);

      auto* item = new QAction(ToQString(command->Caption), form);
      SetTag(item, p.get());
      if (!command->Record.NoClick && !command->Record.NoClick2)
        connect(item, &QAction::triggered, this, [this, item] { PlugInMenuClick(item); });
      if (command->InsertBefore.empty()) {
        menu->addAction(item);
        continue;
      }
      const QString before = ToQString(command->InsertBefore);
      for (QAction* existing : menu->actions()) {
        if (existing->objectName() == before) {
          menu->insertAction(existing, item);
          break;
        }
      }
      // No item of that name: the command stays with the form and is never shown.
    }
  }
}

void TPlugInsList::PlugInMenuClick(QObject* sender) {
  if (!sender) return;
  const QVariant tag = sender->property(PlugInTagProperty);
  if (!tag.isValid()) return;
  auto* p = reinterpret_cast<TPlugIns*>(tag.value<quintptr>());
  // Only plug-ins of this list: an item may outlive the list it came from.
  const bool ours =
      std::any_of(Items.begin(), Items.end(), [p](const auto& item) { return item.get() == p; });
  if (!ours) return;
  try {
    ExecutePlugIn(p);
  } catch (const std::exception& e) {
    ShowWarning(e.what());
  } catch (...) {
    ShowWarning("The plug-in " + p->Caption + " failed.");
  }
}

void TPlugInsList::SetPlugInContext() {
  Context.Version = PlugInContextVersion;
  Context.ModeExpert = host_ && host_->HostModeExpert() ? 1 : 0;
  std::memset(Context.Pad1, 0, sizeof Context.Pad1);
  Context.RS232 = host_ ? host_->HostSerialPort() : nullptr;
  Context.K7FileRef = host_ ? host_->HostK7Ref() : nullptr;
  Context.ScnList = ::ScnList;
  Context.InstrumentList = ::InsList;
  Context.ConfirmWrite = host_ && host_->HostConfirmWrite() ? 1 : 0;
  std::memset(Context.Pad2, 0, sizeof Context.Pad2);
  Context.StaParams = nullptr;
  std::memset(Context.Reserved, 0, sizeof Context.Reserved);
}

// One run -----------------------------------------------------------------------------

bool ExecutePlugIn(TPlugIns* p) {
  if (!p || !p->hLib || !p->Owner) return false;
  TPlugInsList& list = *p->Owner;
  IPlugInHost* host = list.Host();
  if (!host) return false;
  // A transmission start frees the K7 object the plug-in would read; a second run inside a
  // running one would share its context block.
  if (host->HostTransmissionInProgress() || list.running_) return false;

  auto initialize = LookUp<TInitializeProc>(p->hLib, InitializeName);
  if (!initialize) {
    host->HostShowMainForm();
    return true;
  }
  list.Context.PlugInFileName = &p->FileName;
  list.Context.Application = QCoreApplication::instance();

  // The application does not end on its own while a plug-in runs: with the main window
  // hidden, the plug-in's own dialogs would otherwise be its last windows and their closing
  // would quit it in the middle of the run. Released after the window is shown again (or
  // was closed, which then ends the application as closing it always does).
  QEventLoopLocker keepRunning;
  // Whatever happens inside the plug-in, the station parameters go and the window comes back.
  struct TRunEnd {
    TPlugInsList& list;
    IPlugInHost* host;
    std::unique_ptr<TParamsList> params;
    bool closed = false;
    ~TRunEnd() {
      list.Context.StaParams = nullptr;
      params.reset();
      list.running_ = false;
      if (!closed) host->HostShowMainForm();
    }
  } runEnd{list, host, nullptr};
  list.running_ = true;

  TK7File** k7Ref = host->HostK7Ref();
  TK7File* const k7Before = k7Ref ? *k7Ref : nullptr;
  // The object's serial, not its address: a new object may take the freed one's address.
  const uint64_t serialBefore = k7Before ? k7Before->Serial() : 0;
  if (k7Before) {
    TDecodQuarn decoder(host->HostPARDirectory());
    runEnd.params = decoder.Decode(k7Before->ParamBloc, k7Before->InstrumentId);
  }
  list.Context.StaParams = runEnd.params.get();

  if (!initialize(&list.Context)) return true;

  const TPlugInExtHeader* ext = p->Extended ? p->ExtHeader.get() : nullptr;
  if (ext && ext->HideMainForm) host->HostHideMainForm();
  auto execute = LookUp<TExecuteProc>(p->hLib, ExecuteName);
  const int32_t result = execute ? execute(0) : -1;

  if (result == 0 && (!p->Extended || (ext && ext->ReloadK7))) {
    // When the K7 pointer changed meanwhile, a transmission has started: its new object is
    // being filled by the link and is not rebuilt under it.
    TK7File* const k7After = k7Ref ? *k7Ref : nullptr;
    if (k7After == k7Before && (!k7After || k7After->Serial() == serialBefore)) {
      host->HostRebuildK7();
      host->HostRefillRecordList();
    }
  }
  if (ext && ext->CloseAfterRun && result == 0) runEnd.closed = host->HostCloseMainForm();
  return true;
}

TPlugIns* FindPlugInByName(const TPlugInsList* list, const std::string& name) {
  if (!list || name.empty()) return nullptr;
  std::string wanted = UpperCase(name);
  // The extension of the file-name part only: a dot in a folder name is no extension.
  const std::string ext = ExtractFileExt(ExtractFileName(wanted));
  if (ext.empty())
    wanted += ".SO";
  else if (ext == ".DLL")
    wanted = wanted.substr(0, wanted.size() - ext.size()) + ".SO";
  for (const auto& p : list->Items)
    if (UpperCase(ExtractFileName(p->FileName)) == wanted) return p.get();
  return nullptr;
}

bool ExecutePlugInByName(TPlugInsList* list, const std::string& name) {
  TPlugIns* p = FindPlugInByName(list, name);
  return p && ExecutePlugIn(p);
}

// Helpers -------------------------------------------------------------------------------

std::string ShortStringToAnsi(const unsigned char* buffer) {
  if (!buffer) return {};
  return std::string(reinterpret_cast<const char*>(buffer) + 1, buffer[0]);
}

QWidget* FindControlByName(QWidget* control, const std::string& name) {
  if (!control) return nullptr;
  const QString wanted = ToQString(name);
  for (QObject* child : control->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget) continue;
    if (widget->objectName() == wanted) return widget;
    if (QWidget* found = FindControlByName(widget, name)) return found;
  }
  return nullptr;
}

namespace {

QAction* ToolBarActionOf(const QToolButton* button) {
  auto* toolBar = qobject_cast<QToolBar*>(button->parentWidget());
  if (!toolBar) return nullptr;
  for (QAction* action : toolBar->actions())
    if (toolBar->widgetForAction(action) == button) return action;
  return nullptr;
}

}  // namespace

void SetToolButtonVisible(QToolButton* button, bool visible) {
  if (!button) return;
  if (QAction* action = ToolBarActionOf(button))
    action->setVisible(visible);
  else
    button->setVisible(visible);
}

bool ToolButtonShown(const QToolButton* button) {
  if (!button) return false;
  if (QAction* action = ToolBarActionOf(button)) return action->isVisible();
  return !button->isHidden();
}

TProcessingMenu CreateProcessingMenu(QWidget* owner, QToolBar* toolBar) {
  TProcessingMenu result;
  result.Menu = new QMenu(QStringLiteral("&Processing"), owner);
  result.Menu->setObjectName(QStringLiteral("TraitementsMnu"));
  result.Menu->menuAction()->setVisible(false);
  if (toolBar) {
    result.Button = new QToolButton(toolBar);
    result.Button->setObjectName(QStringLiteral("TraitementsMnuBtn"));
    result.Button->setText(QStringLiteral("&Processing"));
    result.Button->setMenu(result.Menu);
    result.Button->setPopupMode(QToolButton::InstantPopup);
    result.Button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolBar->addWidget(result.Button)->setVisible(false);
  }
  return result;
}
