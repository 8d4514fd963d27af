#include "UComControl.h"

#include "ISerialPort.h"
#include "UUtils.h"

namespace {

constexpr unsigned char kSTX = 0x02;
constexpr unsigned char kETX = 0x03;

}  // namespace

TComControl* ComControl = nullptr;

TComControl::TComControl(ISerialPort& port) : Port(port) {
  ComControl = this;
}

TComControl::~TComControl() {
  if (ComControl == this) ComControl = nullptr;
}

std::string TComControl::ComputeFrameChecksum(std::string_view text) {
  uint8_t sum = 0;
  for (char c : text) sum ^= static_cast<uint8_t>(c);
  return ByteToHex(sum);
}

bool TComControl::FrameChecksumOK() const {
  return ReplyChecksum == ComputeFrameChecksum(std::string(1, kSTX) + Reply + static_cast<char>(kETX));
}

void TComControl::SetFrameCommand(const std::string& text) {
  Command = text;
  TimeOut = 13;
  RetriesLeft = 1;
}

void TComControl::ResetParser(bool inFrame) {
  InFrame = inFrame;
  InChecksum = false;
  Reply.clear();
  ReplyChecksum.clear();
}

bool TComControl::SendFrame() {
  if (!Port.IsOpen()) return false;
  Pending = true;
  copiesSent_ = 0;
  if (!inResult_) {
    owedReplies_ = 0;
    settleTicks_ = TimeOut;
  }
  if (inResult_ || ticksSinceInput_ < 2) {
    // Asked from a result: written as soon as the result returns when the reply was all the
    // line owed. Else bytes came within the last tick (a duplicate of the reply just taken
    // may follow): the request waits until the line has been quiet for a whole tick.
    held_ = true;
    writeAfterResult_ = inResult_ && replyWasAll_;
    ResetParser(false);
    return true;
  }
  WriteRequest();
  return true;
}

void TComControl::Cancel() {
  Pending = false;
  held_ = false;
  writeAfterResult_ = false;
  owedReplies_ = 0;
  Countdown = 0;
  ResetParser(false);
}

void TComControl::WriteRequest() {
  // What arrived before the request belongs to no reply of it.
  ResetParser(true);
  held_ = false;
  Countdown = TimeOut;
  ++copiesSent_;
  std::string frame = static_cast<char>(kSTX) + Command + static_cast<char>(kETX);
  frame += ComputeFrameChecksum(frame);
  Port.Write(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
}

void TComControl::Report(int32_t result) {
  inResult_ = true;
  if (OnResult) OnResult(result);
  inResult_ = false;
}

void TComControl::ReceiveFrameData(const unsigned char* bytes, int count) {
  if (!bytes || count <= 0) return;
  // Only a request on the line takes a reply; while one is held, replies still owed to the
  // copies of the previous request are counted off.
  ticksSinceInput_ = 0;
  if (!Pending && !held_) return;
  for (int i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (c == kSTX) {
      ResetParser(true);
    } else if (InChecksum) {
      ReplyChecksum += static_cast<char>(c);
      if (ReplyChecksum.size() < 2) continue;
      const bool taken = Pending && !held_;
      const int32_t result = FrameChecksumOK() ? ccReplyOK : ccBadChecksum;
      const std::string reply = Reply;
      // The parser is ready before the result is reported: the callback may send the next
      // request, whose reply must not be cut short by a reset made after it.
      ResetParser(false);
      if (!taken) {
        if (owedReplies_ > 0) --owedReplies_;
        continue;
      }
      Pending = false;
      owedReplies_ = copiesSent_ - 1;
      settleTicks_ = TimeOut;
      replyWasAll_ = owedReplies_ == 0 && i + 1 == count;
      Reply = reply;
      Report(result);
      Reply.clear();
      replyWasAll_ = false;
      if (writeAfterResult_) {
        // The reply ended the block and no copy of its request is unanswered: nothing else
        // is owed, so the next request needs no quiet tick.
        writeAfterResult_ = false;
        if (held_ && Port.IsOpen()) WriteRequest();
      }
      // The rest of the block answers nothing that is asked now: it is only looked at for
      // the replies still owed.
    } else if (c == kETX && InFrame) {
      InChecksum = true;
      ReplyChecksum.clear();
    } else {
      Reply += static_cast<char>(c);
    }
  }
}

void TComControl::TimerTick() {
  if (ticksSinceInput_ < 2) ++ticksSinceInput_;
  if (held_) {
    // A whole tick without input, and no reply owed any more; a line that never falls
    // quiet is given up waiting on after one time-out.
    if (--settleTicks_ > 0 && (owedReplies_ > 0 || ticksSinceInput_ < 2)) return;
    owedReplies_ = 0;
    if (!Port.IsOpen()) {
      held_ = false;
      Pending = false;
      Report(ccNoReply);
      return;
    }
    WriteRequest();
    return;
  }
  if (!Pending || Countdown == 0) return;
  if (--Countdown > 0) return;
  if (--RetriesLeft < 0 || !Port.IsOpen()) {
    // Silence after the resend, or a port that closed meanwhile: no reply will come.
    Pending = false;
    Report(ccNoReply);
    return;
  }
  WriteRequest();
}
