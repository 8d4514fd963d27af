// A user script running as one communication task: its send commands go out back to back,
// at each receive command the task waits for the reply (or its time-out), judges it, and goes
// on. The run works on its own copy of the script, so the list may be saved or edited
// meanwhile without the task ever pointing at a changed or freed command.
#include <algorithm>
#include <memory>
#include <string>

#include "UK7File.h"
#include "UScripts.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

constexpr char kSTX = '\x02';
constexpr char kETB = '\x17';
constexpr size_t kSubCommandLength = 6;

class TScriptRun {
 public:
  TScriptRun(TZOLTLink& link, const TScript& script)
      : link_(link), script_(script.Clone()), token_(script.RunToken()) {}

  void OnStart(TComTask* task) {
    task_ = task;
    nextCommand_ = 0;
    if (!RunNextCommands()) link_.ComTasks.EndCurrentTask();
  }

  void OnReply(const unsigned char* Buffer, int Count) {
    if (!currentGet_) return;  // nothing awaited: the data is dropped
    if (AppendReceived(*currentGet_, reception_, Buffer, Count) != rsComplete) return;
    if (link_.ModeExpert) link_.AddCommMessage("Replied OK");
    Record("Reply: " + reception_.Reply, true);
    Record("Reply analysed: OK", true);
    if (!RunNextCommands()) link_.ComTasks.EndCurrentTask();
  }

  void OnTimeOut() {
    if (currentGet_) {
      reception_.TimedOut = true;
      if (AnalyseReply(*currentGet_, reception_) == rsComplete) {
        if (link_.ModeExpert) link_.AddCommMessage("Replied OK after timeout");
        Record("Force waiting timeout", true);
        Record("Reply: " + reception_.Reply, true);
        Record("Reply analysed: OK", true);
      } else {
        Record("Reply: " + reception_.Reply, true);
        Record("Reply analysed: TimeOut", true);
      }
    }
    // A reply that did not come does not stop the script.
    if (!RunNextCommands()) link_.ComTasks.EndCurrentTask();
  }

 private:
  // Runs commands up to and including the next receive command. True while the script goes
  // on (commands remain or a reply is awaited).
  bool RunNextCommands() {
    if (nextCommand_ >= script_->Count()) {
      currentGet_ = nullptr;
      return false;
    }
    int32_t type = 0;
    while (nextCommand_ < script_->Count() && type != ctReceive) type = ExecuteCommand();
    if (type == ctReceive) {
      currentGet_ = static_cast<const TScriptGetCommand*>(script_->Items(nextCommand_ - 1));
      reception_.TimedOut = false;
    } else {
      currentGet_ = nullptr;
    }
    return nextCommand_ < script_->Count() || currentGet_ != nullptr;
  }

  int32_t ExecuteCommand() {
    const TScriptCommand* command = script_->Items(nextCommand_);
    if (link_.ModeExpert) link_.AddCommMessage(command->GetCaption());
    Record("Send command: " + command->GetCaption(), true);
    if (command->TypeCmd == ctSend)
      StartSend(static_cast<const TScriptSendCommand&>(*command));
    else if (command->TypeCmd == ctReceive)
      StartGet(static_cast<const TScriptGetCommand&>(*command));
    ++nextCommand_;
    return command->TypeCmd;
  }

  void StartSend(const TScriptSendCommand& command) {
    const TScriptCommandText built = BuildScriptCommand(command, Now());
    if (built.Unknown) {
      // With a transaction file the error is recorded there and nothing is sent; without
      // one the unknown name is left out and the rest of the command goes. Either way the
      // user sees which name was not understood.
      const std::string what = "script " + script_->Name + ": unknown SubCommand : " + built.UnknownSubCommand;
      if (script_->SaveTransaction) {
        Record("Error unknown SubCommand : " + built.UnknownSubCommand, false);
        link_.AddCommError(what + "; the command is not sent.");
        return;
      }
      link_.AddCommError(what + "; it is left out of the command.");
    }
    if (built.HadSubCommand) Record("Send real command: " + built.Text, true);
    link_.SendToInstrument(built.Bytes);
  }

  void StartGet(const TScriptGetCommand& command) {
    if (task_) task_->SetTimeOut(command.EffectiveTimeOut());
    reception_ = TScriptReception{};
  }

  void Record(const std::string& line, bool stamp) {
    if (!script_->SaveTransaction) return;
    const std::string& file = script_->SaveTransactionFile;
    if (AppendLineToFile(file, line, stamp))
      link_.StoreWritten(file);
    else
      link_.StoreNotWritten(file, "script " + script_->Name + ": its transaction file " + file +
                                      " cannot be written; the script runs on without it.");
  }

