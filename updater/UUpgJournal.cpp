#include "UUpgJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "AtomicFile.h"
#include "UNumbers.h"
#include "USignature.h"
#include "UUpgDownload.h"
#include "UUpgInstall.h"
#include "UUtils.h"

namespace {

const char kJournalHeadV2[] = "quarnupg-journal-v2";
const char kJournalHeadV3[] = "quarnupg-journal-v3";
const char kJournalHead[] = "quarnupg-journal-v4";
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

std::string PlaceLine(const std::vector<std::string>& place) {
  std::string line;
  for (const auto& p : place) line += " " + Hex(p);
  return line;
}

std::string SizeAndHash(int64_t size, const std::string& sha256) {
  return sha256.empty() ? std::string("- -") : std::to_string(size) + " " + sha256;
}

// "<size> <sha256>" of a journal line, or "- -" for none; false when it is neither.
bool ReadSizeAndHash(const std::string& size, const std::string& sha256, int64_t& sizeOut,
                     std::string& shaOut) {
  if (size == "-" && sha256 == "-") return true;
  if (!TryStrToInt64(size, sizeOut) || sizeOut < 0 || sha256.size() != 64 || !SameSha256(sha256, sha256))
    return false;
  shaOut = sha256;
  return true;
}

bool Exists(int dirFd, const std::string& name, struct stat* st = nullptr) {
  struct stat local;
  return ::fstatat(dirFd, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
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

std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  return "user " + std::to_string(uid);
}

}  // namespace

// TJournal ---------------------------------------------------------------------------

std::string TJournal::Text() const {
  std::string text = std::string(kJournalHead) + "\nstate " + state + "\nbase " + Hex(baseDir) + "\n";
  if (!packageId.empty()) text += "package " + Hex(packageId) + "\n";
  if (!catalogueSha256.empty()) text += "catalogue " + catalogueSha256 + "\n";
  for (const auto& f : folders) text += "folder" + PlaceLine(f) + "\n";
  for (const TJournalItem& item : items)
    text += std::string("item ") + (item.existed ? "1" : "0") + " " + SizeAndHash(item.size, item.sha256) +
            " " + SizeAndHash(item.oldSize, item.oldSha256) + PlaceLine(item.place) + "\n";
  for (const auto& command : postRun) text += "postrun " + Hex(command) + "\n";
  const std::string hash = Sha256Hex(text);
  return hash.empty() ? std::string() : text + kJournalEnd + hash + "\n";
}

std::string TJournal::Read(const std::string& text) {
  const size_t end = text.rfind(std::string("\n") + kJournalEnd);
  if (text.empty()) return "it is empty";
  if (end == std::string::npos || text.back() != '\n') return "it is cut short";
  const std::string body = text.substr(0, end + 1);
  const std::string hash = Sha256Hex(body);
  if (hash.empty()) return "its hash cannot be computed";
  if (text.substr(end + 1) != kJournalEnd + hash + "\n") return "its content does not match its hash";
  const auto lines = TextToLines(body);
  if (lines.empty()) return "it is of another kind";
  if (lines[0] == kJournalHead)
    version = 4;
  else if (lines[0] == kJournalHeadV3)
    version = 3;
  else if (lines[0] == kJournalHeadV2)
    version = 2;
  else
    return "it is of another kind";
  // An item: existed, then per version the new file's and the old file's "<size> <hash>",
  // then its place.
  const size_t itemHead = version == 4 ? 6 : version == 3 ? 4 : 2;
  int states = 0, bases = 0;
  std::set<std::vector<std::string>> places;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto words = SplitString(lines[i], ' ', 0, false);
    const std::string what = words.empty() ? std::string() : words[0];
    const std::string damaged = "line " + std::to_string(i + 1) + " is damaged";
    const size_t first = what == "item" ? itemHead : 1;
    std::vector<std::string> decoded;
    for (size_t k = first; what != "state" && what != "catalogue" && k < words.size(); ++k) {
      std::string part;
      if (!Unhex(words[k], part)) return damaged;
      decoded.push_back(part);
    }
    if (what == "state" && words.size() == 2) {
      state = words[1];
      ++states;
    } else if (what == "base" && decoded.size() == 1) {
      baseDir = decoded[0];
      ++bases;
    } else if (what == "package" && decoded.size() == 1 && version >= 3) {
      packageId = decoded[0];
    } else if (what == "catalogue" && words.size() == 2 && version >= 4) {
      if (words[1].size() != 64 || !SameSha256(words[1], words[1])) return damaged;
      catalogueSha256 = words[1];
    } else if (what == "folder" && !decoded.empty()) {
      folders.push_back(decoded);
    } else if (what == "item" && words.size() > first && (words[1] == "0" || words[1] == "1")) {
      TJournalItem item;
      item.place = decoded;
      item.existed = words[1] == "1";
      if (version >= 3 && !ReadSizeAndHash(words[2], words[3], item.size, item.sha256)) return damaged;
      if (version >= 4 && !ReadSizeAndHash(words[4], words[5], item.oldSize, item.oldSha256)) return damaged;
      // An install puts a file in place once: a journal that names one more often, or more
      // files than a package can hold, is none that an install wrote.
      if (items.size() >= static_cast<size_t>(upglimits::FileLines))
        return "it lists more files than a package can hold";
      if (!places.insert(item.place).second)
        return "it names the file " + upg::Join(item.place, "/") + " twice";
      items.push_back(std::move(item));
    } else if (what == "postrun" && decoded.size() == 1) {
      if (postRun.size() >= static_cast<size_t>(upglimits::ConstantLines))
        return "it lists more commands than a package can hold";
      postRun.push_back(decoded[0]);
    } else {
      return damaged;
    }
  }
  if (states != 1 || bases != 1 || (state != "staging" && state != "switched"))
    return "its state or base folder is missing";
  // The folders an install makes lie on the way to its files, each once.
  std::set<std::vector<std::string>> ways, made;
  for (const auto& item : items)
    for (size_t n = 1; n < item.place.size(); ++n) ways.insert({item.place.begin(), item.place.begin() + n});
  for (const auto& folder : folders)
    if (!ways.count(folder) || !made.insert(folder).second)
      return "it names the folder " + upg::Join(folder, "/") + " that no file of it needs";
  return {};
}

