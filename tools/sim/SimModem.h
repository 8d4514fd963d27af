// A simulated Hayes modem on a pseudo-terminal, in front of a simulated instrument that calls
// in. The workstation opens the modem's path as its serial port. In command mode the modem
// echoes until "ATE0" and answers each "AT" line with "OK" or "ERROR"; a call rings every
// few seconds and is answered after the S0 count or on "ATA" with "CONNECT <speed>"; in data
// mode the bytes go both ways between the workstation and the instrument's line until "+++",
// framed by the guard time, returns to command mode, where "ATH" hangs up. A DTR drop or the
// caller hanging up ends the call with "NO CARRIER".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"

namespace sim {

class TSimModem {
 public:
  enum TState {
    msCommand,        // on hook, taking commands
    msRinging,        // a call rings, commands are still taken
    msOnline,         // data mode: bytes relayed to and from the caller
    msOnlineCommand,  // connected, taking commands after the escape
  };

  // Makes the workstation's pseudo-terminal; `remotePath` is the caller's line (the simulated
  // instrument's port), opened raw at the connection speed.
  explicit TSimModem(const std::string& remotePath);
  ~TSimModem();
  TSimModem(const TSimModem&) = delete;
  TSimModem& operator=(const TSimModem&) = delete;

  bool Ok() const { return pty_.Ok() && remote_ >= 0; }
  const std::string& Error() const { return error_; }
  // The path the workstation opens as its serial port.
  const std::string& PortPath() const { return pty_.SlavePath(); }

  // Settings ------------------------------------------------------------------------------
  void SetConnectSpeed(int baud);       // the speed of "CONNECT" and of the caller's line (9600)
  void SetRingIntervalMs(int ms);       // between two rings (6000; a caller rings within 10 s)
  void SetMaxRings(int rings);          // the caller gives up after this many (12)
  void SetAnswerDelayMs(int ms);        // from the answer to "CONNECT" (300)
  // Called (on the modem's thread) when a call connects: the caller starts talking.
  void SetOnConnect(std::function<void()> callback);

  // Events --------------------------------------------------------------------------------
  void Call();          // the instrument calls: the rings start
  void RemoteHangUp();  // the caller hangs up
  void DropDtr();       // the workstation drops DTR (a pseudo-terminal has no such line)

  // What happened ---------------------------------------------------------------------------
  TState State() const;
  bool Echo() const;
  int Register(int number) const;  // S registers (S0 rings to answer, S12 guard time in 1/50 s)
  struct TCommandLine {
    std::string text;  // without its CR
    int64_t atMs = 0;  // SteadyMs when its CR arrived
    TState state;      // the state it arrived in
  };
  std::vector<TCommandLine> CommandLines() const;
  int Rings() const;
  int Connections() const;
  int HangUps() const;    // calls ended by "ATH", a DTR drop or the caller
  int Escapes() const;    // "+++" taken as the escape
  std::string Relayed() const;  // the bytes the workstation sent to the caller
  // Waits until `pred` holds (checked whenever the modem's state changes); false at the
  // time-out.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs) const;

  // The guard timer counts in fiftieths of a second; a pseudo-terminal's scheduling can
  // shorten a measured silence by this much.
  static constexpr int kGuardSlackMs = 100;

 private:
  void Serve();
  void FromWorkstation(const std::string& bytes, int64_t nowMs);  // mutex held
  void CommandByte(char c, int64_t nowMs);                         // mutex held
  void RunCommandLine(const std::string& line, int64_t nowMs);     // mutex held
  std::string Execute(const std::string& commands, int64_t nowMs);  // mutex held; the result
  void Timers(int64_t nowMs);                                      // mutex held
  void Answer(int64_t nowMs);                                      // mutex held
  void Connect();                                                  // mutex held
  void HangUp(const char* result);                                 // mutex held
  void Reply(const std::string& word);                             // mutex held
  void ToWorkstation(const std::string& bytes);                    // mutex held
  void Factory();                                                  // mutex held
  int GuardMs() const;                                             // mutex held
  void Changed();                                                  // mutex held
  void Wake();

  TPseudoTerminal pty_;
  int remote_ = -1;
  TWakePipe wake_;
  std::string error_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TState state_ = msCommand;
  bool echo_ = true;
  std::map<int, int> registers_;
  std::string line_;
  std::vector<TCommandLine> lines_;
  int connectSpeed_ = 9600;
  int ringIntervalMs_ = 6000;
  int maxRings_ = 12;
  int answerDelayMs_ = 300;
  std::function<void()> onConnect_;
  bool connectPending_ = false;  // the callback is due outside the lock
  int64_t nextRingMs_ = -1;
  int64_t connectAtMs_ = -1;
  int rings_ = 0;       // rings of the current call
  int totalRings_ = 0;
  int connections_ = 0;
  int hangUps_ = 0;
  int escapes_ = 0;
  int64_t lastDataMs_ = 0;  // last byte from the workstation
  int plusCount_ = 0;       // '+' of an escape being typed
  int64_t plusDoneMs_ = -1; // when the third '+' came
  std::string relayed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim
