// Text from files written in other encodings, turned into the workstation's Windows-1252
// bytes and back: UTF-16 files with their byte-order mark ("Unicode" exports and INI files),
// UTF-8 ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Windows-1252 for a Unicode code point; '?' where it has none.
char ToAnsi(uint32_t cp);
// The Unicode code point of a Windows-1252 byte (the five bytes that code no character stand
// for the control code of the same number, as the system's own conversion does).
uint32_t AnsiToCodePoint(unsigned char byte);

// UTF-16 text (no byte-order mark), little-endian unless told otherwise. A lone trailing byte
// is dropped.
std::string Utf16ToAnsi(std::string_view bytes, bool bigEndian = false);
std::string AnsiToUtf16(std::string_view text, bool bigEndian = false);
// UTF-8 text (no byte-order mark); a byte that starts no valid sequence reads as '?'.
std::string Utf8ToAnsi(std::string_view bytes);

// The byte-order marks.
inline constexpr std::string_view kUtf16LeBom{"\xFF\xFE", 2};
inline constexpr std::string_view kUtf16BeBom{"\xFE\xFF", 2};
inline constexpr std::string_view kUtf8Bom{"\xEF\xBB\xBF", 3};
