// Fakes the link's tests share: a serial port that records what is written, and a view that
// records what the link shows.
#pragma once

#include <string>
#include <vector>

#include "ISerialPort.h"
#include "UDateTime.h"
#include "ZOLTLink.h"

// Both classes stand at the edges of a TZOLTLink, so a test can drive it without a device or a
// window. Bytes and line loss go in through Receive and Lose, which call the callbacks installed
// on the port. What the link does in return is left in the public fields, which the test reads
// afterwards. Writes and DTR settings are stamped from Clock(), so under a fake clock the gaps
// between them can be checked exactly. UseQuietLink prepares a link built on such a port.
class TFakePort : public ISerialPort {
 public:
  void SetPortName(const std::string& name) override { name_ = name; }
  std::string PortName() const override { return name_; }
  void SetBaudRate(int baud) override { baud_ = baud; }
  int BaudRate() const override { return baud_; }
  // The outcome hangs on openError alone; `error` is written on failure only, and a failed Open
  // leaves open_ as it was.
  bool Open(std::string& error) override {
    if (!openError.empty()) {
      error = openError;
      return false;
    }
    open_ = true;
    return true;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  std::string OpenNotice() const override { return openError.empty() ? std::string() : openNotice; }
  // Takes the whole block whether or not the port is open, so the caller never sees a short write.
  // The explicit count keeps NUL bytes. Entry i of writes and of writeTimes belong to the same
  // call only while both are cleared together.
  int Write(const unsigned char* data, int count) override {
    writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    writeTimes.push_back(Clock().MonotonicMs());
    written.append(writes.back());
    return count;
  }
  void Drain() override { ++drains; }
  // Each call is recorded, even one that repeats the present level, and shares its index with
  // dtrTimes.
  void SetDTR(bool on) override {
    dtrChanges.push_back(on);
    dtrTimes.push_back(Clock().MonotonicMs());
  }
  void SetRTS(bool on) override { rtsChanges.push_back(on); }
  void SetOnReceive(TReceiveCallback callback) override { onReceive_ = std::move(callback); }
  void SetOnLinkLost(TLinkLostCallback callback) override { onLinkLost_ = std::move(callback); }

  // The device delivers a block, or goes away.
  void Receive(const std::string& bytes) {
    // The callback runs inside this call, so whatever it does directly can be checked as soon as
    // Receive returns. With no callback installed the block is dropped.
    if (onReceive_)
      onReceive_(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  void Lose(const std::string& reason) {
    // Cleared before the callback, so that code run from it already finds IsOpen() false.
    open_ = false;
    if (onLinkLost_) onLinkLost_(reason);
  }

  std::string openError;  // Open fails with it when not empty
  std::string openNotice;  // and has this to say beyond it
  // The bytes of all writes joined, for checks that don't depend on how they were cut into calls.
  std::string written;
  std::vector<std::string> writes;
  std::vector<int64_t> writeTimes;
  int drains = 0;
  std::vector<bool> dtrChanges;  // every DTR change, in order
  std::vector<int64_t> dtrTimes;
  std::vector<bool> rtsChanges;  // every RTS change, in order

 private:
  std::string name_ = "ttyS0";
  int baud_ = 1200;
  bool open_ = false;
  TReceiveCallback onReceive_;
  TLinkLostCallback onLinkLost_;
};

class TFakeView : public ILinkView {
 public:
  void MemoAppend(const std::string& line) override { memo.push_back(line); }
  // `count` must lie between 0 and the number of lines held, as the erase doesn't check it.
  void MemoRemoveFirst(int count) override {
    removed.push_back(count);
    memo.erase(memo.begin(), memo.begin() + count);
  }
  void SetConnectPanelVisible(bool visible) override { connectPanel = visible; }
  void SetConnectButtonDown(bool down) override { connectButtonDown = down; }
  void ShowDebugPanel(bool show) override { debugPanel = show; }
  void SetTransLed(bool on) override { led = on; }
  void ConnectedChanged(bool connected) override { connectedStates.push_back(connected); }
  void UpdateK7InfoPanel() override { ++infoPanelUpdates; }
  void FillScnListView() override { ++listFills; }
  void SetK7FileName(const std::string& path) override { k7FileNames.push_back(path); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void SetStartTransLabel(const std::string& text) override { startLabel = text; }
  void PlaySound(const std::string& fileName) override { sounds.push_back(fileName); }
  void StoreLastTransScnStr(const std::string& text) override { lastTransScnStr.push_back(text); }
  void SetSpeedText(const std::string& text) override { speedText = text; }
  void SetReceivedCharsText(const std::string& text) override { charsText = text; }
  void SetDurationText(const std::string& text) override { durationText = text; }
  void SetSpeedChart(const std::vector<int32_t>& values) override { chart = values; }

  // True when some memo line is exactly `line`.
  bool MemoHas(const std::string& line) const {
    for (const auto& l : memo)
      if (l == line) return true;
    return false;
  }

  std::vector<std::string> memo;
  std::vector<int> removed;
  // The plain fields keep just the latest value, so an initial false can also mean that no call
  // came; the vectors keep the whole sequence.
  bool connectPanel = false;
  bool connectButtonDown = false;
  bool debugPanel = false;
  bool led = false;
  std::vector<bool> connectedStates;
  int infoPanelUpdates = 0;
  int listFills = 0;
  std::vector<std::string> k7FileNames;
  std::vector<int> progress;
  std::string startLabel;
  std::vector<std::string> sounds;
  std::vector<std::string> lastTransScnStr;
  std::string speedText, charsText, durationText;
  std::vector<int32_t> chart;
};

// A link on a fake port for the download's tests: its logs in `folder`, no clock procedure.
inline void UseQuietLink(TZOLTLink& link, const std::string& folder) {
  // The slash is added here, so `folder` comes without one.
  link.RS232LogFileName = folder + "/ZOLTWIN.LOG";
  link.TransmissionLogFileName = folder + "/Transmission.log";
  link.SmartSetTime = false;
  link.HardSetTime = false;
}
