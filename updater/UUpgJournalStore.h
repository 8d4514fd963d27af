// Where a user's install journals lie, and whose they are.
//
// A journal is an instruction, and an updater follows only the instructions its own user
// wrote, kept where only that user can write and nobody else can create, rename or remove a
// name: the user's state folder (`$XDG_STATE_HOME/quarnupg`, by default
// `~/.local/state/quarnupg`; root's under `/var/lib`). It holds one entry per install folder,
// named by the install folder's device and inode, which records the folder's path (for
// messages and for the next start) beside the journals of the installs under way there and the
// signed catalogue that a pending POSTRUN runs from. The owner of a file in a folder others
// may write says nothing of who chose its bytes: no journal is read from such a folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "UUpgUtils.h"

namespace journal {
// The journal of the package installed `depth` needs below the packages being installed is
// "install.journal.<depth>" (JournalAt).
inline constexpr char Name[] = "install.journal";
inline constexpr char CatalogueName[] = "softupg.txt";
inline constexpr char CatalogueSigName[] = "softupg.txt.sig";
// In an entry of the state folder: the path of its install folder.
inline constexpr char FolderName[] = "folder";
}  // namespace journal

// The journal of a package installed `depth` needs below the packages being installed (0:
// `journalFile` itself): a package's journal stays while the packages it needs install.
std::string JournalAt(const std::string& journalFile, int depth);
// The depth of a journal's name among names of its kind (JournalAt), or -1 when it is none.
int JournalDepth(const std::string& name, const std::string& journalName = journal::Name);
// The journals among the names of a folder, the deepest first, and (when asked) those never
// put in place ("<journal>.new").
std::vector<std::string> SortJournals(const std::vector<std::string>& names,
                                      const std::string& journalName = journal::Name,
                                      std::vector<std::string>* unfinished = nullptr);
// The per-user journals of earlier versions that lie in `journalFile`'s folder, the deepest
// first.
std::vector<std::string> JournalsLeft(const std::string& journalFile);

// An open folder of journals: an entry of the user's state folder, or (earlier versions) an
// install folder's own state folder, which is only read.
class TJournalFolder {
 public:
  TJournalFolder() = default;
  TJournalFolder(upg::TUniqueFd fd, std::string shown);
  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  std::string Shown(const std::string& name) const;  // for messages

  // A file written whole in one step, which only its writer may read or write.
  bool Write(const std::string& name, const std::string& bytes, std::string& error);
  // A file read only when it is a plain file of this user that nobody else may write (else
  // `why`); `entry` (when given) takes its status.
  bool Read(const std::string& name, std::string& bytes, std::string& why,
            struct stat* entry = nullptr) const;
  bool Has(const std::string& name) const;
  bool Remove(const std::string& name);  // false (errno) when it is still there
  std::vector<std::string> Names() const;
  bool AnyJournal() const { return !SortJournals(Names()).empty(); }

 private:
  upg::TUniqueFd fd_;
  std::string shown_;
};

// The state folder of the user who runs the updater.
class TJournalStore {
 public:
  // Root's state folder: a setting of the deployment ("RootStateFolder"), by default
  // "/var/lib/quarnupg"; tests point it at a folder of their own.
  static std::string& RootFolder();
  // Root's RootFolder(), else $XDG_STATE_HOME (else ~/.local/state) + "/quarnupg".
  static std::string DefaultFolder();

  explicit TJournalStore(std::string folder = {});  // empty: DefaultFolder()
  const std::string& Folder() const { return folder_; }
  // Opens the state folder, made (0700, with the folders on its way) with `create`: a folder
  // of this user that nobody else may write, on a path nobody else can change. False (and
  // why) otherwise; Missing() when it simply is not there.
  bool Open(bool create, std::string& why);
  bool Missing() const { return missing_; }

  // The entry of the install folder `base` (its status), at `path`: made with `create`,
  // recording the path. No folder (and why) when it cannot be had, or is not there.
  TJournalFolder Entry(const struct stat& base, const std::string& path, bool create, std::string& why);
  static std::string EntryName(dev_t device, ino_t inode);

  struct TEntry {
    std::string name, path;  // the path it records (empty when it records none)
    dev_t device = 0;
    ino_t inode = 0;
  };
  // Every entry of the folder opened, by name.
  std::vector<TEntry> Entries() const;
  TJournalFolder OpenEntry(const std::string& name) const;
  // Removes the entry `name` when no journal is left in it, with the catalogue and the path
  // it kept.
  void Tidy(const std::string& name);

 private:
  std::string folder_;
  upg::TUniqueFd fd_;
  bool missing_ = false;
};
