#include "UUpgInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "AtomicFile.h"
#include "UUtils.h"

namespace {

// Beside each destination while a package is switched: the new file before it goes in, the
// old one after it went out. Recovery knows them by these names.
const char kStaged[] = ".quarnupg-new";
const char kSaved[] = ".quarnupg-old";
const char kJournalHead[] = "quarnupg-journal-v1";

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
void Undo(const std::string& baseDir, const std::vector<TPlanItem>& items,
          const std::vector<std::vector<std::string>>& madeFolders) {
  upg::TUniqueFd base(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.Valid()) return;
  for (const TPlanItem& item : items) {
    const std::vector<std::string> folders(item.place.begin(), item.place.end() - 1);
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(base.Get(), folders);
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
    upg::TUniqueFd dir = OpenFolderBelow(base.Get(), parent);
    if (dir.Valid()) ::unlinkat(dir.Get(), it->back().c_str(), AT_REMOVEDIR);
  }
}

// A switch that went through: the saved old files go.
void Finish(const std::string& baseDir, const std::vector<TPlanItem>& items) {
  upg::TUniqueFd base(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.Valid()) return;
  for (const TPlanItem& item : items) {
    upg::TUniqueFd dir = OpenFolderBelow(base.Get(), {item.place.begin(), item.place.end() - 1});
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
  upg::TUniqueFd content;
  bool existed = false;
  mode_t mode = 0644;
};

TPackageInstall::TPackageInstall(std::string journalFile, std::string baseDir)
    : journalFile_(std::move(journalFile)), baseDir_(std::move(baseDir)) {}

TPackageInstall::~TPackageInstall() = default;

void TPackageInstall::Add(std::vector<std::string> place, upg::TUniqueFd content) {
  if (place.empty()) return;
  for (const TItem& item : items_)
    if (item.place == place) return;  // a file listed twice is installed once
  items_.push_back(TItem{std::move(place), std::move(content), false, 0644});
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
    if (::fstat(item.content.Get(), &source) != 0) {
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
  if (!WriteJournal("staging", error)) return false;
  Step("journal");

  for (TItem& item : items_) {
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(base.Get(), {item.place.begin(), item.place.end() - 1}, true);
    bool ok = dir.Valid();
    if (!ok) error = Errno("cannot make the folder of " + baseDir_ + "/" + upg::Join(item.place, "/"));
    if (ok) {
      ::unlinkat(dir.Get(), (leaf + kStaged).c_str(), 0);  // left by an earlier try
      upg::TUniqueFd out(::openat(dir.Get(), (leaf + kStaged).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      ok = out.Valid() && CopyContent(item.content.Get(), out.Get()) && ::fchmod(out.Get(), item.mode) == 0 &&
           ::fsync(out.Get()) == 0;
      if (ok) ok = ::close(out.Release()) == 0;
      if (!ok) error = Errno("cannot write " + baseDir_ + "/" + upg::Join(item.place, "/") + kStaged);
    }
    if (!ok) {
      RollBack();
      return false;
    }
    Step("stage " + upg::Join(item.place, "/"));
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
    ::fsync(dir.Get());
    Step("switch " + upg::Join(item.place, "/"));
  }
  if (ok) ok = WriteJournal("committed", error);
  if (!ok) {
    RollBack();
    return false;
  }
  Step("committed");
  std::vector<TPlanItem> plan;
  for (const TItem& item : items_) plan.push_back({item.place, item.existed});
  Finish(baseDir_, plan);
  Step("finished");
  ::unlink(journalFile_.c_str());
  SyncFolder(ExtractFilePath(journalFile_));
  journaled_ = false;
  return true;
}

void TPackageInstall::RollBack() {
  std::vector<TPlanItem> plan;
  for (const TItem& item : items_) plan.push_back({item.place, item.existed});
  Undo(baseDir_, plan, madeFolders_);
  if (journaled_) {
    ::unlink(journalFile_.c_str());
    SyncFolder(ExtractFilePath(journalFile_));
    journaled_ = false;
  }
}

std::string RecoverInterruptedInstall(const std::string& journalFile) {
  const std::string folder = ExtractFilePath(journalFile);
  ::unlink((journalFile + ".new").c_str());  // a journal that was never put in place
  struct stat st;
  if (::lstat(journalFile.c_str(), &st) != 0) return {};
  // Only a journal of our own, in a folder nobody else may write, says what to move.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || !PrivateFolder(folder.empty() ? "." : folder))
    return "The installation journal " + journalFile + " is not ours: it was left alone.";
  std::string text;
  ReadFileBytes(journalFile, text);
  const auto lines = TextToLines(text);
  std::string state, baseDir;
  std::vector<TPlanItem> items;
  std::vector<std::vector<std::string>> folders;
  bool valid = !lines.empty() && lines[0] == kJournalHead;
  for (size_t i = 1; valid && i < lines.size(); ++i) {
    const auto words = SplitString(lines[i], ' ', 0, false);
    if (words.empty()) continue;
    std::vector<std::string> place;
    const bool placed = words[0] == "item" || words[0] == "folder";
    const size_t first = words[0] == "item" ? 2 : 1;
    for (size_t k = first; placed && valid && k < words.size(); ++k) {
      std::string part;
      valid = Unhex(words[k], part);
      place.push_back(part);
    }
    if (words[0] == "state" && words.size() == 2) {
      state = words[1];
    } else if (words[0] == "base" && words.size() == 2) {
      valid = Unhex(words[1], baseDir);
    } else if (words[0] == "folder" && !place.empty()) {
      folders.push_back(place);
    } else if (words[0] == "item" && words.size() >= 3) {
      items.push_back({place, words[1] == "1"});
    } else {
      valid = false;
    }
  }
  std::string done;
  if (!valid || baseDir.empty()) {
    done = "The installation journal " + journalFile + " could not be read: it was removed.";
  } else if (state == "committed") {
    Finish(baseDir, items);
    done = "The interrupted installation in " + baseDir + " was completed.";
  } else {
    Undo(baseDir, items, folders);
    done = "The interrupted installation in " + baseDir + " was rolled back.";
  }
  ::unlink(journalFile.c_str());
  SyncFolder(folder);
  return done;
}
