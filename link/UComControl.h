// The request engine of the handheld: one framed request at a time (STX, text, ETX, two
// checksum digits) on a serial port, the reply parsed and its checksum verified, one resend
// on silence, and one result per request through a callback. It drives nothing else of the
// link; the import dialog owns it and its port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ISerialPort;

// Results of a request.
enum : int32_t {
  ccReplyOK = 0,
  ccBadChecksum = -1,
  ccNoReply = -2,
};

class TComControl {
 public:
  // The port is not owned; the owner calls TimerTick every 100 ms and hands every received
  // block to ReceiveFrameData.
  explicit TComControl(ISerialPort& port);
  ~TComControl();
  TComControl(const TComControl&) = delete;
  TComControl& operator=(const TComControl&) = delete;

  // The next request's text; the time-out and resend count start afresh. Nothing is sent.
  void SetFrameCommand(const std::string& text);
  // Sends the current request; false, with nothing changed, when the port is not open. A
  // request made inside OnResult goes out as soon as the result returns when the reply was
  // all its block held and the answered request was written once (no other reply of it is
  // owed). Otherwise, and when asked while bytes are still coming, it goes out once the
  // line has been quiet for a whole tick and the replies owed to a resend have come.
  bool SendFrame();
  void ReceiveFrameData(const unsigned char* bytes, int count);
  // Drops the request on the line, if any, without a result (the owner closed the line).
  void Cancel();
  // One tick of the 100 ms timer.
  void TimerTick();

  // Two upper-case hexadecimal digits of the XOR of the bytes.
  static std::string ComputeFrameChecksum(std::string_view text);

  // Result of each request; Reply holds the reply's text while it runs with ccReplyOK.
  std::function<void(int32_t Result)> OnResult;

  ISerialPort& Port;
  bool Pending = false;
  bool InFrame = false;
  bool InChecksum = false;
  std::string Reply;
  std::string ReplyChecksum;
  std::string Command;
  int32_t Countdown = 0;
  int32_t TimeOut = 13;
  int32_t RetriesLeft = 1;

 private:
  bool FrameChecksumOK() const;
  void WriteRequest();
  void ResetParser(bool inFrame);
  void Report(int32_t result);

  bool inResult_ = false;  // OnResult is running
  // The reply being reported is all the line owes: the request it answered went out once
  // and nothing followed the reply in its block. A request made in the result goes out at
  // once then.
  bool replyWasAll_ = false;
  bool writeAfterResult_ = false;  // such a request waits for the result to return
  // Otherwise a request waits until the line has been quiet for a whole tick (and the
  // replies owed to a resent request have come): a late or duplicate reply then finds no
  // request to answer, and is dropped instead of being taken for the next request's reply.
  bool held_ = false;
  int copiesSent_ = 0;     // writes of the current request (2 after a resend)
  int owedReplies_ = 0;    // replies still due to the earlier request's other copies
  int settleTicks_ = 0;    // ticks the held request waits at most
  int ticksSinceInput_ = 2;  // ticks since bytes last came (2: at least a whole quiet tick)
};

// The one engine while the import dialog exists.
extern TComControl* ComControl;
