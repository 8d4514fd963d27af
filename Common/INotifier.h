// The four message boxes of the workstation, behind an interface: Qt dialogs in the
// application, stderr in batch mode, a recording fake in tests.
#pragma once

#include <string>

// Results of a modal dialog, with the values the class library gives them.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class INotifier {
 public:
  virtual ~INotifier() = default;
  virtual void Warning(const std::string& text) = 0;
  virtual void Info(const std::string& text) = 0;
  virtual bool YesNo(const std::string& text) = 0;
  virtual TModalResult YesNoCancel(const std::string& text) = 0;
};

// Writes every box to stderr; questions get the cautious answer (No, Cancel), since
// nobody is there to answer them.
class TStderrNotifier : public INotifier {
 public:
  void Warning(const std::string& text) override;
  void Info(const std::string& text) override;
  bool YesNo(const std::string& text) override;
  TModalResult YesNoCancel(const std::string& text) override;
};

// The notifier in force; the stderr one until SetNotifier installs another.
INotifier& Notifier();
// Installs a notifier (not owned); null restores the stderr one. Returns the previous one.
INotifier* SetNotifier(INotifier* notifier);
