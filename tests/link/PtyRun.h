// Runs a link on a pseudo-terminal as the main window does: the port is polled for data, the
// task queue's 100 ms timer and the link's 1 s timer tick on the real clock.
#pragma once

#include <chrono>
#include <functional>

#include "UPosixSerialPort.h"
#include "ZOLTLink.h"

// Runs until `done` holds or `limitMs` pass; true when it holds.
inline bool RunLinkUntil(TPosixSerialPort& port, TZOLTLink& link, const std::function<bool()>& done,
                         int limitMs) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto nextTask = start + std::chrono::milliseconds(100);
  auto nextSecond = start + std::chrono::seconds(1);
  while (!done()) {
    const auto now = clock::now();
    if (now - start > std::chrono::milliseconds(limitMs)) return false;
    port.Poll(10);
    // Like a window's timers, ticks missed during a blocking pause are not made up.
    if (clock::now() >= nextTask) {
      nextTask = clock::now() + std::chrono::milliseconds(100);
      link.ComTasksTimerTimer();
    }
    if (clock::now() >= nextSecond) {
      nextSecond = clock::now() + std::chrono::seconds(1);
      link.DefaultTimerTimer();
    }
  }
  return true;
}
