/*
 * Reads cabinets through libmspack, with the library's file calls replaced so that it works on
 * descriptors opened here. The public methods of TCABFile set Mode and run DecompressCABFile,
 * which either lists the entries into CABFileContents or picks the wanted ones, checks their names
 * and extracts them one by one. While an entry is extracted, the library calls back into
 * TCabWriteHook, which writes to the current output descriptor and reports the bytes through
 * TCABFile::Written. ExtractSelected goes by the Selected flags in CABFileContents, so GetContents
 * and the selection have to come first.
 */
#include "cabfiles.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "UUpgUtils.h"
#include "UUtils.h"

// Declared in the global namespace, not in the unnamed one below, because TCABFile names it as a
// friend.
struct TCabWriteHook;

namespace {

// The output file of the entry being extracted is opened by us (confined, without following
// links) and handed to the decompressor under this name; so is a cabinet given open.
constexpr const char kOutputToken[] = "\x01quarnupg-output";
constexpr const char kCabinetToken[] = "\x01quarnupg-cabinet";

// Inputs are read at their own offset (pread): the decompressor may open a cabinet twice, and
// two handles on one descriptor must not move each other.
struct TMsFile {
  int fd = -1;
  // False for a descriptor lent by the hook: Close then frees this record only, and
  // DecompressCABFile keeps the descriptor.
  bool owned = true;
  off_t pos = 0;
  TCabWriteHook* hook = nullptr;  // set on the output file only
};

}  // namespace

// The decompressor's file and memory calls; writes of the output report progress.
struct TCabWriteHook {
  // Must stay the first member: Of casts the library's mspack_system pointer straight back to the
  // hook.
  mspack_system sys{};
  TCABFile* owner = nullptr;
  // Valid only while extract runs; at -1, Open refuses the output name.
  int outputFd = -1;
  int cabinetFd = -1;
  int writeError = 0;  // errno of a write of the output that failed (a full disk)

  static TCabWriteHook* Of(mspack_system* self) { return reinterpret_cast<TCabWriteHook*>(self); }
  static TMsFile* F(mspack_file* f) { return reinterpret_cast<TMsFile*>(f); }

  static mspack_file* Open(mspack_system* self, const char* filename, int mode) {
    auto* hook = Of(self);
    auto file = std::make_unique<TMsFile>();
    if (std::strcmp(filename, kOutputToken) == 0) {
      if (hook->outputFd < 0) return nullptr;
      file->fd = hook->outputFd;
      file->owned = false;
      file->hook = hook;
      return reinterpret_cast<mspack_file*>(file.release());
    }
    if (mode != MSPACK_SYS_OPEN_READ) return nullptr;  // only the output above is ever written
    if (std::strcmp(filename, kCabinetToken) == 0) {
      file->fd = hook->cabinetFd;
      file->owned = false;
    } else {
      file->fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    }
    if (file->fd < 0) return nullptr;
    return reinterpret_cast<mspack_file*>(file.release());
  }
  static void Close(mspack_file* f) {
    TMsFile* file = F(f);
    if (file && file->owned && file->fd >= 0) ::close(file->fd);
    delete file;
  }
  // Loops because pread may return less than was asked. A request for 4096 bytes with 1000 left
  // returns 1000, and the next one 0; an error gives -1 even if some bytes had already arrived.
  static int Read(mspack_file* f, void* buffer, int bytes) {
    TMsFile* file = F(f);
    int done = 0;
    while (done < bytes) {
      const ssize_t n =
          ::pread(file->fd, static_cast<char*>(buffer) + done, static_cast<size_t>(bytes - done), file->pos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<int>(n);
      file->pos += n;
    }
    return done;
  }
  static int Write(mspack_file* f, void* buffer, int bytes);
  // Only moves pos, since Read passes it to pread. A target before the start is refused: from
  // position 10, an offset of -10 gives 0 and -11 gives -1. A position past the end is accepted,
  // and a read there returns 0.
  static int Seek(mspack_file* f, off_t offset, int mode) {
    TMsFile* file = F(f);
    off_t base = 0;
    if (mode == MSPACK_SYS_SEEK_CUR) {
      base = file->pos;
    } else if (mode == MSPACK_SYS_SEEK_END) {
      struct stat st;
      if (::fstat(file->fd, &st) != 0) return -1;
      base = st.st_size;
    }
    if (offset < 0 && base < -offset) return -1;
    file->pos = base + offset;
    return 0;
  }
  static off_t Tell(mspack_file* f) { return F(f)->pos; }
  static void Message(mspack_file*, const char*, ...) {}
  static void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
  static void Free(void* p) { std::free(p); }
  // The library passes the source first, memmove wants the destination first.
  static void Copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

  explicit TCabWriteHook(TCABFile* cab) : owner(cab) {
    sys.open = Open;
    sys.close = Close;
    sys.read = Read;
    sys.write = Write;
    sys.seek = Seek;
    sys.tell = Tell;
    sys.message = Message;
    sys.alloc = Alloc;
    sys.free = Free;
    sys.copy = Copy;
    sys.null_ptr = nullptr;
  }
};

// Writes at the descriptor's own offset; pos is only counted along so that Tell can answer. A
// block is reported to the owner once it is completely written, so a failed block adds nothing to
// CurWritten.
int TCabWriteHook::Write(mspack_file* f, void* buffer, int bytes) {
  TMsFile* file = F(f);
  int done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, static_cast<size_t>(bytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is treated as a full disk.
      const int error = n < 0 ? errno : ENOSPC;
      ShowWarning(std::strerror(error));
      if (file->hook) file->hook->writeError = error;
      return -1;
    }
    done += static_cast<int>(n);
  }
  file->pos += done;
  if (file->hook) file->hook->owner->Written(bytes);
  return done;
}

