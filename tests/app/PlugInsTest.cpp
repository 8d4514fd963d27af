// The plug-in host against real plug-in modules built for these tests: the scan of a
// plug-ins folder, one run and its effects on the host, run by name, the extra commands,
// and the context block as a module reads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <memory>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "TestProbe.h"
#include "TestSupport.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UPlugIns.h"
#include "UStaPar.h"

namespace {

// ZOLT_TEST_PLUGINS_DIR and ZOLT_SOURCE_DIR must be defined by the build. Both paths end in "/"
// because the code below appends file names straight onto them.
const std::string ModulesDir = std::string(ZOLT_TEST_PLUGINS_DIR) + "/";
const std::string DataParDir = std::string(ZOLT_SOURCE_DIR) + "/data/Par/";

// The application object comes from the program's shared test environment.
void EnsureApplication() { ASSERT_NE(QApplication::instance(), nullptr); }

// The main window as the plug-in host sees it: a form "ZOLTFrm" with the "&Processing"
// menu and its tool button, a tool button "ToolsMnuBtn" dropping down a menu with named
// items, a hidden tool button with a menu, one without a menu, a push button, and a tool
// button nested two panels deep.
struct TApplicationFirst {
  // The check sits in a base class because bases are constructed before data members. The
  // QMainWindow member of TFakeHost needs a living QApplication when it is built.
  // EnsureApplication is a void function because ASSERT_NE returns from the function it stands in
  // and cannot be used in a constructor.
  TApplicationFirst() { EnsureApplication(); }
};

// The Host... overrides either hand out the public fields below, which a test sets before or
// between runs, or count their calls so that a test can compare the totals. K7 is owned here. The
// menus, tool bar and tool buttons are owned by the window through Qt parenting and must not be
// deleted separately.
class TFakeHost : private TApplicationFirst, public IPlugInHost {
 public:
  TFakeHost() {
    window.setObjectName("ZOLTFrm");
    toolBar = new QToolBar(&window);
    toolBar->setObjectName("MainMenuToolBar");
    window.addToolBar(toolBar);
    processing = CreateProcessingMenu(&window, toolBar);

    toolsMenu = NewMenu("ToolsMnu", {"ConnecterMnu", "N4", "GenConfigurationMnu"});
    toolsBtn = AddToolButton("ToolsMnuBtn", toolsMenu);
    hiddenMenu = NewMenu("HiddenMnu", {"FirstMnu"});
    hiddenBtn = AddToolButton("HiddenMnuBtn", hiddenMenu);
    // This button and NoMenuBtn start hidden so that the command test can tell which placements
    // show a button. A command aimed at HiddenMnuBtn brings it up, while one aimed at NoMenuBtn
    // leaves it hidden because there is no menu to put an item in.
    SetToolButtonVisible(hiddenBtn, false);
    noMenuBtn = AddToolButton("NoMenuBtn", nullptr);
    SetToolButtonVisible(noMenuBtn, false);

    auto* central = new QWidget(&window);
    central->setObjectName("ListScnPanel");
    window.setCentralWidget(central);
    auto* push = new QPushButton(central);
    push->setObjectName("NotAToolBtn");
    auto* inner = new QWidget(central);
    inner->setObjectName("InnerPanel");
    nestedMenu = NewMenu("NestedMnu", {});
    // The button's parent is the inner panel, not the tool bar, so a command that names it can be
    // placed only if the search goes down from the window through ListScnPanel and InnerPanel.
    nestedBtn = new QToolButton(inner);
    nestedBtn->setObjectName("NestedMnuBtn");
    nestedBtn->setMenu(nestedMenu);
  }
  // The pointer may no longer hold the object the test put there, because a run can replace it
  // through HostK7Ref. What it holds at the end is deleted, so code that deletes the object
  // earlier must store null or a new object here.
  ~TFakeHost() override { delete K7; }

  QMenu* HostProcessingMenu() override { return processing.Menu; }
  QToolButton* HostProcessingButton() override { return processing.Button; }
  bool HostModeExpert() const override { return modeExpert; }
  bool HostConfirmWrite() const override { return confirmWrite; }
  // Just the address matters: the context test compares it with the pointer the plug-in reads, and
  // the int behind it stands in for a port.
  void* HostSerialPort() override { return &serialPort; }
  // Hands out the address of the pointer, not of the object. It therefore stays valid when the K7
  // object is replaced, and it is not null even when no K7 file is loaded.
  TK7File** HostK7Ref() override { return &K7; }
  std::string HostPARDirectory() const override { return DataParDir; }
  bool HostTransmissionInProgress() const override { return transmitting; }
  void HostHideMainForm() override {
    ++hides;
    shown = false;
  }
  void HostShowMainForm() override {
    ++shows;
    shown = true;
  }
  bool HostCloseMainForm() override {
    // A refused close is counted too, but it leaves shown as it was. A test can thus tell "asked
    // and refused" (closes 1, shown true) from "not asked" (closes 0, shown true).
    ++closes;
    if (closeAccepted) shown = false;
    return closeAccepted;
  }
  void HostRefillRecordList() override { ++refills; }

