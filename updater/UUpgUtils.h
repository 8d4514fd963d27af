// The updater's own helpers: files and folders of an update, texts of the catalogue,
// processes started with a bounded wait, and the version texts of installed programs.
// They live in namespace upg beside the workstation's helpers of the same names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TCustomIniFile;

namespace upg {

using TStringList = std::vector<std::string>;

// An open file descriptor, closed with its owner.
class TUniqueFd {
 public:
  explicit TUniqueFd(int fd = -1) : fd_(fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& other) noexcept : fd_(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Writes all `size` bytes (a write cut short by a signal goes on); false on an error.
bool WriteAll(int fd, const char* data, size_t size);
// The names in an open folder, read from its start, "." and ".." left out; none when `dirFd`
// is not open or cannot be read.
TStringList NamesIn(int dirFd);

// The texts joined with `separator` between them.
std::string Join(const TStringList& parts, const std::string& separator);

// Reads the whole content of an open file from its start (at most `maxSize` bytes: false
// when it holds more).
bool ReadAllFrom(int fd, std::string& bytes, int64_t maxSize);

// Attribute bits of ListFiles: a non-empty set lists only entries having one of them.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;  // a regular file

// "/" appended to a non-empty path that does not end with one.
std::string AddBackslash(const std::string& path);

// Names of the folder's entries matching `mask` ('*' and '?', letters without case); with
// recursive, the entries of every subfolder as "sub/name" too. Sorted. No list when the
// folder text is empty. Symbolic links are listed as entries but never entered.
std::optional<TStringList> ListFiles(const std::string& folder, const std::string& mask, int attributes,
                                     bool recursive);

// Makes the folder of `path` with its parents: 0 when it exists, 1 made, 0 not made; -1
// when the making raised an error (shown in a warning box when `warn`).
int32_t ForceFileDir(const std::string& path, bool warn);

// Size of an existing regular file, 0 when it is missing or cannot be opened.
int32_t FileSizeOf(const std::string& path);

// Empties a folder (with or without its trailing "/"): every subfolder is emptied and
// removed, every file deleted; the folder stays. Links are removed, never followed.
// Failures are ignored.
void DeleteTree(const std::string& folder);
// The same for an open folder.
void DeleteTreeAt(int dirFd);

// Opens a folder that nobody but this user (or root) can change, walking from "/" one part
// at a time without following a link: every part must be a folder owned by this user or
// root and writable by nobody else (a root folder with the sticky bit, like /tmp, counts as
// safe: only an entry's owner may move it). With `create`, missing parts are made 0700. No
// descriptor (and `why` says which part failed) otherwise.
TUniqueFd OpenTrustedFolder(const std::string& path, bool create, std::string& why);
// A fresh folder `name` (0700) in an open trusted folder: an earlier folder of that name of
// this user is deleted first (never through a link); anything else there (a link, a file,
// a folder of another owner) is left alone and no folder is had. `why` says what failed.
TUniqueFd MakeFreshFolderAt(int parentFd, const std::string& name, std::string& why);

TStringList SplitString(std::string_view text, char separator, bool merge, bool trim);
std::string ReplaceChar(std::string text, char oldChar, char newChar);
std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText,
                        bool ignoreCase, bool all);
// "n Kb" or, above 9999 Kb, "n Mb". Sizes beyond 2 GB (a total of several packages) too.
std::string SizeText(int64_t bytes);

// The arguments of a command line: blanks separate, double quotes group (and are removed).
TStringList SplitCommandLine(std::string_view commandLine);
// Starts the command (argument vector, no shell) in its own process group and waits at
// most `seconds` (0: without limit). At the limit the whole group is killed and the result
// is false; false too when it cannot be started.
bool RunAndWait(const std::string& commandLine, int seconds);
// The same with the arguments already split (the first names the program).
bool RunArgsAndWait(const TStringList& args, int seconds);
// How such a run ended: it ran to its end, it could not be started, or it was killed at the
// limit.
enum class TRunEnd { Ended, NotStarted, TimedOut };
TRunEnd RunArgs(const TStringList& args, int seconds);

// The texts under name + "0" .. name + (n-1), n being the integer under name + "Count".
TStringList ReadList(TCustomIniFile& ini, const std::string& section, const std::string& name);

// "." and "," both taken as the decimal separator; the default for a text that is no number.
double StrToFloatDefAnySep(const std::string& text, double def);

// Flags of the version note.
constexpr uint32_t VS_FF_DEBUG = 0x1;
constexpr uint32_t VS_FF_PRERELEASE = 0x2;

// "2.05", "1.0a", "3.12 RC 3" from the product version and flags of a file's version
// note; empty (and `build` untouched) when the file has none. `build` gets the fourth part.
std::string GetVersionText(const std::string& path, int32_t* build = nullptr);
std::string GetOwnVersionText(int32_t* build = nullptr);
// The version text of given numbers and flags (what GetVersionText shows).
std::string VersionTextOf(const uint16_t product[4], uint32_t flags);

// The operating system's version: major and minor from the kernel release, platform id 2,
// the build from the kernel's third number and the distribution's name as the service
// pack text. False when it cannot be queried (outputs untouched).
bool GetWindowsVersion(int32_t* major = nullptr, int32_t* minor = nullptr, int32_t* build = nullptr,
                       int32_t* platformId = nullptr, std::string* servicePack = nullptr);

}  // namespace upg
