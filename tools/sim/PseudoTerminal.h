// A pseudo-terminal for the simulated devices: the simulator serves on the master side; the
// workstation opens the slave path as its serial port. The simulator also holds the slave side
// open itself, in raw mode, so the line keeps its settings and the master never sees a hang-up
// while the workstation's port is closed.
#pragma once

#include <string>

namespace sim {

class TPseudoTerminal {
 public:
  TPseudoTerminal();  // Ok() tells whether it could be made
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& Error() const { return error_; }
  int MasterFd() const { return master_; }
  // The simulator's own descriptor of the slave side: the line settings the workstation
  // applies (its speed) and the bytes still waiting for it are read through it.
  int SlaveFd() const { return slave_; }
  const std::string& SlavePath() const { return slavePath_; }  // "/dev/pts/N"

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string error_;
};

// A pipe that wakes a simulator's serving thread out of its poll.
class TWakePipe {
 public:
  TWakePipe();  // Ok() tells whether it could be made
  ~TWakePipe();
  TWakePipe(const TWakePipe&) = delete;
  TWakePipe& operator=(const TWakePipe&) = delete;

  bool Ok() const { return fds_[0] >= 0; }
  int ReadFd() const { return fds_[0]; }  // poll it for POLLIN
  void Wake();
  void Drain();  // after a wake-up

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace sim
