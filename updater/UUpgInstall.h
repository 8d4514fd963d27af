// Whole-package installation. The new files of a package are first staged beside their
// destinations, then switched in one after the other under a journal kept on disk: after a
// failure at once, after a crash at the next start (RecoverInterruptedInstall), every package
// is either all old or all new, and no staged or saved copy stays behind; a package's POSTRUN
// stays in its journal until it has run. Whoever installs or recovers holds the lock of the
// journal's folder. Below the base folder no link is ever followed, and no set-user or
// set-group bit is ever set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "UUpgUtils.h"

// Opens the folder `folders` below the open folder `baseFd`, each step without following a
// link; with `create`, missing folders are made (0755). No descriptor when a step is a link
// or not a folder, or is missing.
upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create = false);

// A package command: an argument vector (no shell), every "{app}" (any case) replaced by the
// base folder, only a program named by its full path, ended after 10 seconds. False when it
// did not start or did not end in time.
bool RunPackageCommand(const std::string& command, const std::string& baseDir);

// The lock of the journal's folder, taken without waiting: one updater at a time installs or
// recovers, whatever session it runs in. Released when it goes (or the process dies).
class TJournalLock {
 public:
  explicit TJournalLock(const std::string& journalFile);
  bool Held() const { return fd_.Valid(); }
  const std::string& Why() const { return why_; }  // why it is not held

 private:
  upg::TUniqueFd fd_;
  std::string why_;
};

// The journal of a package installed `depth` needs below the packages being installed (0:
// `journalFile` itself): a package's journal stays while the packages it needs install.
std::string JournalAt(const std::string& journalFile, int depth);
// The journals of `journalFile`'s kind that lie in its folder, the deepest first.
std::vector<std::string> JournalsLeft(const std::string& journalFile);

class TPackageInstall {
 public:
  // `journalFile`: where the journal is kept while the files are switched; `baseDir`: the
  // package's base folder.
  TPackageInstall(std::string journalFile, std::string baseDir);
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
  // destination. False (and why) when anything failed: everything staged is then removed.
  bool Stage(std::string& error);
  // Puts every staged file in place (the old one saved beside it) and then makes it final.
  // False (and why) when anything failed: every file is then as it was before.
  bool Switch(std::string& error);
  // Commands to run once the files are switched (before Stage): the journal then keeps them,
  // after the switch, until PostRunDone says they ran.
  void SetPostRun(std::vector<std::string> commands) { postRun_ = std::move(commands); }
  void PostRunDone();

  // Called at every step that changes the disk (tests stop the process there).
  std::function<void(const std::string& step)> OnStep;

 private:
  struct TItem;
  bool WriteJournal(const std::string& state, std::string& error);
  void RollBack();
  void Step(const std::string& what);
  void RemoveJournal();

  std::string journalFile_;
  std::string baseDir_;
  std::vector<TItem> items_;
  std::vector<std::vector<std::string>> madeFolders_;  // folders the plan makes, outermost first
  std::vector<std::string> postRun_;
  bool journaled_ = false;
};

// Finishes what the journals left by an interrupted install say: a switch that was complete
// is made final and its pending POSTRUN run (`run`), anything else is rolled back. A journal
// that cannot be read, that names a place with an empty, "." or ".." part, or a base folder
// outside `installFolders`, is kept and nothing is done from it (InstallPacks then installs
// nothing); journals that another updater holds are left alone. Returns what was done, one
// line per journal (empty when there was none).
using TCommandRunner = std::function<bool(const std::string& command, const std::string& baseDir)>;
std::string RecoverInterruptedInstall(const std::string& journalFile,
                                      const std::vector<std::string>& installFolders,
                                      const TCommandRunner& run = RunPackageCommand);
