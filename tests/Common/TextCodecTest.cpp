// Text of other encodings: names compared without case, and which bytes without a
// byte-order mark are UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "UTextCodec.h"

using namespace std::string_literals;

// Letters beyond ASCII compare without case too, whatever bytes each name uses.
TEST(TextCodec, NamesCompareWithoutCaseForEveryLetter) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"RADIOM\xC8TRE", "Radiom\xE8tre", true},      // Windows-1252 both
      {"RADIOM\xC3\x88TRE", "Radiom\xE8tre", true},  // UTF-8 and Windows-1252
      {"RADIOM\xC8TRE", "radiom\xC3\xA8tre", true},
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF", true},  // Š Œ Ž Ÿ and their small letters
      {"\xC5\x81\xC3\x93\x44\xC5\xB9", "\xC5\x82\xC3\xB3\x64\xC5\xBA", true},  // ŁÓDŹ, łódź
      {"\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91", "\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1",
       true},  // Greek
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
       true},                                  // Cyrillic
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},  // full-width A and a
      {"Radiom\xE8tre", "Radiometre", false},  // an accent is no case
      {"\xC3\x9F", "ss", false},
      {"\xE6\x97\xA5", "\xE6\x97\xA5", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameName(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
  // In its own bytes: only the case changes, each character keeps its form.
  EXPECT_EQ(LowerCaseBytes("RADIOM\xC8TRE \xC3\x88 \x8A\x9F"), "radiom\xE8tre \xC3\xA8 \x9A\xFF");
  EXPECT_EQ(LowerCaseBytes("\xE6\x97\xA5 \x81"), "\xE6\x97\xA5 \x81");
}

// Bytes without a mark are UTF-16 only when they can be nothing else: 8-bit text with NUL
// bytes (a zero-filled tail, a NUL inside a value) is not, however its NULs fall.
TEST(TextCodec, BytesWithoutAMarkAreUtf16OnlyWhenTheyCanBeNothingElse) {
  const struct {
    const char* what;
    std::string bytes;
    TUnmarkedUtf16 form;
  } cases[] = {
      {"little-endian", Utf16Bytes(u"[S]\r\nK=v\r\n"), TUnmarkedUtf16::LittleEndian},
      {"big-endian", Utf16Bytes(u"[S]\r\nK=v\r\n", true), TUnmarkedUtf16::BigEndian},
      {"odd last byte", Utf16Bytes(u"[S]\r\nK=v") + "x", TUnmarkedUtf16::LittleEndian},
      {"LF as the odd last byte", Utf16Bytes(u"[S]\r\nK=v") + "\n", TUnmarkedUtf16::None},
      {"one 8-bit line of odd length",
       "\0"
       "4A\0 3 9\r\n"s,
       TUnmarkedUtf16::None},
      {"other scripts", Utf16Bytes(u"[\u65E5\u672C]\r\n\u5730\u540D=\u4E0A\u4E0D\r\n"),
       TUnmarkedUtf16::LittleEndian},
      {"the 13 bytes", "\0\0\n[s]\nk=v\nx\0"s, TUnmarkedUtf16::None},
      {"the 13 bytes written", "\0\0\r\n[s]\r\nk=w\r\nx\0\r\n"s, TUnmarkedUtf16::None},
      {"NUL tail", "[s]\r\nk=v\r\n" + std::string(40, '\0'), TUnmarkedUtf16::None},
      {"NUL tail, LF", "[s]\nk=v\n" + std::string(40, '\0'), TUnmarkedUtf16::None},
      {"NULs in a value", "S\0\r\nN\0a\0m\0e\0=\0a\0b\0"s, TUnmarkedUtf16::None},
      {"first byte NUL", "\0\0[\0S\0]\0"s, TUnmarkedUtf16::None},
      {"CR in a high byte", Utf16Bytes(u"[S]\r\nK=\u0D15\u0D15\u0D15\r\n"), TUnmarkedUtf16::None},
      {"no NUL", "[S]\r\nK=v\r\n", TUnmarkedUtf16::None},
      {"empty", "", TUnmarkedUtf16::None},
  };
  for (const auto& c : cases) EXPECT_EQ(UnmarkedUtf16(c.bytes), c.form) << c.what;
}
