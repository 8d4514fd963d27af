// One file at a time by HTTP GET into a stream, with a progress callback after every block
// of at most 8192 bytes and a last one after the empty read that ends the body. One session
// (and its connections) serves every transfer of the updater's run. The caller waits in Get,
// but its idle handler runs all along, so a window stays alive and can abort at any moment;
// every transfer has a deadline and a size limit. Failures are raised as EInternetError with
// a text and the transfer library's error code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

class EInternetError : public std::runtime_error {
 public:
  EInternetError(const std::string& text, int helpContext) : std::runtime_error(text), HelpContext(helpContext) {}
  int HelpContext;
};

class TWinInetHttp;
using THttpProgressEvent = std::function<void(void* userData, TWinInetHttp& sender, const char* buffer, int count)>;
// Asked when the proxy wants credentials (status 407): true with a user name and password to
// send the request again, false to give up.
using TProxyAuthEvent = std::function<bool(TWinInetHttp& sender, std::string& user, std::string& password)>;

class TWinInetHttp {
 public:
  TWinInetHttp();
  ~TWinInetHttp();
  TWinInetHttp(const TWinInetHttp&) = delete;
  TWinInetHttp& operator=(const TWinInetHttp&) = delete;

  void SetProgressHandler(THttpProgressEvent handler, void* userData);
  // Called on the caller's thread about every IdleIntervalMs while a transfer waits for the
  // network (and between blocks): the caller's window repaints and a Cancel there may Abort.
  void SetIdleHandler(std::function<void()> handler) { onIdle_ = std::move(handler); }
  // The stand-in of the system's dialog for a proxy that asks for a password.
  void SetProxyAuthHandler(TProxyAuthEvent handler) { onProxyAuth_ = std::move(handler); }

  int64_t Size() const { return Size_; }
  int64_t Received() const { return Received_; }
  int State() const { return State_; }

  // Closes the open request, if any; the next read fails. Safe from the progress callback.
  void Abort();
  // Fetches URL into Stream; raises EInternetError on any failure.
  void Get();

  static constexpr int BufferSize = 8192;
  int ReadSize = 8192;

  std::ostream* Stream = nullptr;  // not owned; may be none
  std::string URL;
  std::string User, Password;
  std::string ProxyServer, ProxyPort, ProxyUsername, ProxyPassword;

  // A dead server is left after these: no connection within ConnectTimeout seconds, or fewer
  // than LowSpeedLimit bytes a second for LowSpeedTime seconds.
  long ConnectTimeout = 30;
  long LowSpeedLimit = 1;
  long LowSpeedTime = 60;
  // And a slow one after its deadline: DeadlineBase seconds plus the announced length at
  // MinSpeed bytes a second, from the start of the request.
  long DeadlineBase = 60;
  long MinSpeed = 4096;
  // The longest body accepted (-1: any). A longer announced length fails before the body is
  // read, and no more than this is ever received.
  int64_t MaxSize = -1;
  int IdleIntervalMs = 50;

  // True when a host is reached without the named proxy: names without a dot ("<local>").
  static bool BypassesProxy(const std::string& host);

 private:
  struct Impl;
  friend struct Impl;
  [[noreturn]] void RaiseInternetError(const std::string& message, int code, const std::string& systemText);
  void OpenSession();

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<char[]> Buffer;
  THttpProgressEvent onProgress_;
  void* progressData_ = nullptr;
  TProxyAuthEvent onProxyAuth_;
  std::function<void()> onIdle_;
  int64_t Received_ = -1;
  int64_t Size_ = -1;
  int State_ = -1;
};