// Journal names ----------------------------------------------------------------------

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

// The journals among the names of a folder by depth, and those never put in place
// ("<journal>.new").
void SortJournals(const std::vector<std::string>& names, const std::string& journalName,
                  std::map<int, std::string, std::greater<>>& journals,
                  std::vector<std::string>* unfinished) {
  for (const std::string& entry : names) {
    const bool temp = entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".new") == 0;
    const int depth = JournalDepth(temp ? entry.substr(0, entry.size() - 4) : entry, journalName);
    if (depth < 0) continue;
    if (temp) {
      if (unfinished) unfinished->push_back(entry);
    } else {
      journals[depth] = entry;
    }
  }
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

}  // namespace

std::string JournalAt(const std::string& journalFile, int depth) {
  return depth <= 0 ? journalFile : journalFile + "." + std::to_string(depth);
}

std::vector<std::string> JournalsLeft(const std::string& journalFile) {
  std::map<int, std::string, std::greater<>> journals;
  SortJournals(FolderNames(ExtractFilePath(journalFile)), ExtractFileName(journalFile), journals, nullptr);
  std::vector<std::string> left;
  for (const auto& [depth, name] : journals) left.push_back(ExtractFilePath(journalFile) + name);
  return left;
}

bool AnyJournal(const TInstallFolder& folder) {
  std::map<int, std::string, std::greater<>> journals;
  SortJournals(folder.Names(), journal::Name, journals, nullptr);
  return !journals.empty();
}

std::string ForeignJournal(uid_t owner) {
  if (owner == ::getuid()) return {};
  const std::string user = UserName(owner);
  return "an installation that " + user + " started here was interrupted; it is finished when " + user +
         " runs the update again";
}

// What lies on the disk ---------------------------------------------------------------

namespace {

enum class TFound { Absent, Same, Other, Unreadable };

// Compares the entries of folders with the files a journal knows by size and SHA-256. A file
// is read once however many names lead to it (a journal may name a large file many times).
class THashes {
 public:
  // An entry (never followed) against a size and a hash; with no hash, only whether it is
  // there. `why` says why it could not be read.
  TFound Compare(int dirFd, const std::string& name, int64_t size, const std::string& sha256,
                 std::string& why) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return TFound::Absent;
      why = std::strerror(errno);
      return TFound::Unreadable;
    }
    if (sha256.empty()) return TFound::Same;
    if (!S_ISREG(st.st_mode) || st.st_size != size) return TFound::Other;
    const auto key = std::make_tuple(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    auto known = hashes_.find(key);
    if (known == hashes_.end()) {
      upg::TUniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd.Valid()) {
        why = std::strerror(errno);
        return TFound::Unreadable;
      }
      const std::string hash = Sha256OfOpenFile(fd.Get());
      if (hash.empty()) {
        why = "it cannot be read";
        return TFound::Unreadable;
      }
      known = hashes_.emplace(key, hash).first;
    }
    return SameSha256(sha256, known->second) ? TFound::Same : TFound::Other;
  }

 private:
  std::map<std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>, std::string> hashes_;
};

