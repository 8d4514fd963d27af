#include "UTextCodec.h"

namespace {

// The characters of the bytes 0x80 to 0x9F; 0 where the byte codes none.
constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

uint32_t Unit(std::string_view bytes, size_t i, bool bigEndian) {
  const uint32_t a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
  return bigEndian ? (a << 8 | b) : (b << 8 | a);
}

void PutUnit(std::string& out, uint32_t unit, bool bigEndian) {
  const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
  out += bigEndian ? hi : lo;
  out += bigEndian ? lo : hi;
}

void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

unsigned char At(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// The three bytes Utf16ToUtf8 gives a surrogate without its pair, at `text[i]`.
bool KeptSurrogateAt(std::string_view text, size_t i) {
  return i + 2 < text.size() && At(text, i) == 0xED && At(text, i + 1) >= 0xA0 && At(text, i + 1) <= 0xBF &&
         (At(text, i + 2) & 0xC0) == 0x80;
}

}  // namespace

uint32_t AnsiToCodePoint(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  return kHigh[byte - 0x80] != 0 ? kHigh[byte - 0x80] : byte;
}

size_t Utf8SequenceAt(std::string_view s, size_t i) {
  const unsigned char c = At(s, i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  if (i + n > s.size() || At(s, i + 1) < lo || At(s, i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((At(s, i + k) & 0xC0) != 0x80) return 0;
  return n;
}

uint32_t ShownCharAt(std::string_view text, size_t& i) {
  const size_t n = Utf8SequenceAt(text, i);
  if (n == 0) return AnsiToCodePoint(At(text, i++));
  uint32_t cp = n == 1 ? At(text, i) : At(text, i) & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = cp << 6 | (At(text, i + k) & 0x3F);
  i += n;
  return cp;
}

std::string ShownText(std::string_view text) {
  // Most names are ASCII: they are their own text.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) PutUtf8(out, ShownCharAt(text, i));
  return out;
}

std::string NameKey(std::string_view text) {
  std::string key = ShownText(text);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key;
}

bool SameName(std::string_view a, std::string_view b) {
  return NameKey(a) == NameKey(b);
}

bool SameShownText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Character by character, without building either text: a filter or value name is looked
  // for among many for every value of every record, and most of them differ at once.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (ShownCharAt(a, i) != ShownCharAt(b, j)) return false;
  return i == a.size() && j == b.size();
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = Unit(bytes, i, bigEndian);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = Unit(bytes, i + 2, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    PutUtf8(out, cp);
  }
  return out;
}

std::string TextToUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    if (Utf8SequenceAt(text, i) == 0 && KeptSurrogateAt(text, i)) {
      PutUnit(out,
              static_cast<uint32_t>(At(text, i) & 0x0F) << 12 |
                  static_cast<uint32_t>(At(text, i + 1) & 0x3F) << 6 | (At(text, i + 2) & 0x3F),
              bigEndian);
      i += 3;
      continue;
    }
    const uint32_t cp = ShownCharAt(text, i);
    if (cp < 0x10000) {
      PutUnit(out, cp, bigEndian);
    } else {
      PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10), bigEndian);
      PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), bigEndian);
    }
  }
  return out;
}
