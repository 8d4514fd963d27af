#include "UModem.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

// Countdowns of the modem tasks in 100 ms ticks.
constexpr int32_t kInitializeTimeOut = 30;
constexpr int32_t kAfterOkTimeOut = 15;
constexpr int32_t kDisconnectTimeOut = 15;
// Guard time around "+++", and the length of the DTR drop.
constexpr unsigned kGuardMs = 1000;
constexpr unsigned kDtrDropMs = 1000;
// Milliseconds between two rings of the same call.
constexpr int64_t kRingGapMs = 10000;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The digits from the ninth character of a "CONNECT" line up to the first other character;
// 0 when there are none. A run too long for a speed gives the largest one.
int ConnectLineSpeed(const std::string& line) {
  int64_t speed = 0;
  for (size_t i = 8; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
    speed = std::min<int64_t>(INT_MAX, speed * 10 + (line[i] - '0'));
  return static_cast<int>(speed);
}

// The short date and long time of the memo's modem lines.
std::string NowText() {
  const TDateTime now = Now();
  return FormatDateTime("ddddd", now) + " " + FormatDateTime("tt", now);
}

}  // namespace

TModem::TModem(TZOLTLink& link) : link_(link) {
  link_.QueueModemInitialize = [this] { QueueModemInitialize(); };
  link_.QueueModemDisconnect = [this] { QueueModemDisconnect(); };
  link_.ModemLines = [this](const std::string& text) { HandleModemLines(text); };
  link_.ClearModemPending = [this] { Pending.clear(); };
}

TModem::~TModem() {
  link_.QueueModemInitialize = nullptr;
  link_.QueueModemDisconnect = nullptr;
  link_.ModemLines = nullptr;
  link_.ClearModemPending = nullptr;
}

void TModem::SetInitStr(const std::string& text) {
  initStr_ = text;
  InitList.clear();
  if (text.empty()) return;
  // Empty parts between separators are commands of their own (a CR alone); a trailing
  // separator adds none.
  InitList = SplitString(text, ';', 0, false);
}

std::vector<std::string> TModem::SplitReplyLines(const std::string& text) {
  std::vector<std::string> pieces = SplitString(text, '\n', soIgnoreRuns, false);
  // A block of LF alone (a modem that ends its lines with LF, or the LF of a CR LF that
  // came on its own) ends nothing: LFs before text never part it from the partial line
  // either, so the partial line waits for the rest whatever the block holds.
  if (pieces.empty()) return {};
  if (!Pending.empty()) pieces.front() = Pending + pieces.front();
  Pending.clear();
  const std::string& last = pieces.back();
  const size_t cr = last.find('\r');
  if (cr == std::string::npos || cr + 1 != last.size()) {
    Pending = last;
    pieces.pop_back();
  }
  return pieces;
}

// Tasks ----------------------------------------------------------------------------------------

bool TModem::QueueModemTask(const char* name, int32_t tag, int32_t timeOut) {
  auto task = std::make_unique<TComTask>();
  task->Name = name;
  task->Tag = tag;
  task->SetTimeOut(timeOut);
  task->Abortable = true;
  task->OnStart = [this](TComTask* sender) { OnModemTaskStart(sender); };
  task->OnReply = [this](void* sender, const unsigned char* buffer, int count) {
    OnModemReply(sender, buffer, count);
  };
  task->OnTimeOut = [this](TComTask* sender) { OnModemTimeOut(sender); };
  link_.ComTasks.Add(std::move(task));
  link_.ComTasks.ProcessTasks();
  return true;
}

bool TModem::QueueModemInitialize() {
  return QueueModemTask("Modem initialize", kInitializeTag, kInitializeTimeOut);
}

bool TModem::QueueModemDisconnect() {
  return QueueModemTask("Modem disconnect", kDisconnectTag, kDisconnectTimeOut);
}

bool TModem::RunningTaskIs(int32_t tag) const {
  const TComTask* task = link_.ComTasks.Current();
  return task && task->Tag == tag;
}

bool TModem::SendNextModemCommand() {
  const TComTask* task = link_.ComTasks.Current();
  if (!task) return false;
  std::string command;
  if (task->Tag == kInitializeTag) {
    const int32_t users = static_cast<int32_t>(InitList.size());
    if (Step >= 4 + users) return false;
    switch (Step) {
      case 0:
        command = "ATZ";
        break;
      case 1:
        command = "AT&F0";
        break;
      case 2:
        command = "ATE0";
        break;
      case 3:
        command = "ATS0=" + std::to_string(link_.AutoRing ? 0 : NbRings);
        break;
      default:
        // A user command goes whole, whatever its length.
        command = InitList[static_cast<size_t>(Step - 4)];
        break;
    }
  } else if (task->Tag == kDisconnectTag) {
    if (Step >= kDisconnectTries) return false;
    link_.SendToInstrument("+++");
    // The guard time after the escape counts from when "+++" has left the port.
    link_.RS232().Drain();
    Delay(kGuardMs, false);
    command = "ATH";
  } else {
    return false;
  }
  if (link_.ModeExpert) link_.AddCommMessage("Send " + command);
  link_.SendToInstrument(command + "\r");
  ++Step;
  return true;
}

