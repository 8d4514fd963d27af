/*
 * Drives a serial line through a non-blocking descriptor set to raw 8-bit mode. That descriptor
 * tells whether the port is open: -1 means closed. Opening applies the stored speed, and a later
 * speed change on an open port goes through the same settings code. Received bytes and the loss of
 * the line reach the owner through callbacks run inside Poll, so nothing arrives unless Poll is
 * called.
 */
#include "UPosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "SerialPortErrors.h"

namespace {

// Matches exactly and never rounds: 14400 gives false and leaves `speed` unset.
bool SpeedCode(int baud, speed_t& speed) {
  switch (baud) {
    case 110:
      speed = B110;
      return true;
    case 300:
      speed = B300;
      return true;
    case 600:
      speed = B600;
      return true;
    case 1200:
      speed = B1200;
      return true;
    case 2400:
      speed = B2400;
      return true;
    case 4800:
      speed = B4800;
      return true;
    case 9600:
      speed = B9600;
      return true;
    case 19200:
      speed = B19200;
      return true;
    case 38400:
      speed = B38400;
      return true;
    case 57600:
      speed = B57600;
      return true;
    case 115200:
      speed = B115200;
      return true;
    default:
      return false;
  }
}

// How long a write may wait for room in the device's output queue.
constexpr int kWriteWaitMs = 2000;

}  // namespace

TPosixSerialPort::~TPosixSerialPort() {
  Close();
}

void TPosixSerialPort::SetBaudRate(int baud) {
  baud_ = baud;
  // On a closed port the speed is only stored; Open applies it.
  if (fd_ >= 0) {
    std::string ignored;
    ApplySettings(ignored);
  }
}

bool TPosixSerialPort::Open(std::string& error) {
  if (fd_ >= 0) return true;
  const std::string path = PortDevicePath(name_);
  // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the port from becoming
  // the program's controlling terminal, and O_CLOEXEC keeps the descriptor from passing to
  // programs started later.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = SerialOpenErrorText(errno, path);
    return false;
  }
  if (!ApplySettings(error)) {
    ::close(fd_);
    // Back to -1, or IsOpen would report a port whose descriptor is already closed.
    fd_ = -1;
    return false;
  }
  // DTR and RTS up; a device without modem-control lines (a pseudo-terminal) refuses, which
  // does not matter.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd_, TIOCMBIS, &lines);
  return true;
}

bool TPosixSerialPort::ApplySettings(std::string& error) {
  const std::string path = PortDevicePath(name_);
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    error = SerialOpenErrorText(errno, path);
    return false;
  }
  speed_t speed;
  if (!SpeedCode(baud_, speed)) {
    error = path + ": the speed " + std::to_string(baud_) + " bauds is not supported";
    return false;
  }
  ::cfmakeraw(&tio);
  // Eight data bits, no parity, one stop bit and no flow control; CLOCAL makes the driver ignore
  // the carrier line.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    error = SerialOpenErrorText(errno, path);
    return false;
  }
  return true;
}

void TPosixSerialPort::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

// Returns the number of bytes the device accepted, which is less than `count` after an error or
// when the wait runs out; -1 means the port is closed.
int TPosixSerialPort::Write(const unsigned char* data, int count) {
  if (fd_ < 0 || count <= 0) return fd_ < 0 ? -1 : 0;
  // One deadline covers the whole block, so partial writes do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  int written = 0;
  while (written < count) {
    const ssize_t n = ::write(fd_, data + written, static_cast<size_t>(count - written));
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
  }
  return written;
}

void TPosixSerialPort::SetDTR(bool on) {
  if (fd_ < 0) return;
  int lines = TIOCM_DTR;
  (void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &lines);
}

void TPosixSerialPort::Drain() {
  if (fd_ >= 0) ::tcdrain(fd_);
}

bool TPosixSerialPort::Poll(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;

  // With no minimum count set, a read returns 0 once the queue is empty: only the poll's
  // hang-up flag, or an I/O error, tells that the other side is gone.
  bool hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  std::string block;
  unsigned char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      block.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) hungUp = true;
    break;
  }
  // Data is handed over before the loss is reported, so the last bytes sent before a hang-up still
  // reach the receiver.
  if (!block.empty() && onReceive_)
    onReceive_(reinterpret_cast<const unsigned char*>(block.data()), static_cast<int>(block.size()));
  if (hungUp) Lost(PortDevicePath(name_) + " hung up");
  return !block.empty();
}

void TPosixSerialPort::Lost(const std::string& reason) {
  // Closed first, so that the callback finds IsOpen false and may open the port again.
  Close();
  if (onLinkLost_) onLinkLost_(reason);
}
