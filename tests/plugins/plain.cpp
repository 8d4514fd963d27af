// A plain plug-in: caption, `_Initialize` and `_Execute`.
#include "TestModule.h"

unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer) {
  return ProbeCaption(probe, buffer, "Plain plug-in");
}
bool _Initialize(TPlugInContext* block) {
  return ProbeInitialize(block);
}
int32_t _Execute(int32_t) {
  return ProbeExecute();
}
