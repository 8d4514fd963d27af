// What the test programs share: a temporary folder per test, a notifier that records
// the message boxes, and a clock the test sets by hand.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "INotifier.h"
#include "UDateTime.h"

// A fresh folder under the test process's private temporary folder, removed with its
// contents when the object goes.
class TTempDir {
 public:
  TTempDir();
  // A folder in memory (under /dev/shm where there is one, else as above): for tests of many
  // saves, each flushed to disk, whose waits on the disk would drown what they test.
  struct TInMemory {};
  explicit TTempDir(TInMemory);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }  // without a trailing "/"
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// A date and time that must exist (the test fails otherwise).
TDateTime DateTimeOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);
// Line feeds that do not follow a carriage return.
size_t BareLineFeeds(const std::string& text);
void WriteFile(const std::string& path, const std::string& bytes);
// A text as UTF-16 bytes (no byte-order mark), in the byte order asked for.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian = false);

// A folder that every user may write, with the sticky bit, as /tmp is (made when missing).
std::string MakeStickyFolder(const std::string& folder);
// A symbolic link `link` to `target` owned by `uid`: a link that another user planted in a
// shared folder. The tests run as root, which may give a link away.
void PlantLink(const std::string& target, const std::string& link, unsigned uid);
// Another user than the one running the tests.
inline constexpr unsigned kOtherUid = 12345;

// Copies the definition files the project ships into `folder` (made when missing) and
// returns it with a trailing "/": tests never read the source's Par folder in place, where
// a run of the program may have left its script list.
std::string CopyShippedPar(const std::string& folder);

// Records every box and answers questions from a queue (default No / Cancel).
class TRecordingNotifier : public INotifier {
 public:
  struct Box {
    std::string kind;  // "warning", "info", "notice", "yesno", "yesnocancel"
    std::string text;
  };
  TRecordingNotifier();  // installs itself
  ~TRecordingNotifier() override;  // restores the previous notifier
  void Warning(const std::string& text) override { boxes.push_back({"warning", text}); }
  void Info(const std::string& text) override { boxes.push_back({"info", text}); }
  void Notice(const std::string& text) override { boxes.push_back({"notice", text}); }
  bool YesNo(const std::string& text) override;
  TModalResult YesNoCancel(const std::string& text) override;
  std::vector<std::string> Texts(const std::string& kind) const;

  std::vector<Box> boxes;
  std::deque<TModalResult> answers;

 private:
  INotifier* previous_;
};

// A clock that moves only when told to, or when something sleeps on it.
class TFakeClock : public IClock {
 public:
  TFakeClock();   // installs itself
  ~TFakeClock() override;  // restores the previous clock
  TDateTime NowUTC() override { return utc_ + static_cast<double>(ms_) / MSecsPerDay; }
  TDateTime NowLocal() override { return NowUTC() + localOffsetHours / 24.0; }
  int64_t MonotonicMs() override { return ms_; }
  void SleepMs(unsigned ms) override { ms_ += ms; }
  void Advance(int64_t ms) { ms_ += ms; }
  void SetUTC(TDateTime utc) {
    utc_ = utc;
    ms_ = 0;
  }
  double localOffsetHours = 1.0;

 private:
  TDateTime utc_ = 45000.5;
  int64_t ms_ = 0;
  IClock* previous_;
};

// Puts the process in a local time zone ("Europe/Paris") for its life, then back.
class TTimeZoneGuard {
 public:
  explicit TTimeZoneGuard(const char* zone);
  ~TTimeZoneGuard();
  TTimeZoneGuard(const TTimeZoneGuard&) = delete;
  TTimeZoneGuard& operator=(const TTimeZoneGuard&) = delete;

 private:
  bool had_;
  std::string previous_;
};

// The per-user configuration folder of the program ("$XDG_CONFIG_HOME/QUARN Ovrance") is a
// regular file for the object's life, as on a station whose folder was left to another user:
// the registry (settings when no INI file is named, the window state, the plug-ins' stores)
// cannot be read or written. XDG_CONFIG_HOME goes back to its value afterwards.
class TUnwritableConfig {
 public:
  TUnwritableConfig();
  ~TUnwritableConfig();
  TUnwritableConfig(const TUnwritableConfig&) = delete;
  TUnwritableConfig& operator=(const TUnwritableConfig&) = delete;
  const std::string& Home() const { return dir_.Path(); }  // the XDG_CONFIG_HOME in force

 private:
  TTempDir dir_;
  std::string previous_;
  bool had_;
};

// The file access of another user on this thread for the object's life: the tests run as
// root, who may read every file and search every folder. Nothing changes when they do not.
class TFileAccessAs {
 public:
  explicit TFileAccessAs(unsigned uid);
  ~TFileAccessAs();
  TFileAccessAs(const TFileAccessAs&) = delete;
  TFileAccessAs& operator=(const TFileAccessAs&) = delete;

 private:
  bool changed_;
};
// The user whose file access a test takes to meet what it may not read: "nobody" (65534)
// under root, else the user running the tests.
unsigned AccessTestUser();
// Lets other users search the folders from the process's temporary root down to the test's
// folder (mode 0711), so that the file access of another user reaches the test's files.
void LetOthersSearch(const TTempDir& dir);

// An exclusive flock on a file or folder, held by a child process of the given user (another
// user who may read it, or a hung program of the user) until Release or the object's end.
class THeldLock {
 public:
  THeldLock(const std::string& path, unsigned uid);
  ~THeldLock() { Release(); }
  THeldLock(const THeldLock&) = delete;
  THeldLock& operator=(const THeldLock&) = delete;
  bool Held() const { return pid_ > 0; }
  void Release();

 private:
  int pid_ = -1;
};

// Runs `body` in a child process and gives its exit code; -1 when the child did not end by
// itself within `seconds` (it is then killed) or died of a signal. For a step that could hang.
int RunInChild(const std::function<int()>& body, unsigned seconds = 20);

// Runs `body` with our standard output (descriptor 1) going to a temporary file, and gives
// what was written there, by this process or by the programs it started.
std::string StandardOutputOf(const std::function<void()>& body);

// Runs a program (no shell) with the given arguments in `workDir`, with DISPLAY and
// WAYLAND_DISPLAY removed and QT_QPA_PLATFORM unset, and collects what it printed.
struct TProgramResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out, err;
};
TProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir = "");
