// The main of every test program: the process gets its own HOME and XDG folders under
// a private temporary folder, so no test reads or writes the user's settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Options of the sanitizers, for the test programs and (through the environment) the
// programs they start. Leaks inside system libraries are suppressed, never our own.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:strict_string_checks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char* __lsan_default_options() {
  return "suppressions=" ZOLT_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

int main(int argc, char** argv) {
  setenv("LSAN_OPTIONS", __lsan_default_options(), 0);
  setenv("UBSAN_OPTIONS", __ubsan_default_options(), 0);
  setenv("ASAN_OPTIONS", __asan_default_options(), 0);
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "zolt-test-XXXXXX").string();
  if (!::mkdtemp(root.data())) return 2;
  const std::string sub[] = {"home", "config", "data", "runtime", "tmp"};
  for (const auto& s : sub) fs::create_directories(root + "/" + s);
  fs::permissions(root + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
