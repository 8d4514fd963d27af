/*
 * Plays the instrument's end of a pseudo-terminal from one background thread, while the public
 * methods change its state from other threads under `mutex_`. The thread sleeps in ppoll until
 * bytes come in, a queued byte falls due or the wake pipe is written. Bytes read are stamped with
 * their arrival time, cut into commands by the rule table, or put aside as junk. A reply is made
 * from the matching rule, shaped, and queued with due times that a later step writes out. Pacing
 * and fault switches take effect when bytes are read or queued, so entries already in `outgoing_`
 * keep their times.
 */
#include "SimInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

namespace sim {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A bad descriptor, a failed tcgetattr and a speed outside this list all give 0, which ByteUs
// takes as "do not pace".
int TerminalBaudRate(int fd) {
  termios tio{};
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return 0;
  switch (::cfgetospeed(&tio)) {
    case B110:
      return 110;
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 0;
  }
}

namespace {

// The length equals the prefix, so the rule matches this exact text. With a null reply function
// the command is noted but not answered.
TCommandRule Fixed(const std::string& command) {
  return TCommandRule{command, command.size(), "", nullptr, {}};
}

}  // namespace

TSimInstrument::TSimInstrument() {
  for (const char* command : {"HT", "aT", "jT", "uT", "IBA7ST", "ZT", "Z"}) rules_.push_back(Fixed(command));
  // "J", 14 characters of any kind, then "T" as the 16th. If the 16th is something else, this rule
  // drops out and the "J" can end up as junk.
  rules_.push_back(TCommandRule{"J", 16, "T", nullptr, {}});  // smart clock correction
  rules_.push_back(TCommandRule{"R", 18, "T", nullptr, {}});  // hard clock setting
  if (!pty_.Ok()) return;
  if (!wake_.Ok()) return;
  // Started last: the rules above are filled without the lock because no other thread exists yet.
  thread_ = std::thread([this] { Serve(); });
}

TSimInstrument::~TSimInstrument() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock because Serve reads it there. The wake-up then ends a ppoll that could
    // otherwise sleep for up to a second, and the join keeps the members alive until the thread is
    // done.
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

void TSimInstrument::Wake() {
  wake_.Wake();
}

// Compares whole prefixes, so the "J...T" command is found under "J". The pointer goes into
// `rules_` and is good until the vector grows or the lock is released.
TCommandRule* TSimInstrument::FindRule(const std::string& key) {
  for (auto& rule : rules_)
    if (rule.prefix == key) return &rule;
  return nullptr;
}

void TSimInstrument::SetReply(const std::string& command, const std::string& reply, TReplyShape shape) {
  SetReplyFunction(
      command, [reply](const std::string&) { return reply; }, shape);
}

void TSimInstrument::SetReplyFunction(const std::string& command,
                                      std::function<std::string(const std::string&)> reply,
                                      TReplyShape shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  TCommandRule* rule = FindRule(command);
  // An unknown text becomes a rule of its own, taken again from back() because push_back may move
  // the elements. A known rule keeps its length, suffix and terminator; just reply and shape
  // change.
  if (!rule) {
    rules_.push_back(Fixed(command));
    rule = &rules_.back();
  }
  rule->reply = std::move(reply);
  rule->shape = shape;
}

void TSimInstrument::AddRule(TCommandRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (TCommandRule* existing = FindRule(rule.prefix))
    *existing = std::move(rule);
  else
    rules_.push_back(std::move(rule));
}

void TSimInstrument::ShapeNextReply(const std::string& command, TReplyShape shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Shapes are kept under the rule's prefix and used up in order, one for each command cut, even
  // when the rule has no reply.
  nextShapes_[command].push_back(shape);
}

void TSimInstrument::Send(const std::string& bytes, TReplyShape shape) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Queue(bytes, shape);
  }
  // The thread may be asleep until a later time than the new bytes need, so it has to work out its
  // wait again.
  Wake();
}

std::vector<TSimCommand> TSimInstrument::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::string TSimInstrument::Junk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return junk_;
}

bool TSimInstrument::WaitForCommands(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts all commands since the start, not new ones: with 3 already noted, waiting for 3 returns
  // at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return commands_.size() >= count; });
}

bool TSimInstrument::WaitUntilSent(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue means the terminal took the bytes; the workstation may still have to read them
  // (see PendingForWorkstation).
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outgoing_.empty(); });
}

void TSimInstrument::SetPacing(bool on, int baud) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pacing_ = on;
    pacingBaud_ = baud;
  }
  Wake();
}

int TSimInstrument::PacingBaud() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pacing_) return 0;
  return pacingBaud_ > 0 ? pacingBaud_ : TerminalBaudRate(pty_.SlaveFd());
}

