// Whole-package installation. The new files of a package are first staged beside their
// destinations, then switched in one after the other under a journal kept on disk: after a
// failure at once, after a crash at the next start of the user who installed (UUpgRecovery),
// every package is either all old or all new, and no staged or saved copy stays behind; a
// package's POSTRUN stays in its journal until it has run.
//
// The journal and the signed catalogue of an install lie in the state folder of the user who
// installs (UUpgJournalStore), where nobody else can touch them. The install folder keeps only
// what every installer there must share: the lock, in its hidden folder ".quarnupg" (made with
// the folder's own permissions and given to the folder's owner), a mark per user whose install
// there is under way (information for the others, never an instruction), and the switch's
// copies beside the files, each used only when it is the file the journal knows by size and
// SHA-256. In a folder anybody may write, the lock is the install folder itself: a name there
// could be removed or replaced by whoever made ".quarnupg".
//
// A replaced file keeps the permissions of the file it replaces; a new file or folder gets
// those its folder gives. Below the base folder no link is ever followed, and no set-user or
// set-group bit is ever set on a file.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UUpgJournal.h"
#include "UUpgJournalStore.h"
#include "UUpgUtils.h"

// Opens the folder `folders` below the open folder `baseFd`, each step without following a
// link; with `create`, missing folders are made (0755). No descriptor when a step is a link
// or not a folder, or is missing.
upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create = false);

// One install folder: its lock, the marks of installs under way there, and the entry of this
// user's state folder that holds this user's journals of it.
class TInstallFolder {
 public:
  static constexpr const char* StateFolderName = ".quarnupg";
  // The name of the mark of the user `uid` in ".quarnupg": MarkPrefix and his uid.
  static constexpr const char* MarkPrefix = "pending.";
  static std::string MarkName(uid_t uid);
  // Opens `baseDir` (or the folder already open as `baseFd`, which `baseDir` then only names)
  // and its ".quarnupg", made when missing with `create`; `stateFolder` is this user's state
  // folder (empty: TJournalStore::DefaultFolder()). Valid() and Why() say how it went; a
  // ".quarnupg" that anybody who may not write the install folder could change is refused.
  TInstallFolder(const std::string& baseDir, bool create, upg::TUniqueFd baseFd = upg::TUniqueFd(),
                 const std::string& stateFolder = {});
  bool Valid() const;
  // Takes the lock: with `wait` it waits for another updater's install to end, calling
  // `onWait` every tenth of a second, and gives up (not held, Busy) as soon as `onWait`
  // returns false; without, it is not held when another holds it (Busy).
  bool Lock(bool wait, const std::function<bool()>& onWait = {});
  bool Held() const { return held_; }
  bool Busy() const { return busy_; }
  const std::string& Why() const { return why_; }
  // Anybody may write the folder: the lock is the folder itself, and a ".quarnupg" there is
  // only looked at.
  bool OpenToAll() const { return (baseStat_.st_mode & S_IWOTH) != 0; }

  const std::string& BaseDir() const { return baseDir_; }
  int BaseFd() const { return base_.Get(); }
  const struct stat& BaseStat() const { return baseStat_; }
  // ".quarnupg", when there is one that can be used (-1 otherwise).
  int SharedFd() const { return shared_.Get(); }
  std::string Shown(const std::string& name) const;  // a name of ".quarnupg", for messages
  // The names of ".quarnupg".
  std::vector<std::string> SharedNames() const;
  // Whether nobody but the user `uid` may write the install folder and its ".quarnupg".
  bool PrivateTo(uid_t uid) const;
  // Whether a name the user `uid` made in ".quarnupg" comes from a user entrusted with the
  // folder: its owner, root, a member of a group that may write it (in a folder that is not
  // open to all, only such users can make a name there at all).
  bool Entrusted(uid_t uid) const;

  // This user's journals of the folder (made with `create`); invalid (and why) when they
  // cannot be had.
  TJournalFolder& Journals(bool create, std::string& why);
  TJournalStore& Store() { return store_; }
  // Whether this user has a journal of this folder.
  bool AnyOwnJournal();
  // This user's mark: set before an install changes anything, removed with its last journal.
  // A mark that cannot be set is no failure: it only informs the others.
  void Mark();
  void Unmark();
  // Removes this user's entry and mark once no journal is left in it.
  void TidyWhenDone();

