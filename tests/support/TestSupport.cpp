/*
 * Gives tests files, processes and replaced global state to work with. The guards for the time
 * zone, the configuration folder, the notifier and the clock save the earlier value when built and
 * put it back when destroyed, so two of the same kind must end in reverse order of creation. Child
 * processes hold locks, run programs and contain steps that may hang; each reports back through an
 * exit code, a file or a pipe. Several helpers report trouble as a gtest failure, so they belong
 * inside a running test.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TTempDir::TTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zolt-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in tmpl by now, so this is the folder's real name.
  path_ = tmpl;
}

TTempDir::TTempDir(TInMemory) {
  std::error_code ec;
  const bool shm = fs::is_directory("/dev/shm", ec);
  std::string tmpl = ((shm ? fs::path("/dev/shm") : fs::temp_directory_path()) / "zolt-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TTempDir::~TTempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TDateTime DateTimeOf(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime(year, month, day, hour, minute, second, msec, t));
  return t;
}

// For example "\r\na\n\n" gives 2: the first line feed follows a carriage return, the other two do
// not.
size_t BareLineFeeds(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++n;
  return n;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// U+20AC becomes AC 20, or 20 AC when bigEndian is set. A surrogate pair stays two units in their
// order; only the bytes within each unit swap.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string out;
  for (const char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

std::string MakeStickyFolder(const std::string& folder) {
  fs::create_directories(folder);
  // The umask limits the mode of a newly made folder but not chmod, so the mode is set here.
  EXPECT_EQ(::chmod(folder.c_str(), 01777), 0) << folder;
  return folder;
}

void PlantLink(const std::string& target, const std::string& link, unsigned uid) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  // lchown changes the link itself; chown would follow it and change the target.
  ASSERT_EQ(::lchown(link.c_str(), uid, uid), 0) << link;
}

std::string CopyShippedPar(const std::string& folder) {
  fs::create_directories(folder);
  std::stringstream names(ZOLT_PAR_FILES);
  for (std::string name; std::getline(names, name, ',');)
    fs::copy_file(fs::path(ZOLT_SOURCE_DIR) / "data/Par" / name, fs::path(folder) / name,
                  fs::copy_options::overwrite_existing);
  return folder + "/";
}

TTimeZoneGuard::TTimeZoneGuard(const char* zone) {
  const char* previous = std::getenv("TZ");
  had_ = previous != nullptr;
  // Copied, because the setenv below may invalidate the pointer from getenv.
  if (had_) previous_ = previous;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// An unset TZ and an empty one mean different zones, hence had_.
TTimeZoneGuard::~TTimeZoneGuard() {
  if (had_)
    ::setenv("TZ", previous_.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TRecordingNotifier::TRecordingNotifier() : previous_(SetNotifier(this)) {}
TRecordingNotifier::~TRecordingNotifier() { SetNotifier(previous_); }

// The box is recorded even when no answer is queued. Each call uses up one answer, and anything
// but mrYes counts as No.
bool TRecordingNotifier::YesNo(const std::string& text) {
  boxes.push_back({"yesno", text});
  if (answers.empty()) return false;
  TModalResult r = answers.front();
  answers.pop_front();
  return r == mrYes;
}

TModalResult TRecordingNotifier::YesNoCancel(const std::string& text) {
  boxes.push_back({"yesnocancel", text});
  if (answers.empty()) return mrCancel;
  TModalResult r = answers.front();
  answers.pop_front();
  return r;
}

std::vector<std::string> TRecordingNotifier::Texts(const std::string& kind) const {
  std::vector<std::string> out;
  for (const Box& b : boxes)
    if (b.kind == kind) out.push_back(b.text);
  return out;
}

TFakeClock::TFakeClock() : previous_(SetClock(this)) {}
TFakeClock::~TFakeClock() { SetClock(previous_); }

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <csignal>

// Output goes to files rather than pipes, so a program that prints a lot never blocks while the
// parent waits. execv does not search PATH, and a relative argv[0] is resolved after the change to
// workDir. Exit code 126 means workDir could not be entered, 127 that the program could not be
// started.
TProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir) {
  TTempDir dir;
  const std::string outFile = dir / "out", errFile = dir / "err";
  TProgramResult result;
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = ReadFile(outFile);
  result.err = ReadFile(errFile);
  return result;
}

TUnwritableConfig::TUnwritableConfig() {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  had_ = old != nullptr;
  if (had_) previous_ = old;
  // A regular file in the folder's place stops even root from creating anything beneath it, which
  // permissions would not.
  WriteFile(dir_ / "QUARN Ovrance", "not a folder");
  ::setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
}

TUnwritableConfig::~TUnwritableConfig() {
  if (had_)
    ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

THeldLock::THeldLock(const std::string& path, unsigned uid) {
  // The child writes one byte once it has the lock, so the constructor returns only after the
  // outcome is known. If the child exits early, the read meets end of file, which requires the
  // parent to close its own write end first.
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    // Opened before the user is taken on: the test's folders are private to the test's user.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The group goes first: after setuid the process may no longer change it.
    if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool held = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  if (!held) Release();
  EXPECT_TRUE(held) << "no lock could be held on " << path;
}

void THeldLock::Release() {
  // Makes a second call harmless, and keeps kill from receiving -1, which would signal every
  // process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Only the identity used for file access changes; the effective user stays root, so the destructor
// can switch back.
TFileAccessAs::TFileAccessAs(unsigned uid) : changed_(::geteuid() == 0) {
  if (changed_) ::setfsuid(uid);
}

TFileAccessAs::~TFileAccessAs() {
  if (changed_) ::setfsuid(0);
}

unsigned AccessTestUser() {
  return ::geteuid() == 0 ? 65534 : ::geteuid();
}

void LetOthersSearch(const TTempDir& dir) {
  const std::filesystem::path tmp = std::getenv("TMPDIR");
  // Mode 0711 lets others pass through to a name they know, but not list the folder.
  for (const std::string& folder : {dir.Path(), tmp.string(), tmp.parent_path().string()})
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0) << folder;
}

// Only the low eight bits of the body's result survive: 256 comes back as 0. A gtest failure
// recorded in the child is lost to the parent, so the body must report through its return value.
// _exit skips the flush of stdio buffers inherited from the parent, which would print their text
// twice.
int RunInChild(const std::function<int()>& body, unsigned seconds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A hang ends the child, never the test program.
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string StandardOutputOf(const std::function<void()>& body) {
  // Text buffered earlier must leave before the switch, or it would land in the capture.
  std::fflush(stdout);
  FILE* file = std::tmpfile();
  const int saved = ::dup(1);
  if (!file || saved < 0 || ::dup2(::fileno(file), 1) < 0) {
    if (file) std::fclose(file);
    if (saved >= 0) ::close(saved);
    ADD_FAILURE() << "the standard output cannot be taken";
    return {};
  }
  body();
  // The body's buffered text must reach the file before descriptor 1 is restored.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string text;
  char buffer[4096];
  ssize_t n;
  // pread takes its own offset, so reading starts at 0 although the writes left the file position
  // at the end.
  while ((n = ::pread(::fileno(file), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  std::fclose(file);
  return text;
}
