#include "INotifier.h"

#include <cstdio>

namespace {
TStderrNotifier stderrNotifier;
INotifier* current = nullptr;

void Print(const char* kind, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kind, text.c_str());
  std::fflush(stderr);
}
}  // namespace

void TStderrNotifier::Warning(const std::string& text) { Print("Warning", text); }
void TStderrNotifier::Info(const std::string& text) { Print("Information", text); }
bool TStderrNotifier::YesNo(const std::string& text) {
  Print("Question (answered No)", text);
  return false;
}
TModalResult TStderrNotifier::YesNoCancel(const std::string& text) {
  Print("Question (answered Cancel)", text);
  return mrCancel;
}

INotifier& Notifier() { return current ? *current : stderrNotifier; }

INotifier* SetNotifier(INotifier* notifier) {
  INotifier* previous = current;
  current = notifier;
  return previous;
}
