/*
 * Finds the file and product versions inside an ELF image by walking its section headers to the
 * note sections and then the notes in each. A file on disk is first loaded whole and then parsed
 * like any other image. Offsets come from the image itself, so they are checked against its size,
 * and malformed data leads to a skipped section or an empty result, not an error.
 */
#include "UVersionInfo.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "AtomicFile.h"

namespace {

constexpr uint32_t kNoteType = 1;
// The explicit length 5 keeps the terminating zero, which an ELF note counts in its name size;
// without it the owner would not match.
constexpr std::string_view kNoteOwner("ZOLT\0", 5);
constexpr uint32_t kShtNote = 7;

template <class T>
bool ReadAt(std::string_view image, uint64_t offset, T& value) {
  // Subtracting after the first test avoids offset + sizeof(T), which could wrap for a huge offset
  // and pass.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return true;
}

uint64_t Align4(uint64_t n) {
  return (n + 3) & ~uint64_t{3};
}

// Walks the notes of one note section; the first one of our owner and type wins.
std::optional<TVersionInfo> FindInNotes(std::string_view notes) {
  uint64_t at = 0;
  while (notes.size() - at >= 12) {
    uint32_t namesz = 0, descsz = 0, type = 0;
    ReadAt(notes, at, namesz);
    ReadAt(notes, at + 4, descsz);
    ReadAt(notes, at + 8, type);
    const uint64_t nameAt = at + 12;
    const uint64_t descAt = nameAt + Align4(namesz);
    // Name and descriptor are each padded to four bytes: for a note at 0 with namesz 5 and descsz
    // 20, the descriptor starts at 12 + 8 = 20 and the next note at 40.
    const uint64_t next = descAt + Align4(descsz);
    if (descAt > notes.size() || next > notes.size() || next <= at) return std::nullopt;
    if (type == kNoteType && notes.substr(nameAt, namesz) == kNoteOwner && descsz >= 20) {
      TVersionInfo info;
      for (int i = 0; i < 4; ++i) ReadAt(notes, descAt + 2 * i, info.FileVersion[i]);
      for (int i = 0; i < 4; ++i) ReadAt(notes, descAt + 8 + 2 * i, info.ProductVersion[i]);
      ReadAt(notes, descAt + 16, info.Flags);
      return info;
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TVersionInfo> ParseVersionNote(std::string_view image) {
  // ELF64, little-endian: e_ident, then the section header table's place and shape.
  if (image.size() < 64 ||
      image.substr(0, 4) !=
          "\x7F"
          "ELF" ||
      image[4] != 2 || image[5] != 1)
    return std::nullopt;
  uint64_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0;
  ReadAt(image, 0x28, shoff);
  ReadAt(image, 0x3A, shentsize);
  ReadAt(image, 0x3C, shnum);
  if (shentsize < 64) return std::nullopt;
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t{i} * shentsize;
    uint32_t type = 0;
    uint64_t offset = 0, size = 0;
    if (!ReadAt(image, sh + 4, type) || !ReadAt(image, sh + 0x18, offset) || !ReadAt(image, sh + 0x20, size))
      return std::nullopt;
    if (type != kShtNote) continue;
    // A section reaching past the end is skipped, so a later note section can still supply the
    // version.
    if (offset > image.size() || image.size() - offset < size) continue;
    if (auto info = FindInNotes(image.substr(offset, size))) return info;
  }
  return std::nullopt;
}

std::optional<TVersionInfo> ReadVersionNote(const std::string& fileName) {
  std::string bytes;
  if (fileName.empty() || !ReadFileBytes(fileName, bytes)) return std::nullopt;
  return ParseVersionNote(bytes);
}

std::string VersionToText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string RunningProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}