// TCABFileContents -------------------------------------------------------------------

TCABFileEntry& TCABFileContents::Add() { return items_.emplace_back(); }

// DecompressCABFile asks this by name for each entry, so when two entries share a name, the flag
// of the first decides for both.
bool TCABFileContents::IsSelected(const std::string& name) const {
  for (const auto& e : items_)
    if (SameText(e.Name, name)) return e.Selected;
  return false;
}

bool TCABFileContents::IsInList(const std::string& name) const {
  for (const auto& e : items_)
    if (SameText(e.Name, name)) return true;
  return false;
}

void TCABFileContents::SelectAll() {
  for (auto& e : items_) e.Selected = true;
}

void TCABFileContents::SelectNone() {
  for (auto& e : items_) e.Selected = false;
}

// TCABFile ---------------------------------------------------------------------------

std::vector<std::string> TCABFile::SafeNameParts(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the last character so that the final component is closed like the others.
  // "sub\a.txt" gives {"sub", "a.txt"}; "\a.txt" starts with an empty component and gives an empty
  // result, as does an empty name.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (part.empty() || part == "." || part == "..") return {};
      // The system calls take C strings and would stop at the NUL, using another name than the one
      // checked.
      if (part.find('\0') != std::string::npos) return {};
      parts.push_back(part);
      part.clear();
    } else {
      part += name[i];
    }
  }
  // A drive letter ("C:") as first component.
  const std::string& first = parts.front();
  if (first.size() >= 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) return {};
  return parts;
}

// Clearing the list also drops the selection made on it.
int32_t TCABFile::GetContents() {
  CABFileContents.Clear();
  Mode = pmContents;
  return DecompressCABFile();
}

bool TCABFile::ExtractAll() {
  Mode = pmExtractAll;
  return DecompressCABFile() == 0;
}

bool TCABFile::ExtractSelected() {
  Mode = pmExtractSelected;
  return DecompressCABFile() == 0;
}

// True means that nothing failed, not that the entry was found: a name that matches nothing leaves
// no job, and that counts as success.
bool TCABFile::ExtractFile(const std::string& name) {
  Mode = pmExtractFile;
  FileToExtract = name;
  return DecompressCABFile() == 0;
}

void TCABFile::Written(int bytes) {
  CurWritten += bytes;
  if (OnDecompressProgress) OnDecompressProgress(this, CurFileName, CurFileSize, CurWritten);
}

