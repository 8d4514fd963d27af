// The simulated handheld on top of a simulated line (TSimInstrument): it holds records (each a
// K7 image, parameter block first) and answers the framed requests "RC" (how many records)
// and "GR" + record + block (one block as 512 hexadecimal digits), with switchable faults:
// silence, late or duplicate replies, bad or lower-case checksums, noise, replies cut into
// short blocks, a block with too few digits, an odd record count, and a handheld that goes
// quiet after some requests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "SimInstrument.h"

namespace sim {

struct THandheldFaults {
  bool silent = false;          // no reply at all
  int lateMs = 0;               // replies this late (past the workstation's time-out: a resend)
  int lateAt = -1;              // only the reply to this request (0 = the first) is late; -1: all
  bool duplicate = false;       // every reply sent twice, the copy a little later
  bool badChecksum = false;     // every reply with a wrong checksum
  bool lowerCase = false;       // checksum digits and data in lower case
  bool noise = false;           // stray bytes before each reply
  bool shortBlocks = false;     // each reply cut into several blocks sent apart
  bool shortData = false;       // block replies lack their last two digits
  std::string countReply;       // answers "RC" with this text instead of the record count
  int quietAfter = -1;          // requests answered before the handheld goes quiet (-1: never)
};

class TSimHandheld {
 public:
  explicit TSimHandheld(TSimInstrument& line);
  TSimHandheld(const TSimHandheld&) = delete;
  TSimHandheld& operator=(const TSimHandheld&) = delete;

  // The records, each a K7 image of at most 32768 bytes (the rest of a block reads 0xFF).
  void SetRecords(std::vector<std::string> images);
  void SetFaults(const THandheldFaults& faults);
  // The request texts received (without framing), in order.
  std::vector<std::string> Requests() const;

  // STX, text, ETX and the checksum of those bytes.
  static std::string Frame(const std::string& text, bool lowerCase = false);

 private:
  std::string Answer(const std::string& command);

  TSimInstrument& line_;
  mutable std::mutex mutex_;
  std::vector<std::string> images_;
  THandheldFaults faults_;
  std::vector<std::string> requests_;
};

}  // namespace sim