  QStringList MenuTexts(QMenu* menu) const {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    return texts;
  }

  QMainWindow window;
  QToolBar* toolBar;
  TProcessingMenu processing;
  QMenu *toolsMenu, *hiddenMenu, *nestedMenu;
  QToolButton *toolsBtn, *hiddenBtn, *noMenuBtn, *nestedBtn;

  TK7File* K7 = nullptr;
  int serialPort = 0;
  bool modeExpert = false, confirmWrite = false, transmitting = false, closeAccepted = true;
  bool shown = true;
  int hides = 0, shows = 0, closes = 0, refills = 0;

 private:
  QMenu* NewMenu(const char* name, std::initializer_list<const char*> items) {
    auto* menu = new QMenu(&window);
    menu->setObjectName(name);
    // The same string becomes the item's text and its object name, so the name given as an
    // insert-before target can also be looked for in the result of MenuTexts.
    for (const char* item : items) menu->addAction(item)->setObjectName(item);
    return menu;
  }
  QToolButton* AddToolButton(const char* name, QMenu* menu) {
    auto* button = new QToolButton(toolBar);
    button->setObjectName(name);
    if (menu) button->setMenu(menu);
    toolBar->addWidget(button);
    return button;
  }
};

// A K7 image of our SP instrument: the parameter block, two temperature records and a
// battery record.
std::string SampleK7Image() {
  // The battery record stands between the two temperature records although its time, 12:00, is
  // later than the 9:00 of the last one, so file order and time order differ. The first record's
  // date comes out as "25/3/2007,8:5:9" in the separator test, which reads it as Events[0].
  k7::TRecordBuilder tmp1(0x40, 18), bat(0x50, 16), tmp2(0x40, 18);
  tmp1.Date(2007, 3, 25, 8, 5, 9).U16(10, 0x01F4).U16(12, 0x0190).U16(14, 0x1000);
  bat.Date(2007, 3, 25, 12, 0, 0).U8(10, 0x96).U16(11, 0x04D2).U8(13, 0x50);
  tmp2.Date(2007, 3, 25, 9, 0, 0).U16(10, 0x01F5).U16(12, 0x0191).U16(14, 0x1001);
  return k7::K7Image(k7::ParamBlock(1, "SP000123"), {tmp1.Bytes(), bat.Bytes(), tmp2.Bytes()});
}

// DecimalSeparator is a global of the program, and a plug-in run can change it for good. Restoring
// it on scope exit, also after a failed ASSERT, keeps later tests from formatting numbers with the
// wrong character.
struct TSeparatorGuard {
  TSeparatorGuard() : old(DecimalSeparator) {}
  ~TSeparatorGuard() { DecimalSeparator = old; }
  char old;
};

// A test first installs modules into dir_, then preloads those whose probe it must fill, and
// creates its TPlugInsList last, because the scan runs in the list's constructor. Members are
// destroyed in reverse order, so host_ goes before definitions_ and the folder goes last.
class PlugIns : public ::testing::Test {
 protected:
  ~PlugIns() override {
    // These references are dropped after the test body has ended, so the lists local to it are
    // already gone. Until then they keep the modules mapped, and a probe pointer from Preload
    // stays valid even after a list has been destroyed.
    for (void* handle : preloaded_) ::dlclose(handle);
  }

  // Copies a test module into the test's plug-ins folder under `as`. Each copy is its own
  // module to the loader, with its own probe.
  std::string Install(const std::string& module, const std::string& as) {
    // copy_file throws if the target exists, so a name can be installed once per folder.
    std::filesystem::copy_file(ModulesDir + module + ".so", dir_ / as);
    return dir_ / as;
  }
  // Loads an installed module ahead of the scan so that the test can fill its probe; the
  // scan then gets the same module.
  TTestProbe* Preload(const std::string& path) {
    // Opening the same file again gives the same module with one more reference, which is why the
    // scan sees the values written to the probe here. RTLD_LOCAL keeps this module's symbols from
    // serving later loaded ones, and the lookup below goes through the handle, so two copies of
    // one module yield two probes.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    if (!handle) return nullptr;
    preloaded_.push_back(handle);
    return reinterpret_cast<TTestProbeProc>(::dlsym(handle, TestProbeName))();
  }
  // Goes through the list's own handle, so it also works for modules that were not preloaded. The
  // result is null if the module does not export the probe function.
  static TTestProbe* ProbeOf(const TPlugIns* p) {
    auto probe = reinterpret_cast<TTestProbeProc>(::dlsym(p->hLib, TestProbeName));
    return probe ? probe() : nullptr;
  }
  // host_.K7 must be null on entry, since the pointer is overwritten without a delete. The ASSERT
  // at the end leaves just this helper, so the calling test goes on after a failure.
  void LoadK7() {
    WriteFile(dir_ / "data.k7", SampleK7Image());
    host_.K7 = new TK7File(dir_ / "data.k7");
    ASSERT_EQ(host_.K7->Events.Count(), 3);
  }

