// The updater's two heavy steps against the reference tools on the same input: a 200 MB
// transfer from a loopback server (TWinInetHttp against the curl command) and the extraction
// of a compressed cabinet (TCABFile against cabextract). Each pair writes to files in the same
// folder; the goal for both ratios (reference time / our time) is at least 0.95.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "UWinInetHttp.h"
#include "UpgTestSupport.h"
#include "cabfiles.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int64_t TransferSize = 200LL * 1024 * 1024;

const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "zolt-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

THttpTestServer& Server() {
  static THttpTestServer* server = [] {
    auto* s = new THttpTestServer;
    std::string body(static_cast<size_t>(TransferSize), '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xFF);
    s->Route("/big.bin", TRoute{.body = std::move(body)});
    return s;
  }();
  return *server;
}

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_TransferWinInetHttp(benchmark::State& state) {
  const std::string url = Server().Url("/big.bin");
  const std::string out = WorkDir() + "/ours.bin";
  TWinInetHttp http;
  // As the updater fetches: with the file's size limit, and an idle handler between blocks.
  http.MaxSize = TransferSize;
  int idles = 0;
  http.SetIdleHandler([&idles] { ++idles; });
  std::vector<char> buffer(1 << 20);  // the updater writes downloads through a 1 MB buffer
  for (auto _ : state) {
    std::ofstream file;
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(out, std::ios::binary | std::ios::trunc);
    http.Stream = &file;
    http.URL = url;
    http.Get();
  }
  state.SetBytesProcessed(state.iterations() * TransferSize);
}

void BM_TransferCurlCommand(benchmark::State& state) {
  const std::string url = Server().Url("/big.bin");
  const std::string out = WorkDir() + "/curl.bin";
  for (auto _ : state)
    if (!Run({"/usr/bin/curl", "-s", "-f", "-o", out, url})) state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * TransferSize);
}

// Forty files of text-like data, 2 MB each, in one MSZIP cabinet made by gcab.
const std::string& Cabinet() {
  static const std::string cab = [] {
    const std::string src = WorkDir() + "/cabsrc";
    fs::create_directories(src);
    std::vector<std::string> args = {"/usr/bin/gcab", "-c", "-z", WorkDir() + "/bench.cab"};
    uint32_t x = 1;
    for (int f = 0; f < 40; ++f) {
      std::string bytes(2 * 1024 * 1024, ' ');
      for (size_t i = 0; i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(i % 61 == 60 ? '\n' : 'a' + ((x >> 16) % 8 == 0 ? (x >> 8) % 26 : i % 7));
      }
      const std::string name = "file" + std::to_string(f) + ".txt";
      std::ofstream(src + "/" + name, std::ios::binary) << bytes;
      args.push_back(name);
    }
    const std::string cwd = fs::current_path();
    fs::current_path(src);
    const bool ok = Run(args);
    fs::current_path(cwd);
    return ok ? WorkDir() + "/bench.cab" : std::string();
  }();
  return cab;
}

void BM_ExtractTCABFile(benchmark::State& state) {
  if (Cabinet().empty()) return state.SkipWithError("gcab failed");
  const std::string out = WorkDir() + "/ours";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    // As the updater extracts: from the descriptor that its signature check read.
    const int fd = ::open(Cabinet().c_str(), O_RDONLY | O_CLOEXEC);
    TCABFile cab;
    cab.CABFile = Cabinet();
    cab.CABFileHandle = fd;
    cab.TargetPath = out;
    if (!cab.ExtractAll()) state.SkipWithError(cab.LastError().c_str());
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * 40 * 2 * 1024 * 1024);
}

void BM_ExtractCabextract(benchmark::State& state) {
  if (Cabinet().empty()) return state.SkipWithError("gcab failed");
  const std::string out = WorkDir() + "/cabextract";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    if (!Run({"/usr/bin/cabextract", "-q", "-d", out, Cabinet()})) state.SkipWithError("cabextract failed");
  }
  state.SetBytesProcessed(state.iterations() * 40 * 2 * 1024 * 1024);
}

BENCHMARK(BM_TransferWinInetHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TransferCurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractTCABFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractCabextract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
