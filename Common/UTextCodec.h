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
// A character in lower case: the letters of the Latin, Greek, Cyrillic, Armenian and
// Georgian alphabets (and the full-width Latin ones) that have a lower-case form; any
// other character as it is.
uint32_t LowerCaseChar(uint32_t cp);
// The form in which names from different sources (a data file, a settings or definition
// file) are compared: their characters, every letter in lower case. Two names are the same
// name when their keys are equal.
std::string NameKey(std::string_view text);
bool SameName(std::string_view a, std::string_view b);
// The text with every letter in lower case, each character left in the form its bytes
// have (a Windows-1252 byte stays one byte, a UTF-8 sequence stays UTF-8): two names
// written in the same bytes but for the case of their letters give the same text.
std::string LowerCaseBytes(std::string_view text);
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

// Whether bytes without a byte-order mark are UTF-16 text, and of which byte order. Only
// when they can be nothing else: the first character is ASCII (a section, a comment, a
// date or a blank opens a text), more of the other half of each pair of bytes is NUL than
// of the half that holds ASCII, and neither a pair's other half nor a lone last byte is a CR
// or an LF. So an 8-bit text whose lines end with CR LF never counts as UTF-16, whatever NUL
// bytes it holds (a zero-filled tail, a NUL inside a value): a save of it reads back as it
// was saved.
enum class TUnmarkedUtf16 { None, LittleEndian, BigEndian };
TUnmarkedUtf16 UnmarkedUtf16(std::string_view bytes);

// The byte-order marks.
inline constexpr std::string_view kUtf16LeBom{"\xFF\xFE", 2};
inline constexpr std::string_view kUtf16BeBom{"\xFE\xFF", 2};
inline constexpr std::string_view kUtf8Bom{"\xEF\xBB\xBF", 3};