  TTempDir dir_;
  TDefinitions definitions_{DataParDir};
  TFakeHost host_;
  TRecordingNotifier notifier_;

 private:
  std::vector<void*> preloaded_;
};

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only if the module is already in memory, and it adds a reference
  // when it does. Without the dlclose, asking the question would keep the module loaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// Scan ---------------------------------------------------------------------------------

TEST_F(PlugIns, ScanKeepsPlugInsInNameOrderAndUnloadsTheRest) {
  // The names cover the filter and the order at once: a capital first letter, an upper-case
  // extension that still counts, a module that is not a plug-in, a valid module with a .txt name,
  // and a directory ending in .so. Three of the six entries remain in the list.
  Install("plain", "b_plain.so");
  Install("noinit", "A_noinit.so");
  Install("longcaption", "c_long.SO");
  const std::string other = Install("notplugin", "notplugin.so");
  Install("plain", "plain.txt");
  ASSERT_EQ(::mkdir((dir_ / "dir.so").c_str(), 0755), 0);

  // The folder text without a trailing "/" still gives full paths.
  TPlugInsList list(&host_, dir_.Path());
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0]->FileName, dir_ / "A_noinit.so");
  EXPECT_EQ(list[1]->FileName, dir_ / "b_plain.so");
  EXPECT_EQ(list[2]->FileName, dir_ / "c_long.SO");
  EXPECT_EQ(list[0]->Caption, "Without initialisation");
  EXPECT_EQ(list[1]->Caption, "Plain plug-in");
  // The module's caption is 300 characters long and is cut to 255, the most a one-byte length can
  // express. What remains is 25 full runs of ten digits followed by "01234".
  std::string long300;
  for (int i = 0; i < 30; ++i) long300 += "0123456789";
  EXPECT_EQ(list[2]->Caption, long300.substr(0, 255));
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_FALSE(list[i]->Extended);
    EXPECT_EQ(list[i]->Owner, &list);
    EXPECT_TRUE(ProbeOf(list[i])->CaptionBufferWasZero) << list[i]->FileName;
    EXPECT_TRUE(IsLoaded(list[i]->FileName));
  }
  EXPECT_FALSE(IsLoaded(other));
  // Hidden visibility: a module function not marked for export stays inside.
  EXPECT_EQ(::dlsym(list[2]->hLib, "LongCaptionText"), nullptr);

  EXPECT_EQ(host_.MenuTexts(host_.processing.Menu),
            QStringList(
                {"Without initialisation", "Plain plug-in", QString::fromStdString(long300.substr(0, 255))}));
  EXPECT_TRUE(host_.processing.Menu->menuAction()->isVisible());
  EXPECT_TRUE(ToolButtonShown(host_.processing.Button));
}

TEST_F(PlugIns, NoPlugInLeavesTheProcessingMenuHidden) {
  {
    // Each block has its own host, so the menu state checked comes from that one scan. The empty
    // folder name and the missing folder both give an empty list rather than an error.
    TFakeHost host;
    EXPECT_EQ(host.processing.Menu->objectName(), "TraitementsMnu");
    EXPECT_EQ(host.processing.Menu->title(), "&Processing");
    EXPECT_EQ(host.processing.Button->objectName(), "TraitementsMnuBtn");
    EXPECT_EQ(host.processing.Button->text(), "&Processing");
    EXPECT_EQ(host.processing.Button->menu(), host.processing.Menu);
    TPlugInsList list(&host, "");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(host.processing.Menu->menuAction()->isVisible());
    EXPECT_FALSE(ToolButtonShown(host.processing.Button));
  }
  {
    TFakeHost host;
    TPlugInsList list(&host, dir_.Path() + "/missing");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(host.processing.Menu->menuAction()->isVisible());
  }
  // A non-plug-in and an extended plug-in without commands: the menu stays empty, the
  // extended one is loaded all the same and can be run by name.
  Install("notplugin", "notplugin.so");
  Install("extended", "ext.so");
  TPlugInsList list(&host_, dir_.Path() + "/");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list[0]->Extended);
  EXPECT_TRUE(list[0]->Commands.empty());
  EXPECT_TRUE(host_.processing.Menu->actions().isEmpty());
  EXPECT_FALSE(host_.processing.Menu->menuAction()->isVisible());
  EXPECT_FALSE(ToolButtonShown(host_.processing.Button));
  EXPECT_TRUE(ExecutePlugInByName(&list, "ext"));
  EXPECT_EQ(ProbeOf(list[0])->ExecCalls, 1);
}

