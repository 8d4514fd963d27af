#include "UUpgRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AtomicFile.h"
#include "USignature.h"
#include "USystemText.h"
#include "UUtils.h"

namespace {

std::string WhoIs(uid_t uid) {
  const std::string name = UserNameOf(uid);
  return name.empty() ? "user " + std::to_string(uid) : name;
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

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// The lock of a per-user journal's folder (earlier versions kept their journal there), taken
// without waiting. Released when it goes (or the process dies).
class TJournalLock {
 public:
  explicit TJournalLock(const std::string& journalFile) {
    std::string folder = ExtractFilePath(journalFile);
    if (folder.empty()) folder = ".";
    fd_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.Valid()) {
      why_ = ErrnoText("cannot open the folder of the installation journal " + folder);
      return;
    }
    int result;
    while ((result = ::flock(fd_.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) return;
    why_ = errno == EWOULDBLOCK ? "another updater is installing now (it holds " + folder + ")"
                                : ErrnoText("cannot lock the folder of the installation journal " + folder);
    fd_.Reset();
  }
  bool Held() const { return fd_.Valid(); }
  const std::string& Why() const { return why_; }

 private:
  upg::TUniqueFd fd_;
  std::string why_;
};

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

std::string Unusable(const std::string& journal, const std::string& why) {
  return "The installation journal " + journal + " cannot be used (" + why +
         "): nothing was done from it and it was kept. An installation was cut short: its files may be "
         "half-installed, with copies named \"*" +
         journal::Saved + "\" and \"*" + journal::Staged +
         "\" beside them. Nothing is installed until the journal is removed.";
}

// Runs the POSTRUN a switched journal keeps, from the very catalogue its install used (kept
// beside it in `kept`, known by its SHA-256) once its signature holds under the current key;
// says what was done, and what became of each command that did not run to its end.
std::string PendingPostRun(const TJournalFolder* kept, const TJournal& journal, const TRecoveryRules& rules) {
  if (journal.postRun.empty()) return ".";
  std::string catalogue, signature, why;
  std::vector<std::string> commands;
  if (!kept) {
    why = "no signed catalogue was kept with it";
  } else if (journal.packageId.empty()) {
    why = "it names no package";
  } else if (journal.catalogueSha256.empty()) {
    why = "it does not say which catalogue its installation used";
  } else if (!kept->Read(journal::CatalogueName, catalogue, why) ||
             !kept->Read(journal::CatalogueSigName, signature, why)) {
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
  std::vector<std::string> problems;
  for (const auto& command : commands)
    if (std::string what = rules.run ? rules.run(command, journal.baseDir) : "it could not be started";
        !what.empty())
      problems.push_back(command + ": " + what);
  if (problems.empty()) return " and its POSTRUN run.";
  return ", but its POSTRUN did not run to its end (" + upg::Join(problems, "; ") + ").";
}

// What a recovery did from one journal: `done` when the journal has done its work and goes.
struct TActed {
  std::string note;
  bool done = true;
};

// Acts on one journal of this user, its base folder open as `baseFd` and its install folder's
// lock held (`kept`: where its catalogue lies; none for a per-user journal of an earlier
// version, kept as `shown`).
TActed Act(const TJournal& journal, int baseFd, const TJournalFolder* kept, const std::string& shown,
           const TRecoveryRules& rules) {
  const std::string where = "The interrupted installation in " + journal.baseDir;
  auto unfinished = [&](const std::string& what, const std::string& why) {
    return TActed{where + " could not be " + what + ": " + why +
                      ". What could not be undone was left as it is and its journal " + shown +
                      " was kept; it is taken up again when the update runs again.",
                  false};
  };
  if (journal.state == "switched") {
    if (const std::string failed = FinishSwitch(baseFd, journal.baseDir, journal.items); !failed.empty())
      return unfinished("completed", failed);
    return {where + " was completed" + PendingPostRun(kept, journal, rules)};
  }
  const TUndoResult undo = journal.version == 2
                               ? UndoUnhashed(baseFd, journal.baseDir, journal.items, journal.folders)
                               : UndoSwitch(baseFd, journal.baseDir, journal.items, journal.folders);
  if (!undo.failed.empty()) return unfinished("rolled back", undo.failed);
  if (undo.changed.empty()) return {where + " was rolled back."};
  // Another installation of the same release ended meanwhile: nothing of it is undone.
  if (undo.complete)
    return {where + " was completed by another installation meanwhile (every file already is the new one: " +
            undo.changed + "); only its own copies were removed."};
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
  TInstallFolder install(journal.baseDir, true, std::move(base), rules.stateFolder);
  if (!install.Lock(false))
    return "The installation journal " + journalFile + " was left alone: " + install.Why() + ".";
  const TActed acted = Act(journal, install.BaseFd(), nullptr, journalFile, rules);
  if (acted.done) {
    ::unlink(journalFile.c_str());
    SyncFolder(folder);
  }
  return acted.note;
}

// Why a journal read from `kept` must not be followed for the install folder `folder`; empty
// when it may. `text` is what was read of it.
std::string Unfollowable(const TInstallFolder& folder, TJournal& journal, const std::string& text) {
  std::string why = journal.Read(text);
  if (why.empty() && journal.version < 3) why = "it is of another kind";
  if (why.empty()) {
    // The base folder it names must be the very folder it was written for.
    const upg::TUniqueFd named(::open(journal.baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!named.Valid() || !SameFolder(named.Get(), folder.BaseFd()))
      why = "its base folder " + journal.baseDir + " is not the folder " + folder.BaseDir() +
            " it was kept for";
  }
  if (why.empty()) why = UnsafePlaces(journal);
  return why;
}

// Follows the journals of `kept` (this user's, for `folder`), the deepest first; false when
// one had to be kept (`refusal` then says why).
bool FollowJournals(TInstallFolder& folder, TJournalFolder& kept, const TRecoveryRules& rules,
                    std::vector<std::string>& notes, std::string& refusal, bool& acted) {
  std::vector<std::string> unfinished;
  const auto journals = SortJournals(kept.Names(), journal::Name, &unfinished);
  // Journals never put in place.
  for (const auto& temp : unfinished) {
    struct stat st;
    if (::fstatat(kept.Fd(), temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::getuid())
      kept.Remove(temp);
  }
  for (const auto& name : journals) {
    const std::string shown = kept.Shown(name);
    std::string text, why;
    TJournal journal;
    if (kept.Read(name, text, why)) why = Unfollowable(folder, journal, text);
    if (!why.empty()) {
      notes.push_back(Unusable(shown, why));
      refusal = "an interrupted installation there could not be finished (" + notes.back() + ")";
      return false;
    }
    journal.baseDir = folder.BaseDir();
    TActed result = Act(journal, folder.BaseFd(), &kept, shown, rules);
    acted = true;
    if (result.done && !kept.Remove(name)) {
      result.note += " Its journal " + shown + " cannot be removed: " + std::strerror(errno) + ".";
      result.done = false;
    }
    notes.push_back(result.note);
    if (!result.done) {
      refusal = "an interrupted installation there could not be finished (" + result.note + ")";
      return false;
    }
  }
  return true;
}

// The mark of an install of the user `uid` cut short in the folder, as information.
std::string Interrupted(uid_t uid) {
  const std::string user = WhoIs(uid);
  return "an installation that " + user + " started here was interrupted; it is finished when " + user +
         " runs the update again";
}

}  // namespace

std::string RecoverInstallFolder(TInstallFolder& folder, const TRecoveryRules& rules, bool& usable,
                                 std::string* refusal, bool* acted) {
  bool didAct = false;
  if (acted) *acted = false;
  usable = folder.Held();
  if (!usable) return {};
  std::vector<std::string> notes;
  std::string why;
  auto refuse = [&](const std::string& reason) {
    if (usable && refusal) *refusal = reason;
    usable = false;
  };
  // This user's own journals of the folder, in his state folder: whatever others left there,
  // they are followed first.
  if (TJournalFolder& kept = folder.Journals(false, why); kept.Valid()) {
    std::string reason;
    if (!FollowJournals(folder, kept, rules, notes, reason, didAct)) refuse(reason);
    if (!kept.AnyJournal()) folder.TidyWhenDone();
  }
  // What earlier versions kept in the install folder's ".quarnupg": followed only where nobody
  // but its user may write the folder and ".quarnupg"; elsewhere it is only said.
  const std::vector<std::string> shared = folder.SharedNames();
  const auto legacy = SortJournals(shared, journal::Name);
  const uid_t me = ::getuid();
  auto ownerOf = [&](const std::string& name, struct stat& st) {
    return folder.SharedFd() >= 0 &&
           ::fstatat(folder.SharedFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  if (folder.PrivateTo(me)) {
    TJournalFolder kept(upg::TUniqueFd(::fcntl(folder.SharedFd(), F_DUPFD_CLOEXEC, 0)), folder.Shown(""));
    std::string reason;
    if (usable && !FollowJournals(folder, kept, rules, notes, reason, didAct)) refuse(reason);
    // With the copies a write cut short left of them.
    if (!kept.AnyJournal())
      for (const std::string name : {journal::CatalogueName, journal::CatalogueSigName})
        for (const std::string& copy : {name, name + ".new"}) {
          struct stat st;
          if (ownerOf(copy, st) && st.st_uid == me) kept.Remove(copy);
        }
  } else {
    for (const auto& name : legacy) {
      struct stat st;
      if (!ownerOf(name, st)) continue;
      const std::string shown = folder.Shown(name);
      if (st.st_uid != me && S_ISREG(st.st_mode) && folder.PrivateTo(st.st_uid)) {
        // That user's alone: his install, which he takes up.
        notes.push_back("The interrupted installation in " + folder.BaseDir() +
                        " was left as it is: " + Interrupted(st.st_uid) + ".");
        refuse(Interrupted(st.st_uid));
        continue;
      }
      const std::string owner = WhoIs(st.st_uid);
      notes.push_back("The installation journal " + shown +
                      ", which an earlier version of the updater left (it belongs to " + owner +
                      "), is not followed: users other than " + owner + " may write " + folder.BaseDir() +
                      " or " + folder.Shown("") +
                      ", so nothing tells who wrote it. Look at the files it names; then " + owner +
                      (st.st_uid == folder.BaseStat().st_uid ? "" : " or the owner of " + folder.BaseDir()) +
                      " may remove it.");
    }
  }
  // The marks of the installs under way there: this user's own that no journal needs any more
  // goes; another user's says whose install was cut short (that of a user entrusted with the
  // folder waits for him); anything else by that name is only said.
  const std::string prefix = TInstallFolder::MarkPrefix;
  for (const auto& name : shared) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    if (!ownerOf(name, st)) continue;
    const std::string digits = name.substr(prefix.size());
    const bool named = !digits.empty() && digits.size() < 11 &&
                       digits.find_first_not_of("0123456789") == std::string::npos &&
                       TInstallFolder::MarkName(static_cast<uid_t>(std::stoull(digits))) == name;
    if (!named || !S_ISREG(st.st_mode) || TInstallFolder::MarkName(st.st_uid) != name) {
      const std::string owner = WhoIs(st.st_uid);
      notes.push_back("The file " + folder.Shown(name) +
                      " is no mark of an installation under way (it belongs to " + owner +
                      "): it was left alone and keeps nobody from installing; " + owner +
                      (st.st_uid == folder.BaseStat().st_uid ? "" : " or the owner of " + folder.BaseDir()) +
                      " may remove it.");
      continue;
    }
    if (st.st_uid == me) {
      if (!folder.AnyOwnJournal()) folder.Unmark();
      continue;
    }
    if (folder.Entrusted(st.st_uid)) {
      notes.push_back("The interrupted installation in " + folder.BaseDir() +
                      " was left as it is: " + Interrupted(st.st_uid) + ".");
      refuse(Interrupted(st.st_uid));
    } else {
      notes.push_back("In " + folder.BaseDir() + ", " + Interrupted(st.st_uid) + " (" + WhoIs(st.st_uid) +
                      " may write the folder only as anybody may: that keeps nobody from installing).");
    }
  }
  if (acted) *acted = didAct;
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
      std::vector<std::string> unfinished;
      const std::string folder = ExtractFilePath(journalFile);
      const auto journals = SortJournals(FolderNames(folder), ExtractFileName(journalFile), &unfinished);
      for (const auto& temp : unfinished) ::unlink((folder + temp).c_str());
      for (const auto& name : journals)
        if (std::string note = RecoverUserJournal(folder + name, rules); !note.empty()) notes.push_back(note);
    }
  }
  std::vector<std::pair<dev_t, ino_t>> seen;
  auto recover = [&](TInstallFolder& folder) {
    seen.emplace_back(folder.BaseStat().st_dev, folder.BaseStat().st_ino);
    if (!folder.Lock(false)) {
      notes.push_back("The installation in " + folder.BaseDir() + " was left alone: " + folder.Why() + ".");
      return;
    }
    bool usable = true;
    if (std::string note = RecoverInstallFolder(folder, rules, usable); !note.empty()) notes.push_back(note);
  };
  // This user's journals, by the install folder each was written for.
  TJournalStore store(rules.stateFolder);
  std::string why;
  if (store.Open(false, why)) {
    for (const auto& entry : store.Entries()) {
      TJournalFolder kept = store.OpenEntry(entry.name);
      if (!kept.Valid()) continue;
      if (!kept.AnyJournal()) {
        store.Tidy(entry.name);
        continue;
      }
      TInstallFolder folder(entry.path, true, upg::TUniqueFd(), store.Folder());
      if (entry.path.empty() || !folder.Valid() || folder.BaseStat().st_dev != entry.device ||
          folder.BaseStat().st_ino != entry.inode) {
        notes.push_back("The interrupted installation in " + (entry.path.empty() ? "a folder" : entry.path) +
                        " was left as it is: " +
                        (folder.BaseFd() >= 0 && folder.Valid()
                             ? entry.path + " is no longer the folder it was written for"
                             : "the folder cannot be used (" + folder.Why() + ")") +
                        "; its journals were kept in " + kept.Shown("") + ".");
        continue;
      }
      recover(folder);
    }
  } else if (!store.Missing()) {
    notes.push_back("The journals of interrupted installations cannot be looked at: " + why + ".");
  }
  // What other users (and earlier versions) left in the install folders and the folders right
  // below them (an application's own folder below the programs root), each folder once.
  auto look = [&](const std::string& baseDir) {
    struct stat st;
    const std::string state = AddBackslash(baseDir) + TInstallFolder::StateFolderName;
    if (::lstat(state.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    TInstallFolder folder(baseDir, false, upg::TUniqueFd(), rules.stateFolder);
    if (!folder.Valid() ||
        std::find(seen.begin(), seen.end(),
                  std::make_pair(folder.BaseStat().st_dev, folder.BaseStat().st_ino)) != seen.end())
      return;
    // Nothing to say of a folder that holds nothing but its lock.
    bool anything = false;
    for (const auto& name : folder.SharedNames()) anything = anything || name != "lock";
    if (!anything) return;
    recover(folder);
  };
  for (const auto& root : rules.installFolders) {
    if (!AbsoluteWithoutDots(root)) continue;
    const std::string folder = WithoutSlash(root);
    look(folder);
    for (const auto& name : FolderNames(folder)) {
      if (name == "." || name == ".." || name == TInstallFolder::StateFolderName) continue;
      struct stat st;
      const std::string below = AddBackslash(folder) + name;
      if (::lstat(below.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) look(below);
    }
  }
  return upg::Join(notes, "\n");
}
