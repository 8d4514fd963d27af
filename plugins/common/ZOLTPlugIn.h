// The binary contract between ZOLT and its plug-in modules: the context block the host hands
// to a plug-in, the optional extension records, and the four entry points a module exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Host objects a plug-in reaches through the context block. They live in libzolt_core.so,
// which both sides link: a module reads the host's objects in place and never owns one.
class TK7File;
class TListScn;
class TInstrumentList;
class TParamsList;

// Every block and record below is shared with modules built separately from the host, so
// each one is plain data with fixed offsets on x86-64: the fields of the original 32-bit
// layout, in the same order, each at its natural alignment. The padding is spelled out so
// that nothing is left to the compiler and every byte can be zero-filled.

// The one context block of the host, handed to `_Initialize`. It outlives every run, so a
// plug-in may keep its address.
//
//   offset size field
//        0    4 Version          int32, always 2
//        4    1 ModeExpert       1 = the main window is in expert mode
//        5    3 (zero)
//        8    8 RS232            the main window's serial port (opaque; no plug-in reads it)
//       16    8 K7FileRef        address of the main window's K7 pointer; null behind it when
//                                no K7 data is in memory. Read it again at every use.
//       24    8 ScnList          the global scenario list with the ASCII format settings
//       32    8 InstrumentList   the global instrument list
//       40    8 PlugInFileName   the running plug-in's full file name (host text)
//       48    1 ConfirmWrite     1 = ask before overwriting a file
//       49    7 (zero)
//       56    8 Application      the host's application object (opaque)
//       64    8 StaParams        station parameters of the current K7 file for this run, or null
//       72  512 Reserved         zero
//      584      total size
struct TPlugInContext {
  int32_t Version;
  uint8_t ModeExpert;
  uint8_t Pad1[3];
  void* RS232;
  TK7File** K7FileRef;
  TListScn* ScnList;
  TInstrumentList* InstrumentList;
  const std::string* PlugInFileName;
  uint8_t ConfirmWrite;
  uint8_t Pad2[7];
  void* Application;
  TParamsList* StaParams;
  uint8_t Reserved[512];
};

static_assert(offsetof(TPlugInContext, Version) == 0);
static_assert(offsetof(TPlugInContext, ModeExpert) == 4);
static_assert(offsetof(TPlugInContext, Pad1) == 5);
static_assert(offsetof(TPlugInContext, RS232) == 8);
static_assert(offsetof(TPlugInContext, K7FileRef) == 16);
static_assert(offsetof(TPlugInContext, ScnList) == 24);
static_assert(offsetof(TPlugInContext, InstrumentList) == 32);
static_assert(offsetof(TPlugInContext, PlugInFileName) == 40);
static_assert(offsetof(TPlugInContext, ConfirmWrite) == 48);
static_assert(offsetof(TPlugInContext, Pad2) == 49);
static_assert(offsetof(TPlugInContext, Application) == 56);
static_assert(offsetof(TPlugInContext, StaParams) == 64);
static_assert(offsetof(TPlugInContext, Reserved) == 72);
static_assert(sizeof(TPlugInContext) == 584);

// The context version the host writes.
constexpr int32_t PlugInContextVersion = 2;

// What an extended plug-in says about itself (`_ExtendedPlugInsFunc` code 1). The host
// zero-fills it before the call.
//
//   offset size field
//        0    8 Reserved       the host neither reads nor writes it
//        8    1 HideMainForm   nonzero: the host hides its main window before `_Execute`
//        9    1 CloseAfterRun  nonzero: the host closes its main window when `_Execute` gave 0
//       10    1 ReloadK7       nonzero: the host rebuilds its K7 object when `_Execute` gave 0
//       11    1 Reserved2      not read
//       12    4 CommandCount   int32, extra menu commands to ask for (the host takes 0 to 256)
//       16      total size
struct TPlugInExtHeader {
  uint8_t Reserved[8];
  uint8_t HideMainForm;
  uint8_t CloseAfterRun;
  uint8_t ReloadK7;
  uint8_t Reserved2;
  int32_t CommandCount;
};

static_assert(offsetof(TPlugInExtHeader, Reserved) == 0);
static_assert(offsetof(TPlugInExtHeader, HideMainForm) == 8);
static_assert(offsetof(TPlugInExtHeader, CloseAfterRun) == 9);
static_assert(offsetof(TPlugInExtHeader, ReloadK7) == 10);
static_assert(offsetof(TPlugInExtHeader, Reserved2) == 11);
static_assert(offsetof(TPlugInExtHeader, CommandCount) == 12);
static_assert(sizeof(TPlugInExtHeader) == 16);

// The most extra commands the host asks one plug-in for.
constexpr int32_t MaxPlugInCommands = 256;

