// What the updater's tests share: a loopback HTTP server run by the test itself, a
// tinyproxy with basic authentication on a free port, and a cabinet made by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TRoute {
  int status = 200;
  std::string body;
  int64_t generatedSize = -1;  // a body of this many bytes made on the fly (i % 251)
  bool sendLength = true;      // false: no Content-Length, the body ends with the connection
  int64_t announced = -1;      // Content-Length to announce in place of the body's
  bool closeEarly = false;     // close after the body although more was announced
  int stallMs = 0;             // wait before the body (after the headers), or before the headers
  bool stallBeforeHeaders = false;
  std::string location;        // for 3xx
  std::string basicAuth;       // "user:password" the route asks for (401 without it)
  int trickleMs = 0;           // the body one byte at a time, this long apart
};

struct TSeenRequest {
  std::string target;  // request target as sent ("/a" or "http://host:port/a" through a proxy)
  std::map<std::string, std::string> headers;  // names in lower case
};

class THttpTestServer {
 public:
  THttpTestServer();
  ~THttpTestServer();
  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  void Route(const std::string& path, TRoute route);
  std::vector<TSeenRequest> Requests();
  int Connections() const { return connections_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const TRoute>> routes_;  // shared: bodies may be large
  std::vector<TSeenRequest> seen_;
  std::vector<int> clientFds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// tinyproxy listening on a free loopback port, asking for basic authentication.
class TTinyProxy {
 public:
  TTinyProxy(const std::string& folder, const std::string& user, const std::string& password);
  ~TTinyProxy();
  bool Running() const { return pid_ > 0 && port_ > 0; }
  int Port() const { return port_; }
  static std::string Program();  // empty when tinyproxy is not installed

 private:
  int pid_ = -1;
  int port_ = 0;
};

int FreePort();

// An environment variable set for a test's time, as it was afterwards.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::string& value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};
std::string Base64(const std::string& bytes);

// A small 64-bit ELF image carrying the version note of the given product version.
std::string VersionedElf(uint16_t major, uint16_t minor, uint16_t release, uint16_t build,
                         const std::string& payload = "");

// The SHA-256 of some bytes as 64 lower-case hexadecimal digits (a catalogue's CabSha256).
std::string Sha256Of(const std::string& bytes);

// An uncompressed cabinet with the given names and contents, built byte by byte; the files
// named in `programs` are marked as programs.
std::string HandMadeCabinet(const std::vector<std::pair<std::string, std::string>>& files,
                            const std::vector<std::string>& programs = {});