// What is wrong with the steps of a recovery: the first failure, and how many more.
class TFailures {
 public:
  void Add(const std::string& what) {
    if (first_.empty()) first_ = what;
    ++count_;
  }
  // An unlink that found nothing to remove did its work.
  void Unlink(int dirFd, const std::string& name, const std::string& shown, int flags = 0) {
    if (::unlinkat(dirFd, name.c_str(), flags) != 0 && errno != ENOENT)
      Add(Errno(shown + " cannot be removed"));
  }
  void Rename(int dirFd, const std::string& from, const std::string& to, const std::string& shown) {
    if (::renameat(dirFd, from.c_str(), dirFd, to.c_str()) != 0) Add(Errno(shown + " cannot be put back"));
  }
  std::string Text() const {
    if (count_ <= 1) return first_;
    return first_ + " (and " + std::to_string(count_ - 1) + " more)";
  }

 private:
  std::string first_;
  int count_ = 0;
};

// One file of a journal as a recovery finds it.
struct TLook {
  upg::TUniqueFd dir;
  bool folderMissing = false;
  TFound leafNew = TFound::Absent, leafOld = TFound::Absent, saved = TFound::Absent, staged = TFound::Absent;
};

std::string Where(const std::string& baseDir, const TJournalItem& item, const std::string& suffix = "") {
  return AddBackslash(baseDir) + upg::Join(item.place, "/") + suffix;
}

// Opens an item's folder and compares what lies there with what the journal knows; false
// (and why) when something that matters cannot be read.
bool Look(int baseFd, const std::string& baseDir, const TJournalItem& item, THashes& hashes, TLook& look,
          std::string& why) {
  look.dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
  if (!look.dir.Valid()) {
    if (errno == ENOENT) {
      look.folderMissing = true;
      return true;
    }
    why = Errno("the folder of " + Where(baseDir, item) + " cannot be opened");
    return false;
  }
  const int dir = look.dir.Get();
  const std::string& leaf = item.place.back();
  std::string reason;
  auto checked = [&](TFound found, const std::string& suffix) {
    if (found == TFound::Unreadable && why.empty())
      why = Where(baseDir, item, suffix) + " cannot be read to check it (" + reason + ")";
    return found;
  };
  look.staged =
      checked(hashes.Compare(dir, leaf + journal::Staged, item.size, item.sha256, reason), journal::Staged);
  look.saved = checked(hashes.Compare(dir, leaf + journal::Saved, item.oldSize, item.oldSha256, reason),
                       journal::Saved);
  if (!item.sha256.empty())
    look.leafNew = checked(hashes.Compare(dir, leaf, item.size, item.sha256, reason), "");
  if (!item.oldSha256.empty() && look.leafNew != TFound::Same)
    look.leafOld = checked(hashes.Compare(dir, leaf, item.oldSize, item.oldSha256, reason), "");
  return why.empty();
}

// Removes what a journal made: the install's own copies of a file that was not switched, then
// the folders it made (when they are empty: what another put there stays).
void RemoveMadeFolders(int baseFd, const std::string& baseDir,
                       const std::vector<std::vector<std::string>>& madeFolders, TFailures& failures) {
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {it->begin(), it->end() - 1});
    if (!dir.Valid()) continue;  // its parent went with it
    if (::unlinkat(dir.Get(), it->back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
        errno != ENOTEMPTY && errno != EEXIST)
      failures.Add(Errno("the folder " + AddBackslash(baseDir) + upg::Join(*it, "/") + " cannot be removed"));
  }
}

}  // namespace