 private:
  bool LockFolder(bool wait, const std::function<bool()>& onWait);
  bool LockFile(bool wait, const std::function<bool()>& onWait);
  void HandOver();
  std::string baseDir_;
  upg::TUniqueFd base_, shared_, lock_;
  struct stat baseStat_ {};
  bool held_ = false, busy_ = false;
  std::string why_;
  TJournalStore store_;
  TJournalFolder journals_;
};

// Undoes what part of the switch of `items` happened, below the open base folder `baseDir`;
// then the folders the install made go when empty. Each part says which file and why, empty
// when it did not happen: `changed`, a file that is no longer the one the install put there
// (nothing is then rolled back, only the install's own copies go); `failed`, a step that could
// not be done or a file that could not be checked (what could not be undone stays as it is).
// A copy beside a file is the install's own only when it is the file the journal knows by
// size and SHA-256 (for an earlier version's journal, which knows no old file: when it is
// there). `complete` says that every file already is the new one.
struct TUndoResult {
  std::string changed, failed;
  bool complete = false;
};
TUndoResult UndoSwitch(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                       const std::vector<std::vector<std::string>>& madeFolders);
// The same for a journal of an earlier version that knows its files by no hash: it acts only
// where its own staged or saved copies still lie.
TUndoResult UndoUnhashed(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                         const std::vector<std::vector<std::string>>& madeFolders);
// A switch that went through: this install's saved old files and staged copies go. What could
// not be done (empty when all was).
std::string FinishSwitch(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items);

// A package command: an argument vector (no shell), every "{app}" (any case) replaced by the
// base folder, only a program named by its full path, ended after 10 seconds. What became of
// it when it did not run to its end in time (empty when it did).
std::string RunPackageCommandSaying(const std::string& command, const std::string& baseDir);
// The same, true when it ran to its end in time.
bool RunPackageCommand(const std::string& command, const std::string& baseDir);

class TPackageInstall {
 public:
  // Installs into `folder` (its lock held) under the journal of `depth` (JournalAt).
  TPackageInstall(TInstallFolder& folder, int depth);
  ~TPackageInstall();
  TPackageInstall(const TPackageInstall&) = delete;
  TPackageInstall& operator=(const TPackageInstall&) = delete;

  // Opens the new content of a file (read from its start); no descriptor when it cannot be
  // had as it was made. Called only while that one file is planned or staged: a package of
  // thousands of files never holds them all open at once.
  using TContentSource = std::function<upg::TUniqueFd()>;
  // A file to install: its place below the base folder (folders, then the file's name) and
  // its new content.
  void Add(std::vector<std::string> place, TContentSource content);
  // The same from a file already open (kept open until it is staged).
  void Add(std::vector<std::string> place, upg::TUniqueFd content);

  // Journals the plan, makes the missing folders and writes every new file beside its
  // destination; the journal then records each new file's size and SHA-256 (and the old
  // one's). False (and why) when anything failed: everything staged is then removed.
  bool Stage(std::string& error);
  // Puts every staged file in place (the old one saved beside it) and then makes it final.
  // False (and why) when anything failed: every file is then as it was before.
  bool Switch(std::string& error);
  // Commands to run once the files are switched (before Stage), with the signed catalogue
  // (its bytes and signature) and the package they come from: the journal then keeps them,
  // after the switch, until PostRunDone says they ran, and a later start runs them only from
  // that catalogue (known by its SHA-256) once its signature holds.
  void SetPostRun(std::vector<std::string> commands, std::string catalogue, std::string signature,
                  std::string packageId);
  void PostRunDone();

  // Called at every step that changes the disk (tests stop the process there).
  std::function<void(const std::string& step)> OnStep;

 private:
  struct TItem;
  static mode_t ModeOf(const TItem& item, int dirFd, int fd);
  bool WriteJournal(const std::string& state, std::string& error);
  // Undoes the switch after a failure that `error` says; adds to it what could not be undone.
  void RollBack(std::string& error);
  void Step(const std::string& what);
  void RemoveJournal();

  TInstallFolder& folder_;
  std::string journalName_;
  std::string baseDir_;
  std::vector<TItem> items_;
  std::vector<std::vector<std::string>> madeFolders_;  // folders the plan makes, outermost first
  std::vector<std::string> postRun_;
  std::string catalogue_, signature_, packageId_;
  bool journaled_ = false;
};
