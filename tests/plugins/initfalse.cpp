// A plug-in whose `_Initialize` always refuses the run.
#include "TestModule.h"

unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer) {
  return ProbeCaption(probe, buffer, "Refusing plug-in");
}
bool _Initialize(TPlugInContext* block) {
  ProbeInitialize(block);
  return false;
}
int32_t _Execute(int32_t) {
  return ProbeExecute();
}