TEST_F(PlugIns, ExtensionRecordsArriveZeroFilledAndTheCommandCountIsBounded) {
  // The count a plug-in reports is brought into the range 0 to 256 before records are fetched: -5
  // gives no command call at all, 256 passes unchanged, and 100000 stops after 256 calls.
  struct Case {
    int32_t count;
    int expected;
  } cases[] = {{3, 3}, {0, 0}, {-5, 0}, {256, 256}, {100000, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TTempDir dir;
    const std::string path = dir / "ext.so";
    std::filesystem::copy_file(ModulesDir + "extended.so", path);
    TTestProbe* probe = Preload(path);
    ASSERT_NE(probe, nullptr);
    // The count must be set before the list exists, because its constructor asks the module for
    // the header and then for the command records. A value written later would have no effect on
    // this list.
    probe->Header.CommandCount = c.count;
    TFakeHost host;
    TPlugInsList list(&host, dir.Path());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(probe->HeaderCalls, 1);
    EXPECT_TRUE(probe->HeadersWereZero);
    EXPECT_EQ(probe->CommandCalls, c.expected);
    EXPECT_EQ(static_cast<int>(list[0]->Commands.size()), c.expected);
    EXPECT_TRUE(probe->CommandRecordsWereClean);
    EXPECT_TRUE(probe->IndexesInOrder);
  }
}

// One run ------------------------------------------------------------------------------

struct RunCase {
  // The first part of a row sets up the module and the host: module, result code, the three header
  // flags and whether the host agrees to close. The second part is what the probe and the host
  // must show after one ExecutePlugIn.
  const char* name;
  const char* module;
  int32_t result;
  uint8_t hide, close, reload;
  bool closeAccepted;
  // Expected.
  int initCalls, execCalls;
  bool rebuilt;
  int hides, closes;
  bool shownAfter;
};

TEST_F(PlugIns, OneRunFollowsWhatThePlugInSaysAndReturns) {
  // The rows spell out the rules. A missing or false _Initialize ends the run before execution. A
  // plain plug-in has the K7 file reloaded on result 0, an extended one just when its reload flag
  // is set as well. A negative result suppresses both the reload and the close. Hiding is undone
  // after the run, so that row has hides 1 and shownAfter true.
  const RunCase cases[] = {
      {"no _Initialize", "noinit", 0, 0, 0, 0, true, 0, 0, false, 0, 0, true},
      {"_Initialize false", "initfalse", 0, 0, 0, 0, true, 1, 0, false, 0, 0, true},
      {"result 0", "plain", 0, 0, 0, 0, true, 1, 1, true, 0, 0, true},
      {"result -1", "plain", -1, 0, 0, 0, true, 1, 1, false, 0, 0, true},
      {"result -2", "plain", -2, 0, 0, 0, true, 1, 1, false, 0, 0, true},
      {"extended, no flag", "extended", 0, 0, 0, 0, true, 1, 1, false, 0, 0, true},
      {"extended, reload", "extended", 0, 0, 0, 1, true, 1, 1, true, 0, 0, true},
      {"extended, reload, -1", "extended", -1, 0, 0, 1, true, 1, 1, false, 0, 0, true},
      {"extended, hide", "extended", 0, 1, 0, 0, true, 1, 1, false, 1, 0, true},
      {"extended, close", "extended", 0, 0, 1, 0, true, 1, 1, false, 0, 1, false},
      {"extended, close refused", "extended", 0, 0, 1, 0, false, 1, 1, false, 0, 1, true},
      {"extended, close, -1", "extended", -1, 0, 1, 0, true, 1, 1, false, 0, 0, true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string path = dir / (std::string(c.module) + ".so");
    std::filesystem::copy_file(ModulesDir + c.module + ".so", path);
    TTestProbe* probe = Preload(path);
    ASSERT_NE(probe, nullptr);
    probe->ExecResult = c.result;
    probe->Header.HideMainForm = c.hide;
    probe->Header.CloseAfterRun = c.close;
    probe->Header.ReloadK7 = c.reload;
    // Records the main form's state from inside the run. The final state cannot show it, since a
    // hidden form is visible again by the time ExecutePlugIn returns. The callback captures
    // nothing, so it converts to a plain function pointer and gets this record through the data
    // pointer.
    struct Seen {
      TFakeHost* host;
      bool shownDuringRun = true;
    };
    TFakeHost host;
    Seen seen{&host};
    probe->OnExecute = [](void* data) {
      auto* s = static_cast<Seen*>(data);
      s->shownDuringRun = s->host->shown;
    };
    probe->OnExecuteData = &seen;
    WriteFile(dir / "data.k7", SampleK7Image());
    host.K7 = new TK7File(dir / "data.k7");
    host.closeAccepted = c.closeAccepted;
    TK7File* const before = host.K7;

    TPlugInsList list(&host, dir.Path());
    list.SetPlugInContext();
    ASSERT_EQ(list.Count(), 1);
    // True is expected in every row, including those where _Initialize is missing or fails. The
    // return value says that the run was taken up, not that the plug-in succeeded;
    // NoRunDuringATransmission has the false case.
    EXPECT_TRUE(ExecutePlugIn(list[0]));

    EXPECT_EQ(probe->InitCalls, c.initCalls);
    EXPECT_EQ(probe->ExecCalls, c.execCalls);
    // A reload shows as a changed object address. The file name and the three events checked
    // further down must be the same either way, because the new object is read from the same file.
    EXPECT_EQ(host.K7 != before, c.rebuilt);
    EXPECT_EQ(host.refills, c.rebuilt ? 1 : 0);
    EXPECT_EQ(host.hides, c.hides);
    EXPECT_EQ(host.closes, c.closes);
    EXPECT_EQ(host.shown, c.shownAfter);
    if (c.hides) {
      EXPECT_FALSE(seen.shownDuringRun);
    }
    ASSERT_NE(host.K7, nullptr);
    EXPECT_EQ(host.K7->FileName, dir / "data.k7");
    EXPECT_EQ(host.K7->Events.Count(), 3);
    if (c.execCalls) {
      // The station parameters of the K7 file during the run, none after it.
      EXPECT_GT(probe->StaParamsCountAtExecute, 0);
      EXPECT_EQ(probe->K7AtExecute, before);
    }
    EXPECT_EQ(list.Context.StaParams, nullptr);
    EXPECT_FALSE(list.Running());
  }
}

TEST_F(PlugIns, RunWithoutK7DataRefillsAnEmptyList) {
  TTestProbe* probe = Preload(Install("plain", "plain.so"));
  TPlugInsList list(&host_, dir_.Path());
  list.SetPlugInContext();
  ASSERT_TRUE(ExecutePlugIn(list[0]));
  EXPECT_EQ(probe->ExecCalls, 1);
  // Without a K7 file the probe reports -1, whereas runs with one report a count above 0. The
  // reference to the host's pointer is still passed on; it is the pointer behind it that is null.
  // The record list is refilled although there is no object to rebuild.
  EXPECT_EQ(probe->StaParamsCountAtExecute, -1);
  EXPECT_EQ(probe->K7AtExecute, nullptr);
  EXPECT_EQ(probe->AtInitialize.K7FileRef, static_cast<void*>(&host_.K7));
  EXPECT_EQ(host_.K7, nullptr);
  EXPECT_EQ(host_.refills, 1);
}

TEST_F(PlugIns, NoRunDuringATransmission) {
  TTestProbe* probe = Preload(Install("plain", "plain.so"));
  LoadK7();
  TPlugInsList list(&host_, dir_.Path());
  list.SetPlugInContext();
  host_.transmitting = true;
  TK7File* const before = host_.K7;
  EXPECT_FALSE(ExecutePlugIn(list[0]));
  EXPECT_FALSE(ExecutePlugInByName(&list, "plain"));
  // The refusal comes before _Initialize, so the module is not entered at all and the host is
  // neither refilled, shown nor hidden. The same list runs the plug-in normally once the
  // transmission is over.
  EXPECT_EQ(probe->InitCalls, 0);
  EXPECT_EQ(host_.K7, before);
  EXPECT_EQ(host_.refills + host_.shows + host_.hides, 0);
  host_.transmitting = false;
  EXPECT_TRUE(ExecutePlugIn(list[0]));
  EXPECT_EQ(probe->ExecCalls, 1);
}

TEST_F(PlugIns, AK7ObjectReplacedDuringTheRunIsNotRebuilt) {
  TTestProbe* probe = Preload(Install("plain", "plain.so"));
  LoadK7();
  // What a transmission start does: the old object goes, an empty one takes its place, at
  // a new address or (as an allocator may hand it back) at the same one.
  for (const bool sameAddress : {false, true}) {
    SCOPED_TRACE(sameAddress ? "same address" : "new address");
    if (!host_.K7) LoadK7();
    // The unary plus turns each lambda into a function pointer. Two different lambda types would
    // otherwise have no common type for the conditional operator.
    probe->OnExecute = sameAddress ? +[](void* data) {
      auto* host = static_cast<TFakeHost*>(data);
      TK7File* at = host->K7;
      // Destroying the object in place and building a new one in the same storage guarantees the
      // equal address, which a delete followed by new would leave to chance. The host therefore
      // cannot detect the replacement by comparing pointers alone. The storage still comes from
      // the original new, so the later delete is valid.
      at->~TK7File();
      new (at) TK7File();
      at->FileName = "new";
    } : +[](void* data) {
      auto* host = static_cast<TFakeHost*>(data);
      delete host->K7;
      host->K7 = new TK7File();
      host->K7->FileName = "new";
    };
    probe->OnExecuteData = &host_;
    host_.refills = 0;
    TK7File* const before = host_.K7;
    TPlugInsList list(&host_, dir_.Path());
    list.SetPlugInContext();
    ASSERT_TRUE(ExecutePlugIn(list[0]));
    ASSERT_NE(host_.K7, nullptr);
    if (sameAddress) EXPECT_EQ(host_.K7, before);
    // The name "new" and the empty event list mark the object made during the run. A rebuild from
    // data.k7 would bring back three events and the old name, and would lose what the run had put
    // there.
    EXPECT_EQ(host_.K7->FileName, "new");
    EXPECT_EQ(host_.K7->Events.Count(), 0);
    EXPECT_EQ(host_.refills, 0);
    EXPECT_EQ(list.Context.StaParams, nullptr);
    // Clearing the pointer makes the next round load a fresh file and leaves nothing for the
    // host's destructor to delete a second time.
    delete host_.K7;
    host_.K7 = nullptr;
  }
  // The preloaded handle keeps one module, and so one probe, alive across both lists, which is why
  // the calls add up to 2.
  EXPECT_EQ(probe->ExecCalls, 2);
}

TEST_F(PlugIns, RunByNameIgnoresCaseAndTakesABareOrDllName) {
  Install("noinit", "Other.so");
  const std::string path = Install("plain", "Plain.so");
  TTestProbe* probe = Preload(path);
  TPlugInsList list(&host_, dir_.Path());
  list.SetPlugInContext();
  ASSERT_EQ(list.Count(), 2);
  // A name matches regardless of case when it is the bare file name or that name with .so or .dll.
  // Names with a folder part, even the plug-in's own full path, do not match, nor do another
  // extension, a trailing dot, a prefix such as "plai" or an empty name. Seven of the fourteen
  // names run the plug-in.
  const struct {
    std::string name;
    bool found;
  } cases[] = {{"Plain", true},      {"plain", true},       {"PLAIN", true},      {"plain.so", true},
               {"PLAIN.SO", true},   {"plain.dll", true},   {"Plain.DLL", true},  {path, false},
               {"sub/plain", false}, {"./plain.so", false}, {"plain.txt", false}, {"plain.", false},
               {"", false},          {"plai", false}};
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExecutePlugInByName(&list, c.name), c.found);
    if (c.found) ++runs;
    EXPECT_EQ(probe->ExecCalls, runs);
  }
  EXPECT_FALSE(ExecutePlugInByName(nullptr, "plain"));
}

