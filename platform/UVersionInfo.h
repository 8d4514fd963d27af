// The version of a deliverable, read from the ELF note that the build writes into its file
// (cmake/VersionNote.cmake): the file is parsed, never run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TVersionInfo {
  std::array<uint16_t, 4> FileVersion{};
  std::array<uint16_t, 4> ProductVersion{};
  uint32_t Flags = 0;
};

// The version note of an ELF image held in memory; none when the bytes are not a 64-bit
// little-endian ELF file or hold no well-formed note.
std::optional<TVersionInfo> ParseVersionNote(std::string_view elfImage);
// The version note of a file on disk; none when it cannot be read or holds no note.
std::optional<TVersionInfo> ReadVersionNote(const std::string& fileName);
// The four numbers joined by "." ("2.0.1.15").
std::string VersionToText(const std::array<uint16_t, 4>& version);
// The path of the running program ("/proc/self/exe" resolved), or empty.
std::string RunningProgramPath();
