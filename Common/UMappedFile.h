// A whole file seen in place, read-only: large K7 files are converted from the page cache
// without being copied into the process first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TMappedFile {
 public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  // Maps a regular file; false (and why in `error`) when it cannot be opened or mapped.
  // An empty file maps to an empty view.
  bool Open(const std::string& path, std::string* error = nullptr);
  std::string_view Bytes() const { return std::string_view(static_cast<const char*>(data_), size_); }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};