// Menu items -----------------------------------------------------------------------------

TEST_F(PlugIns, AProcessingItemRunsItsPlugIn) {
  // The modules are loaded in reverse name order on purpose for the check: the menu follows the
  // file names, so items[1] belongs to b.so although b.so was loaded first.
  TTestProbe* second = Preload(Install("plain", "b.so"));
  TTestProbe* first = Preload(Install("plain", "a.so"));
  TPlugInsList list(&host_, dir_.Path());
  list.SetPlugInContext();
  const QList<QAction*> items = host_.processing.Menu->actions();
  ASSERT_EQ(items.size(), 2);
  items[1]->trigger();
  EXPECT_EQ(first->ExecCalls, 0);
  EXPECT_EQ(second->ExecCalls, 1);
  // Objects without a plug-in, or with one of another list, run nothing.
  QAction stranger("x");
  list.PlugInMenuClick(&stranger);
  list.PlugInMenuClick(nullptr);
  TFakeHost other;
  TPlugInsList otherList(&other, "");
  // The item is a real one with a plug-in behind it, but that plug-in belongs to the first list,
  // so the second list must ignore it.
  otherList.PlugInMenuClick(items[0]);
  EXPECT_EQ(first->ExecCalls, 0);
  EXPECT_EQ(second->ExecCalls, 1);
}

