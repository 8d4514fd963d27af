/*
 * Keeps journals in a state folder with one subfolder per install folder, and reaches them by
 * names relative to open folder descriptors. TJournalStore::Open() has to succeed before
 * Entries(), OpenEntry() or Tidy() can work; Entry() opens the store itself. Entry() and
 * OpenEntry() hand out a TJournalFolder, which replaces a file by renaming a .new copy over it and
 * checks a file's status before reading it. The name functions tell finished journals from such
 * copies, which is how Tidy() decides whether an entry may go.
 */
#include "UUpgJournalStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "AtomicFile.h"
#include "USystemText.h"
#include "UUtils.h"

namespace {

// What a state file may hold at most (a journal of the largest package, a catalogue).
constexpr int64_t kStateFileLimit = 16 << 20;

std::vector<std::string> FolderNames(const std::string& folder) {
  const upg::TUniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return upg::NamesIn(fd.Get());
}

// A folder of this user that nobody else may write.
bool OwnPrivateFolder(int fd) {
  // Write access of others is taken away where possible rather than refused: 0775 becomes 0700,
  // while 0755 has no such bit and stays as it is.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return (st.st_mode & 022) == 0 || ::fchmod(fd, st.st_mode & 07700) == 0;
}

// The largest 64-bit number, 18446744073709551615, has 20 digits. Larger ones of that length still
// pass here and are dropped in Entries().
bool Digits(const std::string& text) {
  return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Journal names ----------------------------------------------------------------------

std::string JournalAt(const std::string& journalFile, int depth) {
  return depth <= 0 ? journalFile : journalFile + "." + std::to_string(depth);
}

int JournalDepth(const std::string& name, const std::string& journalName) {
  if (name == journalName) return 0;
  if (name.size() < journalName.size() + 2 || name.compare(0, journalName.size() + 1, journalName + ".") != 0)
    return -1;
  const std::string digits = name.substr(journalName.size() + 1);
  // Each depth has one spelling: .0 and .02 are refused, and depth 0 is the bare name. Six digits
  // at most keep std::stoi within int.
  if (digits.size() > 6 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(digits);
}

std::vector<std::string> SortJournals(const std::vector<std::string>& names, const std::string& journalName,
                                      std::vector<std::string>* unfinished) {
  // Ordered by number, greatest first, so depth 10 comes before 2, which a sort of the names would
  // not give.
  std::map<int, std::string, std::greater<>> journals;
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
  std::vector<std::string> sorted;
  for (const auto& [depth, name] : journals) sorted.push_back(name);
  return sorted;
}

std::vector<std::string> JournalsLeft(const std::string& journalFile) {
  if (journalFile.empty()) return {};
  std::vector<std::string> left;
  for (const auto& name :
       SortJournals(FolderNames(ExtractFilePath(journalFile)), ExtractFileName(journalFile)))
    left.push_back(ExtractFilePath(journalFile) + name);
  return left;
}

// TJournalFolder ---------------------------------------------------------------------

TJournalFolder::TJournalFolder(upg::TUniqueFd fd, std::string shown)
    : fd_(std::move(fd)), shown_(std::move(shown)) {}

std::string TJournalFolder::Shown(const std::string& name) const {
  return name.empty() ? shown_ : AddBackslash(shown_) + name;
}

bool TJournalFolder::Write(const std::string& name, const std::string& bytes, std::string& error) {
  // A copy left by a broken-off write would make O_EXCL fail, so it is removed first. The name
  // itself is touched only by the rename, so a failure before it leaves the old file whole.
  const std::string temp = name + ".new";
  ::unlinkat(fd_.Get(), temp.c_str(), 0);
  upg::TUniqueFd fd(
      ::openat(fd_.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The content is synced before the rename, so that the final name does not appear after a crash
  // with content that never reached the disk. The fchmod sets 0600 whatever the umask took away.
  const bool ok = fd.Valid() && ::fchmod(fd.Get(), 0600) == 0 &&
                  upg::WriteAll(fd.Get(), bytes.data(), bytes.size()) && ::fsync(fd.Get()) == 0 &&
                  ::renameat(fd_.Get(), temp.c_str(), fd_.Get(), name.c_str()) == 0;
  if (!ok) {
    // The message is made before the cleanup, whose own unlinkat may change errno.
    error = ErrnoText("cannot write " + Shown(name));
    ::unlinkat(fd_.Get(), temp.c_str(), 0);
    return false;
  }
  ::fsync(fd_.Get());
  return true;
}

bool TJournalFolder::Read(const std::string& name, std::string& bytes, std::string& why,
                          struct stat* entry) const {
  // O_NONBLOCK keeps a FIFO under this name from stalling the open, and O_NOFOLLOW refuses a
  // symbolic link. The checks below use the open descriptor, so they speak of the very file that
  // is read.
  upg::TUniqueFd fd(::openat(fd_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    why = ErrnoText("it cannot be opened");
    return false;
  }
  if (entry) *entry = st;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    why = "it is no plain file";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    const std::string user = UserNameOf(st.st_uid);
    why =
        "it belongs to " + (user.empty() ? "user " + std::to_string(st.st_uid) : user) + ", not to this user";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "users other than its owner may write it";
    return false;
  }
  if (!upg::ReadAllFrom(fd.Get(), bytes, kStateFileLimit)) {
    why = "it cannot be read or is too large";
    return false;
  }
  return true;
}

bool TJournalFolder::Has(const std::string& name) const {
  struct stat st;
  return Valid() && ::fstatat(fd_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TJournalFolder::Remove(const std::string& name) {
  if (!Valid()) return false;
  if (::unlinkat(fd_.Get(), name.c_str(), 0) != 0) return errno == ENOENT;
  ::fsync(fd_.Get());
  return true;
}

std::vector<std::string> TJournalFolder::Names() const {
  return upg::NamesIn(fd_.Get());
}

// TJournalStore ----------------------------------------------------------------------

std::string& TJournalStore::RootFolder() {
  // Handed out by reference: an assignment changes what later DefaultFolder() calls return for
  // root, while stores already built keep their folder.
  static std::string folder = "/var/lib/quarnupg";
  return folder;
}

std::string TJournalStore::DefaultFolder() {
  if (::getuid() == 0) return RootFolder();
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/quarnupg";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state/quarnupg";
}

TJournalStore::TJournalStore(std::string folder)
    : folder_(folder.empty() ? DefaultFolder() : std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

bool TJournalStore::Open(bool create, std::string& why) {
  if (fd_.Valid()) return true;
  struct stat st;
  // Only a look without create can report the folder as missing; any error but ENOENT goes on to
  // the open below, which gives the reason.
  missing_ = !create && ::lstat(folder_.c_str(), &st) != 0 && errno == ENOENT;
  if (missing_) {
    why = "there is no state folder " + folder_;
    return false;
  }
  upg::TUniqueFd fd = upg::OpenTrustedFolder(folder_, create, why);
  if (fd.Valid() && !OwnPrivateFolder(fd.Get())) {
    why = "the state folder " + folder_ + " is not a private folder of this user";
    fd.Reset();
  }
  if (!fd.Valid()) {
    why = "the state folder " + folder_ + " cannot be used: " + why;
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

// Device 2049 and inode 131 give 2049-131. The name follows the folder and not its path, so an
// install folder renamed in place keeps its entry.
std::string TJournalStore::EntryName(dev_t device, ino_t inode) {
  return std::to_string(static_cast<unsigned long long>(device)) + "-" +
         std::to_string(static_cast<unsigned long long>(inode));
}

TJournalFolder TJournalStore::Entry(const struct stat& base, const std::string& path, bool create,
                                    std::string& why) {
  if (!Open(create, why)) return TJournalFolder();
  const std::string name = EntryName(base.st_dev, base.st_ino);
  const std::string shown = folder_ + "/" + name;
  if (create && ::mkdirat(fd_.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = ErrnoText("cannot make " + shown);
    return TJournalFolder();
  }
  upg::TUniqueFd fd(::openat(fd_.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    why = ErrnoText("cannot open " + shown);
    return TJournalFolder();
  }
  if (!OwnPrivateFolder(fd.Get())) {
    why = shown + " is not a private folder of this user";
    return TJournalFolder();
  }
  TJournalFolder entry(std::move(fd), shown);
  if (create) {
    std::string recorded, ignored;
    // Rewritten only when it is unreadable or differs, as after the install folder was renamed. A
    // new entry has no such file yet, so a failed read is no error.
    if (!entry.Read(journal::FolderName, recorded, ignored) || recorded != path)
      if (!entry.Write(journal::FolderName, path, why)) return TJournalFolder();
  }
  return entry;
}

std::vector<TJournalStore::TEntry> TJournalStore::Entries() const {
  std::vector<TEntry> entries;
  for (const auto& name : upg::NamesIn(fd_.Get())) {
    const size_t dash = name.find('-');
    if (dash == std::string::npos || !Digits(name.substr(0, dash)) || !Digits(name.substr(dash + 1)))
      continue;
    TEntry entry;
    entry.name = name;
    entry.device = static_cast<dev_t>(std::strtoull(name.substr(0, dash).c_str(), nullptr, 10));
    entry.inode = static_cast<ino_t>(std::strtoull(name.substr(dash + 1).c_str(), nullptr, 10));
    // Writing the numbers back catches other spellings: 007-5 would return as 7-5, and a number
    // too large for strtoull as its maximum.
    if (EntryName(entry.device, entry.inode) != name) continue;
    // An entry that cannot be opened is still listed, with an empty path.
    const TJournalFolder folder = OpenEntry(name);
    std::string why;
    if (folder.Valid()) folder.Read(journal::FolderName, entry.path, why);
    entries.push_back(std::move(entry));
  }
  return entries;
}

TJournalFolder TJournalStore::OpenEntry(const std::string& name) const {
  upg::TUniqueFd fd(::openat(fd_.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid() || !OwnPrivateFolder(fd.Get())) return TJournalFolder();
  return TJournalFolder(std::move(fd), folder_ + "/" + name);
}

void TJournalStore::Tidy(const std::string& name) {
  TJournalFolder entry = OpenEntry(name);
  // Unfinished .new copies are no journals to AnyJournal(), so they do not keep the entry; they
  // are removed below.
  if (!entry.Valid() || entry.AnyJournal()) return;
  for (const std::string file : {journal::CatalogueName, journal::CatalogueSigName, journal::FolderName})
    for (const std::string& copy : {file, file + ".new"}) entry.Remove(copy);
  std::vector<std::string> unfinished;
  SortJournals(entry.Names(), journal::Name, &unfinished);
  for (const auto& temp : unfinished) entry.Remove(temp);
  // Removes an empty folder only: an entry holding any other file stays, though without its
  // recorded path.
  if (::unlinkat(fd_.Get(), name.c_str(), AT_REMOVEDIR) == 0) ::fsync(fd_.Get());
}
