/*
 * Answers an instrument's serial commands from stored records, a parameter block, a simulated
 * clock and a table of scripted replies. The constructor registers a function on the line for each
 * command, and mutex_ guards the state those functions share with the setters. Records are read
 * through a cursor, position_: "aT" starts at the newest, "jT" steps to the next older one, "uT"
 * repeats, and "ZT" followed by "Z" counts a finished session. Tests can queue damaged replies and
 * lost requests, which are used up as commands come in.
 */
#include "SimPhotometer.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "K7Builder.h"

namespace sim {

namespace {

int64_t UtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TwoDigits(int value) {
  char text[8];
  // The double remainder keeps the result within 0 to 99 even for negative input: a tm_year of 125
  // gives "25", and -1 gives "99".
  std::snprintf(text, sizeof text, "%02d", ((value % 100) + 100) % 100);
  return text;
}

// Returns -1 when fewer than two characters are left or one is not a digit, so "00" remains a
// valid 0.
int Digits2(const std::string& text, size_t at) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9')
    return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

// Builds count records, oldest first, as SetRecords() expects them, stepMinutes apart.
std::vector<std::string> MakeSunRecords(int count, int year, int month, int day, int hour, int minute,
                                        int stepMinutes) {
  std::vector<std::string> records;
  std::tm start{};
  start.tm_year = year - 1900;
  start.tm_mon = month - 1;
  start.tm_mday = day;
  start.tm_hour = hour;
  start.tm_min = minute;
  // timegm reads the fields as UTC, so the local time zone and summer time do not shift the
  // records.
  const std::time_t t0 = timegm(&start);
  for (int i = 0; i < count; ++i) {
    const std::time_t t = t0 + static_cast<std::time_t>(i) * stepMinutes * 60;
    std::tm u{};
    gmtime_r(&t, &u);
    k7::TRecordBuilder r(0x10, 36);
    // Numbers start at 1; the cast wraps them to 0 at the 65536th record.
    r.U16(2, static_cast<uint16_t>(i + 1));
    r.Date(u.tm_year % 100, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
    r.U16(10, static_cast<uint16_t>(650 + i % 50));  // 25.0 degrees and a little more
    // Ten values at offsets 12 to 30, just below the field at 32. The largest is 20000 + 997 * 9 +
    // 13 * 199 = 31560, which fits in 16 bits.
    for (int f = 0; f < 10; ++f) r.U16(12 + 2 * f, static_cast<uint16_t>(20000 + 997 * f + 13 * (i % 200)));
    r.U16(32, static_cast<uint16_t>(120 + i % 7));
    records.push_back(r.Bytes());
  }
  return records;
}

// Walks the image from offset 256. A record carries its length in its second byte and again in its
// last, and both must agree before it is accepted.
std::vector<std::string> RecordsOfK7Image(const std::string& image) {
  std::vector<std::string> records;
  size_t p = 256;
  while (p + 1 < image.size()) {
    const size_t length = static_cast<unsigned char>(image[p + 1]);
    // A length of 0 would keep the loop in place for ever, and the size test has to come before
    // the last byte is read.
    if (length < 2 || p + length > image.size() ||
        static_cast<unsigned char>(image[p + length - 1]) != length) {
      ++p;  // a damaged byte, or the filling of an empty memory
      continue;
    }
    // A run of FF bytes passes the length check as a record of 255 bytes; this test steps over it
    // without keeping it.
    if (static_cast<unsigned char>(image[p]) != 0xFF) records.push_back(image.substr(p, length));
    p += length;
  }
  return records;
}

// The functions registered here capture this, so the line must not call them once this object is
// gone.
TSimPhotometer::TSimPhotometer(TSimInstrument& line) : line_(line) {
  block_ = k7::ParamBlock(1, "SP000123");
  line_.SetReplyFunction("IBA7ST", [this](const std::string&) { return ParamFrame(); });
  line_.SetReplyFunction("HT", [this](const std::string&) { return TimeReply(); });
  line_.SetReplyFunction("aT", [this](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the cursor moves, so a lost request changes nothing but the loss counters.
    if (Lost("aT")) return std::string();
    position_ = 0;
    endAsked_ = false;
    return RecordReply(position_);
  });
  line_.SetReplyFunction("jT", [this](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Lost("jT")) return std::string();
    // Steps before replying. If the request was lost, a repeated "jT" still gets the next record;
    // if the reply was damaged, "uT" fetches the same one again.
    return RecordReply(++position_);
  });
  line_.SetReplyFunction("uT", [this](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Lost("uT")) return std::string();
    return RecordReply(position_);
  });
  line_.SetReplyFunction("ZT", [this](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    endAsked_ = true;
    return std::string();
  });
  line_.SetReplyFunction("Z", [this](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts only a "Z" that follows "ZT" with no answered "aT" between them; a second "Z" adds
    // nothing.
    if (endAsked_) ++sessionsEnded_;
    endAsked_ = false;
    position_ = 0;
    return std::string();
  });
  line_.AddRule(TCommandRule{"J", 16, "T", [this](const std::string& c) { return SmartCorrection(c); }, {}});
  line_.AddRule(TCommandRule{"R", 18, "T", [this](const std::string& c) { return HardSetting(c); }, {}});
  line_.AddRule(
      TCommandRule{"\x02", 0, "", [this](const std::string& c) { return ScriptReply(c); }, {}, "\x17", 2});
}

// The text "*" sets the reply for texts that have none of their own.
void TSimPhotometer::SetScriptReply(const std::string& text, const std::string& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  scriptReplies_[text] = reply;
}

std::string TSimPhotometer::ScriptReply(const std::string& command) {
  // STX, the text, ETB, two checksum digits.
  if (command.size() < 4) return {};
  const std::string frame = command.substr(0, command.size() - 2);
  // The checksum covers STX to ETB. A command that fails it gets an empty result, before the table
  // is consulted.
  if (k7::Checksum(frame) != command.substr(command.size() - 2)) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  // Cuts off the STX in front and the ETB behind, leaving the bare text as the key.
  auto found = scriptReplies_.find(frame.substr(1, frame.size() - 2));
  if (found == scriptReplies_.end()) found = scriptReplies_.find("*");
  if (found == scriptReplies_.end()) return {};
  const std::string reply = "\x02" + found->second + "\x17";
  return reply + k7::Checksum(reply);
}

void TSimPhotometer::SetParamBlock(const std::string& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_ = block;
}

std::string TSimPhotometer::ParamBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return block_;
}