void SetCommand(TTestCommand& c, const char* form, const char* control, const char* caption,
                const char* before = "", uint8_t skip = 0, uint8_t noClick = 0, uint8_t noClick2 = 0) {
  // Copying at most size - 1 characters leaves the last byte of the field untouched. The text is
  // terminated only if the record was zero-filled beforehand, so use this on fresh records.
  std::strncpy(c.FormName, form, sizeof c.FormName - 1);
  std::strncpy(c.ControlName, control, sizeof c.ControlName - 1);
  std::strncpy(c.Caption, caption, sizeof c.Caption - 1);
  std::strncpy(c.InsertBefore, before, sizeof c.InsertBefore - 1);
  c.SkipCommand = skip;
  c.NoClick = noClick;
  c.NoClick2 = noClick2;
}

TEST_F(PlugIns, ExtraCommandsArePlacedInTheNamedToolButtonMenus) {
  TTestProbe* probe = Preload(Install("extended", "ext.so"));
  TTestProbe* plainProbe = Preload(Install("plain", "plain.so"));
  TTestCommand* c = probe->Commands;
  // Each record up to c[10] exercises one rule: form names are compared with case, the control
  // must exist, be a tool button and have a menu, a skipped record is dropped, and a non-empty
  // InsertBefore must name an item of that menu. These are filled before the list is created
  // because the scan fetches them.
  SetCommand(c[0], "ZOLTFrm", "ToolsMnuBtn", "Appended");
  SetCommand(c[1], "zoltfrm", "ToolsMnuBtn", "Wrong form case");
  SetCommand(c[2], "ZOLTFrm", "MissingBtn", "Missing control");
  SetCommand(c[3], "ZOLTFrm", "NotAToolBtn", "Not a tool button");
  SetCommand(c[4], "ZOLTFrm", "ToolsMnuBtn", "Skipped", "", 1);
  SetCommand(c[5], "ZOLTFrm", "ToolsMnuBtn", "Before setup", "GenConfigurationMnu");
  SetCommand(c[6], "ZOLTFrm", "HiddenMnuBtn", "Nowhere", "AbsentMnu");
  SetCommand(c[7], "ZOLTFrm", "NoMenuBtn", "No menu");
  SetCommand(c[8], "ZOLTFrm", "NestedMnuBtn", "Nested, no click", "", 0, 1, 0);
  SetCommand(c[9], "ZOLTFrm", "NestedMnuBtn", "Nested, no click 2", "", 0, 0, 1);
  SetCommand(c[10], "ZOLTFrm", "ToolsMnuBtn", "Before first", "ConnecterMnu");
  probe->Header.CommandCount = 12;  // the last one comes back empty
  TPlugInsList list(&host_, dir_.Path());
  list.PlaceExtraCommands(&host_.window);

  // Only the plain plug-in is in the Processing menu.
  EXPECT_EQ(host_.MenuTexts(host_.processing.Menu), QStringList({"Plain plug-in"}));
  // "Appended" has no insert-before name and goes to the end. "Before setup" lands in front of
  // GenConfigurationMnu, and "Before first" in front of ConnecterMnu, at the top.
  EXPECT_EQ(
      host_.MenuTexts(host_.toolsMenu),
      QStringList({"Before first", "ConnecterMnu", "N4", "Before setup", "GenConfigurationMnu", "Appended"}));
  // The insert-before name that names no item: the button is shown, the command is not.
  EXPECT_TRUE(ToolButtonShown(host_.hiddenBtn));
  EXPECT_EQ(host_.MenuTexts(host_.hiddenMenu), QStringList({"FirstMnu"}));
  EXPECT_FALSE(ToolButtonShown(host_.noMenuBtn));
  EXPECT_EQ(host_.MenuTexts(host_.nestedMenu), QStringList({"Nested, no click", "Nested, no click 2"}));

  // Every placed command runs the same plug-in, unless it has no click.
  list.SetPlugInContext();
  // Last is "Appended" and first is "Before first", two records of the same module, so its counter
  // reaches 2. Either no-click flag alone is enough to make the nested items do nothing, so the
  // counter stays at 2.
  host_.toolsMenu->actions().last()->trigger();
  host_.toolsMenu->actions().first()->trigger();
  EXPECT_EQ(probe->ExecCalls, 2);
  for (QAction* item : host_.nestedMenu->actions()) item->trigger();
  EXPECT_EQ(probe->ExecCalls, 2);
  EXPECT_EQ(plainProbe->ExecCalls, 0);
  // The placed items belong to the form.
  EXPECT_EQ(host_.toolsMenu->actions().last()->parent(), &host_.window);
}

