// The main of a benchmark program that runs the application's windows: a folder of its own
// (HOME and the settings in it, the definition files of data/Par), the offscreen platform,
// the application object and context; the folder goes at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "UZOLT.h"

// `prepare` runs in the folder before the application object is made (it may write files
// there); `around`, when given, is called with the run of the benchmarks once the context
// exists (to open windows that must live around them and close before the context goes).
inline int RunApplicationBenchmarks(
    int argc, char** argv, const std::string& name, std::string& folder, const std::function<void()>& prepare = {},
    const std::function<void(const std::function<void()>& run)>& around = {}) {
  folder = std::filesystem::temp_directory_path() / ("zolt-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder + "/home");
  std::filesystem::permissions(folder + "/home", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // Nothing of the user's: settings and window state go to a folder of the run.
  setenv("HOME", (folder + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder + "/home").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::filesystem::create_symlink(std::string(ZOLT_SOURCE_DIR) + "/data/Par", folder + "/Par");
  std::filesystem::current_path(folder);
  if (prepare) prepare();
  QApplication app(argc, argv);
  SetCommandLine(argc, argv);
  auto context = std::make_unique<TZOLT>(folder + "/");
  const std::function<void()> run = [&] {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  };
  if (around)
    around(run);
  else
    run();
  context.reset();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  return 0;
}
