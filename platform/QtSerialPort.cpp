#include "QtSerialPort.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>

#include "../link/SerialPortErrors.h"

namespace {

// How long a write may wait for room in the device's output queue.
constexpr int kWriteWaitMs = 2000;
// Read errors in a row, without data between them, after which the device counts as gone.
constexpr int kReadErrorLimit = 20;

}  // namespace

TQtSerialPort::TQtSerialPort() {
  port_.setPortName(QString::fromStdString(name_));
  QObject::connect(&port_, &QSerialPort::readyRead, [this] { ReadyRead(); });
  QObject::connect(&port_, &QSerialPort::errorOccurred,
                   [this](QSerialPort::SerialPortError error) { ErrorOccurred(error); });
}

TQtSerialPort::~TQtSerialPort() {
  onReceive_ = nullptr;
  onLinkLost_ = nullptr;
  QObject::disconnect(&port_, nullptr, nullptr, nullptr);
  port_.close();
}

void TQtSerialPort::SetPortName(const std::string& name) {
  name_ = name;
  port_.setPortName(QString::fromStdString(name));
}

void TQtSerialPort::SetBaudRate(int baud) {
  baud_ = baud;
  port_.setBaudRate(baud);
}

std::string SerialLockFilePath(const std::string& portName) {
  // The folders and the name as QSerialPort chooses them: the device path without its first
  // five characters ("/dev/"), each "/" turned into "_".
  const std::string device = PortDevicePath(portName);
  std::string name = device.size() > 5 ? device.substr(5) : device;
  for (char& c : name)
    if (c == '/') c = '_';
  const char* const folders[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                 "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
  std::vector<std::string> candidates(std::begin(folders), std::end(folders));
  candidates.push_back(QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString());
  for (const std::string& folder : candidates) {
    const std::string path = folder + "/LCK.." + name;
    if (::access(folder.c_str(), R_OK) != 0) continue;
    if (::access(path.c_str(), F_OK) == 0 || ::access(folder.c_str(), W_OK) == 0) return path;
  }
  return "";
}

bool TQtSerialPort::Open(std::string& error) {
  openNotice_.clear();
  if (port_.isOpen()) return true;
  const std::string path = PortDevicePath(name_);
  port_.setPortName(QString::fromStdString(name_));
  port_.setBaudRate(baud_);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  // Another user's lock file is his: QSerialPort would remove it when it looks stale and the
  // program runs as root. The port stays closed, and the operator is told whose file it is.
  const std::string lock = SerialLockFilePath(name_);
  struct stat lockInfo {};
  if (!lock.empty() && ::lstat(lock.c_str(), &lockInfo) == 0 && lockInfo.st_uid != ::geteuid()) {
    error = SerialOpenErrorText(EBUSY, path);
    openNotice_ = SerialLockNotice(path, lock);
    return false;
  }
  if (!port_.open(QIODevice::ReadWrite)) {
    switch (port_.error()) {
      case QSerialPort::DeviceNotFoundError:
        error = SerialOpenErrorText(ENOENT, path);
        break;
      case QSerialPort::PermissionError:
        // Qt reports a port locked by another program the same way as a refused permission.
        error = SerialOpenErrorText(::access(path.c_str(), R_OK | W_OK) == 0 ? EBUSY : EACCES, path);
        if (!lock.empty()) openNotice_ = SerialLockNotice(path, lock);
        break;
      default:
        error = path + ": " + port_.errorString().toStdString();
        break;
    }
    port_.clearError();
    return false;
  }
  // A device without modem-control lines (a pseudo-terminal) refuses these: that is no fault.
  port_.setDataTerminalReady(true);
  port_.setRequestToSend(true);
  port_.clearError();
  lostPending_ = false;
  readErrors_ = 0;
  return true;
}

void TQtSerialPort::Close() {
  lostPending_ = false;  // a loss not yet reported concerns a port that is closed anyway
  if (port_.isOpen()) port_.close();
  port_.clearError();
}

int TQtSerialPort::Write(const unsigned char* data, int count) {
  if (!port_.isOpen()) return -1;
  if (count <= 0) return 0;
  const qint64 queued = port_.write(reinterpret_cast<const char*>(data), count);
  if (queued < 0) return -1;
  // The protocols time their pauses from the write: the bytes go to the device now, not at the
  // event loop's next turn. Waiting for room is done on the descriptor itself, so that no
  // received data is dispatched in the middle of a write.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  while (port_.isOpen() && port_.bytesToWrite() > 0) {
    port_.flush();
    if (port_.bytesToWrite() == 0) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{static_cast<int>(port_.handle()), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
  }
  return static_cast<int>(queued - port_.bytesToWrite());
}

void TQtSerialPort::SetDTR(bool on) {
  // A device without modem-control lines refuses; that does not matter.
  if (port_.isOpen()) (void)port_.setDataTerminalReady(on);
}

void TQtSerialPort::SetRTS(bool on) {
  // Without hardware flow control (the port's setting) the line is ours to set.
  if (port_.isOpen()) (void)port_.setRequestToSend(on);
}

void TQtSerialPort::Drain() {
  if (port_.isOpen()) ::tcdrain(static_cast<int>(port_.handle()));
}

void TQtSerialPort::ReadyRead() {
  // QSerialPort does not signal again while a handler of this signal runs, so what arrives
  // meanwhile (a handler that waits with event processing) is picked up by this loop.
  if (draining_) return;
  draining_ = true;
  while (port_.isOpen() && port_.bytesAvailable() > 0) {
    const QByteArray block = port_.readAll();
    if (block.isEmpty()) break;
    readErrors_ = 0;
    if (onReceive_)
      onReceive_(reinterpret_cast<const unsigned char*>(block.constData()), static_cast<int>(block.size()));
  }
  draining_ = false;
}

bool TQtSerialPort::HungUp() const {
  if (!port_.isOpen()) return false;
  pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TQtSerialPort::ErrorOccurred(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::ResourceError:
      Lost(PortDevicePath(name_) + " disappeared from the system");
      break;
    case QSerialPort::ReadError:
      // A terminal whose other side is gone reads as end of file over and over: that is the
      // device going away too.
      if (HungUp() || ++readErrors_ >= kReadErrorLimit) Lost(PortDevicePath(name_) + " hung up");
      break;
    default:
      // Open errors are read by Open; modem-control lines that a device lacks, time-outs and
      // other passing errors do not end the link.
      break;
  }
}

void TQtSerialPort::Lost(const std::string& reason) {
  if (lostPending_) return;
  lostPending_ = true;
  // Closed and told from the event loop, outside QSerialPort's own notification: closing from
  // inside it would free the notifier that is being handled.
  QMetaObject::invokeMethod(
      &port_,
      [this, reason] {
        if (!lostPending_) return;
        lostPending_ = false;
        port_.close();
        port_.clearError();
        if (onLinkLost_) onLinkLost_(reason);
      },
      Qt::QueuedConnection);
}

std::vector<std::string> EnumComPorts() {
  std::vector<std::string> names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    names.push_back(info.portName().toStdString());
  return names;
}