// Integer microseconds for one byte: 9600 baud gives 10,000,000 / 9600 = 1041. Without a given
// baud the port's settings are read at each call, so a speed change by the workstation is
// followed.
int64_t TSimInstrument::ByteUs() const {
  if (!pacing_) return 0;
  const int baud = pacingBaud_ > 0 ? pacingBaud_ : TerminalBaudRate(pty_.SlaveFd());
  if (baud <= 0) return 0;
  // Start bit, 8 data bits, stop bit.
  return 10'000'000 / baud;
}

void TSimInstrument::SetFaults(const TLineFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

TLineFaults TSimInstrument::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

void TSimInstrument::SetSeed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  random_.seed(seed);
}

int64_t TSimInstrument::BytesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesSent_;
}

int64_t TSimInstrument::BytesReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesReceived_;
}

int TSimInstrument::PendingForWorkstation() const {
  int count = 0;
  // FIONREAD on the workstation's side counts what waits there to be read. A failed call gives 0,
  // the same as nothing waiting.
  if (pty_.SlaveFd() < 0 || ::ioctl(pty_.SlaveFd(), FIONREAD, &count) != 0) return 0;
  return count;
}

std::string TSimInstrument::ApplyFaults(const std::string& bytes) {
  std::string out = bytes;
  const size_t stx = out.find('\x02');
  const size_t etb = out.find('\x17', stx == std::string::npos ? 0 : stx);
  // At least one byte must lie between STX and ETB, or the modulus below would be zero. With STX
  // at 0 and ETB at 5 the insert positions are 1 to 4, so each line end stays inside the frame.
  if (faults_.crlfInside && stx != std::string::npos && etb != std::string::npos && etb > stx + 1) {
    // One or two line ends somewhere between STX and ETB, from the back so positions hold.
    const int count = 1 + static_cast<int>(random_() % 2);
    std::vector<size_t> at;
    for (int i = 0; i < count; ++i) at.push_back(stx + 1 + random_() % (etb - stx - 1));
    std::sort(at.rbegin(), at.rend());
    for (size_t p : at) out.insert(p, "\r\n");
  }
  if (faults_.noiseBeforeStx && stx != std::string::npos) {
    // Stray characters of a line being plugged: never STX, ETB, CR, LF or NUL.
    static const char kNoise[] = "x?#~ *@%&\x7f\x80\xfe";
    const int count = 1 + static_cast<int>(random_() % 3);
    std::string noise;
    for (int i = 0; i < count; ++i) noise += kNoise[random_() % (sizeof kNoise - 1)];
    // Put in after the line ends, because it shifts the positions of STX and ETB found above.
    out.insert(0, noise);
  }
  return out;
}

// Damage and cut come before the line faults, so their indexes count bytes of the reply as it was
// made, not of one with noise or line ends added.
void TSimInstrument::Queue(const std::string& bytes, const TReplyShape& shape) {
  if (bytes.empty() || faults_.silent) return;
  std::string reply = bytes;
  if (shape.damageAt >= 0) {
    // An index past the end hits the last byte: 99 in a 5-byte reply damages byte 4. The default
    // mask 0x01 turns '0' (0x30) into '1' (0x31).
    const size_t at = std::min(static_cast<size_t>(shape.damageAt), reply.size() - 1);
    reply[at] = static_cast<char>(static_cast<unsigned char>(reply[at]) ^ shape.damageXor);
  }
  if (shape.cutAt >= 0 && static_cast<size_t>(shape.cutAt) < reply.size()) {
    reply.resize(static_cast<size_t>(shape.cutAt));
    if (reply.empty()) return;
  }
  reply = ApplyFaults(reply);
  int pieces = shape.pieces;
  int gapUs = shape.pieceGapMs * 1000;
  if (faults_.splitRandom && reply.size() > 1) {
    // With maxPieces 6 this draws 2 + (0 to 4), that is 2 to 6 pieces. The max keeps the modulus
    // from being zero.
    pieces = 2 + static_cast<int>(random_() % static_cast<unsigned>(std::max(1, faults_.maxPieces - 1)));
    gapUs = -1;  // drawn for each gap
  }
  // No more pieces than bytes, so none is empty. The reply is not empty here, which clamp needs
  // for a valid range.
  pieces = std::clamp(pieces, 1, static_cast<int>(reply.size()));
  const int64_t byteUs = ByteUs();
  // Starts after the delay or when the previous reply is through, whichever is later. Due times
  // therefore do not go backwards in the queue, and NextWakeUs and WriteDue can rely on the front
  // entry being the earliest.
  int64_t due = std::max(SteadyUs() + static_cast<int64_t>(shape.delayMs) * 1000, lineFreeAtUs_);
  size_t start = 0;
  for (int i = 0; i < pieces; ++i) {
    // Multiplying before dividing spreads the remainder: 10 bytes in 3 pieces end at 3, 6 and 10,
    // so no byte is lost.
    const size_t end = reply.size() * static_cast<size_t>(i + 1) / static_cast<size_t>(pieces);
    if (byteUs > 0) {
      // Each byte is through the line 10 bit times after the previous one.
      for (size_t k = start; k < end; ++k) {
        due += byteUs;
        outgoing_.push_back(TOutgoing{due, reply.substr(k, 1)});
      }
    } else {
      outgoing_.push_back(TOutgoing{due, reply.substr(start, end - start)});
    }
    start = end;
    if (i + 1 < pieces)
      due += gapUs >= 0
                 ? gapUs
                 : static_cast<int64_t>(random_() % static_cast<unsigned>(faults_.maxGapMs + 1)) * 1000;
  }
  lineFreeAtUs_ = due;
}

