/*
 * Maps a regular file read-only and unmaps it in the destructor. The descriptor lives only inside
 * Open, because a mapping outlasts the closing of its file.
 */
#include "UMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "USystemText.h"

TMappedFile::~TMappedFile() {
  if (data_) ::munmap(data_, size_);
}

bool TMappedFile::Open(const std::string& path, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = ErrnoText(std::string(what) + " " + path);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open");
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // close() may change errno, which ErrnoText reads only later in fail, so the value is put
    // back.
    const int saved = errno;
    ::close(fd);
    errno = saved == 0 ? EINVAL : saved;
    return fail("cannot read");
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a zero length, so an empty file keeps a null data_ and the destructor unmaps
  // nothing.
  if (size_ > 0) {
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      size_ = 0;
      return fail("cannot read");
    }
    data_ = data;
    ::madvise(data_, size_, MADV_SEQUENTIAL);
  }
  ::close(fd);
  return true;
}
