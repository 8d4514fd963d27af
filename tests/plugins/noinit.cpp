// A plug-in without `_Initialize`: its `_Execute` must never be called.
#include "TestModule.h"

unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer) {
  return ProbeCaption(probe, buffer, "Without initialisation");
}
int32_t _Execute(int32_t) {
  return ProbeExecute();
}
