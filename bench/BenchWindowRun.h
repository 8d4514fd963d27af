// The setting of a benchmark of the main window: a folder of the run holding the definition
// files ("Par") and standing as its HOME, settings and runtime folders, so that nothing of the
// user's is read or written; the offscreen platform.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Makes the folder /tmp/<prefix>-<pid>, points the environment at it and enters it.
inline std::string EnterWindowBenchFolder(const std::string& prefix) {
  const std::string folder = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder + "/home");
  std::filesystem::permissions(folder + "/home", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("HOME", (folder + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder + "/home").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::filesystem::create_symlink(std::string(ZOLT_SOURCE_DIR) + "/data/Par", folder + "/Par");
  std::filesystem::current_path(folder);
  return folder;
}

inline void LeaveWindowBenchFolder(const std::string& folder) {
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
}