// Returns a waiting time, not a moment: at most one second, and 0 when something is already
// overdue.
int64_t TSimInstrument::NextWakeUs(int64_t now, bool& writeDue) const {
  int64_t next = now + 1'000'000;
  writeDue = !outgoing_.empty() && outgoing_.front().dueUs <= now;
  // A reply that is due waits for room on the line (POLLOUT), not for the clock.
  if (!outgoing_.empty() && !writeDue) next = std::min(next, outgoing_.front().dueUs);
  // Bytes still on their way in, and the gap that tells a lone "Z" from "ZT".
  for (int64_t t : inputTimes_)
    if (t > now) {
      next = std::min(next, t);
      break;
    }
  // Wakes CutCommands when the gap after the last byte is over, even though no new byte comes to
  // trigger it.
  if (!inputTimes_.empty()) next = std::min(next, inputTimes_.back() + kCommandGapMs * 1000);
  return std::max<int64_t>(0, next - now);
}

void TSimInstrument::Serve() {
  while (true) {
    int64_t waitUs;
    bool writeDue;
    {
      // The lock covers the calculation, not the sleep, so other threads can queue bytes
      // meanwhile. A wake-up that falls between the two leaves the pipe readable, and ppoll
      // returns at once.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      waitUs = NextWakeUs(SteadyUs(), writeDue);
    }
    // POLLOUT is asked for just when a write is due; a terminal with room would otherwise end each
    // ppoll immediately and keep the loop spinning.
    const short masterEvents = static_cast<short>(POLLIN | (writeDue ? POLLOUT : 0));
    pollfd fds[2] = {{pty_.MasterFd(), masterEvents, 0}, {wake_.ReadFd(), POLLIN, 0}};
    // ppoll takes finer steps than poll's milliseconds, which pacing needs: a byte at 9600 baud
    // lasts about 1041 microseconds.
    timespec timeout{static_cast<time_t>(waitUs / 1'000'000), static_cast<long>((waitUs % 1'000'000) * 1000)};
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    const int64_t now = SteadyUs();
    if (ready > 0 && (fds[1].revents & POLLIN)) wake_.Drain();
    if (ready > 0 && (fds[0].revents & POLLIN)) ReadLine(now);
    // Cutting comes before writing, and each step reads the clock anew, so an undelayed, unpaced
    // reply goes out in the same turn as its command.
    CutCommands(SteadyUs());
    WriteDue(SteadyUs());
  }
}

