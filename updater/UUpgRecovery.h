// What a start may do about installs that were cut short: each user's updater follows the
// journals that user wrote in his own state folder (UUpgJournalStore), once, for the install
// they belong to: a switch that was complete is made final and its pending POSTRUN run,
// anything else is rolled back, and the journal goes. What other users left in an install
// folder (their marks, the journals of earlier versions) is information, never an
// instruction: it is said, and an install of a user entrusted with the folder that was cut
// short there keeps the others from installing over it until he took it up.
//
// A recovery acts from what lies on the disk and can be cut and run again any number of times:
// a file that already is the old one counts as rolled back, one that already is the new one as
// switched. Each step is checked; a recovery that could not finish keeps its journal, leaves
// what it could not undo as it is and says which file and why.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "UUpgInstall.h"

// What a pending POSTRUN runs: the commands of the package `id` in a catalogue (bytes whose
// signature was just checked). False when the catalogue has no such package or cannot be read.
using TPostRunReader = std::function<bool(const std::string& catalogue, const std::string& id,
                                          std::vector<std::string>& commands)>;
// Runs a command in a base folder; what became of it when it did not run to its end (empty
// when it did).
using TCommandRunner = std::function<std::string(const std::string& command, const std::string& baseDir)>;

struct TRecoveryRules {
  std::vector<std::string> installFolders;  // what other users left is looked for there
  std::string stateFolder;                  // this user's (empty: TJournalStore::DefaultFolder())
  std::string publicKey;                    // the key the kept catalogue must be signed with
  TPostRunReader postRunOf;
  TCommandRunner run = RunPackageCommandSaying;
};

// Finishes what this user's journals of one install folder (its lock held) say, the deepest
// first; then looks at what others left there. A journal of this user that cannot be read,
// that names a place with an empty, "." or ".." part or another base folder, or whose recovery
// could not finish, is kept; an install of another user entrusted with the folder that was cut
// short there waits for that user: `usable` is then false, nothing may be installed there, and
// `refusal` (when given) says why. `acted` (when given) says whether anything was done. Returns
// what was done and found, one line each.
std::string RecoverInstallFolder(TInstallFolder& folder, const TRecoveryRules& rules, bool& usable,
                                 std::string* refusal = nullptr, bool* acted = nullptr);

// At the start: the per-user journals that earlier versions left in `journalFile`'s folder,
// then the journals of this user's state folder, then what was left in the install folders
// and the folders right below them. Folders that another updater holds are left alone.
// Returns what was done and found, one line each (empty when there was nothing).
std::string RecoverInterruptedInstall(const std::string& journalFile, const TRecoveryRules& rules);
