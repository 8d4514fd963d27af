// The four message boxes of the workstation, behind an interface: Qt dialogs in the
// application, stderr in batch mode, a recording fake in tests.
#pragma once

#include <string>
#include <vector>

// Results of a modal dialog, with the values the class library gives them.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class INotifier {
 public:
  virtual ~INotifier() = default;
  virtual void Warning(const std::string& text) = 0;
  virtual void Info(const std::string& text) = 0;
  virtual bool YesNo(const std::string& text) = 0;
  virtual TModalResult YesNoCancel(const std::string& text) = 0;
  // A warning that does not wait for the user: what goes on is not held back while it is
  // shown. Where nothing can be shown beside the work, it is an ordinary warning.
  virtual void Notice(const std::string& text) { Warning(text); }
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

// Holds back the warnings and information boxes of the start-up while it is installed, so
// that none of them waits for a user before the program has started its work (an unattended
// station opens its port and downloads). Questions still go to the notifier it replaced.
// Release (or the destructor) puts that notifier back and shows what was held back, in
// order, as notices that do not wait; Release(true) shows them as ordinary warnings (when
// the program ends before its work starts, nothing would be left to show a notice).
class TStartupNotifier : public INotifier {
 public:
  TStartupNotifier();  // installs itself
  ~TStartupNotifier() override;
  TStartupNotifier(const TStartupNotifier&) = delete;
  TStartupNotifier& operator=(const TStartupNotifier&) = delete;
  void Warning(const std::string& text) override { held_.push_back(text); }
  void Info(const std::string& text) override { held_.push_back(text); }
  void Notice(const std::string& text) override { held_.push_back(text); }
  bool YesNo(const std::string& text) override;
  TModalResult YesNoCancel(const std::string& text) override;
  void Release(bool wait = false);

 private:
  INotifier* previous_;
  bool released_ = false;
  std::vector<std::string> held_;
};

// The notifier in force; the stderr one until SetNotifier installs another.
INotifier& Notifier();
// Installs a notifier (not owned); null restores the stderr one. Returns the previous one.
INotifier* SetNotifier(INotifier* notifier);
