// Whole-package installation. The new files of a package are first staged beside their
// destinations, then switched in one after the other under a journal kept on disk (UUpgJournal):
// after a failure at once, after a crash at the next start of the user who installed
// (RecoverInterruptedInstall), every package is either all old or all new, and no staged or
// saved copy stays behind; a package's POSTRUN stays in its journal until it has run.
//
// The lock and the journals belong to the install folder, not to the user: they live in the
// hidden folder ".quarnupg" inside it, with the folder's own permissions, so that every user
// who may write the folder waits for another's install there, and nobody else may touch them.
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
#include "UUpgUtils.h"

// Opens the folder `folders` below the open folder `baseFd`, each step without following a
// link; with `create`, missing folders are made (0755). No descriptor when a step is a link
// or not a folder, or is missing.
upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create = false);

// One install folder and its state folder ".quarnupg": its lock, its journals, the signed
// catalogue of the install under way.
class TInstallFolder {
 public:
  static constexpr const char* StateFolderName = ".quarnupg";
  // Opens `baseDir` (or the folder already open as `baseFd`, which `baseDir` then only names)
  // and its state folder, made when missing with `create`. Valid() and Why() say how it went;
  // a state folder that anybody who may not write the install folder could change is refused.
  TInstallFolder(const std::string& baseDir, bool create, upg::TUniqueFd baseFd = upg::TUniqueFd());
  bool Valid() const { return state_.Valid(); }
  // Takes the lock: with `wait` it waits for another updater's install to end, calling
  // `onWait` every tenth of a second, and gives up (not held, Busy) as soon as `onWait`
  // returns false; without, it is not held when another holds it (Busy).
  bool Lock(bool wait, const std::function<bool()>& onWait = {});
  bool Held() const { return held_; }
  bool Busy() const { return busy_; }
  const std::string& Why() const { return why_; }
  // No state folder at all (nothing was ever installed here by this updater).
  bool Missing() const { return missing_; }

  const std::string& BaseDir() const { return baseDir_; }
  int BaseFd() const { return base_.Get(); }
  int StateFd() const { return state_.Get(); }
  const struct stat& BaseStat() const { return baseStat_; }
  std::string Shown(const std::string& name) const;  // for messages

  // Files of the state folder: written whole in one step, with the folder's own permissions
  // but for write, which only their writer has (what they say is his alone); read only when
  // nobody who may not write the install folder could have written them.
  bool Write(const std::string& name, const std::string& bytes, std::string& error);
  // `entry` (when given) takes the file's status: who owns it, who may write it.
  bool Read(const std::string& name, std::string& bytes, std::string& why,
            struct stat* entry = nullptr) const;
  bool Has(const std::string& name) const;
  bool Remove(const std::string& name);  // false (errno) when it is still there
  std::vector<std::string> Names() const;

 private:
  std::string baseDir_;
  upg::TUniqueFd base_, state_, lock_;
  struct stat baseStat_ {};
  bool held_ = false, busy_ = false, missing_ = false;
  std::string why_;
};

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
  // destination; the journal then records each new file's size and SHA-256 (and the old one's). False (and
  // why) when anything failed: everything staged is then removed.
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
