// The communication task queue against a host that records what the queue asks of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UComTasks.h"

namespace {

// Plays the window's part for the queue: the queue installs its receive handlers here, and the
// tests send bytes in through Receive and read back what the queue did. A task's handler and the
// default one share a single slot, each replacing the other, and defaultInstalled tells which of
// them sits there. Calls that reach the default handler are only logged, so wake-ups can be
// counted. A test adds tasks, starts the first with ProcessTasks, then moves on with Receive,
// TickTasks or EndCurrentTask.
class TFakeHost : public IComTaskHost {
 public:
  bool DefaultReceiveHandlerInstalled() const override { return defaultInstalled; }
  void InstallDefaultReceiveHandler() override {
    defaultInstalled = true;
    // The closure holds this, so the host must stay at its address for as long as the handler may
    // be called.
    handler = [this](void* s, const unsigned char* b, int c) { DefaultReceiveHandler(s, b, c); };
  }
  void InstallReceiveHandler(TReceiveHandler h) override {
    defaultInstalled = false;
    handler = std::move(h);
  }
  void DefaultReceiveHandler(void* Sender, const unsigned char* Buffer, int Count) override {
    // The sender tells the two sources apart: the queue's wake-up comes from the queue with 0
    // bytes, a block from Receive comes from the host itself.
    defaultCalls.push_back({Sender, Count});
  }
  bool ExpertMode() const override { return expert; }
  void AddCommMessage(const std::string& text) override { memo.push_back(text); }

  // A block arriving on the line, passed on as the window does: from a copy of the handler.
  void Receive(const std::string& bytes) {
    // A reply handler may end its task, which installs another handler in the slot during the
    // call; without the copy the running closure would be destroyed under itself.
    TReceiveHandler h = handler;
    if (h) h(this, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }

  struct TCall {
    void* sender;
    int count;
  };
  bool defaultInstalled = false;
  TReceiveHandler handler;
  std::vector<TCall> defaultCalls;
  // On by default because several tests compare the memo, which the queue fills only in expert
  // mode.
  bool expert = true;
  std::vector<std::string> memo;
};

// A task that says when it is freed.
class TProbeTask : public TComTask {
 public:
  // The flag must outlive the task, since the destructor writes through the pointer.
  explicit TProbeTask(bool* freed) : freed_(freed) {}
  ~TProbeTask() override { *freed_ = true; }