TUndoResult UndoSwitch(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                       const std::vector<std::vector<std::string>>& madeFolders) {
  TUndoResult result;
  if (baseFd < 0) {
    result.failed = "the folder " + baseDir + " cannot be opened";
    return result;
  }
  // First what lies there, with nothing changed: a file that cannot be read is never taken
  // for one another installation changed, and nothing is done while one cannot be checked.
  THashes hashes;
  std::vector<TLook> looks(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TJournalItem& item = items[i];
    TLook& look = looks[i];
    std::string why;
    if (!Look(baseFd, baseDir, item, hashes, look, why)) {
      result.failed = why;
      return result;
    }
    // Not staged yet, or staged and not switched: the file in place was never touched.
    if (item.sha256.empty() || look.staged == TFound::Same || !result.changed.empty()) continue;
    const std::string where = Where(baseDir, item);
    const bool oldKnown = !item.oldSha256.empty();
    if (look.folderMissing) {
      if (item.existed) result.changed = where + " is no longer there";
    } else if (look.leafNew == TFound::Same) {
      // Switched: the old one must still be beside it (a hash says it is, when known).
      if (item.existed && look.saved != TFound::Same)
        result.changed = where + "'s old file is no longer beside it";
    } else if (look.leafOld == TFound::Same) {
      // Already the old one: rolled back.
    } else if (look.leafNew == TFound::Absent &&
               (!item.existed || (oldKnown && look.saved == TFound::Same))) {
      // Not there: a new file that went, or an old one that comes back from its copy.
    } else {
      result.changed = where + " is no longer the file it installed (another installation changed it since)";
    }
  }
  TFailures failures;
  for (size_t i = 0; i < items.size(); ++i) {
    const TJournalItem& item = items[i];
    TLook& look = looks[i];
    if (!look.dir.Valid()) continue;
    const int dir = look.dir.Get();
    const std::string& leaf = item.place.back();
    const std::string where = Where(baseDir, item);
    const bool ownStaged = look.staged == TFound::Same;
    // A saved copy is this install's when the hash says so, or when none was recorded.
    const bool ownSaved = look.saved == TFound::Same;
    if (item.sha256.empty() || ownStaged || !result.changed.empty()) {
      // Nothing switched (or nothing to be rolled back): only the install's own copies go,
      // the saved one first (a copy of the file in place when it was not switched).
      if (ownSaved) failures.Unlink(dir, leaf + journal::Saved, where + journal::Saved);
      if (ownStaged) failures.Unlink(dir, leaf + journal::Staged, where + journal::Staged);
    } else if (look.leafNew == TFound::Same && item.existed) {
      failures.Rename(dir, leaf + journal::Saved, leaf, "the old " + where);
    } else if (look.leafNew == TFound::Same) {
      failures.Unlink(dir, leaf, where);
    } else if (look.leafNew == TFound::Absent && item.existed && ownSaved) {
      failures.Rename(dir, leaf + journal::Saved, leaf, "the old " + where);
    } else if (ownSaved) {
      failures.Unlink(dir, leaf + journal::Saved, where + journal::Saved);  // already the old one
    }
    if (::fsync(dir) != 0) failures.Add(Errno(where + "'s folder cannot be written to the disk"));
  }
  if (result.changed.empty()) RemoveMadeFolders(baseFd, baseDir, madeFolders, failures);
  result.failed = failures.Text();
  return result;
}

namespace {

// The same for a journal of an earlier version, which knows its files by no hash: it acts only
// where its own staged or saved copies still lie. When none of its files has one, another
// installation took their place since (or all was switched): the folder stays as it is.
TUndoResult UndoUnhashed(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                         const std::vector<std::vector<std::string>>& madeFolders) {
  TUndoResult result;
  bool anyLeft = false;
  for (const TJournalItem& item : items) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    anyLeft = anyLeft || (dir.Valid() && (Exists(dir.Get(), item.place.back() + journal::Staged) ||
                                          Exists(dir.Get(), item.place.back() + journal::Saved)));
  }
  if (!anyLeft) {
    result.changed =
        "none of its files has its copies beside it any more, so another installation took their "
        "place since";
    return result;
  }
  TFailures failures;
  for (const TJournalItem& item : items) {
    const std::string& leaf = item.place.back();
    const std::string where = Where(baseDir, item);
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) continue;
    const bool staged = Exists(dir.Get(), leaf + journal::Staged);
    const bool saved = Exists(dir.Get(), leaf + journal::Saved);
    if (staged) {
      if (saved) failures.Unlink(dir.Get(), leaf + journal::Saved, where + journal::Saved);
      failures.Unlink(dir.Get(), leaf + journal::Staged, where + journal::Staged);
    } else if (saved) {
      failures.Rename(dir.Get(), leaf + journal::Saved, leaf, "the old " + where);
    } else if (!item.existed) {
      struct stat st;
      if (Exists(dir.Get(), leaf, &st) && !S_ISDIR(st.st_mode)) failures.Unlink(dir.Get(), leaf, where);
    }
    ::fsync(dir.Get());
  }
  RemoveMadeFolders(baseFd, baseDir, madeFolders, failures);
  result.failed = failures.Text();
  return result;
}

