/*
 * Plays a modem between two terminals: a pseudo-terminal that faces the workstation, and remote_,
 * the caller's line. One thread runs Serve(), which polls both and a wake pipe, passes workstation
 * bytes to the command parser or the relay according to state_, and then runs the timers that are
 * due. The public methods work from other threads: they take mutex_, and those that start or end a
 * call also wake the thread. A call passes through Call(), the rings in Timers(), Answer(),
 * Connect() and HangUp(). A timer field of -1 means that timer is off.
 */
#include "SimModem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "SimInstrument.h"

namespace sim {

namespace {

// A speed that is not listed sets the line to 9600 baud.
speed_t SpeedCode(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    default:
      return B9600;
  }
}

// Writes everything, waiting for room when the terminal is full; gives up on a dead line.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  int waits = 0;
  // With a negative descriptor the loop does not run and the bytes are dropped.
  while (done < bytes.size() && fd >= 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN means a full terminal and EINTR a signal, so both are worth another try; on other
    // errors the rest is dropped without a report.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    // The count covers the whole call and is not reset by progress: 100 waits of up to 20 ms bound
    // the waiting at about 2 s, which matters because callers hold the mutex meanwhile.
    if (++waits > 100) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
}

// Reads until nothing is left. The descriptor has to be non-blocking, or the last read would wait
// for more; end of file and errors look the same as no data.
std::string ReadAvailable(int fd) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

// On failure error_ is set and the thread is not started, which the destructor allows for. The
// thread comes last because it uses the descriptors and settings prepared here.
TSimModem::TSimModem(const std::string& remotePath) {
  // No lock is needed yet, as no other thread can know the object.
  Factory();
  if (!pty_.Ok()) {
    error_ = pty_.Error();
    return;
  }
  // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK is
  // what lets ReadAvailable() stop at the end of the data.
  remote_ = ::open(remotePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (remote_ < 0) {
    error_ = remotePath + ": " + std::strerror(errno);
    return;
  }
  termios tio{};
  // Raw mode stops the terminal from echoing, translating CR or acting on control bytes, which
  // would alter the relayed data.
  if (::tcgetattr(remote_, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, SpeedCode(connectSpeed_));
    ::cfsetospeed(&tio, SpeedCode(connectSpeed_));
    ::tcsetattr(remote_, TCSANOW, &tio);
  }
  if (!wake_.Ok()) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(remote_);
    // Makes Ok() false and keeps the destructor from closing the descriptor a second time.
    remote_ = -1;
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

// The order matters: stop_ is set under the lock, the wake cuts the poll short, and remote_ is
// closed only after the join, because the thread reads and writes it until then.
TSimModem::~TSimModem() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  if (remote_ >= 0) ::close(remote_);
}

void TSimModem::Wake() {
  wake_.Wake();
}

void TSimModem::Changed() {
  changed_.notify_all();
}

// Settings and events ------------------------------------------------------------------------------

void TSimModem::SetConnectSpeed(int baud) {
  // The line changes speed at once, even during a call; a "CONNECT" already sent is not repeated.
  std::lock_guard<std::mutex> lock(mutex_);
  connectSpeed_ = baud;
  termios tio{};
  if (remote_ >= 0 && ::tcgetattr(remote_, &tio) == 0) {
    ::cfsetispeed(&tio, SpeedCode(baud));
    ::cfsetospeed(&tio, SpeedCode(baud));
    ::tcsetattr(remote_, TCSANOW, &tio);
  }
}

void TSimModem::SetRingIntervalMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A ring that is already scheduled keeps its time; the new interval counts from that ring on.
  ringIntervalMs_ = ms;
}

void TSimModem::SetMaxRings(int rings) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxRings_ = rings;
}

void TSimModem::SetAnswerDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerDelayMs_ = ms;
}

void TSimModem::SetOnConnect(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  onConnect_ = std::move(callback);
}

void TSimModem::Call() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call that comes while another rings or is connected is ignored.
    if (state_ != msCommand) return;
    state_ = msRinging;
    rings_ = 0;
    // The first ring is due at once, and the wake below keeps it from waiting for the poll to time
    // out.
    nextRingMs_ = SteadyMs();
    Changed();
  }
  Wake();
}

