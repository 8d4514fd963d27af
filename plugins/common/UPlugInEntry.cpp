/*
 * Holds the one context pointer the host hands over and answers the module's questions from it.
 * InitializePlugIn must run first; until then, or after a reset, the accessors fall back to null,
 * false, an empty text or a comma. The block is neither copied nor freed here, so it must outlive
 * its use.
 */
#include "UPlugInEntry.h"

#include <exception>

#include "UK7File.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace zplug {

namespace {
TPlugInContext* context = nullptr;
}

TPlugInContext* PlugInContext() { return context; }
TListScn* PlugScnList() { return context ? context->ScnList : nullptr; }
TInstrumentList* PlugInstrumentList() { return context ? context->InstrumentList : nullptr; }

TK7File* HostK7File() {
  if (!context || !context->K7FileRef) return nullptr;
  // K7FileRef points to a pointer, so a file swapped in behind it is seen without a new
  // initialisation.
  return *context->K7FileRef;
}

TParamsList* HostStaParams() { return context ? context->StaParams : nullptr; }

std::string PlugInFileName() {
  return context && context->PlugInFileName ? *context->PlugInFileName : std::string();
}

bool ConfirmWrite() { return context && context->ConfirmWrite != 0; }

std::string HostListSeparator() {
  const TListScn* list = PlugScnList();
  return list ? list->SepList : std::string(",");
}

bool InitializePlugIn(TPlugInContext* block) {
  context = block;
  // An empty separator text leaves the current decimal separator as it is.
  if (block && block->ScnList && !block->ScnList->SepDec.empty()) DecimalSeparator = block->ScnList->SepDec[0];
  return true;
}

void ResetPlugInContext() { context = nullptr; }

unsigned char* WriteCaption(std::string_view caption, unsigned char* buffer) {
  return StrToShortString(caption, buffer);
}

int32_t RunGuarded(int32_t (*execute)(), int32_t failure) {
  try {
    return execute();
  } catch (const std::exception& e) {
    ShowWarning(std::string("The plug-in stopped: ") + e.what());
  } catch (...) {
    ShowWarning("The plug-in stopped on an unknown error.");
  }
  return failure;
}

}  // namespace zplug