void TSimInstrument::ReadLine(int64_t now) {
  char buffer[4096];
  // Reads until nothing is left, which needs a non-blocking master descriptor; a blocking one
  // would hold up the replies.
  while (true) {
    const ssize_t n = ::read(pty_.MasterFd(), buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    input_.append(buffer, static_cast<size_t>(n));
    bytesReceived_ += n;
    const int64_t byteUs = ByteUs();
    for (ssize_t i = 0; i < n; ++i) {
      // Paced, a byte is through the line 10 bit times after the previous one.
      inputLineFreeUs_ = byteUs > 0 ? std::max(now, inputLineFreeUs_) + byteUs : now;
      // One time for each byte of `input_`; both must be lengthened and erased together. Three
      // bytes read at time 0 on a free line at 9600 baud get 1041, 2082 and 3123.
      inputTimes_.push_back(inputLineFreeUs_);
    }
  }
}

// Tries the rules at the start of the arrived bytes, takes the longest complete match, and repeats
// until it must wait for more. Once the gap has passed, whatever remains is cut or moved to junk,
// so `input_` ends up empty.
void TSimInstrument::CutCommands(int64_t now) {
  std::vector<std::pair<TCommandRule, std::string>> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool cut = false;
    while (!input_.empty()) {
      // Only the bytes that are through the line count.
      size_t arrived = 0;
      while (arrived < inputTimes_.size() && inputTimes_[arrived] <= now) ++arrived;
      if (arrived == 0) break;
      const std::string_view in(input_.data(), arrived);
      const TCommandRule* complete = nullptr;
      size_t completeLength = 0;
      bool longerPossible = false;
      for (const auto& rule : rules_) {
        const size_t head = std::min(in.size(), rule.prefix.size());
        // Compares as many bytes as both have, so a prefix that has come in partly still counts as
        // possible.
        if (in.compare(0, head, std::string_view(rule.prefix).substr(0, head)) != 0) continue;
        size_t length = rule.length;
        if (!rule.terminator.empty()) {
          const size_t end = in.size() < rule.prefix.size() ? std::string_view::npos
                                                            : in.find(rule.terminator, rule.prefix.size());
          // Without a terminator the length is set one past the bytes at hand, which marks the
          // rule as unfinished. With a one-byte terminator at index 5 and trailer 2 the command is
          // 5 + 1 + 2 = 8 bytes long.
          length = end == std::string_view::npos ? in.size() + 1 : end + rule.terminator.size() + rule.trailer;
        }
        if (in.size() < length) {
          longerPossible = true;
        } else if (in.compare(length - rule.suffix.size(), rule.suffix.size(), rule.suffix) == 0 &&
                   (!complete || length > completeLength)) {
          complete = &rule;
          completeLength = length;
        }
      }
      const bool gapOver = arrived == input_.size() && now - inputTimes_[arrived - 1] >= kCommandGapMs * 1000;
      // A lone "Z" is complete, but "ZT" is still possible, so it waits 50 ms after the last byte.
      // If "T" arrives in time both rules are complete and the longer "ZT" wins.
      if (longerPossible && !gapOver) break;  // the rest of a longer command may still come
      // Dropping one byte and trying again finds a command that starts right after stray bytes.
      if (!complete) {
        junk_ += input_.front();
        input_.erase(0, 1);
        inputTimes_.erase(inputTimes_.begin());
        continue;
      }
      const std::string text = input_.substr(0, completeLength);
      commands_.push_back(TSimCommand{text, inputTimes_[completeLength - 1] / 1000});
      input_.erase(0, completeLength);
      inputTimes_.erase(inputTimes_.begin(), inputTimes_.begin() + static_cast<long>(completeLength));
      cut = true;
      // A copy, because the reply is made after the lock is released, when `rules_` may have
      // changed. It also lets a one-time shape replace the rule's without altering the table.
      TCommandRule rule = *complete;
      auto shapes = nextShapes_.find(rule.prefix);
      if (shapes != nextShapes_.end() && !shapes->second.empty()) {
        rule.shape = shapes->second.front();
        shapes->second.pop_front();
      }
      if (rule.reply) answers.emplace_back(std::move(rule), text);
    }
    if (cut) changed_.notify_all();
  }
  // Replies are made outside the lock: a reply function may ask the simulator things.
  for (const auto& [rule, text] : answers) Answer(rule, text);
}

void TSimInstrument::Answer(const TCommandRule& rule, const std::string& command) {
  // Queue reads the clock after this returns, so the shape's delay counts from the finished reply,
  // not from the command's arrival.
  const std::string reply = rule.reply(command);
  std::lock_guard<std::mutex> lock(mutex_);
  Queue(reply, rule.shape);
}

void TSimInstrument::WriteDue(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!outgoing_.empty() && outgoing_.front().dueUs <= now) {
    // Everything due goes in one write.
    std::string bytes;
    size_t entries = 0;
    for (const auto& o : outgoing_) {
      if (o.dueUs > now) break;
      bytes += o.bytes;
      ++entries;
    }
    const ssize_t n = ::write(pty_.MasterFd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // What was not taken stays queued and overdue, so NextWakeUs asks for POLLOUT and the write is
    // tried again when there is room.
    if (n <= 0) break;  // the line is full: the rest goes at the next turn
    bytesSent_ += n;
    size_t left = static_cast<size_t>(n);
    // A write may end inside an entry: with entries of 4 and 6 bytes and 7 written, the first is
    // removed and the second keeps its last 3 bytes and its due time.
    while (left > 0 && !outgoing_.empty()) {
      std::string& front = outgoing_.front().bytes;
      const size_t take = std::min(left, front.size());
      front.erase(0, take);
      left -= take;
      if (front.empty()) outgoing_.pop_front();
    }
    (void)entries;
  }
  // Wakes WaitUntilSent, which checks the queue itself, so notifying on turns that wrote nothing
  // does no harm.
  if (outgoing_.empty()) changed_.notify_all();
}

}  // namespace sim
