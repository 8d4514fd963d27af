// An extended plug-in: its header and extra commands are what the test put in its probe.
#include "TestModule.h"

unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer) {
  return ProbeCaption(probe, buffer, "Extended plug-in");
}
bool _Initialize(TPlugInContext* block) {
  return ProbeInitialize(block);
}
int32_t _Execute(int32_t) {
  return ProbeExecute();
}
int32_t _ExtendedPlugInsFunc(int32_t code, void* record) {
  if (code == PlugInExtGetHeader) ProbeHeader(probe, static_cast<TPlugInExtHeader*>(record));
  if (code == PlugInExtGetCommand) ProbeCommand(probe, static_cast<WherePlug_ExtraCommand_str*>(record));
  return 0;
}