void TModem::OnModemTaskStart(TComTask* Sender) {
  if (Sender && Sender->Tag == kDisconnectTag) {
    // Guard time before "+++": the line must have been silent for a second.
    link_.RS232().Drain();
    Delay(kGuardMs, false);
  }
  Step = 0;
  OkCount = 0;
  SendNextModemCommand();
}

void TModem::OnModemReply(void* Sender, const unsigned char* Buffer, int Count) {
  (void)Sender;
  if (Count <= 0 || !Buffer) return;
  std::string text;
  text.reserve(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i)
    if (Buffer[i] != 0) text += static_cast<char>(Buffer[i]);
  int oks = 0;
  for (const std::string& piece : SplitString(text, '\r', soIgnoreRuns, false))
    if (!piece.empty() && Upper(RemoveChar(piece, '\n')) == "OK") ++oks;
  OkCount += oks;
  if (oks == 0) return;

  if (link_.ModeExpert) link_.AddCommMessage("OK Received");
  const bool initializing = RunningTaskIs(kInitializeTag);
  const bool sent = SendNextModemCommand();
  if (initializing && sent) {
    if (TComTask* task = link_.ComTasks.Current()) task->SetTimeOut(kAfterOkTimeOut);
    return;
  }
  link_.AddCommMessage(initializing ? "Initialized MODEM" : "Deconnected MODEM");
  link_.ComTasks.EndCurrentTask();
}

void TModem::OnModemTimeOut(TComTask* Sender) {
  if (link_.ModeExpert) link_.AddCommMessage("Timeout!");
  const bool disconnecting = Sender ? Sender->Tag == kDisconnectTag : RunningTaskIs(kDisconnectTag);
  if (disconnecting) {
    // A modem that ignores "+++" hangs up when DTR drops.
    link_.RS232().SetDTR(true);
    link_.RS232().SetDTR(false);
    Delay(kDtrDropMs, false);
    link_.RS232().SetDTR(true);
  }
  if (SendNextModemCommand()) return;
  if (disconnecting)
    link_.AddCommMessage("Unable to disconnect the MODEM!");
  else
    link_.AddCommMessage(OkCount != 0 ? "Initialized MODEM" : "Unable to initialize the MODEM!");
  link_.ComTasks.EndCurrentTask();
}

// Lines while no transmission runs -----------------------------------------------------------

void TModem::HandleModemLines(const std::string& text) {
  for (const std::string& line : SplitReplyLines(text)) HandleModemLine(line);
}

void TModem::HandleModemLine(std::string line) {
  line = RemoveChar(line, '\n');
  line.erase(0, line.find_first_not_of(" \t"));
  line = Upper(line);

  if (StartsWith(line, "NO CARRIER")) {
    link_.AddCommMessage("No carrier (" + NowText() + ") !!!");
    link_.RingCount = 0;
    return;
  }
  if (StartsWith(line, "RING")) {
    link_.AddCommMessage("Ring (" + NowText() + ")");
    const TDateTime now = Now();
    if (MillisecondsBetween(link_.LastRingTime, now) > kRingGapMs) link_.RingCount = 0;
    link_.LastRingTime = now;
    ++link_.RingCount;
    if (link_.RingCount > link_.MODEMNbRings + 2 || (link_.AutoRing && link_.RingCount > link_.MODEMNbRings)) {
      link_.AddCommMessage("Manual pick-up");
      link_.SendToInstrument("ATA\r");
      link_.RingCount = 0;
    }
    return;
  }
  if (link_.DebugModemEchoOn && StartsWith(line, "ATD")) {
    Delay(1000, false);
    if (link_.SimulatedErrorInForce(0)) {
      link_.AddCommMessage("Error mode: End of the connection");
      link_.SetConnected(false);
      return;
    }
    std::string reply;
    switch (link_.RS232().BaudRate()) {
      case 1200:
        reply = "CONNECT 1200\r";
        break;
      case 9600:
        reply = "CONNECT 9600\r";
        break;
      case 19200:
        reply = "CONNECT 19200\r";
        break;
      default:
        break;
    }
    if (!reply.empty())
      link_.RS232ReceiveData(&link_, reinterpret_cast<const unsigned char*>(reply.data()),
                             static_cast<int>(reply.size()));
    link_.AddCommMessage("Sending CONNECT (In reply to ATD)");
    return;
  }
  if (link_.DebugModemEchoOn && StartsWith(line, "AT")) {
    Delay(1000, false);
    const std::string reply = "OK\r";
    link_.RS232ReceiveData(&link_, reinterpret_cast<const unsigned char*>(reply.data()),
                           static_cast<int>(reply.size()));
    link_.AddCommMessage("Sending OK (In reply to ATxxx)");
    return;
  }
  if (StartsWith(line, "CONNECT")) {
    link_.RingCount = 0;
    link_.StartModemTransmission(ConnectLineSpeed(line));
  }
}