 private:
  bool* freed_;
};

// The time-out counts ticks, and 0 means none. Abortable is true here unless the caller says
// otherwise, the reverse of a bare TComTask.
std::unique_ptr<TComTask> MakeTask(const std::string& name, int timeOut = 0, bool abortable = true) {
  auto task = std::make_unique<TComTask>();
  task->Name = name;
  task->SetTimeOut(timeOut);
  task->Abortable = abortable;
  return task;
}

class ComTasksTest : public ::testing::Test {
 protected:
  TFakeHost host;
  // Declared after host because it is built on it; the reverse order of destruction also lets the
  // queue go first.
  TComTaskList queue{host};
  std::vector<std::string> log;
};

TEST(ComTask, NewTaskAndTimeOutSetter) {
  TComTask task;
  EXPECT_EQ(task.TimeOut(), 0);
  EXPECT_EQ(task.Counter, 0);
  EXPECT_EQ(task.Tag, 0);
  EXPECT_TRUE(task.Name.empty());
  EXPECT_FALSE(task.Abortable);
  EXPECT_FALSE(task.OnReply || task.OnStart || task.OnTimeOut);
  task.Counter = -4;
  task.SetTimeOut(30);
  EXPECT_EQ(task.TimeOut(), 30);
  EXPECT_EQ(task.Counter, 30);  // the setter restarts the countdown
}

TEST_F(ComTasksTest, EmptyQueueInstallsTheDefaultHandlerAndWakesItExactlyOnce) {
  queue.ProcessTasks();
  EXPECT_TRUE(host.defaultInstalled);
  ASSERT_EQ(host.defaultCalls.size(), 1u);
  EXPECT_EQ(host.defaultCalls[0].count, 0);
  EXPECT_EQ(host.defaultCalls[0].sender, &queue);
  EXPECT_EQ(host.memo, std::vector<std::string>{"Default task installed"});

  // The default handler is in place and the queue still empty, so neither processing nor ticking
  // may wake it or write the message a second time.
  queue.ProcessTasks();
  queue.TickTasks();
  queue.ProcessTasks();
  EXPECT_EQ(host.defaultCalls.size(), 1u);
  EXPECT_EQ(host.memo.size(), 1u);
}

TEST_F(ComTasksTest, OutsideExpertModeTheQueueWritesNothing) {
  host.expert = false;
  auto* task = queue.Add(MakeTask("Modem initialize"));
  // Ending from the start handler takes the task through its whole life in a single ProcessTasks.
  task->OnStart = [&](TComTask*) { queue.EndCurrentTask(); };
  queue.ProcessTasks();
  EXPECT_TRUE(host.memo.empty());
  // Expert mode governs the messages alone: the wake-up still comes.
  EXPECT_EQ(host.defaultCalls.size(), 1u);
}

TEST_F(ComTasksTest, SecondTaskStartsInsideEndCurrentTaskOfTheFirst) {
  bool insideEnd = false;
  auto* first = queue.Add(MakeTask("Modem disconnect"));
  auto* second = queue.Add(MakeTask("Modem initialize"));
  first->OnStart = [&](TComTask* sender) { log.push_back("start " + sender->Name); };
  first->OnReply = [&](void*, const unsigned char* b, int c) {
    log.push_back("first got " + std::string(reinterpret_cast<const char*>(b), c));
    insideEnd = true;
    // Starts the second task before it returns, which the flag around the call proves.
    queue.EndCurrentTask();
    insideEnd = false;
  };
  second->OnStart = [&](TComTask* sender) {
    log.push_back("start " + sender->Name + (insideEnd ? " inside" : ""));
  };
  second->OnReply = [&](void*, const unsigned char* b, int c) {
    log.push_back("second got " + std::string(reinterpret_cast<const char*>(b), c));
  };

  queue.ProcessTasks();
  EXPECT_EQ(queue.Current(), first);
  queue.ProcessTasks();  // a task runs: nothing
  host.Receive("OK");
  EXPECT_EQ(queue.Current(), second);
  host.Receive("CONNECT");
  EXPECT_EQ(log, (std::vector<std::string>{"start Modem disconnect", "first got OK",
                                           "start Modem initialize inside", "second got CONNECT"}));
  // The line passed straight from one task to the next, so the default handler was not woken in
  // between.
  EXPECT_TRUE(host.defaultCalls.empty());

  queue.EndCurrentTask();
  EXPECT_EQ(queue.Current(), nullptr);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_TRUE(host.defaultInstalled);
  EXPECT_EQ(host.defaultCalls.size(), 1u);  // woken once when the queue emptied
  EXPECT_EQ(host.memo,
            (std::vector<std::string>{"Starting task Modem disconnect", "Ending task Modem disconnect",
                                      "Starting task Modem initialize", "Ending task Modem initialize",
                                      "Default task installed"}));
}

TEST_F(ComTasksTest, TaskWithoutReplyHandlerTakesTheLineFromTheDefaultHandler) {
  // Puts the default handler on the line first, so that the silent task has something to displace.
  queue.ProcessTasks();
  queue.Add(MakeTask("silent"));
  queue.ProcessTasks();
  EXPECT_FALSE(host.defaultInstalled);
  host.Receive("data");
  EXPECT_EQ(host.defaultCalls.size(), 1u);  // only the wake-up of the first call
}

TEST_F(ComTasksTest, ZeroTimeOutNeverFires) {
  auto* task = queue.Add(MakeTask("script", 0));
  int timeOuts = 0;
  task->OnTimeOut = [&](TComTask*) { ++timeOuts; };
  queue.ProcessTasks();
  for (int i = 0; i < 50; ++i) queue.TickTasks();
  EXPECT_EQ(timeOuts, 0);
  // The counter still drops on each tick, from 0 to -50; only the time-out is withheld.
  EXPECT_EQ(task->Counter, -50);
}

TEST_F(ComTasksTest, TimeOutRepeatsEveryTimeOutTicksWhileTheTaskStays) {
  auto* task = queue.Add(MakeTask("Modem initialize", 3));
  std::vector<int> firedAt;
  int tick = 0;
  task->OnTimeOut = [&](TComTask* sender) {
    EXPECT_EQ(sender, task);
    firedAt.push_back(tick);
  };
  queue.ProcessTasks();
  // The loop uses the outer tick, which the handler reads. From 3 the counter reaches 0 at tick 3
  // and starts again, hence 6 and 9; tick 10 falls inside the next round.
  for (tick = 1; tick <= 10; ++tick) queue.TickTasks();
  EXPECT_EQ(firedAt, (std::vector<int>{3, 6, 9}));
}

TEST_F(ComTasksTest, TaskWithoutTimeOutHandlerCountsOnBelowZero) {
  auto* task = queue.Add(MakeTask("Modem initialize", 2));
  queue.ProcessTasks();
  for (int i = 0; i < 5; ++i) queue.TickTasks();
  // Without a handler nothing restarts the countdown: 2 - 5 = -3.
  EXPECT_EQ(task->Counter, -3);
}

TEST_F(ComTasksTest, NextTaskStartedByATimeOutCountsItsOwnTimeOut) {
  auto* first = queue.Add(MakeTask("Modem disconnect", 2));
  auto* second = queue.Add(MakeTask("Modem initialize", 5));
  int secondTimeOuts = 0;
  first->OnTimeOut = [&](TComTask*) { queue.EndCurrentTask(); };
  second->OnStart = [&](TComTask* sender) { sender->Counter = 99; };  // the tick sets it afresh
  second->OnTimeOut = [&](TComTask*) { ++secondTimeOuts; };
  queue.ProcessTasks();
  queue.TickTasks();
  queue.TickTasks();
  ASSERT_EQ(queue.Current(), second);
  // The tick that started the second task does not count against it: four more ticks leave it
  // silent and the fifth fires.
  EXPECT_EQ(second->Counter, 5);
  for (int i = 0; i < 4; ++i) queue.TickTasks();
  EXPECT_EQ(secondTimeOuts, 0);
  queue.TickTasks();
  EXPECT_EQ(secondTimeOuts, 1);
}

TEST_F(ComTasksTest, CancelEndsAbortableTasksAndStopsAtTheFirstOtherOne) {
  auto* disconnect = queue.Add(MakeTask("Modem disconnect", 15, true));
  auto* initialize = queue.Add(MakeTask("Modem initialize", 30, true));
  auto* plugIn = queue.Add(MakeTask("Automatic plug-in start", 0, false));
  auto* script = queue.Add(MakeTask("script", 0, true));
  for (TComTask* t : {disconnect, initialize, plugIn, script})
    t->OnStart = [&](TComTask* sender) { log.push_back(sender->Name); };
  queue.ProcessTasks();
  // Drops the start of the first task, leaving only the starts that cancelling causes.
  log.clear();

  queue.CancelAbortableTasks();
  // Each cancelled task's end starts the next, so the second task starts before it is cancelled in
  // turn. The plug-in task stops the sweep, and the script behind it stays queued although it is
  // abortable.
  EXPECT_EQ(log, (std::vector<std::string>{"Modem initialize", "Automatic plug-in start"}));
  EXPECT_EQ(queue.Current(), plugIn);
  EXPECT_EQ(queue.Count(), 2);

  queue.CancelAbortableTasks();  // a task that is not abortable stays
  EXPECT_EQ(queue.Current(), plugIn);
  EXPECT_TRUE(host.defaultCalls.empty());
}

TEST_F(ComTasksTest, CancelWithoutRunningTaskLeavesQueuedTasksAlone) {
  queue.Add(MakeTask("Automatic plug-in start", 0, true));
  // Being abortable is not enough: with no task running there is nothing to cancel.
  queue.CancelAbortableTasks();
  EXPECT_EQ(queue.Count(), 1);
  EXPECT_EQ(queue.Current(), nullptr);
}

TEST_F(ComTasksTest, TaskQueuedWithoutProcessingStartsAtTheNextProcessing) {
  int starts = 0;
  auto* task = queue.Add(MakeTask("Automatic plug-in start", 0, false));
  task->OnStart = [&](TComTask*) {
    ++starts;
    queue.EndCurrentTask();
  };
  // A tick only counts time and does not start a queued task.
  queue.TickTasks();
  EXPECT_EQ(starts, 0);
  queue.ProcessTasks();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(host.defaultCalls.size(), 1u);
}

// A handler that ends its own task may still read the task until it returns (the sanitizer
// catches a read of a freed task).
TEST_F(ComTasksTest, TaskEndedInsideItsOwnHandlerIsFreedWhenTheHandlerReturns) {
  bool freed[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    auto task = std::make_unique<TProbeTask>(&freed[i]);
    task->Name = "task " + std::to_string(i);
    queue.Add(std::move(task));
  }
  // The first ends from its start handler, the second from its reply handler, the third from
  // its time-out handler; each reads its name after ending.
  std::string seen;
  const std::string label = "kept";
  // The label is captured by value, so it lives in the closure: reading it after the end shows
  // that the closure, not just the task, is still alive.
  queue.Items(0)->OnStart = [&, label](TComTask* sender) {
    queue.EndCurrentTask();
    EXPECT_FALSE(freed[0]);
    seen += sender->Name + " " + label + ";";
  };
  queue.Items(1)->OnReply = [&, label](void*, const unsigned char*, int) {
    // The reply handler is not given its task, and after EndCurrentTask Current is already the
    // next one, so the pointer is taken first.
    TComTask* self = queue.Current();
    queue.EndCurrentTask();
    EXPECT_FALSE(freed[1]);
    seen += self->Name + " " + label + ";";
  };
  queue.Items(2)->SetTimeOut(1);
  queue.Items(2)->OnTimeOut = [&, label](TComTask* sender) {
    queue.EndCurrentTask();
    EXPECT_FALSE(freed[2]);
    seen += sender->Name + " " + label + ";";
  };

  // Task 0 ends while starting, which starts task 1; the block "x" then ends task 1 and starts
  // task 2, whose time-out of 1 fires on the first tick.
  queue.ProcessTasks();
  EXPECT_TRUE(freed[0]);
  host.Receive("x");
  EXPECT_TRUE(freed[1]);
  queue.TickTasks();
  EXPECT_TRUE(freed[2]);
  EXPECT_EQ(seen, "task 0 kept;task 1 kept;task 2 kept;");
  EXPECT_EQ(host.defaultCalls.size(), 1u);
}

TEST_F(ComTasksTest, ReplyHandlerMayReplaceItselfWhileItRuns) {
  auto* task = queue.Add(MakeTask("script"));
  const std::string first = "first";
  task->OnReply = [&, first](void*, const unsigned char*, int) {
    // Assigning here replaces the closure being run; the read of its own copy of first afterwards
    // would fail if it had been destroyed.
    task->OnReply = [&](void*, const unsigned char*, int) { log.push_back("second"); };
    log.push_back(first);  // the closure that runs is still whole
  };
  queue.ProcessTasks();
  host.Receive("a");
  // No queue call comes between the two blocks, so a new reply handler must take effect as soon as
  // it is assigned.
  host.Receive("b");
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

// Uses no fixture because the queue has to die before the host does.
TEST(ComTaskList, DestroyingTheQueueFreesItsTasks) {
  TFakeHost host;
  bool freed[2] = {false, false};
  {
    TComTaskList queue(host);
    queue.Add(std::make_unique<TProbeTask>(&freed[0]));
    queue.Add(std::make_unique<TProbeTask>(&freed[1]));
    // Starts the first task, so the destructor meets one running task and one still waiting.
    queue.ProcessTasks();
  }
  EXPECT_TRUE(freed[0]);
  EXPECT_TRUE(freed[1]);
  host.Receive("late");  // the installed handler outlives the queue harmlessly
}

}  // namespace
