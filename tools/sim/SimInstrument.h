// The simulated sun photometer's line on a pseudo-terminal: it cuts what the workstation sends
// into the instrument's commands, notes when each one arrived, and answers from a table. A
// reply can be delayed, split into pieces sent apart, or damaged, to exercise the
// workstation's receive path; every byte can be paced at the line's speed, and line faults
// (random splits, CR LF inside frames, noise before STX, silence) can be switched on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

namespace sim {

// Milliseconds and microseconds of the steady clock that stamps commands and times replies.
int64_t SteadyMs();
int64_t SteadyUs();

// Faults of the line applied to every reply and unasked block.
struct TLineFaults {
  bool splitRandom = false;  // each reply cut into 2 to maxPieces blocks, 0 to maxGapMs apart
  int maxPieces = 6;
  int maxGapMs = 15;
  bool crlfInside = false;      // CR LF inserted at one or two places between STX and ETB
  bool noiseBeforeStx = false;  // one to three stray bytes ahead of the frame
  bool silent = false;          // nothing is answered (commands are still noted)
};

// The line speed in bauds of a terminal's settings; 0 when unknown.
int TerminalBaudRate(int fd);

// How one reply goes out.
struct TReplyShape {
  int delayMs = 0;     // before the first byte
  int pieces = 1;      // the reply cut into this many blocks of about equal size
  int pieceGapMs = 0;  // between two blocks
  int damageAt = -1;   // index of a byte to damage (-1: none; past the end: the last byte)
  unsigned char damageXor = 0x01;
  int cutAt = -1;  // the reply stops after this many bytes, as when the line fails (-1: whole)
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
  // A command of any length: it ends `trailer` bytes after the first `terminator` that
  // follows the prefix (a framed command: prefix STX, terminator ETB, trailer 2). `length`
  // is not used then.
  std::string terminator{};
  size_t trailer = 0;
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

  // Pacing: every byte, both ways, takes the time of 10 bits at `baud` on the line (0: the
  // speed the workstation set on its port). Off: bytes go as fast as the terminal takes them.
  void SetPacing(bool on, int baud = 0);
  // The baud rate pacing uses now (the port's when none was given); 0 when pacing is off.
  int PacingBaud() const;
  void SetFaults(const TLineFaults& faults);
  TLineFaults Faults() const;
  void SetSeed(uint32_t seed);
  // Bytes written to the line so far and bytes received, for the wire-time accounting.
  int64_t BytesSent() const;
  int64_t BytesReceived() const;
  // Bytes sent that the workstation has not read yet (0 when it reads everything).
  int PendingForWorkstation() const;

  // A command that is the beginning of a longer one ("Z" of "ZT") is taken as it stands when
  // nothing more arrives within this many milliseconds.
  static constexpr int kCommandGapMs = 50;

 private:
  struct TOutgoing {
    int64_t dueUs;
    std::string bytes;
  };

  void Serve();
  void ReadLine(int64_t nowUs);
  void CutCommands(int64_t nowUs);
  void Answer(const TCommandRule& rule, const std::string& command);
  void Queue(const std::string& bytes, const TReplyShape& shape);  // mutex held
  std::string ApplyFaults(const std::string& bytes);               // mutex held
  void WriteDue(int64_t nowUs);
  int64_t NextWakeUs(int64_t nowUs, bool& writeDue) const;  // mutex held
  int64_t ByteUs() const;                                   // mutex held; 0 without pacing
  TCommandRule* FindRule(const std::string& key);           // mutex held
  void Wake();

  TPseudoTerminal pty_;
  TWakePipe wake_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TCommandRule> rules_;
  std::map<std::string, std::deque<TReplyShape>> nextShapes_;
  std::string input_;                // bytes not yet cut into commands
  std::vector<int64_t> inputTimes_;  // when each byte is through the line (microseconds)
  int64_t inputLineFreeUs_ = 0;
  std::vector<TSimCommand> commands_;
  std::string junk_;
  std::deque<TOutgoing> outgoing_;
  int64_t lineFreeAtUs_ = 0;  // replies do not overtake each other
  bool pacing_ = false;
  int pacingBaud_ = 0;
  TLineFaults faults_;
  std::mt19937 random_{12345};
  int64_t bytesSent_ = 0;
  int64_t bytesReceived_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim
