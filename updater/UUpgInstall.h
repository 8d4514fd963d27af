// Whole-package installation. The new files of a package are first staged beside their
// destinations, then switched in one after the other under a journal kept on disk: after a
// failure at once, after a crash at the next start (RecoverInterruptedInstall), every package
// is either all old or all new, and no staged or saved copy stays behind. Below the base
// folder no link is ever followed, and no set-user or set-group bit is ever set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "UUpgUtils.h"

// Opens the folder `folders` below the open folder `baseFd`, each step without following a
// link; with `create`, missing folders are made (0755). No descriptor when a step is a link
// or not a folder, or is missing.
upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create = false);

class TPackageInstall {
 public:
  // `journalFile`: where the journal is kept while the files are switched; `baseDir`: the
  // package's base folder.
  TPackageInstall(std::string journalFile, std::string baseDir);
  ~TPackageInstall();
  TPackageInstall(const TPackageInstall&) = delete;
  TPackageInstall& operator=(const TPackageInstall&) = delete;

  // A file to install: its place below the base folder (folders, then the file's name) and
  // its new content (the extracted file, open; read from its start).
  void Add(std::vector<std::string> place, upg::TUniqueFd content);

  // Journals the plan, makes the missing folders and writes every new file beside its
  // destination. False (and why) when anything failed: everything staged is then removed.
  bool Stage(std::string& error);
  // Puts every staged file in place (the old one saved beside it) and then makes it final.
  // False (and why) when anything failed: every file is then as it was before.
  bool Switch(std::string& error);

  // Called at every step that changes the disk (tests stop the process there).
  std::function<void(const std::string& step)> OnStep;

 private:
  struct TItem;
  bool WriteJournal(const std::string& state, std::string& error);
  void RollBack();
  void Step(const std::string& what);

  std::string journalFile_;
  std::string baseDir_;
  std::vector<TItem> items_;
  std::vector<std::vector<std::string>> madeFolders_;  // folders the plan makes, outermost first
  bool journaled_ = false;
};

// Finishes what a journal left by an interrupted install says: a switch that was complete is
// made final, anything else is rolled back. Returns what was done (empty when there was no
// journal).
std::string RecoverInterruptedInstall(const std::string& journalFile);