// Takes no lock itself, because ParamBlock() does and the mutex cannot be locked twice by one
// thread.
std::string TSimPhotometer::ParamFrame() const {
  return "\x02S" + std::string("0000000000") + k7::ToHex(ParamBlock()) + "\x17";
}

// The cursor is not reset: it counts back from the newest record, so it now points into the new
// list.
void TSimPhotometer::SetRecords(std::vector<std::string> oldestFirst) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_ = std::move(oldestFirst);
}

std::vector<std::string> TSimPhotometer::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void TSimPhotometer::SetEndOfMemory(TEndOfMemory mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  endOfMemory_ = mode;
}

void TSimPhotometer::SetEmptyRecordLength(int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  emptyLength_ = length;
}

void TSimPhotometer::Announce() {
  line_.Send(ParamFrame());
}

void TSimPhotometer::SetClockOffsetMs(int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  offsetMs_ = offset;
  // Drops a hard setting still waiting, which would otherwise replace this offset at the next time
  // request.
  hardPending_ = false;
}

int64_t TSimPhotometer::ClockOffsetMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offsetMs_;
}

void TSimPhotometer::SetClockWithSeconds(bool withSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  withSeconds_ = withSeconds;
}

void TSimPhotometer::SetAccessCode(const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  accessCode_ = code;
}

void TSimPhotometer::BadChecksumNext(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  badNext_ = n;
}

void TSimPhotometer::BadChecksumRecord(int position, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries add up: two for the same position are both counted down by one damaged reply.
  badRecords_.emplace_back(position, times);
}

void TSimPhotometer::LoseRequests(const std::string& command, int passed, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With passed 2 and times 1, the first two requests are answered, the third is lost and the
  // fourth is answered. A new call for the same command replaces the old counts.
  losses_[command] = TLoss{passed, times};
}

// Mutex held. Each call uses up one count, so it must be asked once per request.
bool TSimPhotometer::Lost(const std::string& command) {
  const auto it = losses_.find(command);
  if (it == losses_.end() || it->second.times <= 0) return false;
  if (it->second.passed > 0) {
    --it->second.passed;
    return false;
  }
  --it->second.times;
  return true;
}

int TSimPhotometer::SessionsEnded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionsEnded_;
}

