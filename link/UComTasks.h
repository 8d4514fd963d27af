// The communication task queue: the dialogues that share the serial line (modem set-up and
// hang-up, scripts, the automatic plug-in start) run one at a time, in order, each with its
// own reply handler and a time-out counted in ticks of the 100 ms timer; when none is left
// the line goes back to the download engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Where received blocks go: Sender is the object that hands them over, Count 0 is a wake-up
// without data.
using TReceiveHandler = std::function<void(void* Sender, const unsigned char* Buffer, int Count)>;

class TComTask;
using TComTaskEvent = std::function<void(TComTask* Sender)>;

// One queued dialogue. A new task has no handlers, time-out 0 (never times out) and is not
// abortable.
class TComTask {
 public:
  virtual ~TComTask() = default;

  int32_t TimeOut() const { return timeOut_; }
  // Stores the time-out (in 100 ms ticks) and restarts the countdown.
  void SetTimeOut(int32_t value) {
    timeOut_ = value;
    Counter = value;
  }

  TReceiveHandler OnReply;  // every received block while the task runs
  TComTaskEvent OnTimeOut;  // the countdown reached zero
  TComTaskEvent OnStart;    // the task became the running task
  int32_t Tag = 0;          // free for the owner
  int32_t Counter = 0;      // countdown in ticks
  std::string Name;         // shown in the dialogue memo
  bool Abortable = false;   // ended when the port closes

 private:
  int32_t timeOut_ = 0;
};

// What the queue needs of the window that owns the serial line.
class IComTaskHost {
 public:
  virtual ~IComTaskHost() = default;
  virtual bool DefaultReceiveHandlerInstalled() const = 0;
  virtual void InstallDefaultReceiveHandler() = 0;
  virtual void InstallReceiveHandler(TReceiveHandler handler) = 0;
  // The download engine's handler, called directly to wake it.
  virtual void DefaultReceiveHandler(void* Sender, const unsigned char* Buffer, int Count) = 0;
  virtual bool ExpertMode() const = 0;
  virtual void AddCommMessage(const std::string& text) = 0;
};

class TComTaskList {
 public:
  explicit TComTaskList(IComTaskHost& host);
  ~TComTaskList();
  TComTaskList(const TComTaskList&) = delete;
  TComTaskList& operator=(const TComTaskList&) = delete;

  // Appends a task; the queue owns it from then on. Returns it for the caller's last touches.
  TComTask* Add(std::unique_ptr<TComTask> task);

  // Starts the next task, or gives the line back to the download engine when none is left.
  void ProcessTasks();
  // One 100 ms tick of the running task's countdown.
  void TickTasks();
  // Ends the running task and goes on with the next one.
  void EndCurrentTask();
  // Ends the running task while it is abortable (the port was closed).
  void CancelAbortableTasks();

  TComTask* Current() const { return current_.get(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TComTask* Items(int index) const { return items_[static_cast<size_t>(index)].get(); }

 private:
  IComTaskHost& host_;
  // A task's handlers may end it (and so take it out of the list) while they run: every call
  // of a handler holds its own reference, so the task is freed only once the handler returns.
  std::vector<std::shared_ptr<TComTask>> items_;
  std::shared_ptr<TComTask> current_;
};
