// The Hayes modem in front of the serial line when the instrument calls in: the modem's
// initialisation and hang-up, each a task of the communication queue, the cutting of the
// modem's replies into lines, and the lines the download engine reads while no transmission
// runs ("RING" with the pick-up rule, "CONNECT" with its speed, "NO CARRIER", and the modem
// played by the workstation in the debug mode of a direct cable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UComTasks.h"

class TZOLTLink;

class TModem {
 public:
  // Task tags.
  static constexpr int32_t kInitializeTag = 0;
  static constexpr int32_t kDisconnectTag = 1;
  // Hang-up tries.
  static constexpr int kDisconnectTries = 3;

  // Binds itself to the link (its modem hooks); unbinds when it goes.
  explicit TModem(TZOLTLink& link);
  ~TModem();
  TModem(const TModem&) = delete;
  TModem& operator=(const TModem&) = delete;

  std::string Pending;  // unfinished reply line kept for the next block
  std::vector<std::string> InitList;  // InitStr cut at every ";"
  int32_t NbRings = 2;  // rings before the modem answers by itself
  int32_t Step = 0;     // next command of the running modem task
  int32_t OkCount = 0;  // "OK" lines since the running modem task started

  const std::string& InitStr() const { return initStr_; }
  // The user's extra commands separated by ";": empty parts stay, a trailing one goes.
  void SetInitStr(const std::string& text);

  // The complete lines (each ending with its CR) of modem text, across calls; empty: none.
  std::vector<std::string> SplitReplyLines(const std::string& text);

  // Queue the tasks "Modem initialize" and "Modem disconnect" and start the queue.
  bool QueueModemInitialize();
  bool QueueModemDisconnect();

  // Handlers of the two tasks.
  void OnModemTaskStart(TComTask* Sender);
  void OnModemReply(void* Sender, const unsigned char* Buffer, int Count);
  void OnModemTimeOut(TComTask* Sender);
  // Sends the running task's next command; false when none is left.
  bool SendNextModemCommand();

  // The modem's lines while no transmission runs.
  void HandleModemLines(const std::string& text);

 private:
  bool QueueModemTask(const char* name, int32_t tag, int32_t timeOut);
  bool RunningTaskIs(int32_t tag) const;
  void HandleModemLine(std::string line);

  TZOLTLink& link_;
  std::string initStr_;
};
