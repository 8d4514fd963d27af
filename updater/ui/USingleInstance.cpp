/*
 * A named lock decides which process is first, and a local socket beside it carries later starts'
 * requests to that process. Listen relies on a prior successful Acquire, because it removes any
 * socket already at the path.
 */
#include "USingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "TNamedLock.h"

TSingleInstance::TSingleInstance(const std::string& lockName, QObject* parent)
    : QObject(parent), lockName_(lockName), lock_(std::make_unique<TNamedLock>(lockName)) {}

// Defined here because the unique_ptr needs the complete TNamedLock, which the header only
// forward-declares.
TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ServerPath() const {
  return QString::fromStdString(TNamedLock::LockFolder() + "/" + lockName_ + ".socket");
}

bool TSingleInstance::Acquire() { return lock_->TryAcquire(); }

std::string TSingleInstance::Error() const {
  return lock_->Error();
}

void TSingleInstance::Listen(std::function<void()> onRaise) {
  onRaise_ = std::move(onRaise);
  // We hold the lock, so a socket left by a killed instance is stale.
  QLocalServer::removeServer(ServerPath());
  server_ = new QLocalServer(this);
  // Must precede listen(), which applies the option when it creates the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      // The connection itself is the request; the bytes sent are never read.
      if (onRaise_) onRaise_();
    }
  });
  server_->listen(ServerPath());
}

bool TSingleInstance::AskFirstToRaise() {
  QLocalSocket socket;
  socket.connectToServer(ServerPath());
  // Blocks for up to 3000 ms; false means no instance answered.
  if (!socket.waitForConnected(3000)) return false;
  socket.write("raise\n");
  socket.waitForBytesWritten(3000);
  socket.disconnectFromServer();
  return true;
}