// A switch that went through: this install's saved old files and staged copies go.
std::string Finish(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items) {
  if (baseFd < 0) return "the folder " + baseDir + " cannot be opened";
  TFailures failures;
  for (const TJournalItem& item : items) {
    const std::string& leaf = item.place.back();
    const std::string where = Where(baseDir, item);
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) {
      if (errno != ENOENT) failures.Add(Errno("the folder of " + where + " cannot be opened"));
      continue;
    }
    failures.Unlink(dir.Get(), leaf + journal::Saved, where + journal::Saved);
    if (Exists(dir.Get(), leaf + journal::Staged)) {
      THashes hashes;
      std::string why;
      const TFound staged = hashes.Compare(dir.Get(), leaf + journal::Staged, item.size, item.sha256, why);
      if (staged == TFound::Unreadable)
        failures.Add(where + journal::Staged + " cannot be read to check it (" + why + ")");
      if (staged == TFound::Same) failures.Unlink(dir.Get(), leaf + journal::Staged, where + journal::Staged);
    }
    if (::fsync(dir.Get()) != 0) failures.Add(Errno(where + "'s folder cannot be written to the disk"));
  }
  return failures.Text();
}

// An absolute folder without "." or ".." parts, equal to or below one of `folders`, opened
// from that install folder one part at a time without following a link: the folder opened is
// the one the text names inside the install folders, never one that a link inside them leads
// to. No descriptor otherwise.
upg::TUniqueFd OpenInsideInstallFolders(const std::string& base, const std::vector<std::string>& folders) {
  if (!AbsoluteWithoutDots(base)) return upg::TUniqueFd();
  const std::string trimmed = WithoutSlash(base);
  for (std::string root : folders) {
    root = WithoutSlash(root);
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

// Why a journal's places must not be acted on: a place that leaves its base folder.
std::string UnsafePlaces(const TJournal& journal) {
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

std::string Unusable(const std::string& journal, const std::string& why) {
  return "The installation journal " + journal + " cannot be used (" + why +
         "): nothing was done from it and it was kept. An installation was cut short: its files may be "
         "half-installed, with copies named \"*" +
         journal::Saved + "\" and \"*" + journal::Staged +
         "\" beside them. Nothing is installed until the journal is removed.";
}

// Runs the POSTRUN a switched journal keeps, from the very catalogue its install used (kept
// beside it, known by its SHA-256) once its signature holds under the current key; says what
// was done.
std::string PendingPostRun(const TInstallFolder* folder, const TJournal& journal,
                           const TRecoveryRules& rules) {
  if (journal.postRun.empty()) return ".";
  std::string catalogue, signature, why;
  std::vector<std::string> commands;
  if (!folder) {
    why = "no signed catalogue was kept with it";
  } else if (journal.packageId.empty()) {
    why = "it names no package";
  } else if (journal.catalogueSha256.empty()) {
    why = "it does not say which catalogue its installation used";
  } else if (!folder->Read(journal::CatalogueName, catalogue, why) ||
             !folder->Read(journal::CatalogueSigName, signature, why)) {
    why = "the catalogue kept with it cannot be read: " + why;
  } else if (!SameSha256(journal.catalogueSha256, Sha256Hex(catalogue))) {
    why = "the catalogue kept with it is not the one its installation used";
  } else if (!VerifySignature(journal::CatalogueName, catalogue, signature, rules.publicKey)) {
    why = "the catalogue kept with it is not signed by the maker's key";
  } else if (!rules.postRunOf || !rules.postRunOf(catalogue, journal.packageId, commands)) {
    why = "the catalogue kept with it has no package " + journal.packageId;
  }
  if (!why.empty())
    return "; its POSTRUN was not run (" + why + "): " + upg::Join(journal.postRun, "; ") + ".";
  for (const auto& command : commands) rules.run(command, journal.baseDir);
  return " and its POSTRUN run.";
}

// What a recovery did from one journal: `done` when the journal has done its work and goes.
struct TActed {
  std::string note;
  bool done = true;
};

// Acts on one journal of this user, its base folder open as `baseFd` and its install folder's
// lock held (`folder`: none for a journal of an earlier version, kept as `shown`).
TActed Act(const TJournal& journal, int baseFd, const TInstallFolder* folder, const std::string& shown,
           const TRecoveryRules& rules) {
  const std::string where = "The interrupted installation in " + journal.baseDir;
  auto unfinished = [&](const std::string& what, const std::string& why) {
    return TActed{where + " could not be " + what + ": " + why +
                      ". What could not be undone was left as it is and its journal " + shown +
                      " was kept; it is taken up again when the update runs again.",
                  false};
  };
  if (journal.state == "switched") {
    if (const std::string failed = Finish(baseFd, journal.baseDir, journal.items); !failed.empty())
      return unfinished("completed", failed);
    return {where + " was completed" + PendingPostRun(folder, journal, rules)};
  }
  const TUndoResult undo = journal.version == 2
                               ? UndoUnhashed(baseFd, journal.baseDir, journal.items, journal.folders)
                               : UndoSwitch(baseFd, journal.baseDir, journal.items, journal.folders);
  if (!undo.failed.empty()) return unfinished("rolled back", undo.failed);
  if (undo.changed.empty()) return {where + " was rolled back."};
  return {where + " was not rolled back: " + undo.changed +
          ". The folder was left as it is; only the installation's own copies were removed."};
}

// The same folder, by device and inode.
bool SameFolder(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A folder of our own that nobody else may write: only there is a per-user journal trusted.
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

// A per-user journal of an earlier version: acted on only in a private folder of our own,
// inside the install folders, with the lock of its install folder held.
std::string RecoverUserJournal(const std::string& journalFile, const TRecoveryRules& rules) {
  const std::string folder = ExtractFilePath(journalFile);
  struct stat st;
  if (::lstat(journalFile.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || !PrivateFolder(folder.empty() ? "." : folder))
    return "The installation journal " + journalFile + " is not ours: it was left alone.";
  std::string text;
  ReadFileBytes(journalFile, text);
  TJournal journal;
  std::string why = journal.Read(text);
  upg::TUniqueFd base;
  if (why.empty()) {
    base = OpenInsideInstallFolders(journal.baseDir, rules.installFolders);
    if (!base.Valid())
      why = "its base folder " + journal.baseDir +
            " is not a folder inside the install folders (a link there is never followed)";
  }
  if (why.empty()) why = UnsafePlaces(journal);
  if (!why.empty()) return Unusable(journalFile, why);
  TInstallFolder install(journal.baseDir, true, std::move(base));
  if (!install.Lock(false))
    return "The installation journal " + journalFile + " was left alone: " + install.Why() + ".";
  const TActed acted = Act(journal, install.BaseFd(), nullptr, journalFile, rules);
  if (acted.done) {
    ::unlink(journalFile.c_str());
    SyncFolder(folder);
  }
  return acted.note;
}

// Whether an entry of the state folder is this user's.
bool Ours(const TInstallFolder& folder, const std::string& name) {
  struct stat st;
  return ::fstatat(folder.StateFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::getuid();
}

}  // namespace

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

std::string RecoverInstallFolder(TInstallFolder& folder, const TRecoveryRules& rules, bool& usable,
                                 std::string* refusal) {
  usable = folder.Held();
  if (!usable) return {};
  std::map<int, std::string, std::greater<>> journals;
  std::vector<std::string> unfinished;
  SortJournals(folder.Names(), journal::Name, journals, &unfinished);
  // Journals never put in place; another user's stay for that user.
  for (const auto& temp : unfinished)
    if (Ours(folder, temp)) folder.Remove(temp);
  std::vector<std::string> notes;
  auto refuse = [&](const std::string& why) {
    usable = false;
    if (refusal) *refusal = why;
  };
  // The packages needed deepest first, as they would have ended.
  for (const auto& [depth, name] : journals) {
    const std::string shown = folder.Shown(name);
    std::string text, why;
    TJournal journal;
    struct stat entry {};
    if (folder.Read(name, text, why, &entry)) {
      // Another user's journal is that user's instruction: left as it is, for that user.
      if (const std::string foreign = ForeignJournal(entry.st_uid); !foreign.empty()) {
        notes.push_back("The interrupted installation in " + folder.BaseDir() +
                        " was left as it is: " + foreign + ".");
        refuse(foreign);
        break;  // the journals above it wait for it
      }
      // A file of ours that others may write (the lock, an earlier version's journal) holds
      // what they wrote.
      why = (entry.st_mode & (S_IWGRP | S_IWOTH)) ? "users other than its owner may write it"
                                                  : journal.Read(text);
    }
    if (why.empty() && journal.version < 3) why = "it is of another kind";
    if (why.empty()) {
      // The base folder it names must be the very folder it lies in.
      const upg::TUniqueFd named(::open(journal.baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!named.Valid() || !SameFolder(named.Get(), folder.BaseFd()))
        why = "its base folder " + journal.baseDir + " is not the folder " + folder.BaseDir() + " it lies in";
    }
    if (why.empty()) why = UnsafePlaces(journal);
    if (!why.empty()) {
      notes.push_back(Unusable(shown, why));
      refuse("an interrupted installation there could not be finished (" + notes.back() + ")");
      break;
    }
    journal.baseDir = folder.BaseDir();
    TActed acted = Act(journal, folder.BaseFd(), &folder, shown, rules);
    if (acted.done && !folder.Remove(name)) {
      acted.note += " Its journal " + shown + " cannot be removed: " + std::strerror(errno) + ".";
      acted.done = false;
    }
    notes.push_back(acted.note);
    if (!acted.done) {
      refuse("an interrupted installation there could not be finished (" + acted.note + ")");
      break;
    }
  }
  if (usable && !AnyJournal(folder))
    // With the copies a write cut short left of them.
    for (const std::string name : {journal::CatalogueName, journal::CatalogueSigName})
      for (const std::string& copy : {name, name + ".new"})
        if (Ours(folder, copy)) folder.Remove(copy);
  return upg::Join(notes, "\n");
}

std::string RecoverInterruptedInstall(const std::string& journalFile, const TRecoveryRules& rules) {
  std::vector<std::string> notes;
  // Per-user journals of earlier versions.
  if (!JournalsLeft(journalFile).empty()) {
    TJournalLock lock(journalFile);
    if (!lock.Held()) {
      notes.push_back("The installation journal " + JournalsLeft(journalFile).front() +
                      " was left alone: " + lock.Why() + ".");
    } else {
      std::map<int, std::string, std::greater<>> journals;
      std::vector<std::string> unfinished;
      const std::string folder = ExtractFilePath(journalFile);
      SortJournals(FolderNames(folder), ExtractFileName(journalFile), journals, &unfinished);
      for (const auto& temp : unfinished) ::unlink((folder + temp).c_str());
      for (const auto& [depth, name] : journals)
        if (std::string note = RecoverUserJournal(folder + name, rules); !note.empty()) notes.push_back(note);
    }
  }
  // The journals of the install folders and of the folders right below them (an
  // application's own folder below the programs root), each folder once.
  std::vector<std::pair<dev_t, ino_t>> seen;
  auto recover = [&](const std::string& baseDir) {
    struct stat st;
    const std::string state = AddBackslash(baseDir) + TInstallFolder::StateFolderName;
    if (::lstat(state.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    TInstallFolder folder(baseDir, false);
    if (!folder.Valid() ||
        std::find(seen.begin(), seen.end(),
                  std::make_pair(folder.BaseStat().st_dev, folder.BaseStat().st_ino)) != seen.end())
      return;
    seen.emplace_back(folder.BaseStat().st_dev, folder.BaseStat().st_ino);
    if (!folder.Lock(false)) {
      if (AnyJournal(folder))
        notes.push_back("The installation in " + baseDir + " was left alone: " + folder.Why() + ".");
      return;
    }
    bool usable = true;
    if (std::string note = RecoverInstallFolder(folder, rules, usable); !note.empty()) notes.push_back(note);
  };
  for (const auto& root : rules.installFolders) {
    if (!AbsoluteWithoutDots(root)) continue;
    const std::string folder = WithoutSlash(root);
    recover(folder);
    for (const auto& name : FolderNames(folder)) {
      if (name == "." || name == ".." || name == TInstallFolder::StateFolderName) continue;
      struct stat st;
      const std::string below = AddBackslash(folder) + name;
      if (::lstat(below.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) recover(below);
    }
  }
  return upg::Join(notes, "\n");
}
