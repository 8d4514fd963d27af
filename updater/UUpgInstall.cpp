#include "UUpgInstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "AtomicFile.h"
#include "USignature.h"
#include "UUtils.h"

namespace {

// Beside each destination while a package is switched: the new file before it goes in, the
// old one after it went out. Recovery knows them by these names.
const char kStaged[] = ".quarnupg-new";
const char kSaved[] = ".quarnupg-old";
// The journal ends with the SHA-256 of all that precedes it: a changed, cut or emptied journal
// is known as such.
const char kJournalHead[] = "quarnupg-journal-v2";
const char kJournalEnd[] = "end ";

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string Hex(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) out += ByteToHex(c);
  return out;
}

bool Unhex(const std::string& hex, std::string& out) {
  std::vector<unsigned char> bytes;
  if (!HexTextToBytes(hex, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

bool Exists(int dirFd, const std::string& name, struct stat* st = nullptr) {
  struct stat local;
  return ::fstatat(dirFd, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the whole content of `from` (read from its start) into `to`.
bool CopyContent(int from, int to) {
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  while (true) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
    at += n;
  }
}

// A copy of an entry (a file or a link, never followed) under another name of its folder,
// for file systems without hard links.
bool CopyEntry(int dirFd, const std::string& from, const std::string& to) {
  struct stat st;
  if (!Exists(dirFd, from, &st)) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dirFd, from.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = 0;
    return ::symlinkat(target, dirFd, to.c_str()) == 0;
  }
  upg::TUniqueFd in(::openat(dirFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  upg::TUniqueFd out(::openat(dirFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return in.Valid() && out.Valid() && CopyContent(in.Get(), out.Get()) &&
         ::fchmod(out.Get(), st.st_mode & 0777) == 0 && ::fsync(out.Get()) == 0;
}

// A folder of our own that nobody else may write: only there is a journal trusted.
bool PrivateFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();  // "x/" would follow a link
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

void SyncFolder(const std::string& folder) {
  upg::TUniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

struct TPlanItem {
  std::vector<std::string> place;
  bool existed = false;
};

// Undoes whatever part of a switch happened, from what lies on the disk: a staged file not
// yet switched goes (with its saved twin), a saved old file comes back, a file that was new
// goes; then the folders the plan made, when empty.
void Undo(int baseFd, const std::vector<TPlanItem>& items, const std::vector<std::vector<std::string>>& madeFolders) {
  if (baseFd < 0) return;
  for (const TPlanItem& item : items) {
    const std::vector<std::string> folders(item.place.begin(), item.place.end() - 1);
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, folders);
    if (!dir.Valid()) continue;
    const bool staged = Exists(dir.Get(), leaf + kStaged);
    const bool saved = Exists(dir.Get(), leaf + kSaved);
    if (staged) {
      ::unlinkat(dir.Get(), (leaf + kStaged).c_str(), 0);
      if (saved) ::unlinkat(dir.Get(), (leaf + kSaved).c_str(), 0);
    } else if (saved) {
      ::renameat(dir.Get(), (leaf + kSaved).c_str(), dir.Get(), leaf.c_str());
    } else if (!item.existed) {
      struct stat st;
      if (Exists(dir.Get(), leaf, &st) && !S_ISDIR(st.st_mode)) ::unlinkat(dir.Get(), leaf.c_str(), 0);
    }
    ::fsync(dir.Get());
  }
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
    const std::vector<std::string> parent(it->begin(), it->end() - 1);
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, parent);
    if (dir.Valid()) ::unlinkat(dir.Get(), it->back().c_str(), AT_REMOVEDIR);
  }
}

// A switch that went through: the saved old files go.
void Finish(int baseFd, const std::vector<TPlanItem>& items) {
  if (baseFd < 0) return;
  for (const TPlanItem& item : items) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) continue;
    ::unlinkat(dir.Get(), (item.place.back() + kSaved).c_str(), 0);
    ::unlinkat(dir.Get(), (item.place.back() + kStaged).c_str(), 0);
  }
}

std::string PlaceLine(const std::vector<std::string>& place) {
  std::string line;
  for (const auto& p : place) line += " " + Hex(p);
  return line;
}

}  // namespace

upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create) {
  upg::TUniqueFd dir(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : folders) {
    if (!dir.Valid()) break;
    if (create) ::mkdirat(dir.Get(), name.c_str(), 0755);
    dir = upg::TUniqueFd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir;
}

struct TPackageInstall::TItem {
  std::vector<std::string> place;
  TContentSource content;
  bool existed = false;
  mode_t mode = 0644;
};

TPackageInstall::TPackageInstall(std::string journalFile, std::string baseDir)
    : journalFile_(std::move(journalFile)), baseDir_(std::move(baseDir)) {}

TPackageInstall::~TPackageInstall() = default;

void TPackageInstall::Add(std::vector<std::string> place, TContentSource content) {
  if (place.empty()) return;
  for (const TItem& item : items_)
    if (item.place == place) return;  // a file listed twice is installed once
  items_.push_back(TItem{std::move(place), std::move(content), false, 0644});
}

void TPackageInstall::Add(std::vector<std::string> place, upg::TUniqueFd content) {
  auto open = std::make_shared<upg::TUniqueFd>(std::move(content));
  Add(std::move(place), [open] { return upg::TUniqueFd(::fcntl(open->Get(), F_DUPFD_CLOEXEC, 0)); });
}

void TPackageInstall::Step(const std::string& what) {
  if (OnStep) OnStep(what);
}

bool TPackageInstall::WriteJournal(const std::string& state, std::string& error) {
  const std::string folder = ExtractFilePath(journalFile_);
  if (!PrivateFolder(folder.empty() ? "." : folder)) {
    error = "the folder of the installation journal is not private: " + folder;
    return false;
  }
  std::string text = std::string(kJournalHead) + "\nstate " + state + "\nbase " + Hex(baseDir_) + "\n";
  for (const auto& f : madeFolders_) text += "folder" + PlaceLine(f) + "\n";
  for (const TItem& item : items_)
    text += std::string("item ") + (item.existed ? "1" : "0") + PlaceLine(item.place) + "\n";
  for (const auto& command : postRun_) text += "postrun " + Hex(command) + "\n";
  const std::string hash = Sha256Hex(text);
  if (hash.empty()) {
    error = "the installation journal cannot be sealed: no SHA-256";
    return false;
  }
  text += kJournalEnd + hash + "\n";
  const std::string temp = journalFile_ + ".new";
  ::unlink(temp.c_str());
  upg::TUniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool ok = fd.Valid() && WriteAll(fd.Get(), text.data(), text.size()) && ::fsync(fd.Get()) == 0 &&
                  ::rename(temp.c_str(), journalFile_.c_str()) == 0;
  if (!ok) {
    error = Errno("cannot write " + journalFile_);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  journaled_ = true;
  return true;
}

void TPackageInstall::RemoveJournal() {
  if (!journaled_) return;
  ::unlink(journalFile_.c_str());
  SyncFolder(ExtractFilePath(journalFile_));
  journaled_ = false;
}

void TPackageInstall::PostRunDone() {
  Step("postrun done");
  RemoveJournal();
}

bool TPackageInstall::Stage(std::string& error) {
  upg::TUniqueFd base(::open(baseDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.Valid()) {
    error = Errno("cannot open " + baseDir_);
    return false;
  }
  // The plan: what exists, which folders are missing. Nothing is written yet.
  madeFolders_.clear();
  for (TItem& item : items_) {
    std::vector<std::string> walked;
    upg::TUniqueFd dir(::fcntl(base.Get(), F_DUPFD_CLOEXEC, 0));
    bool missing = false;
    for (size_t i = 0; i + 1 < item.place.size(); ++i) {
      walked.push_back(item.place[i]);
      struct stat st;
      if (!missing && !Exists(dir.Get(), item.place[i], &st)) missing = true;
      if (missing) {
        bool known = false;
        for (const auto& f : madeFolders_) known = known || f == walked;
        if (!known) madeFolders_.push_back(walked);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        error = "no folder but a link or a file stands at " + baseDir_ + "/" + upg::Join(walked, "/");
        return false;
      }
      dir = upg::TUniqueFd(
          ::openat(dir.Get(), item.place[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.Valid()) {
        error = Errno("cannot open " + baseDir_ + "/" + upg::Join(walked, "/"));
        return false;
      }
    }
    struct stat source;
    const upg::TUniqueFd content = item.content ? item.content() : upg::TUniqueFd();
    if (!content.Valid() || ::fstat(content.Get(), &source) != 0) {
      error = Errno("cannot read the new " + upg::Join(item.place, "/"));
      return false;
    }
    // An installed file keeps its permissions; a new one takes those of the package. Never a
    // set-user, set-group or sticky bit.
    item.mode = source.st_mode & 0777;
    struct stat old;
    item.existed = !missing && Exists(dir.Get(), item.place.back(), &old);
    if (item.existed && S_ISDIR(old.st_mode)) {
      error = "a folder stands where the file " + baseDir_ + "/" + upg::Join(item.place, "/") + " must go";
      return false;
    }
    if (item.existed && S_ISREG(old.st_mode)) item.mode = old.st_mode & 0777;
  }
  // A journal already there is one that recovery kept: it is never overwritten.
  if (struct stat there; ::lstat(journalFile_.c_str(), &there) == 0) {
    error = "an earlier installation was cut short and its journal " + journalFile_ + " is still there";
    return false;
  }
  if (!WriteJournal("staging", error)) return false;
  Step("journal");

  for (TItem& item : items_) {
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(base.Get(), {item.place.begin(), item.place.end() - 1}, true);
    bool ok = dir.Valid();
    if (!ok) error = Errno("cannot make the folder of " + baseDir_ + "/" + upg::Join(item.place, "/"));
    if (ok) {
      ::unlinkat(dir.Get(), (leaf + kStaged).c_str(), 0);  // left by an earlier try
      // One file at a time: its content is open only while it is copied.
      const upg::TUniqueFd content = item.content();
      upg::TUniqueFd out(::openat(dir.Get(), (leaf + kStaged).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      ok = content.Valid() && out.Valid() && CopyContent(content.Get(), out.Get()) &&
           ::fchmod(out.Get(), item.mode) == 0;
      if (ok) ok = ::close(out.Release()) == 0;
      if (!ok) error = Errno("cannot write " + baseDir_ + "/" + upg::Join(item.place, "/") + kStaged);
      if (!content.Valid()) error = "the new " + upg::Join(item.place, "/") + " is no longer the file extracted";
    }
    // Staged: its source is no longer needed.
    if (ok) item.content = nullptr;
    if (!ok) {
      RollBack();
      return false;
    }
    Step("stage " + upg::Join(item.place, "/"));
  }
  // Every staged file reaches the disk before any is switched: one flush of the file system
  // in place of one per file (thousands of them in a large package).
  if (::syncfs(base.Get()) != 0) {
    error = Errno("cannot write the staged files to the disk in " + baseDir_);
    RollBack();
    return false;
  }
  return true;
}

bool TPackageInstall::Switch(std::string& error) {
  upg::TUniqueFd base(::open(baseDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool ok = base.Valid();
  if (!ok) error = Errno("cannot open " + baseDir_);
  for (size_t i = 0; ok && i < items_.size(); ++i) {
    const TItem& item = items_[i];
    const std::string& leaf = item.place.back();
    const std::string where = baseDir_ + "/" + upg::Join(item.place, "/");
    upg::TUniqueFd dir = OpenFolderBelow(base.Get(), {item.place.begin(), item.place.end() - 1});
    ok = dir.Valid();
    if (!ok) {
      error = Errno("cannot open the folder of " + where);
      break;
    }
    if (item.existed) {
      // The old file stays reachable under a second name until the package is complete.
      ::unlinkat(dir.Get(), (leaf + kSaved).c_str(), 0);
      ok = ::linkat(dir.Get(), leaf.c_str(), dir.Get(), (leaf + kSaved).c_str(), 0) == 0 ||
           CopyEntry(dir.Get(), leaf, leaf + kSaved);
      if (!ok) {
        error = Errno("cannot keep the old " + where);
        break;
      }
      Step("save " + upg::Join(item.place, "/"));
    }
    ok = ::renameat(dir.Get(), (leaf + kStaged).c_str(), dir.Get(), leaf.c_str()) == 0;
    if (!ok) {
      error = Errno("cannot replace " + where);
      break;
    }
    Step("switch " + upg::Join(item.place, "/"));
  }
  // The switched names reach the disk before the journal says the package is new (a crash
  // before that is rolled back from whatever the disk holds).
  if (ok && ::syncfs(base.Get()) != 0) {
    ok = false;
    error = Errno("cannot write the switched files to the disk in " + baseDir_);
  }
  // From here the package is new; the journal says so, with the POSTRUN still to run.
  if (ok) ok = WriteJournal("switched", error);
  if (!ok) {
    RollBack();
    return false;
  }
  Step("committed");
  std::vector<TPlanItem> plan;
  for (const TItem& item : items_) plan.push_back({item.place, item.existed});
  Finish(base.Get(), plan);
  Step("finished");
  if (postRun_.empty()) RemoveJournal();
  return true;
}

void TPackageInstall::RollBack() {
  std::vector<TPlanItem> plan;
  for (const TItem& item : items_) plan.push_back({item.place, item.existed});
  const upg::TUniqueFd base(::open(baseDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Undo(base.Get(), plan, madeFolders_);
  RemoveJournal();
}

bool RunPackageCommand(const std::string& command, const std::string& baseDir) {
  upg::TStringList args = upg::SplitCommandLine(command);
  for (auto& a : args) a = upg::ReplaceText(a, "{app}", baseDir, true, true);
  if (args.empty() || args[0].empty() || args[0][0] != '/') return false;
  return upg::RunArgsAndWait(args, 10);
}

TJournalLock::TJournalLock(const std::string& journalFile) {
  std::string folder = ExtractFilePath(journalFile);
  if (folder.empty()) folder = ".";
  fd_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.Valid()) {
    why_ = Errno("cannot open the folder of the installation journal " + folder);
    return;
  }
  int result;
  while ((result = ::flock(fd_.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0) return;
  why_ = errno == EWOULDBLOCK ? "another updater is installing now (it holds " + folder + ")"
                              : Errno("cannot lock the folder of the installation journal " + folder);
  fd_.Reset();
}

std::string JournalAt(const std::string& journalFile, int depth) {
  return depth <= 0 ? journalFile : journalFile + "." + std::to_string(depth);
}

namespace {

// The depth of a journal's name in its folder (JournalAt), or -1 when it is none.
int JournalDepth(const std::string& name, const std::string& journalName) {
  if (name == journalName) return 0;
  if (name.size() < journalName.size() + 2 || name.compare(0, journalName.size() + 1, journalName + ".") != 0)
    return -1;
  const std::string digits = name.substr(journalName.size() + 1);
  if (digits.size() > 6 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(digits);
}

// The journals of the folder by depth, and the journals never put in place ("<journal>.new").
void ListJournals(const std::string& journalFile, std::map<int, std::string, std::greater<>>& journals,
                  std::vector<std::string>* unfinished) {
  const std::string folder = ExtractFilePath(journalFile);
  const std::string name = ExtractFileName(journalFile);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    const bool temp = entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".new") == 0;
    const int depth = JournalDepth(temp ? entry.substr(0, entry.size() - 4) : entry, name);
    if (depth < 0) continue;
    if (temp) {
      if (unfinished) unfinished->push_back(folder + entry);
    } else {
      journals[depth] = folder + entry;
    }
  }
  ::closedir(dir);
}

// A part of a place below the base folder: a plain name.
bool PlainPart(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

// An absolute path without "." or ".." parts (a hidden folder such as ".local" is fine).
bool AbsoluteWithoutDots(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  for (const auto& part : upg::SplitString(path.substr(1), '/', false, false))
    if (part == "." || part == "..") return false;
  return true;
}

// An absolute folder without "." or ".." parts, equal to or below one of `folders`, opened
// from that install folder one part at a time without following a link: the folder opened is
// the one the text names inside the install folders, never one that a link inside them leads
// to. No descriptor otherwise.
upg::TUniqueFd OpenInsideInstallFolders(const std::string& base, const std::vector<std::string>& folders) {
  if (!AbsoluteWithoutDots(base)) return upg::TUniqueFd();
  const std::string trimmed = base.size() > 1 && base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  for (std::string root : folders) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!AbsoluteWithoutDots(root)) continue;
    std::string below;
    if (trimmed == root)
      below.clear();
    else if (root == "/")
      below = trimmed.substr(1);
    else if (trimmed.compare(0, root.size() + 1, root + "/") == 0)
      below = trimmed.substr(root.size() + 1);
    else
      continue;
    const upg::TUniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.Valid()) continue;
    upg::TUniqueFd dir = OpenFolderBelow(rootFd.Get(), upg::SplitString(below, '/', true, false));
    if (dir.Valid()) return dir;
  }
  return upg::TUniqueFd();
}

struct TJournal {
  std::string state, baseDir;
  std::vector<TPlanItem> items;
  std::vector<std::vector<std::string>> folders;
  std::vector<std::string> postRun;
};

// Reads a journal whole or not at all: its head, its end with the hash of all before it, and
// every line in between in its known form. An empty text when it could be read, else why not.
std::string ParseJournal(const std::string& text, TJournal& journal) {
  const size_t end = text.rfind(std::string("\n") + kJournalEnd);
  if (text.empty()) return "it is empty";
  if (end == std::string::npos || text.back() != '\n') return "it is cut short";
  const std::string body = text.substr(0, end + 1);
  const std::string hash = Sha256Hex(body);
  if (hash.empty()) return "its hash cannot be computed";
  if (text.substr(end + 1) != kJournalEnd + hash + "\n")
    return "its content does not match its hash";
  const auto lines = TextToLines(body);
  if (lines.empty() || lines[0] != kJournalHead) return "it is of another kind";
  int states = 0, bases = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto words = SplitString(lines[i], ' ', 0, false);
    const std::string what = words.empty() ? std::string() : words[0];
    std::vector<std::string> decoded;
    for (size_t k = what == "item" ? 2 : 1; what != "state" && k < words.size(); ++k) {
      std::string part;
      if (!Unhex(words[k], part)) return "line " + std::to_string(i + 1) + " is damaged";
      decoded.push_back(part);
    }
    if (what == "state" && words.size() == 2) {
      journal.state = words[1];
      ++states;
    } else if (what == "base" && decoded.size() == 1) {
      journal.baseDir = decoded[0];
      ++bases;
    } else if (what == "folder" && !decoded.empty()) {
      journal.folders.push_back(decoded);
    } else if (what == "item" && words.size() >= 3 && (words[1] == "0" || words[1] == "1")) {
      journal.items.push_back({decoded, words[1] == "1"});
    } else if (what == "postrun" && decoded.size() == 1) {
      journal.postRun.push_back(decoded[0]);
    } else {
      return "line " + std::to_string(i + 1) + " is damaged";
    }
  }
  if (states != 1 || bases != 1 || (journal.state != "staging" && journal.state != "switched"))
    return "its state or base folder is missing";
  return {};
}

// Why a journal must not be acted on: a base folder outside the install folders, a place that
// leaves it. Empty when it may.
std::string UnsafePlace(const TJournal& journal, const std::vector<std::string>& installFolders,
                        upg::TUniqueFd& base) {
  base = OpenInsideInstallFolders(journal.baseDir, installFolders);
  if (!base.Valid())
    return "its base folder " + journal.baseDir +
           " is not a folder inside the install folders (a link there is never followed)";
  auto plain = [](const std::vector<std::string>& place) {
    bool ok = !place.empty();
    for (const auto& part : place) ok = ok && PlainPart(part);
    return ok;
  };
  for (const auto& item : journal.items)
    if (!plain(item.place)) return "it names a place that leaves " + journal.baseDir;
  for (const auto& folder : journal.folders)
    if (!plain(folder)) return "it names a folder that leaves " + journal.baseDir;
  return {};
}

std::string RecoverJournal(const std::string& journalFile, const std::vector<std::string>& installFolders,
                           const TCommandRunner& run) {
  const std::string folder = ExtractFilePath(journalFile);
  struct stat st;
  if (::lstat(journalFile.c_str(), &st) != 0) return {};
  // Only a journal of our own, in a folder nobody else may write, says what to move.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || !PrivateFolder(folder.empty() ? "." : folder))
    return "The installation journal " + journalFile + " is not ours: it was left alone.";
  std::string text;
  ReadFileBytes(journalFile, text);
  TJournal journal;
  upg::TUniqueFd base;
  std::string why = ParseJournal(text, journal);
  if (why.empty()) why = UnsafePlace(journal, installFolders, base);
  if (!why.empty())
    return "The installation journal " + journalFile + " cannot be used (" + why +
           "): nothing was done from it and it was kept. An installation was cut short: its files may be "
           "half-installed, with copies named \"*" +
           kSaved + "\" and \"*" + kStaged +
           "\" beside them. Nothing is installed until the journal is removed.";
  std::string done;
  if (journal.state == "switched") {
    Finish(base.Get(), journal.items);
    for (const auto& command : journal.postRun) run(command, journal.baseDir);
    done = "The interrupted installation in " + journal.baseDir + " was completed" +
           (journal.postRun.empty() ? "." : " and its POSTRUN run.");
  } else {
    Undo(base.Get(), journal.items, journal.folders);
    done = "The interrupted installation in " + journal.baseDir + " was rolled back.";
  }
  ::unlink(journalFile.c_str());
  SyncFolder(folder);
  return done;
}

}  // namespace

std::vector<std::string> JournalsLeft(const std::string& journalFile) {
  std::map<int, std::string, std::greater<>> journals;
  ListJournals(journalFile, journals, nullptr);
  std::vector<std::string> left;
  for (const auto& [depth, path] : journals) left.push_back(path);
  return left;
}

std::string RecoverInterruptedInstall(const std::string& journalFile,
                                      const std::vector<std::string>& installFolders,
                                      const TCommandRunner& run) {
  TJournalLock lock(journalFile);
  if (!lock.Held()) {
    const auto left = JournalsLeft(journalFile);
    return left.empty() ? std::string()
                        : "The installation journal " + left.front() + " was left alone: " + lock.Why() + ".";
  }
  std::map<int, std::string, std::greater<>> journals;
  std::vector<std::string> unfinished;
  ListJournals(journalFile, journals, &unfinished);
  for (const auto& temp : unfinished) ::unlink(temp.c_str());  // journals never put in place
  // The packages needed deepest first, as they would have ended.
  std::vector<std::string> notes;
  for (const auto& [depth, path] : journals)
    if (std::string note = RecoverJournal(path, installFolders, run); !note.empty()) notes.push_back(note);
  return upg::Join(notes, "\n");
}
