// The serial port of the application on QSerialPort: 8N1 without flow control, DTR and RTS
// set, every write pushed out at once, received data drained until none is left, and the
// link ended when the device goes away.
#pragma once

#include <QSerialPort>
#include <string>
#include <vector>

#include "../link/ISerialPort.h"

class TQtSerialPort : public ISerialPort {
 public:
  TQtSerialPort();
  ~TQtSerialPort() override;
  TQtSerialPort(const TQtSerialPort&) = delete;
  TQtSerialPort& operator=(const TQtSerialPort&) = delete;

  void SetPortName(const std::string& name) override;
  std::string PortName() const override { return name_; }
  void SetBaudRate(int baud) override;
  int BaudRate() const override { return baud_; }
  bool Open(std::string& error) override;
  void Close() override;
  bool IsOpen() const override { return port_.isOpen(); }
  std::string OpenNotice() const override { return openNotice_; }
  int Write(const unsigned char* data, int count) override;
  void Drain() override;
  void SetDTR(bool on) override;
  void SetRTS(bool on) override;
  void SetOnReceive(TReceiveCallback callback) override { onReceive_ = std::move(callback); }
  void SetOnLinkLost(TLinkLostCallback callback) override { onLinkLost_ = std::move(callback); }

  QSerialPort& Port() { return port_; }

 private:
  void ReadyRead();
  void ErrorOccurred(QSerialPort::SerialPortError error);
  bool HungUp() const;
  void Lost(const std::string& reason);

  QSerialPort port_;
  std::string name_ = "ttyS0";
  std::string openNotice_;
  int baud_ = 9600;
  bool draining_ = false;
  bool lostPending_ = false;
  int readErrors_ = 0;
  TReceiveCallback onReceive_;
  TLinkLostCallback onLinkLost_;
};

// The lock file that QSerialPort takes for a port ("LCK..<name>" in the first lock folder of
// its list that is readable and holds that file or may be written), or empty when there is none.
std::string SerialLockFilePath(const std::string& portName);

// The serial ports of the system by name ("ttyS0", "ttyUSB0"); empty when there are none.
std::vector<std::string> EnumComPorts();