// Position 0 is the newest record, the last in the list. With three records, position 2 gives
// index 0; position 3 is past the end and gives index 2 when wrapping, otherwise an empty record.
std::string TSimPhotometer::RecordReply(int position) {
  // Mutex held.
  const int count = static_cast<int>(records_.size());
  std::string record;
  if (position < count)
    record = records_[static_cast<size_t>(count - 1 - position)];
  else if (endOfMemory_ == emWrapAround && count > 0)
    record = records_[static_cast<size_t>(count - 1 - position % count)];
  else
    record = k7::EmptyRecord(emptyLength_);
  std::string frame = k7::FrameText(record);
  bool bad = false;
  // Counts replies whatever their position, including empty records past the end.
  if (badNext_ > 0) {
    --badNext_;
    bad = true;
  }
  for (auto& [at, times] : badRecords_)
    if (at == position && times > 0) {
      --times;
      bad = true;
    }
  if (bad) {
    // The last check digit changed: the frame stays whole, its check fails.
    char& digit = frame.back();
    // Turns '0' into '1' and anything else into '0', so the digit is sure to differ.
    digit = digit == '0' ? '1' : '0';
  }
  return frame;
}

std::string TSimPhotometer::TimeReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t utc = UtcMs();
  // A hard setting takes effect when the first time request after it arrives.
  if (hardPending_) {
    // Chosen so that this reply shows exactly the loaded time; the clock then runs on from there.
    offsetMs_ = hardTargetMs_ - utc;
    hardPending_ = false;
  }
  const int64_t instrumentMs = utc + offsetMs_;
  // Rounds down before 1970 as well: -1500 ms becomes -2499 / 1000 = -2, where plain division
  // would give -1.
  const std::time_t seconds =
      static_cast<std::time_t>(instrumentMs >= 0 ? instrumentMs / 1000 : (instrumentMs - 999) / 1000);
  std::tm u{};
  gmtime_r(&seconds, &u);
  // The two forms differ in the letter's case and in the seconds field.
  if (withSeconds_)
    return "\x02h" + TwoDigits(u.tm_hour) + TwoDigits(u.tm_min) + TwoDigits(u.tm_sec) + TwoDigits(u.tm_mday) +
           TwoDigits(u.tm_mon + 1) + TwoDigits(u.tm_year) + "\x17";
  return "\x02H" + TwoDigits(u.tm_hour) + TwoDigits(u.tm_min) + TwoDigits(u.tm_mday) +
         TwoDigits(u.tm_mon + 1) + TwoDigits(u.tm_year) + "\x17";
}

std::string TSimPhotometer::SmartCorrection(const std::string& command) {
  // "J" XX "000000010100" "T": the clock steps by XX seconds (a signed byte).
  std::lock_guard<std::mutex> lock(mutex_);
  // A clock that reports no seconds gives an empty result here and in HardSetting().
  if (!withSeconds_ || command.size() != 16) return "";
  const std::string xx = command.substr(1, 2);
  unsigned value = 0;
  for (char c : xx) {
    // Only upper-case hex digits are accepted.
    const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
    if (d < 0) return "";
    value = value * 16 + static_cast<unsigned>(d);
  }
  // Values from 80 hex up are negative: "05" steps 5 s forward, "FF" is 255 - 256 = -1 s, and "80"
  // is -128 s.
  const int step = value >= 128 ? static_cast<int>(value) - 256 : static_cast<int>(value);
  // Adds to the present offset. If a hard setting is pending, the next time request overwrites the
  // sum.
  offsetMs_ += static_cast<int64_t>(step) * 1000;
  // The reply repeats the command without its closing "T".
  return "\x02" + command.substr(0, 15) + "\x17";
}

std::string TSimPhotometer::HardSetting(const std::string& command) {
  // "R" code hhnnssddmmyy "T": the time is loaded now and runs from the next "HT".
  std::lock_guard<std::mutex> lock(mutex_);
  // Four characters are compared with the whole access code, so a code of another length cannot
  // match.
  if (!withSeconds_ || command.size() != 18 || command.compare(1, 4, accessCode_) != 0) return "";
  const std::string t12 = command.substr(5, 12);
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = Digits2(t12, static_cast<size_t>(2 * i))) < 0) return "";
  std::tm t{};
  t.tm_hour = v[0];
  t.tm_min = v[1];
  t.tm_sec = v[2];
  t.tm_mday = v[3];
  t.tm_mon = v[4] - 1;
  // Two-digit years from 90 belong to the 1900s: 95 gives 1995, and 25 gives tm_year 125, which is
  // 2025.
  t.tm_year = v[5] + (v[5] >= 90 ? 0 : 100);
  hardTargetMs_ = static_cast<int64_t>(timegm(&t)) * 1000;
  // The offset stays as it is until TimeReply() applies the target; another setting before that
  // replaces it.
  hardPending_ = true;
  return "\x02R" + t12 + "\x17";
}

}  // namespace sim
