/*
 * Opens a raw pseudo-terminal pair, and a pipe that interrupts a poll. Either constructor marks
 * failure with descriptors of -1, which the destructors, Wake and Drain test before using them.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

TPseudoTerminal::TPseudoTerminal() {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
  // Raw on the slave side: no echo of what the simulator writes, no line editing, no CR/LF
  // translation, 8 bits.
  termios tio{};
  if (::tcgetattr(slave_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TPseudoTerminal::~TPseudoTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

TWakePipe::TWakePipe() {
  // Non-blocking at both ends: Wake must not stall on a full pipe, where the bytes already waiting
  // are wake-up enough.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

TWakePipe::~TWakePipe() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void TWakePipe::Wake() {
  if (fds_[1] < 0) return;
  const char byte = 1;
  (void)!::write(fds_[1], &byte, 1);
}

void TWakePipe::Drain() {
  char drain[64];
  // Reads until the pipe is empty, so several wake-ups collapse into one; the failing non-blocking
  // read ends the loop.
  while (fds_[0] >= 0 && ::read(fds_[0], drain, sizeof drain) > 0) {
  }
}

}  // namespace sim
