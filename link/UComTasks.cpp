#include "UComTasks.h"

#include <utility>

namespace {

const unsigned char kNoBytes[1] = {0};

}  // namespace

TComTaskList::TComTaskList(IComTaskHost& host) : host_(host) {}

TComTaskList::~TComTaskList() = default;

TComTask* TComTaskList::Add(std::unique_ptr<TComTask> task) {
  items_.push_back(std::shared_ptr<TComTask>(std::move(task)));
  return items_.back().get();
}

void TComTaskList::ProcessTasks() {
  if (items_.empty()) {
    if (host_.DefaultReceiveHandlerInstalled()) return;
    host_.InstallDefaultReceiveHandler();
    if (host_.ExpertMode()) host_.AddCommMessage("Default task installed");
    // Lets the download carry on where the tasks interrupted it.
    host_.DefaultReceiveHandler(this, kNoBytes, 0);
    return;
  }
  if (current_) return;

  current_ = items_.front();
  std::shared_ptr<TComTask> task = current_;
  if (host_.ExpertMode()) host_.AddCommMessage("Starting task " + task->Name);
  // The line's handler follows the task's reply handler as it stands when a block arrives; it
  // keeps the task alive only while it runs.
  std::weak_ptr<TComTask> weak = task;
  host_.InstallReceiveHandler([weak](void* Sender, const unsigned char* Buffer, int Count) {
    if (std::shared_ptr<TComTask> running = weak.lock()) {
      if (!running->OnReply) return;
      TReceiveHandler reply = running->OnReply;  // the handler may replace itself
      reply(Sender, Buffer, Count);
    }
  });
  if (task->OnStart) {
    TComTaskEvent start = task->OnStart;
    start(task.get());
  }
}

void TComTaskList::TickTasks() {
  if (!current_) return;
  std::shared_ptr<TComTask> task = current_;
  task->Counter -= 1;
  if (task->Counter != 0 || !task->OnTimeOut) return;
  TComTaskEvent timeOut = task->OnTimeOut;
  timeOut(task.get());
  // The same task, or the next one started inside the handler, counts down afresh.
  if (current_) current_->Counter = current_->TimeOut();
}

void TComTaskList::EndCurrentTask() {
  if (current_) {
    if (host_.ExpertMode()) host_.AddCommMessage("Ending task " + current_->Name);
    // Item 0 is the running task. A handler still running on it holds its own reference.
    items_.erase(items_.begin());
    current_.reset();
  }
  ProcessTasks();
}

void TComTaskList::CancelAbortableTasks() {
  while (current_ && current_->Abortable) EndCurrentTask();
}
