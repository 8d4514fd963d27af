// The simulated sun photometer on a pseudo-terminal: it cuts what the workstation sends into
// the instrument's commands, notes when each one arrived, and answers from a table. A reply
// can be delayed, split into pieces sent apart, or damaged, to exercise the workstation's
// receive path.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

namespace sim {

// Milliseconds of the steady clock that stamps commands and times replies.
int64_t SteadyMs();

// How one reply goes out.
struct TReplyShape {
  int delayMs = 0;     // before the first byte
  int pieces = 1;      // the reply cut into this many blocks of about equal size
  int pieceGapMs = 0;  // between two blocks
  int damageAt = -1;   // index of a byte to damage (-1: none; past the end: the last byte)
  unsigned char damageXor = 0x01;
};

// A command the instrument knows: `prefix`, then any characters up to `length`, ending with
// `suffix` ("HT": prefix "HT", length 2; the hard clock setting: prefix "R", length 18,
// suffix "T").
struct TCommandRule {
  std::string prefix;
  size_t length = 0;
  std::string suffix;
  // The reply to one command as received; empty: no reply.
  std::function<std::string(const std::string& command)> reply;
  TReplyShape shape;
};

struct TSimCommand {
  std::string text;
  int64_t atMs = 0;  // when its last byte arrived (SteadyMs)
};

class TSimInstrument {
 public:
  // Makes the pseudo-terminal and starts serving on it; the instrument knows the commands of
  // the download and the clock ("HT", "aT", "jT", "uT", "IBA7ST", "ZT", "Z", "J...T",
  // "R...T") and answers none of them until told.
  TSimInstrument();
  ~TSimInstrument();
  TSimInstrument(const TSimInstrument&) = delete;
  TSimInstrument& operator=(const TSimInstrument&) = delete;

  bool Ok() const { return pty_.Ok(); }
  const std::string& Error() const { return pty_.Error(); }
  // The path the workstation opens as its serial port.
  const std::string& PortPath() const { return pty_.SlavePath(); }

  // A fixed reply to a command (an exact command text or a rule's prefix).
  void SetReply(const std::string& command, const std::string& reply, TReplyShape shape = {});
  void SetReplyFunction(const std::string& command, std::function<std::string(const std::string&)> reply,
                        TReplyShape shape = {});
  // Adds a command rule (or replaces the one with the same prefix).
  void AddRule(TCommandRule rule);
  // The next reply to `command` goes out with this shape instead of the rule's.
  void ShapeNextReply(const std::string& command, TReplyShape shape);
  // Sends bytes unasked (the instrument opening the dialogue).
  void Send(const std::string& bytes, TReplyShape shape = {});

  // What arrived so far: the commands in order, and bytes that made no command.
  std::vector<TSimCommand> Commands() const;
  std::string Junk() const;
  // Waits until at least `count` commands arrived; false at the time-out.
  bool WaitForCommands(size_t count, int timeoutMs) const;
  // Waits until every reply has been written to the line; false at the time-out.
  bool WaitUntilSent(int timeoutMs) const;

  // A command that is the beginning of a longer one ("Z" of "ZT") is taken as it stands when
  // nothing more arrives within this many milliseconds.
  static constexpr int kCommandGapMs = 50;

 private:
  struct TOutgoing {
    int64_t dueMs;
    std::string bytes;
  };

  void Serve();
  void ReadLine(int64_t now);
  void CutCommands(int64_t now);
  void Answer(const TCommandRule& rule, const std::string& command);
  void Queue(const std::string& bytes, const TReplyShape& shape);  // mutex held
  void WriteDue(int64_t now);
  int NextWakeMs(int64_t now, bool& writeDue) const;  // mutex held
  TCommandRule* FindRule(const std::string& key);     // mutex held
  void Wake();

  TPseudoTerminal pty_;
  int wakePipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TCommandRule> rules_;
  std::map<std::string, std::deque<TReplyShape>> nextShapes_;
  std::string input_;  // bytes not yet cut into commands
  std::vector<int64_t> inputTimes_;
  std::vector<TSimCommand> commands_;
  std::string junk_;
  std::deque<TOutgoing> outgoing_;
  int64_t lineFreeAtMs_ = 0;  // replies do not overtake each other
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim
