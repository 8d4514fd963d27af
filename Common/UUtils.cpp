/*
 * Registers file types with the desktop, runs other programs, lists, opens and appends to files,
 * waits, and converts text and hexadecimal digits. Registration goes through most layers:
 * RegisterFileType writes two files with WriteWhenChanged, then RefreshDatabase runs a desktop
 * tool through RunProgramAndWait, which turns the result of RunGroupAndWait into a reason in
 * words. The two hooks are the state kept between calls: OpenDocument asks one before it falls
 * back to an editor, and Delay hands its waiting time to the other. Failures come back as return
 * values, often with a text for the user.
 */
#include "UUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"
#include "UDateTime.h"

extern char** environ;

namespace {
// Both hooks start empty and are tested before use, because calling an empty std::function throws.
std::function<bool(const std::string&)> openDocumentHook;
std::function<void(int)> processMessagesHook;

// An XDG_DATA_HOME that is set but empty counts as unset, as the XDG rules ask. With HOME=/home/u
// and no XDG_DATA_HOME the result is /home/u/.local/share.
std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share";
}

// Quotes a path for the Exec line of a desktop entry.
std::string DesktopQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The entry is unescaped twice, first as a string value and then as a quoted argument, hence
    // two backslashes: a "$" is written \\$, becomes \$ and ends as $.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

// Fit for element text and for attributes in double quotes. An apostrophe passes unchanged, so the
// result must not go into an attribute in single quotes.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Creates each level in turn, since mkdir makes one folder at a time. "/a/b" gives mkdir "/a",
// then "/a/b"; the empty text before the leading slash is skipped, and a level that exists already
// is no failure.
bool MakeFolders(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) partial += path[i];
  }
  return true;
}

// The parameter is unsigned on purpose: as a signed char, a byte from 0x80 up would be negative,
// count as below the blank, and accented letters at the ends of a text would be cut off.
bool IsTrimmed(unsigned char c) { return c <= ' '; }

// The whole text of a regular file; nothing for anything else (a pipe is never waited on).
std::optional<std::string> ReadRegularFile(const std::string& path) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once. The type is then checked
  // on the open descriptor, so the file that was checked is the one that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    // A read error drops what was read so far, so that half a file is not compared as if it were
    // the whole.
    if (n < 0) text.reset();
  }
  ::close(fd);
  return text;
}

// Modification time in nanoseconds; -1 when the file is not there.
int64_t ModifiedNs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Nanoseconds keep the order of two files written within the same second.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Writes `text` as the file unless it already holds exactly that; `changed` says whether it
// was written.
bool WriteWhenChanged(const std::string& path, const std::string& text, bool& changed, std::string& why) {
  changed = false;
  // Leaving an identical file alone also keeps its modification time, so the database made from it
  // still counts as up to date. A file that is missing or cannot be read is written.
  if (const auto old = ReadRegularFile(path); old && *old == text) return true;
  if (!WriteFileAtomic(path, text, &why)) {
    why = path + ": " + (why.empty() ? "it cannot be written" : why);
    return false;
  }
  changed = true;
  return true;
}

// Refreshes a database made from `source` (a file in `folder`) when the file was just
// changed or the database `product` is missing or older than it.
bool RefreshDatabase(const char* tool, const std::string& folder, const std::string& source,
                     const std::string& product, bool changed, std::string& why) {
  // A missing product has time -1, below that of an existing source, so it is made. Equal times
  // count as up to date, which is why a file just written passes `changed` instead of relying on
  // the clock.
  if (!changed && ModifiedNs(product) >= ModifiedNs(folder + "/" + source)) return true;
  // The databases of one user's folder are small: a tool that takes longer is stuck.
  constexpr int kRefreshTimeoutMs = 15000;
  std::string failed;
  if (RunProgramAndWait({tool, folder}, kRefreshTimeoutMs, &failed)) return true;
  why = std::string(tool) + " " + folder + ": " + failed;
  return false;
}

}  // namespace

// Files and the desktop ------------------------------------------------------------

bool RegisterFileType(const std::string& typeKey, const std::string& programPath, int iconIndex,
                      std::string* problem) {
  // ".K7" and "k7" both become "k7", so they give the same type, application/x-zolt-k7, and the
  // same two files, zolt-k7.xml and zolt-k7.desktop.
  std::string ext = LowerCase(typeKey);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // The extension names two files in the user's data folder: keep it to a plain word.
  if (ext.empty() || !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); })) {
    if (problem) *problem = "\"" + typeKey + "\" is no plain extension";
    return false;
  }
  const std::string mimeType = "application/x-zolt-" + ext;
  const std::string base = DataHome();
  const std::string mimeDir = base + "/mime/packages";
  const std::string appDir = base + "/applications";
  if (!MakeFolders(mimeDir) || !MakeFolders(appDir)) {
    if (problem)
      *problem =
          "the folders " + mimeDir + " and " + appDir + " cannot be made (" + std::strerror(errno) + ")";
    return false;
  }
  std::string upper = UpperCase(ext);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" +
      mimeType +
      "\">\n"
      "    <comment>" +
      XmlEscape(upper) +
      " data file</comment>\n"
      // Above the default weight (50) of a system type of the same pattern (the desktop
      // knows "*.k7" as a cassette image): ours wins whatever the order of the data folders.
      "    <glob pattern=\"*." +
      ext +
      "\" weight=\"60\" case-sensitive=\"false\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  // %f is where the desktop puts the path of the document; it stands outside the quotes because
  // field codes are not expanded within them. NoDisplay keeps the entry out of the menus while it
  // still serves to open files.
  std::string desktop =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=ZOLT Win\n"
      "Exec=" + DesktopQuote(programPath) + " %f\n"
      // Started in its own folder, as from its installed entry: the definition files of
      // its "Par" folder are found there.
      "Path=" + ExtractFilePath(programPath) + "\n"
      "Icon=" + programPath + "\n"
      "X-ZOLT-IconIndex=" + std::to_string(iconIndex) + "\n"
      "MimeType=" + mimeType + ";\n"
      "NoDisplay=true\n";
  std::string why;
  bool mimeChanged = false, entryChanged = false;
  const std::string mimeFile = "zolt-" + ext + ".xml", entryFile = "zolt-" + ext + ".desktop";
  // The && stops at the first failure, so `why` holds the reason of the file that failed and the
  // desktop entry is not written without its type.
  bool done = WriteWhenChanged(mimeDir + "/" + mimeFile, xml, mimeChanged, why) &&
              WriteWhenChanged(appDir + "/" + entryFile, desktop, entryChanged, why);
  // The databases are refreshed only from files that are written: each on its own, so that
  // one tool that fails leaves the other's database right.
  std::string mimeWhy, entryWhy;
  if (done) {
    // update-mime-database takes the folder above "packages", so the source is named relative to
    // that folder.
    const bool mimeRefreshed = RefreshDatabase("update-mime-database", base + "/mime", "packages/" + mimeFile,
                                               base + "/mime/mime.cache", mimeChanged, mimeWhy);
    const bool entryRefreshed = RefreshDatabase("update-desktop-database", appDir, entryFile,
                                                appDir + "/mimeinfo.cache", entryChanged, entryWhy);
    done = mimeRefreshed && entryRefreshed;
    why = mimeWhy + (!mimeWhy.empty() && !entryWhy.empty() ? "; " : "") + entryWhy;
  }
  if (!done && problem) *problem = why;
  return done;
}

// An empty command returns the default result, NotStarted with error 0. Otherwise the program is
// spawned and then waited for until it ends, is lost or passes the limit.
TGroupRun RunGroupAndWait(const std::vector<std::string>& argv,
                          std::optional<std::chrono::milliseconds> limit, bool quietInputOutput) {
  TGroupRun run;
  if (argv.empty() || argv[0].empty()) return run;
  // The pointers refer to the caller's strings without copying them, and the list must end with a
  // null pointer for posix_spawnp.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quietInputOutput) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group whose number is the child's own pid. The kill of -pid at the
  // deadline depends on this: it reaches the program's children in that group and leaves our own
  // group alone.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // posix_spawnp returns the error number itself; errno is not used here.
    run.error = failed;
    return run;
  }
  // The real clock: a clock pinned by a test would never reach the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  // Without a limit waitpid blocks; with one it returns 0 while the program runs, and the loop
  // looks again every 5 ms. The wait comes before the deadline check, so a program that has ended
  // in time is reported as Ended even when the deadline has just passed.
  for (;;) {
    const pid_t done = ::waitpid(pid, &run.status, limit ? WNOHANG : 0);
    if (done == pid) {
      run.end = TGroupRun::Ended;
      return run;
    }
    // An interrupted wait is simply repeated. Another error, such as ECHILD when the child was
    // already collected elsewhere, means its status can no longer be had.
    if (done < 0 && errno != EINTR) {
      run.end = TGroupRun::Lost;
      run.error = errno;
      return run;
    }
    if (limit && std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      // The killed program must still be collected, or it would stay as a zombie. `status` then
      // tells of the kill, so callers look at `end` first.
      while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
      }
      run.end = TGroupRun::TimedOut;
      return run;
    }
    if (limit) ::usleep(5000);
  }
}

bool RunProgramAndWait(const std::vector<std::string>& argv, int timeoutMs, std::string* why) {
  // Stores the reason when the caller wants one and returns false, so each failure below is a
  // single return.
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (argv.empty() || argv[0].empty()) return fail("no program named");
  const TGroupRun run = RunGroupAndWait(argv, std::chrono::milliseconds(timeoutMs), true);
  switch (run.end) {
    case TGroupRun::NotStarted:
      return fail(std::string("it cannot be started (") + std::strerror(run.error) + ")");
    case TGroupRun::Lost:
      return fail(std::string("it was lost (") + std::strerror(run.error) + ")");
    case TGroupRun::TimedOut:
      // Whole seconds are shown as such: 15000 reads "15 s", 1500 reads "1500 ms".
      return fail("it did not end within " +
                  (timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                         : std::to_string(timeoutMs) + " ms") +
                  " and was stopped");
    case TGroupRun::Ended:
      break;
  }
  const int status = run.status;
  // The exit status has a meaning only when WIFEXITED holds; a program ended by a signal has none
  // and is reported by its signal number.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) return fail("it ended with status " + std::to_string(WEXITSTATUS(status)));
  return fail("it ended by signal " + std::to_string(WTERMSIG(status)));
}

// An empty path stays empty: with "/" added, a name relative to the current folder would become
// one in the root.
std::string AddBackslash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

// On a mismatch the last '*' takes one more character and the match resumes behind it. For "aab"
// and "*ab" the star first takes nothing, 'a' fits, 'b' fails against the second 'a'; the star
// then takes the first 'a' and "ab" fits. Characters are bytes, so '?' covers one byte of a UTF-8
// sequence. "*.*" needs a dot in the name.
bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::optional<TStringList> ListFiles(const std::string& folder, const std::string& mask, int attributes) {
  if (folder.empty()) return std::nullopt;
  TStringList names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, unlike the empty folder text above, which
  // gives no list.
  if (!dir) return names;
  const std::string prefix = AddBackslash(folder);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesMask(name, mask)) continue;
    struct stat st;
    // stat follows links, so a link is listed as what it points to; a link to nothing, or an entry
    // deleted meanwhile, is left out.
    if (::stat((prefix + name).c_str(), &st) != 0) continue;
    const bool isDir = S_ISDIR(st.st_mode);
    // With attributes 0 regular files pass. With any other value folders alone pass, and only if
    // the faDirectory bit is set; other bits by themselves list nothing.
    if (attributes == 0 ? !S_ISREG(st.st_mode) : !((attributes & faDirectory) && isDir)) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives no useful order. The sort compares bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

// Passing an empty function removes the hook, and OpenDocument then goes straight to the editor.
void SetOpenDocumentHook(std::function<bool(const std::string&)> hook) { openDocumentHook = std::move(hook); }

bool OpenDocument(const std::string& fileName) {
  if (!FileExists(fileName)) return false;
  if (openDocumentHook && openDocumentHook(fileName)) return true;
  return OpenInNotepad(fileName);
}

bool OpenInNotepad(const std::string& fileName) {
  if (!FileExists(fileName)) return false;
  // A plain text editor of the desktop, started with the file as its one argument.
  static const char* const editors[] = {"/usr/bin/gnome-text-editor", "/usr/bin/gedit", "/usr/bin/mousepad",
                                        "/usr/bin/kate",  "/usr/bin/xed",  "/usr/bin/pluma", "/usr/bin/leafpad"};
  // Takes the first editor that is installed and can be started. The program does not wait for it,
  // so true means that it was started, not that the file is on the screen.
  for (const char* editor : editors) {
    if (::access(editor, X_OK) != 0) continue;
    std::string arg = fileName;
    char* argv[] = {const_cast<char*>(editor), arg.data(), nullptr};
    pid_t pid;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // In a group of its own the editor does not get signals sent to ours, such as Ctrl+C in the
    // terminal.
    posix_spawnattr_setpgroup(&attr, 0);
    const int failed = posix_spawn(&pid, editor, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (failed == 0) return true;
  }
  return false;
}

bool AppendLineToFile(const std::string& fileName, const std::string& text, bool withStamp,
                      int64_t offsetFromEnd) {
  std::string line;
  // The stamp is taken before the wait for the lock, so it tells when the line was asked for, not
  // when it was written.
  if (withStamp) line = FormatDateTime("dd/mm/yyyy,hh:nn:ss", Now()) + ",";
  line += text;
  line += "\r\n";
  struct stat st;
  // A missing file has no end to step back from: a negative offset would make the seek below fail.
  if (::stat(fileName.c_str(), &st) != 0) offsetFromEnd = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 15; ++attempt) {
    // Waits without processing events, so no other action of the program runs in the middle of an
    // append. Fifteen tries have 14 pauses between them, about 280 ms in all.
    if (attempt > 0) Delay(20, false);
    // O_APPEND is not asked for, since it would send each write to the end whatever the offset.
    fd = OpenForWriting(fileName, O_RDWR | O_CREAT, 0666);
    // Only a passing shortage is waited for; a refusal (a link that may not be followed, no
    // permission) or a missing folder does not pass with time, and every line of a script
    // whose record file is lost would pay the wait.
    if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ETXTBSY && errno != EMFILE && errno != ENFILE)
      return false;
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return false;
  // The seek follows the lock, so the end is the one left by the previous writer. With offset -2 a
  // file of 10 bytes is written from position 8, over its last two bytes; an offset before the
  // start of the file fails.
  bool ok = ::lseek(fd, offsetFromEnd, SEEK_END) >= 0;
  size_t done = 0;
  // write may take only part of the line, so it goes on from `done`. Closing the descriptor
  // afterwards also releases the lock.
  while (ok && done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

// Strings --------------------------------------------------------------------------

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && IsTrimmed(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

// "a;;b;" split at ';' gives "a", "", "b", and with soIgnoreRuns "a", "b". A separator at the end
// adds no empty field, and an empty text gives an empty list. With soIgnoreRuns separators at the
// start add nothing either.
TStringList SplitString(std::string_view text, char separator, unsigned options, bool trim) {
  TStringList out;
  std::string field;
  const bool runs = options & soIgnoreRuns;
  auto add = [&] { out.push_back(trim ? Trim(field) : field); field.clear(); };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != separator) {
      field += c;
    } else if (!runs) {
      add();
    } else if (i > 0 && text[i - 1] != separator) {
      add();
    }
  }
  if (!field.empty()) add();
  return out;
}

std::string RemoveChar(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char x : text)
    if (x != c) out += x;
  return out;
}

TStringList TextToLines(std::string_view text) {
  TStringList lines;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    lines.emplace_back(text.substr(i, e - i));
    // CR LF is stepped over as one line end; otherwise each such line would be followed by an
    // empty one. "a", CR LF, LF, "b" gives "a", "", "b", and a line end at the very end adds no
    // further line.
    if (e < text.size() && text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ++e;
    i = e + 1;
  }
  return lines;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  // Only bytes a to z change, whatever the locale, so the bytes of a UTF-8 sequence stay intact.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  // Changing the case of ASCII letters keeps the length, so texts of different lengths cannot be
  // equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Message boxes --------------------------------------------------------------------

void ShowWarning(const std::string& text) { Notifier().Warning(text); }
void ShowInfo(const std::string& text) { Notifier().Info(text); }
bool AskYesNo(const std::string& text) { return Notifier().YesNo(text); }
TModalResult AskYesNoCancel(const std::string& text) { return Notifier().YesNoCancel(text); }

// Waiting --------------------------------------------------------------------------

void SetProcessMessagesHook(std::function<void(int)> hook) { processMessagesHook = std::move(hook); }

// The end is fixed once and the clock is read again in each round, so a short sleep or a hook that
// returns early does not shorten the wait. Delay(0, true) returns without calling the hook.
void Delay(unsigned milliseconds, bool processMessages) {
  IClock& clock = Clock();
  const int64_t end = clock.MonotonicUs() + static_cast<int64_t>(milliseconds) * 1000;
  while (clock.MonotonicUs() < end) {
    // This short sleep in each round keeps the loop from spinning when no hook is installed or the
    // hook returns at once.
    clock.SleepMs(1);
    // Whole milliseconds still to wait, rounded up so that the wait never ends early.
    int64_t remaining = (end - clock.MonotonicUs() + 999) / 1000;
    // Keeps the value within the int that the hook takes; a longer wait simply goes round the loop
    // again.
    if (remaining > 536870911) remaining = 536870911;
    if (processMessages) {
      // With the time used up the hook still gets 0: it handles what is pending without waiting.
      if (processMessagesHook) processMessagesHook(remaining > 0 ? static_cast<int>(remaining) : 0);
    } else if (remaining > 0) {
      clock.SleepMs(static_cast<unsigned>(remaining));
    }
  }
}

// Bytes, hexadecimal and dates -----------------------------------------------------

std::string BytesToText(const unsigned char* bytes, int count, bool allAsHex) {
  std::string out;
  // Remembers an open hexadecimal group, which needs a closing bar before plain text or the end.
  // The bytes 41 0D 0A 42 give "A|0D|0A|B"; with allAsHex 41 42 gives "|41|42|". A bar in the data
  // is itself written as 7C, so a bar in the result always belongs to a group.
  bool lastHex = false;
  for (int i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    if (!allAsHex && b >= 0x20 && b <= 0x7E && b != '|') {
      if (lastHex) out += '|';
      out += static_cast<char>(b);
      if (b == '%') out += '%';
      lastHex = false;
    } else {
      out += '|';
      out += HexDigitChar(b >> 4);
      out += HexDigitChar(b & 15);
      lastHex = true;
    }
  }
  if (lastHex) out += '|';
  return out;
}

// The turn lies between 80 and 81: 80 gives 2080, 81 gives 1981. Years outside 0 to 99, such as
// 1998, come back unchanged.
int Year2To4(int year) {
  if (year >= 0 && year <= 80) return 2000 + year;
  if (year >= 81 && year <= 99) return 1900 + year;
  return year;
}

char HexDigitChar(int value) {
  // Only the low four bits count, so the result is a digit for any value: 0x1F gives 'F'.
  value &= 15;
  return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

// Does not check the character: 'G' gives 23 and a blank gives -16, so a result outside 0 to 15 is
// possible.
int HexDigitValue(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return static_cast<int>(u) - '0';
}

int StrictHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `out` needs room for two characters and gets no closing NUL. 0x3C writes '3' and 'C'.
bool ByteToHex(uint8_t value, char* out) {
  out[0] = HexDigitChar(value >> 4);
  out[1] = HexDigitChar(value & 15);
  return true;
}

std::string ByteToHex(uint8_t value) {
  char buf[2];
  ByteToHex(value, buf);
  return std::string(buf, 2);
}

// Reads the first two characters and ignores the rest: "3C" gives 16 * 3 + 12 = 60. A shorter text
// gives 0, the same as "00".
uint8_t HexByteToInt(std::string_view text) {
  if (text.size() < 2) return 0;
  return static_cast<uint8_t>(16 * HexDigitValue(text[0]) + HexDigitValue(text[1]));
}

// Reads at most four digits, and fewer count as the low ones: "1F4" gives 0x01F4, which is 500. An
// empty text gives 0.
uint16_t HexWordToInt(std::string_view text) {
  unsigned v = 0;
  const size_t n = std::min<size_t>(text.size(), 4);
  for (size_t i = 0; i < n; ++i) v = v * 16 + static_cast<unsigned>(HexDigitValue(text[i]));
  return static_cast<uint16_t>(v);
}

// An odd length leaves `out` as it was, but a failure further on leaves the bytes converted so
// far, so `out` is to be used only after true. "4A0D" gives the bytes 74 and 13.
bool HexTextToBytes(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigitValue(hex[i]), lo = HexDigitValue(hex[i + 1]);
    if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}
