#include "SimInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace sim {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

TCommandRule Fixed(const std::string& command) {
  return TCommandRule{command, command.size(), "", nullptr, {}};
}

}  // namespace

TSimInstrument::TSimInstrument() {
  for (const char* command : {"HT", "aT", "jT", "uT", "IBA7ST", "ZT", "Z"}) rules_.push_back(Fixed(command));
  rules_.push_back(TCommandRule{"J", 16, "T", nullptr, {}});  // smart clock correction
  rules_.push_back(TCommandRule{"R", 18, "T", nullptr, {}});  // hard clock setting
  if (!pty_.Ok()) return;
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  thread_ = std::thread([this] { Serve(); });
}

TSimInstrument::~TSimInstrument() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : wakePipe_)
    if (fd >= 0) ::close(fd);
}

void TSimInstrument::Wake() {
  if (wakePipe_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wakePipe_[1], &byte, 1);
  }
}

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
  nextShapes_[command].push_back(shape);
}

void TSimInstrument::Send(const std::string& bytes, TReplyShape shape) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Queue(bytes, shape);
  }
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
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return commands_.size() >= count; });
}

bool TSimInstrument::WaitUntilSent(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outgoing_.empty(); });
}

void TSimInstrument::Queue(const std::string& bytes, const TReplyShape& shape) {
  if (bytes.empty()) return;
  std::string reply = bytes;
  if (shape.damageAt >= 0) {
    const size_t at = std::min(static_cast<size_t>(shape.damageAt), reply.size() - 1);
    reply[at] = static_cast<char>(static_cast<unsigned char>(reply[at]) ^ shape.damageXor);
  }
  const int pieces = std::clamp(shape.pieces, 1, static_cast<int>(reply.size()));
  int64_t due = std::max(SteadyMs() + shape.delayMs, lineFreeAtMs_);
  size_t start = 0;
  for (int i = 0; i < pieces; ++i) {
    const size_t end = reply.size() * static_cast<size_t>(i + 1) / static_cast<size_t>(pieces);
    outgoing_.push_back(TOutgoing{due, reply.substr(start, end - start)});
    start = end;
    if (i + 1 < pieces) due += shape.pieceGapMs;
  }
  lineFreeAtMs_ = due;
}

int TSimInstrument::NextWakeMs(int64_t now, bool& writeDue) const {
  int64_t next = now + 1000;
  writeDue = !outgoing_.empty() && outgoing_.front().dueMs <= now;
  // A reply that is due waits for room on the line (POLLOUT), not for the clock.
  if (!outgoing_.empty() && !writeDue) next = std::min(next, outgoing_.front().dueMs);
  if (!inputTimes_.empty()) next = std::min(next, inputTimes_.back() + kCommandGapMs);
  return static_cast<int>(std::max<int64_t>(0, next - now));
}

void TSimInstrument::Serve() {
  while (true) {
    int waitMs;
    bool writeDue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      waitMs = NextWakeMs(SteadyMs(), writeDue);
    }
    const short masterEvents = static_cast<short>(POLLIN | (writeDue ? POLLOUT : 0));
    pollfd fds[2] = {{pty_.MasterFd(), masterEvents, 0}, {wakePipe_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, waitMs);
    const int64_t now = SteadyMs();
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) ReadLine(now);
    CutCommands(SteadyMs());
    WriteDue(SteadyMs());
  }
}

void TSimInstrument::ReadLine(int64_t now) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(pty_.MasterFd(), buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    input_.append(buffer, static_cast<size_t>(n));
    inputTimes_.insert(inputTimes_.end(), static_cast<size_t>(n), now);
  }
}

void TSimInstrument::CutCommands(int64_t now) {
  std::vector<std::pair<TCommandRule, std::string>> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool cut = false;
    while (!input_.empty()) {
      const TCommandRule* complete = nullptr;
      bool longerPossible = false;
      for (const auto& rule : rules_) {
        const size_t head = std::min(input_.size(), rule.prefix.size());
        if (input_.compare(0, head, rule.prefix, 0, head) != 0) continue;
        if (input_.size() < rule.length) {
          longerPossible = true;
        } else if (input_.compare(rule.length - rule.suffix.size(), rule.suffix.size(), rule.suffix) == 0 &&
                   (!complete || rule.length > complete->length)) {
          complete = &rule;
        }
      }
      const bool gapOver = now - inputTimes_.back() >= kCommandGapMs;
      if (longerPossible && !gapOver) break;  // the rest of a longer command may still come
      if (!complete) {
        junk_ += input_.front();
        input_.erase(0, 1);
        inputTimes_.erase(inputTimes_.begin());
        continue;
      }
      const std::string text = input_.substr(0, complete->length);
      commands_.push_back(TSimCommand{text, inputTimes_[complete->length - 1]});
      input_.erase(0, complete->length);
      inputTimes_.erase(inputTimes_.begin(), inputTimes_.begin() + static_cast<long>(complete->length));
      cut = true;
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
  const std::string reply = rule.reply(command);
  std::lock_guard<std::mutex> lock(mutex_);
  Queue(reply, rule.shape);
}

void TSimInstrument::WriteDue(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!outgoing_.empty() && outgoing_.front().dueMs <= now) {
    std::string& bytes = outgoing_.front().bytes;
    const ssize_t n = ::write(pty_.MasterFd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the line is full: the rest goes at the next turn
    bytes.erase(0, static_cast<size_t>(n));
    if (bytes.empty()) outgoing_.pop_front();
  }
  if (outgoing_.empty()) changed_.notify_all();
}

}  // namespace sim