// One extra menu command of an extended plug-in (`_ExtendedPlugInsFunc` code 2). The host
// zero-fills the record, sets Index, and points the four text fields at empty texts of its
// own; the plug-in assigns through them (`*Record->Caption = "..."`) and must not change the
// pointers. The texts belong to the host, which releases them with the record.
//
//   offset size field
//        0    4 Index          int32, 0 .. CommandCount - 1, set by the host
//        4    1 SkipCommand    nonzero: the host does not place this command
//        5    1 NoClick        nonzero: the menu item gets no click handler
//        6    1 NoClick2       nonzero: the same (either byte suffices)
//        7    1 Reserved       not read
//        8    8 FormName       host text: Name of the form that receives the command
//       16    8 ControlName    host text: Name of the tool button whose menu receives it
//       24    8 Caption        host text: caption of the new menu item
//       32    8 InsertBefore   host text: Name of the menu item to insert before; empty = append
//       40    4 Spare          not touched by the host after the zero fill
//       44    4 Pad            zero
//       48      total size
struct WherePlug_ExtraCommand_str {
  int32_t Index;
  uint8_t SkipCommand;
  uint8_t NoClick;
  uint8_t NoClick2;
  uint8_t Reserved;
  std::string* FormName;
  std::string* ControlName;
  std::string* Caption;
  std::string* InsertBefore;
  int32_t Spare;
  uint8_t Pad[4];
};

static_assert(offsetof(WherePlug_ExtraCommand_str, Index) == 0);
static_assert(offsetof(WherePlug_ExtraCommand_str, SkipCommand) == 4);
static_assert(offsetof(WherePlug_ExtraCommand_str, NoClick) == 5);
static_assert(offsetof(WherePlug_ExtraCommand_str, NoClick2) == 6);
static_assert(offsetof(WherePlug_ExtraCommand_str, Reserved) == 7);
static_assert(offsetof(WherePlug_ExtraCommand_str, FormName) == 8);
static_assert(offsetof(WherePlug_ExtraCommand_str, ControlName) == 16);
static_assert(offsetof(WherePlug_ExtraCommand_str, Caption) == 24);
static_assert(offsetof(WherePlug_ExtraCommand_str, InsertBefore) == 32);
static_assert(offsetof(WherePlug_ExtraCommand_str, Spare) == 40);
static_assert(sizeof(WherePlug_ExtraCommand_str) == 48);

// Codes of `_ExtendedPlugInsFunc`.
constexpr int32_t PlugInExtGetHeader = 1;   // fill the TPlugInExtHeader at the address
constexpr int32_t PlugInExtGetCommand = 2;  // fill the WherePlug_ExtraCommand_str at the address

// The caption buffer of `_GetZOLTPlugMenuCaption`: byte 0 is the number of characters
// (0 to 255), the characters follow, no terminating zero.
constexpr size_t PlugInCaptionBufferSize = 256;

// Entry points. Only `_GetZOLTPlugMenuCaption` is required: a module without it is not a
// plug-in. A module is built with hidden visibility, so these are its only exports.
#define ZOLT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Fills the 256-byte caption buffer and returns its address.
using TGetZOLTPlugMenuCaptionProc = unsigned char* (*)(unsigned char* buffer);
// Receives the host's context block; false: the host does not call `_Execute`.
using TInitializeProc = bool (*)(TPlugInContext* context);
// One modal run; the host always passes 0. 0 = the run completed; anything else = nothing
// for the host to take over.
using TExecuteProc = int32_t (*)(int32_t param);
// Extension records (codes above); the result is not used.
using TExtendedPlugInsProc = int32_t (*)(int32_t code, void* record);

// The exported names, as the host looks them up.
constexpr const char* GetZOLTPlugMenuCaptionName = "_GetZOLTPlugMenuCaption";
constexpr const char* InitializeName = "_Initialize";
constexpr const char* ExecuteName = "_Execute";
constexpr const char* ExtendedPlugInsFuncName = "_ExtendedPlugInsFunc";

ZOLT_PLUGIN_EXPORT unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer);
ZOLT_PLUGIN_EXPORT bool _Initialize(TPlugInContext* context);
ZOLT_PLUGIN_EXPORT int32_t _Execute(int32_t param);
ZOLT_PLUGIN_EXPORT int32_t _ExtendedPlugInsFunc(int32_t code, void* record);

// Writes a caption into the buffer of `_GetZOLTPlugMenuCaption`: the length byte (the
// text's length, at most 255), then that many characters.
inline unsigned char* StrToShortString(std::string_view text, unsigned char* buffer) {
  const size_t length = text.size() < 255 ? text.size() : 255;
  buffer[0] = static_cast<unsigned char>(length);
  std::memcpy(buffer + 1, text.data(), length);
  return buffer;
}
