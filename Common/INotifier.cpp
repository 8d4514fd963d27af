/*
 * Routes message boxes through one file-wide pointer, with the stderr notifier standing in while
 * it is null. A start-up notifier puts itself there, queues texts, and on release passes them to
 * whichever notifier is then in force.
 */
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

// previous_ is null when the stderr default was in force, hence the tests in the question methods.
TStartupNotifier::TStartupNotifier() : previous_(SetNotifier(this)) {}

TStartupNotifier::~TStartupNotifier() { Release(); }

bool TStartupNotifier::YesNo(const std::string& text) {
  return previous_ ? previous_->YesNo(text) : stderrNotifier.YesNo(text);
}

TModalResult TStartupNotifier::YesNoCancel(const std::string& text) {
  return previous_ ? previous_->YesNoCancel(text) : stderrNotifier.YesNoCancel(text);
}

void TStartupNotifier::Release(bool wait) {
  if (released_) return;
  // Set before anything is shown, so a second call, such as the destructor's, returns at once.
  released_ = true;
  // Only this notifier is taken away: one installed after it stays.
  if (current == this) SetNotifier(previous_);
  // Moved to a local first: a text queued while these are shown cannot upset the loop.
  std::vector<std::string> held;
  held.swap(held_);
  for (const std::string& text : held) wait ? Notifier().Warning(text) : Notifier().Notice(text);
}

INotifier& Notifier() { return current ? *current : stderrNotifier; }

INotifier* SetNotifier(INotifier* notifier) {
  INotifier* previous = current;
  current = notifier;
  return previous;
}
