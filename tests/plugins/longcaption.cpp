// A plug-in whose caption has 300 characters: "0123456789" thirty times.
#include "TestModule.h"

// Not marked for export: the module's hidden visibility keeps it inside.
extern "C" std::string LongCaptionText() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "0123456789";
  return text;
}

unsigned char* _GetZOLTPlugMenuCaption(unsigned char* buffer) {
  return ProbeCaption(probe, buffer, LongCaptionText());
}
bool _Initialize(TPlugInContext* block) {
  return ProbeInitialize(block);
}
int32_t _Execute(int32_t) {
  return ProbeExecute();
}
