// One updater per user: the first start holds the named lock and listens beside it; a
// later start asks the first one to come to the front and ends.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class TNamedLock;

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit TSingleInstance(const std::string& lockName, QObject* parent = nullptr);
  ~TSingleInstance() override;

  // True when this process is the first: it holds the lock from now on. False also when the
  // lock cannot be taken at all: Error() then says why.
  bool Acquire();
  std::string Error() const;
  // The first instance listens for later starts (an application object must exist) and
  // calls `onRaise` for each.
  void Listen(std::function<void()> onRaise);
  // From a later start: asks the first instance to raise its window.
  bool AskFirstToRaise();
  QString ServerPath() const;

 private:
  std::string lockName_;
  std::unique_ptr<TNamedLock> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void()> onRaise_;
};
