// Reading script files whose counts promise far more than they hold (a "*.sca" with
// Count=1000000, a 263-byte "Scripts.lst" with Count=23333), and reading and saving a real
// list of 1000 scripts of 10 commands: each file is parsed once, whatever its counts say.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "AtomicFile.h"
#include "UScripts.h"

namespace {

// A private folder for the files, removed at exit.
struct TFolder {
  TFolder() {
    std::string pattern = "/tmp/zolt-bench-scripts-XXXXXX";
    if (const char* made = ::mkdtemp(pattern.data())) path = std::string(made) + "/";
  }
  ~TFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::string Folder() {
  static const TFolder folder;
  return folder.path.empty() ? std::string("./") : folder.path;
}

void BM_ImportScaWithAMillionCommandCount(benchmark::State& state) {
  const std::string file = Folder() + "big.sca";
  WriteFileAtomic(file, "[Def]\r\nCount=1000000\r\nName=Big\r\n[DefCmd0]\r\nTypeCmd=1\r\nCmd=VER\r\n"
                        "[DefCmd1]\r\nTypeCmd=2\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(ImportScript(file));
}
BENCHMARK(BM_ImportScaWithAMillionCommandCount)->Unit(benchmark::kMicrosecond);

void BM_LoadShortListWithALargeCount(benchmark::State& state) {
  const std::string file = Folder() + "Scripts.lst";
  // 263 bytes whose count asks for 23333 scripts.
  std::string text = "[General]\r\nCount=23333\r\n[Scr0]\r\nCount=23333\r\nName=Version and clock\r\n"
                     "ScriptActivation=0\r\nSaveTransactionFile=ScriptResult.txt\r\nSaveTransaction=1\r\n"
                     "[Scr0Cmd0]\r\nTypeCmd=1\r\nIsCheckSum=1\r\nIsSTXETB=1\r\nCmd=VER\r\n[Scr0Cmd1]\r\nTypeCmd=2\r\n"
                     "TimeOut=10\r\nETXETBTrame=1\r\nAnalyseChecksum=1\r\n";
  text.resize(263, ' ');
  WriteFileAtomic(file, text);
  for (auto _ : state) {
    TScriptsList list;
    list.LoadFromFile(file);
    benchmark::DoNotOptimize(list.Count());
  }
}
BENCHMARK(BM_LoadShortListWithALargeCount)->Unit(benchmark::kMicrosecond);

// A list of 1000 scripts of 10 commands each, saved and read back.
void BM_SaveAndLoadThousandScripts(benchmark::State& state) {
  TScriptsList list;
  list.FileName = Folder() + "Large.lst";
  for (int i = 0; i < 1000; ++i) {
    auto script = std::make_unique<TScript>();
    script->Name = "Script " + std::to_string(i);
    for (int j = 0; j < 10; ++j) {
      if (j % 2) {
        script->AddCommand(std::make_unique<TScriptGetCommand>());
      } else {
        auto send = std::make_unique<TScriptSendCommand>();
        send->Cmd = "CMD" + std::to_string(j);
        script->AddCommand(std::move(send));
      }
    }
    list.Add(std::move(script));
  }
  for (auto _ : state) {
    list.SaveToFile();
    TScriptsList loaded;
    loaded.LoadFromFile(list.FileName);
    benchmark::DoNotOptimize(loaded.Count());
  }
}
BENCHMARK(BM_SaveAndLoadThousandScripts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
