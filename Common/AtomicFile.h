// Whole-file writes that never leave a half-written document: the bytes go to a
// temporary file in the same folder, are flushed to disk, and replace the old file.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

// Every writer of the program follows symbolic links on the way to its file only where the
// kernel's protected_symlinks rule would, whatever the system's setting: never a link in a
// sticky folder that every user may write (/tmp, a shared drop folder) unless the user or the
// folder's owner owns it. Names there are predictable, and another user's link would aim the
// write at any file the user may write. Such a write fails and says so, naming the file.

// Writes `bytes` as `path`. On failure the old file stays as it was, the temporary file
// is removed and `error` (when given) says why. A new file gets mode 0644 less the umask;
// an existing one keeps its mode. A symbolic link is written through (its target is
// replaced, the link stays); a file the user may not write is refused, never replaced.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error = nullptr);
// The file that a write of `path` through a temporary file and a rename must replace: the
// path with every symbolic link along it followed. False (and why in `error`) when it may
// not be replaced: a file the user may not write, a loop of links, a link of the rule above.
bool ResolveReplaceTarget(const std::string& path, std::string& target, std::string* error = nullptr);
// Opens `path` to be written in place (a log appended to, a lock file) with open(2)'s
// `flags` and `mode`: its links followed by the rule above, and the file found opened
// without following a link put in its place since. -1 (and why in `error`) when refused.
int OpenForWriting(const std::string& path, int flags, mode_t mode, std::string* error = nullptr);

// Creates the temporary file of a write of `target` beside it (".<name>.XXXXXX") and returns
// its descriptor, with an flock held on it; -1 (and why in `error`) when it cannot be made.
// The writer keeps the descriptor open until the file has been renamed over `target` or
// removed: what a writer that died left beside `target` (the files of that pattern that no
// one holds) is removed here, at the next write of that file.
int CreateLockedTempFile(const std::string& target, std::string& temp, std::string* error = nullptr);

// Reads a whole file as bytes; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr);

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

