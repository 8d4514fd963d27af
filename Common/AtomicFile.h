// Whole-file writes that never leave a half-written document: the bytes go to a
// temporary file in the same folder, are flushed to disk, and replace the old file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// Every writer of the program follows a symbolic link on the way to its file (a folder of
// the path, the file itself, each link a link leads to) only when the link's owner is the
// user, root, or the owner of what it leads to, in any folder and whatever the system's
// setting: another user's link to a file that is not his could only aim the write at a file
// of the user. Such a write fails and says so, naming the file.

// Writes `bytes` as `path`. On failure the old file stays as it was, the temporary file
// is removed and `error` (when given) says why. A new file gets mode 0666 less the umask; a
// replaced file keeps its mode when it is the user's own, else it gets a new file's mode. A
// symbolic link is written through (its target is replaced, the link stays); a file the
// user may not write is refused, never replaced; so is a name that is no regular file (a
// pipe, a device, a socket, a folder), directly or through a link.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error = nullptr);
// Replaces the file `path` names with what `edit` makes of its bytes. The old file is read, the
// new one made and renamed over it, and a failed write's temporary file removed, all through the
// one folder that was judged (its links followed by the rule above): a folder of the path that is
// swapped for a link meanwhile leads neither the read nor the write elsewhere. `edit` gets the
// old bytes (nullptr when there is no file yet) and returns false when nothing is to be written.
// A name that is no regular file, or a file that cannot be read, is never waited on nor
// replaced. With `lockFolder`, the folder is locked (LockWithin) from the read to the rename.
// False, and why in `error`, when the file could not be replaced.
bool RewriteFile(const std::string& path,
                 const std::function<bool(const std::string* old, std::string& bytes)>& edit, bool lockFolder,
                 std::string* error = nullptr);
// The file that a write of `path` through a temporary file and a rename must replace: the
// path with every symbolic link along it followed. False (and why in `error`) when it may
// not be replaced: a file the user may not write, a name that is no regular file, a loop of
// links, a link of the rule above.
bool ResolveReplaceTarget(const std::string& path, std::string& target, std::string* error = nullptr);
// The mode of the file that replaces `target` (links already followed): the old file's when it
// is the user's own, else that of a new file, 0666 less the umask.
mode_t ModeForReplacing(const std::string& target);
// Opens `path` to be written in place (a log appended to, a lock file) with open(2)'s
// `flags` and `mode`: its links followed by the rule above, and the file found opened
// without following a link put in its place since, and without waiting on a pipe. -1 (and why
// in `error`) when refused: a name that is no regular file, and, in a folder that others may
// write (another user's, or one open to the group or to all), a file that another user owns.
int OpenForWriting(const std::string& path, int flags, mode_t mode, std::string* error = nullptr);

// Deletes the file named `path` (a link at its end is removed itself, never what it leads to),
// the links of the folders on its way followed by the rule above. False with errno set (ENOENT
// when there is no such file) and why in `error`.
bool DeleteFile(const std::string& path, std::string* error = nullptr);

// Creates the temporary file of a write of `target` beside it (".<name>.XXXXXX") and returns
// its descriptor, with an flock held on it; -1 (and why in `error`) when it cannot be made.
// The writer keeps the descriptor open until the file has been renamed over `target`
// (ReplaceWithTemp) or removed (RemoveTempFile), which both reach it through the folder it was
// made in: what a writer that died left beside `target` (the files of that pattern that no one
// holds) is removed here, at the next write of that file.
int CreateLockedTempFile(const std::string& target, std::string& temp, std::string* error = nullptr);

// Renames the temporary file `temp` (open as `fd`) over `target` (links already followed), both
// reached through the one folder that was judged: when a folder of the path was swapped for a
// link since the temporary file was made, the file is removed and nothing is replaced; a name
// that is no regular file is not replaced either. On failure the temporary file is gone and
// `error` (when given) says why.
bool ReplaceWithTemp(int fd, const std::string& temp, const std::string& target,
                     std::string* error = nullptr);
// Removes the temporary file `temp` (open as `fd`) of an abandoned write from the folder it was
// made in, never from a folder found again by its path.
void RemoveTempFile(int fd, const std::string& temp);

// Takes an flock (`operation`: LOCK_EX or LOCK_SH) on `fd`, waiting for another holder at most
// `limit`, asleep in the kernel's queue of waiters: a holder that lets go and locks again at once
// does not keep the waiter out, as he would keep out one who only tries now and then. The wait
// is ended at its limit by a signal to the waiting thread alone. `keepWaiting`, when given, is
// asked about ten times a second and ends the wait when it says no; `look` is called as often.
// 0 when the lock is taken, else the errno: EWOULDBLOCK at the limit, ECANCELED when
// `keepWaiting` said no, or why flock failed.
int LockFairly(int fd, int operation, std::chrono::milliseconds limit,
               const std::function<bool()>& keepWaiting = {}, const std::function<void()>& look = {});

// Takes an exclusive flock on `fd` (opened on `what`, named in the reason) with LockFairly,
// waiting at most a few seconds for another holder: anyone who may read a file or folder may
// lock it, and a save must not hang on him. False, with the reason in `error`, when the lock
// stays taken. A lock that one holder kept for the whole wait is not waited for again while he
// holds it, for a while, so that a save of many values waits once; a busy lock, taken by one
// writer after another, is waited for at every save.
bool LockWithin(int fd, const std::string& what, std::string* error = nullptr);

// Reads a whole file as bytes; false when it cannot be opened or read. It is opened without
// waiting on a pipe or a device, and only a regular file is read.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr);

// What reading a file that may be missing found.
enum class TFileRead { Read, Missing, Failed };
// Reads a whole regular file as bytes. Missing only when there is no such file (no name
// there, or a file where the path needs a folder); a file that is there but cannot be looked
// at or read (a folder on the way that cannot be searched, no read permission, a folder, a
// pipe or a device in its place) is Failed, with why in `error` ("Permission denied", "not a
// regular file"): it must never be taken for a missing file. A pipe is never waited on.
TFileRead ReadFileIfThere(const std::string& path, std::string& bytes, std::string* error = nullptr);
// True only when there is no file of that name, by the rule above: a name that cannot be
// looked at is not missing.
bool FileMissing(const std::string& path);

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // up to and including the last "/"
std::string ExtractFileName(const std::string& path);  // after the last "/"
std::string ExtractFileExt(const std::string& path);   // from the last "." of the name, or empty
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string GetCurrentDir();
// A file looked up without case in its folder (a text ending with "/", or empty for the
// current folder): the path of the regular file whose name equals `name` (the exact
// spelling first, else any case, and a name of the same characters in other bytes), or empty
// when there is none. Names holding "/" never match.
std::string FindFileNoCase(const std::string& folder, const std::string& name);
// `path` when it exists, else the file of its folder whose name differs only in case, else
// `path` unchanged: definition files copied from a Windows workstation keep their spelling.
std::string ResolveFileNoCase(const std::string& path);
// Folder of the running program with a trailing "/".
std::string ProgramDir();