TEST(FindControlByName, EachChildIsComparedBeforeItsOwnChildren) {
  EnsureApplication();
  QWidget root;
  // The tree has two controls called "Target": one inside First, holding "Deeper", and one
  // directly under the root, holding "Second". A level-by-level search would return the direct
  // child, whereas the depth-first search returns the nested one.
  auto* first = new QWidget(&root);
  first->setObjectName("First");
  auto* deep = new QWidget(first);
  deep->setObjectName("Target");
  auto* deeper = new QWidget(deep);
  deeper->setObjectName("Deeper");
  auto* second = new QWidget(&root);
  second->setObjectName("Target");
  auto* selfNamed = new QWidget(second);
  selfNamed->setObjectName("Second");

  EXPECT_EQ(FindControlByName(&root, "Target"), deep);  // depth first: inside the first child
  EXPECT_EQ(FindControlByName(&root, "Deeper"), deeper);
  EXPECT_EQ(FindControlByName(&root, "Second"), selfNamed);
  EXPECT_EQ(FindControlByName(second, "Target"), nullptr);  // the control itself is not searched
  EXPECT_EQ(FindControlByName(&root, "target"), nullptr);
  EXPECT_EQ(FindControlByName(&root, ""), nullptr);
  EXPECT_EQ(FindControlByName(nullptr, "Target"), nullptr);
}

