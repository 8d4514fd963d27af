// The serial line of the workstation as the link sees it: open, close, write, the modem-control
// lines and a callback for received data. The application's backend sits on QSerialPort; the
// tests drive the link through a POSIX backend on pseudo-terminals or a fake.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <vector>

class ISerialPort {
 public:
  // Received bytes, one block per call, on the thread that runs the link.
  using TReceiveCallback = std::function<void(const unsigned char* data, int count)>;
  // The device went away (unplugged, pseudo-terminal closed): the port is already closed.
  using TLinkLostCallback = std::function<void(const std::string& reason)>;

  virtual ~ISerialPort() = default;

  // A device name under /dev ("ttyS0", "ttyUSB0") or a full path ("/dev/pts/3").
  virtual void SetPortName(const std::string& name) = 0;
  virtual std::string PortName() const = 0;
  // Bits per second; applied at the next opening (and at once when open).
  virtual void SetBaudRate(int baud) = 0;
  virtual int BaudRate() const = 0;

  // 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS set (a device without
  // modem-control lines is accepted). False with the reason in `error` when it cannot open.
  virtual bool Open(std::string& error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // What the last failed Open has to tell the operator beyond its reason, in a notice: a lock
  // file that keeps the port closed and will not go by itself. Empty when there is nothing.
  virtual std::string OpenNotice() const { return {}; }

  // Writes the bytes and pushes them to the device at once; the number of bytes written.
  virtual int Write(const unsigned char* data, int count) = 0;
  // Waits until the device has sent every written byte (before a timed pause).
  virtual void Drain() = 0;
  // Raises or drops the DTR line (a modem hangs up when it drops); ignored by a device
  // without modem-control lines.
  virtual void SetDTR(bool on) = 0;
  // Raises or drops the RTS line; ignored by a device without modem-control lines.
  virtual void SetRTS(bool on) = 0;

  virtual void SetOnReceive(TReceiveCallback callback) = 0;
  virtual void SetOnLinkLost(TLinkLostCallback callback) = 0;
};

// The port component's baud-rate list: the "Speed" setting stores the position in it
// (4 = 1200, 7 = 9600, 9 = 19200 baud). Code 0 is a custom speed.
inline constexpr int kBaudRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                     14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

// 0 for a code outside the list.
inline int BaudRateFromCode(int code) {
  return code > 0 && code < static_cast<int>(std::size(kBaudRates)) ? kBaudRates[code] : 0;
}

// -1 for a rate outside the list.
inline int BaudCodeFromRate(int baud) {
  for (int code = 1; code < static_cast<int>(std::size(kBaudRates)); ++code)
    if (kBaudRates[code] == baud) return code;
  return -1;
}

// The port names offered when the system's ports cannot be listed: "ttyS0" to "ttyS15".
inline std::vector<std::string> FallbackComPortNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("ttyS" + std::to_string(i));
  return names;
}

// The device path of a port name: a name that is not a path ("ttyS0", "pts/3") lies under /dev.
inline std::string PortDevicePath(const std::string& name) {
  const bool isPath = name.rfind("/", 0) == 0 || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
  return isPath ? name : "/dev/" + name;
}