  TZOLTLink& link_;
  std::unique_ptr<TScript> script_;
  std::shared_ptr<void> token_;  // the listed script is busy while this run lives
  TComTask* task_ = nullptr;
  int nextCommand_ = 0;
  const TScriptGetCommand* currentGet_ = nullptr;
  TScriptReception reception_;
};

std::string TwoDigits(int value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string DatePCText(TDateTime localNow) {
  const TDateTimeParts t = DecodeDateTime(localNow);
  return TwoDigits(t.Year % 100) + TwoDigits(t.Month) + TwoDigits(t.Day) + TwoDigits(t.Hour) +
         TwoDigits(t.Minute) + TwoDigits(t.Second);
}

}  // namespace

uint8_t AnalyseReply(const TScriptGetCommand& command, TScriptReception& reception) {
  if (command.WaitEndOfTimeout && !reception.TimedOut) return reception.State = rsWaiting;
  const std::string& in = reception.Received;
  size_t stx = std::string::npos, etb = std::string::npos;
  if (command.ETXETBTrame) {
    stx = in.find(kSTX);
    if (stx != std::string::npos) etb = in.find(kETB, stx);
  }
  const bool frame = etb != std::string::npos;
  bool checksumMissing = false, checksumBad = false;
  reception.Reply.clear();
  if (command.AnalyseChecksum && frame) {
    if (in.size() >= etb + 3) {
      const std::string expected = TEvenement::FrameChecksum(std::string_view(in).substr(stx, etb - stx + 1));
      checksumBad = in.compare(etb + 1, 2, expected) != 0;
      reception.Reply = in.substr(stx + 1, etb - stx - 1);
    } else {
      checksumMissing = true;
    }
  }
  if (reception.Reply.empty()) reception.Reply = in.substr(0, in.find('\0'));
  if (in.empty() || (command.ETXETBTrame && (!frame || checksumMissing)))
    reception.State = rsWaiting;  // nothing at all is no reply, even unframed
  else if (checksumBad)
    reception.State = rsBadChecksum;
  else
    reception.State = rsComplete;
  return reception.State;
}

uint8_t AppendReceived(const TScriptGetCommand& command, TScriptReception& reception, const unsigned char* Buffer,
                       int Count) {
  if (Count <= 0 || !Buffer) return reception.State;
  reception.Received.append(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Count));
  return AnalyseReply(command, reception);
}

TScriptCommandText BuildScriptCommand(const TScriptSendCommand& command, TDateTime localNow) {
  TScriptCommandText out;
  const std::string& cmd = command.Cmd;
  for (size_t i = 0; i < cmd.size(); ++i) {
    if (cmd[i] != '%') {
      out.Text += cmd[i];
      continue;
    }
    const std::string name = cmd.substr(i + 1, kSubCommandLength);
    i += name.size();
    out.HadSubCommand = true;
    if (name == "DATEPC") {
      out.Text += DatePCText(localNow);
    } else if (!out.Unknown) {
      out.Unknown = true;
      out.UnknownSubCommand = name;
    }
  }
  out.Bytes = out.Text;
  if (command.IsSTXETB) out.Bytes = kSTX + out.Bytes + kETB;
  if (command.IsCheckSum) out.Bytes += TEvenement::FrameChecksum(out.Bytes);
  return out;
}

void QueueScript(TZOLTLink& link, TScript& script, bool process) {
  auto run = std::make_shared<TScriptRun>(link, script);
  auto task = std::make_unique<TComTask>();
  task->OnReply = [run](void*, const unsigned char* Buffer, int Count) { run->OnReply(Buffer, Count); };
  task->OnTimeOut = [run](TComTask*) { run->OnTimeOut(); };
  task->OnStart = [run](TComTask* Sender) { run->OnStart(Sender); };
  task->Abortable = true;
  task->Name = script.Name;
  task->SetTimeOut(0);  // no time-out until a receive command sets one
  task->Tag = 0;
  link.ComTasks.Add(std::move(task));
  if (process) link.ComTasks.ProcessTasks();
}

int TScriptsList::StartScripts(TZOLTLink& link) {
  // Every script is queued before the first one starts: a script without receive commands
  // ends inside its start, and an empty queue would then let the download ask for the first
  // record before the other scripts had run.
  int queued = 0;
  for (const auto& script : scripts_) {
    if (script->ScriptActivation != saActive && script->ScriptActivation != saOnce) continue;
    if (script->ScriptActivation == saOnce) {
      script->ScriptActivation = saInactive;
      Modified = true;
    }
    QueueScript(link, *script, false);
    ++queued;
  }
  if (queued > 0) link.ComTasks.ProcessTasks();
  return queued;
}
