#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "AtomicFile.h"
#include "INotifier.h"
#include "UDefinitions.h"

namespace fuzz {

namespace {

// Messages of the code under test are not the fuzzer's output.
class TSilentNotifier : public INotifier {
 public:
  void Warning(const std::string&) override {}
  void Info(const std::string&) override {}
  bool YesNo(const std::string&) override { return false; }
  TModalResult YesNoCancel(const std::string&) override { return mrCancel; }
};

struct TScratch {
  TScratch() {
    // Under $TMPDIR when set: a campaign on a memory file system does not wait for the disk
    // at every table it writes.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zolt-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    path = made ? std::string(made) + "/" : std::string("./");
  }
  ~TScratch() {
    std::error_code ignored;
    if (path != "./") std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

const std::string& ScratchDir() {
  static TScratch scratch;
  static TSilentNotifier silent;
  static bool installed = (SetNotifier(&silent), true);
  (void)installed;
  return scratch.path;
}

std::string WriteScratch(const std::string& name, std::string_view bytes) {
  const std::string path = ScratchDir() + name;
  if (!WriteFileAtomic(path, bytes)) std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
  return path;
}

void LoadStandardDefinitions() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  ScratchDir();
  LoadDefinitionLists(std::string(ZOLT_SOURCE_DIR) + "/data/Par/");
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

TFixedClock::TFixedClock() : previous_(SetClock(this)) {}
TFixedClock::~TFixedClock() { SetClock(previous_); }

}  // namespace fuzz
