// A serial port on the POSIX terminal interface, without any event loop: whoever runs the link
// polls it. It drives the link against the simulated instruments on pseudo-terminals and
// serves tools that have no Qt.
#pragma once

#include <string>

#include "ISerialPort.h"

class TPosixSerialPort : public ISerialPort {
 public:
  TPosixSerialPort() = default;
  ~TPosixSerialPort() override;
  TPosixSerialPort(const TPosixSerialPort&) = delete;
  TPosixSerialPort& operator=(const TPosixSerialPort&) = delete;

  void SetPortName(const std::string& name) override { name_ = name; }
  std::string PortName() const override { return name_; }
  void SetBaudRate(int baud) override;
  int BaudRate() const override { return baud_; }
  bool Open(std::string& error) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  int Write(const unsigned char* data, int count) override;
  void Drain() override;
  void SetDTR(bool on) override;
  void SetOnReceive(TReceiveCallback callback) override { onReceive_ = std::move(callback); }
  void SetOnLinkLost(TLinkLostCallback callback) override { onLinkLost_ = std::move(callback); }

  // Waits up to `timeoutMs` for data, then hands everything that has arrived to the receive
  // callback in one block. False when nothing came (or the port is closed or was lost).
  bool Poll(int timeoutMs);
  int Handle() const { return fd_; }

 private:
  bool ApplySettings(std::string& error);
  void Lost(const std::string& reason);

  std::string name_ = "ttyS0";
  int baud_ = 9600;
  int fd_ = -1;
  TReceiveCallback onReceive_;
  TLinkLostCallback onLinkLost_;
};
