// What every plug-in module of the suite does at its entry points: keep the host's context
// block, take the host's decimal separator, write the menu caption, and run one modal
// session with nothing thrown back into the host. A module defines its entry points with
// ZOLT_PLUGIN_ENTRY_POINTS in one of its source files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ZOLTPlugIn.h"

class TK7File;
class TListScn;
class TInstrumentList;
class TParamsList;

namespace zplug {

// The context block handed to `_Initialize` (null before it) and what it gives. Each
// module has its own copy of these globals.
TPlugInContext* PlugInContext();
TListScn* PlugScnList();
TInstrumentList* PlugInstrumentList();
// The host's current K7 file, read through the context at every call (null when the host
// holds no K7 data or no context was given).
TK7File* HostK7File();
// The station parameters decoded by the host for this run, or null.
TParamsList* HostStaParams();
// The running module's file name as the host gave it (empty without a context).
std::string PlugInFileName();
// The host's "ask before overwriting" setting.
bool ConfirmWrite();
// The host's field separator for exported tables (TListScn::SepList; "," without a list).
std::string HostListSeparator();

// `_Initialize`: keeps the context, its scenario and instrument lists, and sets the
// process decimal separator (shared with the host) to the first character of the
// scenario list's decimal separator. Always true.
bool InitializePlugIn(TPlugInContext* context);
// Forgets the context (tests; the host's block outlives the module's use of it).
void ResetPlugInContext();
// `_GetZOLTPlugMenuCaption`: the caption as a length-prefixed text of at most 255 characters.
unsigned char* WriteCaption(std::string_view caption, unsigned char* buffer);
// Runs `execute` so that no exception reaches the host: one that escapes is reported in a
// warning box and gives `failure`.
int32_t RunGuarded(int32_t (*execute)(), int32_t failure);

}  // namespace zplug

// The three entry points a plug-in of the suite exports: the caption, `_Initialize` and
// `_Execute` (which calls `executeFunction`, an `int32_t()` of the module). The suite's
// plug-ins do not export `_ExtendedPlugInsFunc`: with it the host would place them only
// where their extra commands say, never in the "&Processing" menu.
#define ZOLT_PLUGIN_ENTRY_POINTS(caption, executeFunction)                              \
  ZOLT_PLUGIN_EXPORT unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer) {    \
    return ::zplug::WriteCaption(caption, buffer);                                      \
  }                                                                                     \
  ZOLT_PLUGIN_EXPORT bool _Initialize(TPlugInContext* context) {                        \
    return ::zplug::InitializePlugIn(context);                                          \
  }                                                                                     \
  ZOLT_PLUGIN_EXPORT int32_t _Execute(int32_t) { return ::zplug::RunGuarded(executeFunction, -1); }
