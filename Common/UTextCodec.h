// Text from files written in other encodings: UTF-16 files with their byte-order mark
// ("Unicode" INI files and registry exports) to the program's text and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The program's text is bytes: UTF-8 where it came from a name or a Unicode file, the
// workstation's Windows-1252 elsewhere. Read as characters, each well-formed UTF-8 sequence is
// its character and every other byte its Windows-1252 character, as the windows show them.

// The Unicode code point of a Windows-1252 byte (the five bytes that code no character stand
// for the control code of the same number, as the system's own conversion does).
uint32_t AnsiToCodePoint(unsigned char byte);
// The length of the well-formed UTF-8 sequence at `text[i]` (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when none starts there.
size_t Utf8SequenceAt(std::string_view text, size_t i);
// The character of the text at `text[i]` as read above; `i` moves past its bytes. Every
// character counts, a byte-order mark (U+FEFF) inside a name too.
uint32_t ShownCharAt(std::string_view text, size_t& i);
// The text as its characters read, in UTF-8: the same text whichever bytes a source used
// for it (Windows-1252, UTF-8, or UTF-16 read as UTF-8).
std::string ShownText(std::string_view text);
// The form in which names from different sources (a data file, a settings or definition
// file) are compared: their characters, ASCII letters without case. Two names are the same
// name when their keys are equal.
std::string NameKey(std::string_view text);
bool SameName(std::string_view a, std::string_view b);
// The same with case: for names that the formats compare exactly (a value's name, a
// station parameter's id).
bool SameShownText(std::string_view a, std::string_view b);

// UTF-16 text (no byte-order mark), little-endian unless told otherwise, as UTF-8. Nothing is
// lost: a surrogate without its pair (not a character, but a file may hold one) takes the
// three bytes UTF-8 would give its number, and comes back from TextToUtf16 as it was. A lone
// trailing byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian = false);
// The program's text as UTF-16: each character as read above (and a surrogate kept by
// Utf16ToUtf8 as that surrogate), so Utf16ToUtf8's text comes back byte for byte.
std::string TextToUtf16(std::string_view text, bool bigEndian = false);

// The byte-order marks.
inline constexpr std::string_view kUtf16LeBom{"\xFF\xFE", 2};
inline constexpr std::string_view kUtf16BeBom{"\xFE\xFF", 2};
inline constexpr std::string_view kUtf8Bom{"\xEF\xBB\xBF", 3};