namespace {

// The result of the conversion is not checked, so an invalid stamp does not stop the listing.
TDateTime DosDateTime(const mscabd_file* f) {
  TDateTime value = 0;
  TryEncodeDateTime(f->date_y, f->date_m, f->date_d, f->time_h, f->time_m, f->time_s, 0, value);
  return value;
}

// The cabinet's local time stamp as a file time.
bool DosFileTime(const mscabd_file* f, timespec& out) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0: March 2003 becomes 103 and 2.
  tm.tm_year = f->date_y - 1900;
  tm.tm_mon = f->date_m - 1;
  tm.tm_mday = f->date_d;
  tm.tm_hour = f->time_h;
  tm.tm_min = f->time_m;
  tm.tm_sec = f->time_s;
  // Lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  out.tv_sec = t;
  out.tv_nsec = 0;
  return true;
}

}  // namespace

// Does the work for all four modes and returns 0 or -1 with the reason in lastError_. The first
// failure ends the run; entries extracted before it stay on disk.
int32_t TCABFile::DecompressCABFile() {
  lastError_.clear();
  // The cabinet is opened once and read only through that descriptor.
  upg::TUniqueFd cabinet(CABFileHandle >= 0 ? ::fcntl(CABFileHandle, F_DUPFD_CLOEXEC, 0)
                                            : ::open(CABFile.c_str(), O_RDONLY | O_CLOEXEC));
  // A handle given by the caller was duplicated, so closing ours leaves theirs open. The two share
  // one file offset, which the reads by pread do not move.
  if (!cabinet.Valid()) {
    lastError_ = "Can't open " + CABFile + ": " + std::strerror(errno);
    return -1;
  }
  // Declared before the decompressor's owner so that it is destroyed after it: the library still
  // frees its memory through these calls.
  TCabWriteHook hook(this);
  hook.cabinetFd = cabinet.Get();
  mscab_decompressor* cabd = mspack_create_cab_decompressor(&hook.sys);
  if (!cabd) {
    lastError_ = "No cabinet decompressor";
    return -1;
  }
  std::unique_ptr<mscab_decompressor, void (*)(mscab_decompressor*)> cabdOwner(cabd,
                                                                              mspack_destroy_cab_decompressor);
  // Larger reads of the cabinet than the default 4 KB: fewer system calls per block.
  cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, 65536);
  mscabd_cabinet* cab = cabd->open(cabd, kCabinetToken);
  if (!cab) {
    lastError_ = "Not a cabinet: " + CABFile;
    return -1;
  }
  // The cabinet has to be closed while the decompressor exists, so each return from here on goes
  // through this.
  auto closeCab = [&](int32_t result) {
    cabd->close(cabd, cab);
    return result;
  };

  if (Mode == pmContents) {
    for (mscabd_file* f = cab->files; f; f = f->next) {
      TCABFileEntry& e = CABFileContents.Add();
      e.Name = f->filename;
      e.Size = static_cast<int32_t>(f->length);
      e.DateTime = DosDateTime(f);
    }
    return closeCab(0);
  }

  // The entries to write, every name checked before anything is written.
  struct TJob {
    // Belongs to cab and is valid only until closeCab.
    mscabd_file* file;
    std::vector<std::string> parts;
  };
  // Collected in a pass of its own: one bad name among the wanted entries refuses the whole run
  // while the target is still untouched. Names of entries that are not wanted are not checked.
  std::vector<TJob> jobs;
  for (mscabd_file* f = cab->files; f; f = f->next) {
    const std::string name = f->filename;
    const bool wanted = Mode == pmExtractAll || (Mode == pmExtractFile && SameText(name, FileToExtract)) ||
                        (Mode == pmExtractSelected && CABFileContents.IsSelected(name));
    if (!wanted) continue;
    auto parts = SafeNameParts(name);
    if (parts.empty()) {
      lastError_ = "Refused name outside the target folder: " + name;
      return closeCab(-1);
    }
    jobs.push_back({f, std::move(parts)});
  }
  // Returns before the target folder is opened or created.
  if (jobs.empty()) return closeCab(0);

  const std::string target = TargetPath.empty() ? std::string(".") : TargetPath;
  upg::TUniqueFd root;
  if (TargetHandle >= 0) {
    root.Reset(::fcntl(TargetHandle, F_DUPFD_CLOEXEC, 0));
  } else {
    std::error_code ec;
    // The error code is ignored because the open that follows decides whether the folder can be
    // used.
    std::filesystem::create_directories(target, ec);
    root.Reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!root.Valid()) {
    lastError_ = "Can't open the folder " + target + ": " + std::strerror(errno);
    return closeCab(-1);
  }

  for (TJob& job : jobs) {
    // Folders below the target, each opened without following a link.
    upg::TUniqueFd dir(::dup(root.Get()));
    // Walks down through every component but the last, so "sub\a.txt" takes one step and "a.txt"
    // none. The result of mkdirat is ignored because the folder may already exist; openat then
    // fails if the name is a link or not a folder.
    for (size_t i = 0; i + 1 < job.parts.size(); ++i) {
      ::mkdirat(dir.Get(), job.parts[i].c_str(), 0755);
      upg::TUniqueFd sub(
          ::openat(dir.Get(), job.parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.Valid()) {
        lastError_ = "Can't make the folder of " + std::string(job.file->filename);
        return closeCab(-1);
      }
      dir = std::move(sub);
    }
    const std::string leaf = job.parts.back();
    // For messages and the overwrite question only; the file itself is reached through dir and
    // leaf.
    std::string shown = AddBackslash(target);
    for (size_t i = 0; i < job.parts.size(); ++i) shown += (i ? "/" : "") + job.parts[i];

    struct stat st;
    // Looks at a link itself rather than its target, so replacing removes the link and leaves what
    // it points to.
    if (::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      bool allow = true;
      if (OnOverWriteFile) OnOverWriteFile(this, shown, allow);
      // A refused overwrite skips this entry, and the run can still succeed.
      if (!allow) continue;
      // A folder in the way is removed only if it is empty; otherwise the run fails here.
      if (::unlinkat(dir.Get(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        lastError_ = "Can't replace " + shown + ": " + std::strerror(errno);
        return closeCab(-1);
      }
    }
    const mode_t mode = (job.file->attribs & MSCAB_ATTRIB_EXEC) ? 0755 : 0644;
    // The old entry is gone by now, so O_EXCL makes the open fail if something has appeared under
    // the name since. The handler of OnFileExtracted reads the file back through this descriptor,
    // hence O_RDWR for it.
    upg::TUniqueFd out(::openat(dir.Get(), leaf.c_str(),
                                (OnFileExtracted ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode));
    if (!out.Valid()) {
      lastError_ = "Can't create " + shown + ": " + std::strerror(errno);
      return closeCab(-1);
    }
    CurFileName = job.file->filename;
    CurFileSize = static_cast<int32_t>(job.file->length);
    CurWritten = 0;
    hook.outputFd = out.Get();
    const int err = cabd->extract(cabd, job.file, kOutputToken);
    hook.outputFd = -1;
    if (err != MSPACK_ERR_OK) {
      // The errno of the failed write says more than the library's error number, so it is
      // preferred when there is one.
      lastError_ = "Extraction of " + CurFileName + " into " + shown + " failed (" +
                   (hook.writeError ? std::string(std::strerror(hook.writeError)) : std::to_string(err)) + ")";
      ::unlinkat(dir.Get(), leaf.c_str(), 0);  // never leave a cut file behind
      return closeCab(-1);
    }
    // Set after the last write, which would otherwise move the modification time to now. The first
    // element is the access time, the second the modification time.
    timespec times[2];
    if (DosFileTime(job.file, times[1])) {
      times[0] = times[1];
      ::futimens(out.Get(), times);
    }
    if (OnFileExtracted) {
      OnFileExtracted(this, upg::Join(job.parts, "/"), std::move(out));
      continue;
    }
    // Closed by hand because a file system may report a failed write only here; Release keeps the
    // destructor from closing the number again.
    if (::close(out.Release()) != 0) {
      ShowWarning(std::strerror(errno));
      lastError_ = "Can't close " + shown;
      return closeCab(-1);
    }
  }
  return closeCab(0);
}
