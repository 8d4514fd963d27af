#include "UpgTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "USignature.h"

extern char** environ;

namespace {

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

}  // namespace

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string Base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

THttpTestServer::THttpTestServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

THttpTestServer::~THttpTestServer() {
  stop_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : clientFds_) ::close(fd);
  ::close(listenFd_);
}

std::string THttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void THttpTestServer::Route(const std::string& path, TRoute route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::make_shared<const TRoute>(std::move(route));
}

std::vector<TSeenRequest> THttpTestServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void THttpTestServer::AcceptLoop() {
  while (!stop_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) return;
      continue;
    }
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    clientFds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void THttpTestServer::Serve(int fd) {
  std::string in;
  char buf[4096];
  while (!stop_) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;  // the descriptor is closed by the destructor's list
      in.append(buf, static_cast<size_t>(n));
    }
    const std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    TSeenRequest req;
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req.headers[Lower(line.substr(0, colon))] = line.substr(v);
    }
    std::string path = req.target;
    if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));
    std::shared_ptr<const TRoute> routed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(req);
      auto it = routes_.find(path);
      if (it != routes_.end()) routed = it->second;
    }
    if (!routed) routed = std::make_shared<const TRoute>(TRoute{.status = 404, .body = "not found"});
    if (!routed->basicAuth.empty() && req.headers["authorization"] != "Basic " + Base64(routed->basicAuth))
      routed = std::make_shared<const TRoute>(TRoute{.status = 401, .body = "who are you"});
    const TRoute& route = *routed;
    auto stall = [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(route.stallMs);
      while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    if (route.stallBeforeHeaders) stall();
    const int64_t size = route.generatedSize >= 0 ? route.generatedSize : static_cast<int64_t>(route.body.size());
    std::string headers = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n";
    if (route.sendLength) headers += "Content-Length: " + std::to_string(route.announced >= 0 ? route.announced : size) + "\r\n";
    if (!route.location.empty()) headers += "Location: " + route.location + "\r\n";
    if (route.status == 401) headers += "WWW-Authenticate: Basic realm=\"test\"\r\n";
    headers += route.sendLength && !route.closeEarly ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!SendAll(fd, headers.data(), headers.size())) return;
    if (!route.stallBeforeHeaders) stall();
    if (route.trickleMs > 0) {
      for (size_t i = 0; i < route.body.size() && !stop_; ++i) {
        if (!SendAll(fd, route.body.data() + i, 1)) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(route.trickleMs);
        while (!stop_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (route.generatedSize >= 0) {
      std::string block(1 << 16, '\0');
      int64_t sent = 0;
      while (sent < size) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - sent));
        for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>((sent + static_cast<int64_t>(i)) % 251);
        if (!SendAll(fd, block.data(), n)) return;
        sent += static_cast<int64_t>(n);
      }
    } else if (!SendAll(fd, route.body.data(), route.body.size())) {
      return;
    }
    if (!route.sendLength || route.closeEarly) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

std::string TTinyProxy::Program() {
  for (const char* p : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

TTinyProxy::TTinyProxy(const std::string& folder, const std::string& user, const std::string& password) {
  const std::string program = Program();
  if (program.empty()) return;
  const int port = FreePort();
  const std::string conf = folder + "/tinyproxy.conf";
  std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                      << "Allow 127.0.0.1\nBasicAuth " << user << " " << password << "\n"
                      << "LogLevel Critical\nLogFile \"" << folder << "/tinyproxy.log\"\n";
  const char* argv[] = {program.c_str(), "-d", "-c", conf.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
  pid_ = pid;
  // Ready when it accepts connections.
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TTinyProxy::~TTinyProxy() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  ::waitpid(pid_, &status, 0);
}

std::string HandMadeCabinet(const std::vector<std::pair<std::string, std::string>>& files,
                            const std::vector<std::string>& programs) {
  std::string fileTable, data;
  uint32_t offset = 0;
  for (const auto& [name, content] : files) {
    Put32(fileTable, static_cast<uint32_t>(content.size()));
    Put32(fileTable, offset);
    Put16(fileTable, 0);                                   // folder 0
    Put16(fileTable, ((2026 - 1980) << 9) | (3 << 5) | 14);  // 14 March 2026
    Put16(fileTable, (10 << 11) | (20 << 5) | 15);         // 10:20:30
    const bool program = std::find(programs.begin(), programs.end(), name) != programs.end();
    Put16(fileTable, program ? 0x60 : 0x20);  // archive, and executable
    fileTable += name;
    fileTable += '\0';
    offset += static_cast<uint32_t>(content.size());
    data += content;
  }
  const uint32_t headerSize = 36, folderSize = 8;
  const uint32_t dataStart = headerSize + folderSize + static_cast<uint32_t>(fileTable.size());
  std::string cab = "MSCF";
  Put32(cab, 0);
  Put32(cab, dataStart + 8 + static_cast<uint32_t>(data.size()));
  Put32(cab, 0);
  Put32(cab, headerSize + folderSize);  // first file entry
  Put32(cab, 0);
  cab += '\x03';
  cab += '\x01';
  Put16(cab, 1);  // folders
  Put16(cab, static_cast<uint16_t>(files.size()));
  Put16(cab, 0);  // flags
  Put16(cab, 0x1234);
  Put16(cab, 0);
  Put32(cab, dataStart);  // folder: its data block
  Put16(cab, 1);
  Put16(cab, 0);  // stored
  cab += fileTable;
  Put32(cab, 0);  // no checksum
  Put16(cab, static_cast<uint16_t>(data.size()));
  Put16(cab, static_cast<uint16_t>(data.size()));
  cab += data;
  return cab;
}

std::string VersionedElf(uint16_t major, uint16_t minor, uint16_t release, uint16_t build, const std::string& payload) {
  std::string elf(64, '\0');
  elf.replace(0, 6, "\x7F" "ELF\x02\x01");
  std::string shoff;
  Put32(shoff, 64);
  Put32(shoff, 0);
  elf.replace(0x28, 8, shoff);
  elf[0x3A] = 64;  // section header size
  elf[0x3C] = 1;   // one section
  std::string note;
  Put32(note, 5);
  Put32(note, 20);
  Put32(note, 1);
  note += std::string("ZOLT\0\0\0\0", 8);
  for (int i = 0; i < 2; ++i) {
    Put16(note, major);
    Put16(note, minor);
    Put16(note, release);
    Put16(note, build);
  }
  Put32(note, 0);
  std::string section(64, '\0');
  section[4] = 7;  // a note section
  std::string where;
  Put32(where, 128);
  Put32(where, 0);
  Put32(where, static_cast<uint32_t>(note.size()));
  Put32(where, 0);
  section.replace(0x18, 16, where);
  return elf + section + note + payload;
}

std::string Sha256Of(const std::string& bytes) { return Sha256Hex(bytes); }

TScopedEnv::TScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
}