TEST(ShortStringToAnsi, TakesTheLengthByteAndThatManyCharacters) {
  unsigned char buffer[PlugInCaptionBufferSize] = {};
  EXPECT_EQ(ShortStringToAnsi(buffer), "");
  StrToShortString("Radiometer\xB0", buffer);
  // The text is 11 characters long and fills bytes 1 to 11 after the length byte, so byte 12 is
  // the first one outside it. The byte 0xB0 must come back unchanged, without any character set
  // conversion.
  buffer[12] = 'x';  // beyond the length: not part of the text
  EXPECT_EQ(ShortStringToAnsi(buffer), "Radiometer\xB0");
  std::memset(buffer, 'y', sizeof buffer);
  buffer[0] = 255;
  EXPECT_EQ(ShortStringToAnsi(buffer), std::string(255, 'y'));
}

// The context block ------------------------------------------------------------------------

TEST_F(PlugIns, APlugInReadsTheContextAtItsDocumentedOffsets) {
  TTestProbe* probe = Preload(Install("plain", "plain.so"));
  LoadK7();
  TPlugInsList list(&host_, dir_.Path());
  host_.modeExpert = true;
  host_.confirmWrite = true;
  // The filler makes the later check meaningful: the plug-in can read zeros here only if
  // SetPlugInContext clears the reserved area itself.
  std::memset(list.Context.Reserved, 0xAA, sizeof list.Context.Reserved);
  list.SetPlugInContext();
  EXPECT_EQ(list.Context.StaParams, nullptr);
  ASSERT_TRUE(ExecutePlugIn(list[0]));

  // This is the probe's record of the block as read during _Initialize. StaParams was null just
  // before the run and is set here, so the host fills it before calling _Initialize, not just
  // before execution.
  const TRawContext& raw = probe->AtInitialize;
  EXPECT_EQ(raw.Version, 2);
  EXPECT_EQ(raw.ModeExpert, 1);
  EXPECT_EQ(raw.RS232, static_cast<void*>(&host_.serialPort));
  EXPECT_EQ(raw.K7FileRef, static_cast<void*>(&host_.K7));
  EXPECT_EQ(raw.ScnList, static_cast<void*>(ScnList));
  EXPECT_EQ(raw.InstrumentList, static_cast<void*>(InsList));
  EXPECT_EQ(std::string(raw.PlugInFileName), dir_ / "plain.so");
  EXPECT_EQ(raw.ConfirmWrite, 1);
  EXPECT_EQ(raw.Application, static_cast<void*>(QCoreApplication::instance()));
  EXPECT_NE(raw.StaParams, nullptr);
  EXPECT_TRUE(raw.PaddingAndReservedZero);
  EXPECT_GT(probe->StaParamsCountAtExecute, 0);

  // The window's expert setter reaches the block at once.
  list.SetModeExpert(false);
  EXPECT_EQ(list.Context.ModeExpert, 0);
  ASSERT_TRUE(ExecutePlugIn(list[0]));
  EXPECT_EQ(probe->AtInitialize.ModeExpert, 0);
  // A new fill takes the window's settings again; file name and application stay from the run.
  host_.confirmWrite = false;
  // host_.modeExpert is still true, so the refill overrides the earlier SetModeExpert(false) and
  // the field returns to 1. The setter changes the block, not the host's own setting.
  list.SetPlugInContext();
  EXPECT_EQ(list.Context.ModeExpert, 1);
  EXPECT_EQ(list.Context.ConfirmWrite, 0);
  EXPECT_EQ(list.Context.PlugInFileName, &list[0]->FileName);
  EXPECT_EQ(list.Context.Application, QCoreApplication::instance());
}

TEST_F(PlugIns, ThePlugInsSeparatorIsTheHostsSeparator) {
  TSeparatorGuard guard;
  DecimalSeparator = '.';
  TTestProbe* probe = Preload(Install("plain", "plain.so"));
  // A negative result prevents the K7 reload, so the text checked after the run comes from the
  // same record object as the text checked before it.
  probe->ExecResult = -1;
  LoadK7();
  TPlugInsList list(&host_, dir_.Path());
  list.SetPlugInContext();
  // The baseline for the comparison at the end, with "." as decimal and "," as list separator.
  // After the run the same record reads "10,0" where it read "10.0", and ";" parts the fields,
  // since a comma could no longer do so unambiguously.
  ASSERT_EQ(host_.K7->Events[0]->GetAsciiString(), "25/3/2007,8:5:9,10.0,0.0,11.20");

  ScnList->SepDec = ",";
  ScnList->SepList = ";";
  ASSERT_TRUE(ExecutePlugIn(list[0]));
  EXPECT_EQ(probe->InitCalls, 1);
  // Set by the plug-in through libzolt_core, kept after the run, used by the host.
  EXPECT_EQ(DecimalSeparator, ',');
  EXPECT_EQ(FormatFixed(1.5L, 15, 2), "1,50");
  EXPECT_EQ(FormatGeneral(0.25L), "0,25");
  EXPECT_EQ(host_.K7->Events[0]->GetAsciiString(), "25/3/2007;8:5:9;10,0;0,0;11,20");
}

}  // namespace
