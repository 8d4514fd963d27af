// The simulated sun photometer itself, on top of its line (TSimInstrument): a memory of
// records served newest first, the 256-byte parameter block, its own clock that answers "HT"
// and takes the smart ("J") and hard ("R") corrections, the end commands, and faults of its
// own (records sent with a bad checksum).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "SimInstrument.h"

namespace sim {

// Sun measurement records (code 0x10, 36 bytes) one every `stepMinutes` from the given UTC
// start, oldest first, as the instrument of the definition set writes them.
std::vector<std::string> MakeSunRecords(int count, int year, int month, int day, int hour, int minute,
                                        int stepMinutes = 2);

// The records of a K7 image (after its 256-byte block), oldest first; empty records skipped.
std::vector<std::string> RecordsOfK7Image(const std::string& image);

class TSimPhotometer {
 public:
  // What the instrument answers once its memory is read out.
  enum TEndOfMemory {
    emEmptyRecords,  // empty records (code 0xFF) for ever
    emWrapAround,    // the newest record again, and so on
  };

  // Installs the instrument's replies on the line.
  explicit TSimPhotometer(TSimInstrument& line);
  TSimPhotometer(const TSimPhotometer&) = delete;
  TSimPhotometer& operator=(const TSimPhotometer&) = delete;

  TSimInstrument& Line() { return line_; }

  // Memory --------------------------------------------------------------------------------
  void SetParamBlock(const std::string& block);  // 256 bytes
  std::string ParamBlock() const;
  // The parameter-block reply: STX "S", ten characters, 512 hexadecimal digits, ETB.
  std::string ParamFrame() const;
  void SetRecords(std::vector<std::string> oldestFirst);
  std::vector<std::string> Records() const;
  void SetEndOfMemory(TEndOfMemory mode);
  void SetEmptyRecordLength(int length);
  // Sends the parameter block unasked, as the instrument does when its PC scenario starts.
  void Announce();

  // Clock ---------------------------------------------------------------------------------
  // The instrument's clock minus UTC, in milliseconds (positive: ahead).
  void SetClockOffsetMs(int64_t offset);
  int64_t ClockOffsetMs() const;
  // "h" replies with seconds (settable remotely) or "H" replies without.
  void SetClockWithSeconds(bool withSeconds);
  // The code the hard setting must carry (four digits).
  void SetAccessCode(const std::string& code);

  // Faults --------------------------------------------------------------------------------
  // The next n record replies have a wrong checksum.
  void BadChecksumNext(int n);
  // The record served at this position (0 = newest) has a wrong checksum its first `times`
  // times.
  void BadChecksumRecord(int position, int times);
  // Record requests ("aT", "jT" or "uT") lost on the line: after `passed` of them have come
  // through, the next `times` never reach the instrument, which neither acts on them nor
  // answers.
  void LoseRequests(const std::string& command, int passed, int times);

  // Script commands -----------------------------------------------------------------------
  // A framed command (STX, text, ETB, two checksum digits) whose text is `text` is answered
  // with the frame of `reply` and its checksum; the text "*" stands for any other framed
  // command. A framed command without a reply, or with a wrong checksum, gets none.
  void SetScriptReply(const std::string& text, const std::string& reply);

  // Sessions ------------------------------------------------------------------------------
  // "Z" received after "ZT": the dialogue is over.
  int SessionsEnded() const;

 private:
  std::string RecordReply(int position);
  std::string TimeReply();
  std::string SmartCorrection(const std::string& command);
  std::string HardSetting(const std::string& command);
  std::string ScriptReply(const std::string& command);

  TSimInstrument& line_;
  mutable std::mutex mutex_;
  std::string block_;
  std::vector<std::string> records_;  // oldest first
  TEndOfMemory endOfMemory_ = emEmptyRecords;
  int emptyLength_ = 16;
  int position_ = 0;  // served next by "uT"; 0 = newest
  int64_t offsetMs_ = 0;
  bool withSeconds_ = true;
  std::string accessCode_ = "0000";
  bool hardPending_ = false;
  int64_t hardTargetMs_ = 0;  // UTC milliseconds since 1970 of a hard setting not yet applied
  int badNext_ = 0;
  std::vector<std::pair<int, int>> badRecords_;  // position, times left
  struct TLoss {
    int passed, times;
  };
  std::map<std::string, TLoss> losses_;  // by command
  bool Lost(const std::string& command);  // mutex held
  bool endAsked_ = false;
  int sessionsEnded_ = 0;
  std::map<std::string, std::string> scriptReplies_;
};

}  // namespace sim