// Ends a connected call only. One that is still ringing goes on until it is answered or reaches
// maxRings_.
void TSimModem::RemoteHangUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    HangUp("NO CARRIER");
  }
  Wake();
}

void TSimModem::DropDtr() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The modem hangs up and returns to command mode (the usual "&D2").
    HangUp("NO CARRIER");
  }
  Wake();
}

// State -----------------------------------------------------------------------------------------------

TSimModem::TState TSimModem::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool TSimModem::Echo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return echo_;
}

int TSimModem::Register(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = registers_.find(number);
  return it == registers_.end() ? 0 : it->second;
}

// Returns a copy, so the caller can go through it while the thread adds lines.
std::vector<TSimModem::TCommandLine> TSimModem::CommandLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Counts the rings of all calls together; rings_ holds those of the current one.
int TSimModem::Rings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalRings_;
}

int TSimModem::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int TSimModem::HangUps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hangUps_;
}

int TSimModem::Escapes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return escapes_;
}

std::string TSimModem::Relayed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return relayed_;
}

// Polls every 10 ms without holding the mutex, so pred can call State() and the other locking
// getters without a deadlock. It is tried at least once, even with a time-out of 0.
bool TSimModem::WaitFor(const std::function<bool()>& pred, int timeoutMs) const {
  const int64_t end = SteadyMs() + timeoutMs;
  while (!pred()) {
    if (SteadyMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The serving thread ------------------------------------------------------------------------------

void TSimModem::Serve() {
  while (true) {
    int timeoutMs = 200;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      const int64_t now = SteadyMs();
      // Shortens the wait to the nearest timer: a ring 6000 ms away leaves 200, one 150 ms away
      // gives 150, an overdue one 0. With S12 at 50 the escape falls due 1000 - 100 = 900 ms after
      // the third '+'.
      for (int64_t due : {nextRingMs_, connectAtMs_, plusDoneMs_ >= 0 ? plusDoneMs_ + GuardMs() - kGuardSlackMs : -1})
        if (due >= 0) timeoutMs = static_cast<int>(std::clamp<int64_t>(due - now, 0, timeoutMs));
    }
    pollfd fds[3] = {{pty_.MasterFd(), POLLIN, 0}, {remote_, POLLIN, 0}, {wake_.ReadFd(), POLLIN, 0}};
    ::poll(fds, 3, timeoutMs);
    // Taken anew after the poll, so the bytes are stamped with the time they arrived and not the
    // time the wait began.
    const int64_t now = SteadyMs();
    const std::string fromWorkstation = (fds[0].revents & POLLIN) ? ReadAvailable(pty_.MasterFd()) : std::string();
    const std::string fromCaller = (fds[1].revents & POLLIN) ? ReadAvailable(remote_) : std::string();
    if (fds[2].revents & POLLIN) wake_.Drain();

    std::function<void()> connected;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!fromWorkstation.empty()) FromWorkstation(fromWorkstation, now);
      // The caller is heard only in data mode; otherwise its bytes are lost on the line.
      if (!fromCaller.empty() && state_ == msOnline) ToWorkstation(fromCaller);
      // Timers run after the bytes, so a byte that follows "+++" cancels the escape before its
      // guard time is judged.
      Timers(SteadyMs());
      if (connectPending_) {
        connectPending_ = false;
        connected = onConnect_;
      }
    }
    // Called without the lock, so the callback can use the modem's locking methods. Nothing is
    // served until it returns.
    if (connected) connected();
  }
}

// The state is looked at for each byte, because a byte can change it: in a batch of "ATO", CR and
// data, the data after the CR is already relayed.
void TSimModem::FromWorkstation(const std::string& bytes, int64_t nowMs) {
  for (char c : bytes) {
    if (state_ != msOnline) {
      CommandByte(c, nowMs);
      lastDataMs_ = nowMs;
      continue;
    }
    // The escape is three '+' with a guard time of silence before and after them.
    if (c == '+') {
      if (plusCount_ == 0) {
        // With S12 at 50 the first '+' counts only after 900 ms without workstation bytes. The
        // time between the three '+' is not checked.
        if (nowMs - lastDataMs_ >= GuardMs() - kGuardSlackMs) plusCount_ = 1;
      } else if (plusCount_ < 3) {
        ++plusCount_;
      } else {
        // A fourth '+' shows that this is data, so the escape is dropped.
        plusCount_ = 0;
      }
    } else {
      plusCount_ = 0;
    }
    // Set only by the third '+'; the next relayed byte clears it again.
    plusDoneMs_ = plusCount_ == 3 ? nowMs : -1;
    // The '+' go to the caller too, since only the silence after them shows that they were an
    // escape.
    relayed_ += c;
    WriteAll(remote_, std::string(1, c));
    lastDataMs_ = nowMs;
  }
  Changed();
}

void TSimModem::CommandByte(char c, int64_t nowMs) {
  // Echoed before it is acted on, so the CR comes back ahead of the result and "ATE0" itself is
  // still echoed.
  if (echo_) ToWorkstation(std::string(1, c));
  if (c == '\r') {
    const std::string line = line_;
    line_.clear();
    RunCommandLine(line, nowMs);
  } else if (c == '\b') {
    if (!line_.empty()) line_.pop_back();
  } else if (c != '\n') {
    // LF is skipped, so a line ended with CR LF leaves no stray byte at the start of the next.
    line_ += c;
  }
}

void TSimModem::RunCommandLine(const std::string& line, int64_t nowMs) {
  // Recorded before it runs, to keep the state it arrived in; lines without "AT" are recorded as
  // well.
  lines_.push_back(TCommandLine{line, nowMs, state_});
  // Whatever comes before "AT" on the line is noise.
  size_t at = std::string::npos;
  // Comparing i + 1 avoids size() - 1, which would wrap round on an empty line.
  for (size_t i = 0; i + 1 < line.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) == 'A' &&
        std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T') {
      at = i;
      break;
    }
  if (at == std::string::npos) return;
  const std::string result = Execute(line.substr(at + 2), nowMs);
  // An empty result means the answer comes later: after "ATA" it is Connect() that sends
  // "CONNECT".
  if (!result.empty()) Reply(result);
  Changed();
}

// Runs the commands from left to right and stops at the first error, leaving the earlier ones in
// effect. "E0 S0=2" becomes "E0S0=2": echo goes off, register 0 becomes 2, and the result is "OK".
std::string TSimModem::Execute(const std::string& commands, int64_t nowMs) {
  std::string text;
  for (char c : commands)
    if (c != ' ') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t i = 0;
  auto number = [&](int fallback) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return fallback;
    int value = 0;
    // The limit keeps the int from overflowing. At most six digits are taken; a seventh is then
    // read as a command and gives "ERROR".
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000)
      value = value * 10 + (text[i++] - '0');
    return value;
  };
  while (i < text.size()) {
    const char c = text[i++];
    switch (c) {
      case 'Z':
        number(0);
        Factory();
        break;
      case '&': {
        if (i >= text.size()) return "ERROR";
        const char what = text[i++];
        // The number is consumed whatever the letter, so "&D2" is accepted without effect.
        number(0);
        if (what == 'F') Factory();
        break;
      }
      case 'E':
        echo_ = number(0) != 0;
        break;
      case 'S': {
        const int reg = number(-1);
        if (reg < 0 || i >= text.size()) return "ERROR";
        if (text[i] == '?') {
          ++i;
          const auto it = registers_.find(reg);
          char value[8];
          std::snprintf(value, sizeof value, "%03d", it == registers_.end() ? 0 : it->second);
          Reply(value);
        } else if (text[i] == '=') {
          ++i;
          // "S0=300" stores 255, and "S0=" without a number stores 0.
          registers_[reg] = std::clamp(number(0), 0, 255);
        } else {
          return "ERROR";
        }
        break;
      }
      case 'H':
        number(0);
        // No result word is passed, because the "OK" at the end of the line answers the command.
        if (state_ == msOnline || state_ == msOnlineCommand) HangUp(nullptr);
        break;
      case 'A':
        if (state_ != msRinging) return "NO CARRIER";
        Answer(nowMs);
        // Whatever follows "A" on the line is not run.
        return "";
      case 'O':
        number(0);
        if (state_ != msOnlineCommand) return "NO CARRIER";
        state_ = msOnline;
        // Restarts the guard time, so a new escape needs fresh silence after the return to data
        // mode.
        lastDataMs_ = nowMs;
        return "CONNECT " + std::to_string(connectSpeed_);
      case 'D':
        // There is no line to dial out on.
        return "NO CARRIER";
      default:
        if (std::strchr("BCILMNPQTVWX", c) == nullptr) return "ERROR";
        number(0);
        break;
    }
  }
  return "OK";
}

// Replaces the whole register map, so other registers read as 0 again. The call state and the
// speed stay as they are; S0 at 0 means no automatic answer.
void TSimModem::Factory() {
  echo_ = true;
  registers_ = {{0, 0}, {3, 13}, {12, 50}};
}

int TSimModem::GuardMs() const {
  const auto it = registers_.find(12);
  // One fiftieth of a second is 20 ms, so 50 gives 1000 ms and the largest value, 255, gives 5100
  // ms.
  return (it == registers_.end() ? 50 : it->second) * 20;
}

void TSimModem::Timers(int64_t nowMs) {
  if (state_ == msOnline && plusDoneMs_ >= 0 && nowMs - plusDoneMs_ >= GuardMs() - kGuardSlackMs) {
    state_ = msOnlineCommand;
    plusCount_ = 0;
    plusDoneMs_ = -1;
    ++escapes_;
    Reply("OK");
    Changed();
  }
  if (state_ == msRinging && nextRingMs_ >= 0 && nowMs >= nextRingMs_) {
    ++rings_;
    ++totalRings_;
    Reply("RING");
    const int s0 = registers_[0];
    // With S0 at 2 the second ring answers. This is tested before the caller's patience, so the
    // answer wins when both limits fall on the same ring.
    if (s0 > 0 && rings_ >= s0) {
      Answer(nowMs);
    } else if (rings_ >= maxRings_) {
      // The caller gives up.
      state_ = msCommand;
      nextRingMs_ = -1;
    } else {
      nextRingMs_ = nowMs + ringIntervalMs_;
    }
    Changed();
  }
  // Comes last, so an answer delay of 0 connects in the same pass as the ring.
  if (connectAtMs_ >= 0 && nowMs >= connectAtMs_) Connect();
}

// The state stays msRinging until Connect(), so another "ATA" in between starts the delay again.
void TSimModem::Answer(int64_t nowMs) {
  nextRingMs_ = -1;
  connectAtMs_ = nowMs + answerDelayMs_;
}

void TSimModem::Connect() {
  connectAtMs_ = -1;
  if (state_ != msRinging) return;
  // What the caller's line held before the connection is not part of the call.
  if (remote_ >= 0) {
    ::tcflush(remote_, TCIFLUSH);
    (void)ReadAvailable(remote_);
  }
  state_ = msOnline;
  ++connections_;
  lastDataMs_ = SteadyMs();
  plusCount_ = 0;
  plusDoneMs_ = -1;
  Reply("CONNECT " + std::to_string(connectSpeed_));
  // Serve() runs the callback once the state is msOnline, so what the caller then sends is relayed
  // and not lost.
  connectPending_ = true;
  Changed();
}

void TSimModem::HangUp(const char* result) {
  // Makes a second hang-up harmless, so hangUps_ rises once for each connected call.
  if (state_ != msOnline && state_ != msOnlineCommand) return;
  state_ = msCommand;
  ++hangUps_;
  plusCount_ = 0;
  plusDoneMs_ = -1;
  line_.clear();
  if (result) Reply(result);
  Changed();
}

void TSimModem::Reply(const std::string& word) {
  ToWorkstation("\r\n" + word + "\r\n");
}

void TSimModem::ToWorkstation(const std::string& bytes) {
  WriteAll(pty_.MasterFd(), bytes);
}

}  // namespace sim
