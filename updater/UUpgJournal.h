// The journal of a package install, and what a later start does from it.
//
// A journal records what an install is about to change below its base folder: the folders it
// makes, each file it puts in place (whether one was there before, the new file's size and
// SHA-256 and, for a file it replaces, the old one's), the package and the SHA-256 of the
// signed catalogue it came from, and the POSTRUN commands still to run. It ends with the
// SHA-256 of all before it, so a changed, cut or emptied journal is known as such.
//
// A journal is an instruction, and an updater follows only the instructions its own user
// wrote: an interrupted install is finished or rolled back by the updater of the user who
// started it (root's by root), never by another user's. Another user's journal is left as it
// is, and nothing is installed in its folder until that user's updater took it up. A pending
// POSTRUN runs only from the very catalogue its install used, and only while the maker's
// signature of it holds.
//
// A recovery acts from what lies on the disk and can be cut and run again any number of times:
// a file that already is the old one counts as rolled back, one that already is the new one as
// switched. Each step is checked; a recovery that could not finish keeps its journal, leaves
// what it could not undo as it is and says which file and why.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UUpgUtils.h"

class TInstallFolder;

namespace journal {
// Beside each destination while a package is switched: the new file before it goes in, the
// old one after it went out.
inline constexpr char Staged[] = ".quarnupg-new";
inline constexpr char Saved[] = ".quarnupg-old";
// In the state folder of an install folder: the journal of the package installed `depth` needs
// below the packages being installed is "install.journal.<depth>" (JournalAt).
inline constexpr char Name[] = "install.journal";
inline constexpr char CatalogueName[] = "softupg.txt";
inline constexpr char CatalogueSigName[] = "softupg.txt.sig";
}  // namespace journal

struct TJournalItem {
  std::vector<std::string> place;  // below the base folder: folders, then the file's name
  bool existed = false;            // a file was there before
  int64_t size = -1;               // the new file; -1 and no hash: not staged yet
  std::string sha256;
  int64_t oldSize = -1;  // the file it replaces; -1 and no hash: not known
  std::string oldSha256;
};

struct TJournal {
  // 4 writes the old files' hashes and the catalogue's; 3 (earlier versions, in the install
  // folder) has neither; 2 (earlier versions, per user) knows its files by no hash.
  int version = 4;
  std::string state;  // "staging" or "switched"
  std::string baseDir, packageId, catalogueSha256;
  std::vector<std::vector<std::string>> folders;  // made by the install, outermost first
  std::vector<TJournalItem> items;
  std::vector<std::string> postRun;

  // The journal as written, sealed with its hash.
  std::string Text() const;
  // Reads a journal whole or not at all; an empty text when it could be read, else why not.
  // A journal holds at most what an install makes: the catalogue's files of one package, each
  // once, and folders on their way.
  std::string Read(const std::string& text);
};

// The journal of a package installed `depth` needs below the packages being installed (0:
// `journalFile` itself): a package's journal stays while the packages it needs install.
std::string JournalAt(const std::string& journalFile, int depth);
// The journals of `journalFile`'s kind that lie in its folder, the deepest first.
std::vector<std::string> JournalsLeft(const std::string& journalFile);
// Whether any journal is left in a state folder.
bool AnyJournal(const TInstallFolder& folder);

// Why the journal a user `owner` wrote is not for this updater to follow (empty when it is).
std::string ForeignJournal(uid_t owner);

// Undoes what part of the switch of `items` happened, below the open base folder `baseDir`;
// then the folders the install made go when empty. Each part says which file and why, empty
// when it did not happen: `changed`, a file that is no longer the one the install put there
// (nothing is then rolled back, only the install's own copies go); `failed`, a step that could
// not be done or a file that could not be checked (what could not be undone stays as it is).
struct TUndoResult {
  std::string changed, failed;
};
TUndoResult UndoSwitch(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                       const std::vector<std::vector<std::string>>& madeFolders);

// The lock of a per-user journal's folder (earlier versions kept their journal there), taken
// without waiting. Released when it goes (or the process dies).
class TJournalLock {
 public:
  explicit TJournalLock(const std::string& journalFile);
  bool Held() const { return fd_.Valid(); }
  const std::string& Why() const { return why_; }  // why it is not held

 private:
  upg::TUniqueFd fd_;
  std::string why_;
};

// What a pending POSTRUN runs: the commands of the package `id` in a catalogue (bytes whose
// signature was just checked). False when the catalogue has no such package or cannot be read.
using TPostRunReader = std::function<bool(const std::string& catalogue, const std::string& id,
                                          std::vector<std::string>& commands)>;
using TCommandRunner = std::function<bool(const std::string& command, const std::string& baseDir)>;

// A package command: an argument vector (no shell), every "{app}" (any case) replaced by the
// base folder, only a program named by its full path, ended after 10 seconds. False when it
// did not start or did not end in time.
bool RunPackageCommand(const std::string& command, const std::string& baseDir);

struct TRecoveryRules {
  std::vector<std::string> installFolders;  // journals are looked for and acted on only there
  std::string publicKey;                    // the key the kept catalogue must be signed with
  TPostRunReader postRunOf;
  TCommandRunner run = RunPackageCommand;
};

// Finishes what this user's journals of one install folder (its lock held) say: a switch that
// was complete is made final and its pending POSTRUN run, anything else is rolled back; the
// deepest journal first. A journal of another user, one that cannot be read, that names a
// place with an empty, "." or ".." part or another base folder, or whose recovery could not
// finish, is kept: `usable` is then false, nothing may be installed there, and `refusal` (when
// given) says why. Returns what was done, one line per journal.
std::string RecoverInstallFolder(TInstallFolder& folder, const TRecoveryRules& rules, bool& usable,
                                 std::string* refusal = nullptr);

// At the start: the per-user journals that earlier versions left in `journalFile`'s folder,
// then the journals of the install folders and of the folders right below them. Journals
// that another updater holds are left alone. Returns what was done, one line per journal
// (empty when there was none).
std::string RecoverInterruptedInstall(const std::string& journalFile, const TRecoveryRules& rules);
