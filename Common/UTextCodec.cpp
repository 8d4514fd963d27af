/*
 * Reads text that may mix UTF-8 with Windows-1252 bytes, and converts it to and from UTF-16.
 * Utf8SequenceAt decides whether a valid UTF-8 sequence starts at a position; ShownCharAt decodes
 * it, or else takes the single byte as Windows-1252, and moves the index on. ShownText, NameKey,
 * SameShownText, LowerCaseBytes and TextToUtf16 all loop over that step, so they agree on which
 * characters a text holds. Calls share nothing but constant tables.
 */
#include "UTextCodec.h"

namespace {

// The characters of the bytes 0x80 to 0x9F; 0 where the byte codes none.
constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Reads two bytes, so the caller must make sure that i + 1 is still inside.
uint32_t Unit(std::string_view bytes, size_t i, bool bigEndian) {
  const uint32_t a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
  return bigEndian ? (a << 8 | b) : (b << 8 | a);
}

void PutUnit(std::string& out, uint32_t unit, bool bigEndian) {
  const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
  out += bigEndian ? hi : lo;
  out += bigEndian ? lo : hi;
}

// Surrogates are not refused here: a lone 0xD800 becomes ED A0 80, the form KeptSurrogateAt
// recognises on the way back.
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
  // A byte that codes no character stands for itself, so 0x81 gives U+0081 and no byte is lost.
  return kHigh[byte - 0x80] != 0 ? kHigh[byte - 0x80] : byte;
}

// Returns the length of the valid UTF-8 sequence at i, or 0 when there is none; i must be below
// the size. Lead bytes 0xC0 and 0xC1 are left out because they could only code ASCII in two bytes.
size_t Utf8SequenceAt(std::string_view s, size_t i) {
  const unsigned char c = At(s, i);
  if (c < 0x80) return 1;
  size_t n;
  // The second byte's range narrows for four lead bytes: after E0 and F0 it shuts out overlong
  // forms, after ED the surrogates, and after F4 everything above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  // The length is tested first, so a sequence cut off by the end of the text gives 0 before any
  // byte beyond it is read.
  if (i + n > s.size() || At(s, i + 1) < lo || At(s, i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((At(s, i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// Moves i by at least one byte whatever the input, so the loops built on it come to an end. i must
// be below the size.
uint32_t ShownCharAt(std::string_view text, size_t& i) {
  const size_t n = Utf8SequenceAt(text, i);
  if (n == 0) return AnsiToCodePoint(At(text, i++));
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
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
  // Only a first guess at the size: a lone Windows-1252 byte grows to two or three bytes in UTF-8.
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) PutUtf8(out, ShownCharAt(text, i));
  return out;
}

namespace {

// Ranges of capital letters and how each finds its small letter: `delta` added to every
// character of the range, or (delta 0) the next character for every other one, starting
// with the first of the range.
struct TCaseRange {
  uint32_t first, last;
  int32_t delta;
};
// Must stay sorted by first, without overlaps, because LowerCaseChar stops at the first range that
// begins above its character.
constexpr TCaseRange kCaseRanges[] = {
    {0x0041, 0x005A, 32},   {0x00C0, 0x00D6, 32},   {0x00D8, 0x00DE, 32}, {0x0100, 0x012F, 0},
    {0x0132, 0x0137, 0},    {0x0139, 0x0148, 0},    {0x014A, 0x0177, 0},  {0x0179, 0x017E, 0},
    {0x0182, 0x0185, 0},    {0x01A0, 0x01A5, 0},    {0x01CD, 0x01DC, 0},  {0x01DE, 0x01EF, 0},
    {0x01F8, 0x021F, 0},    {0x0222, 0x0233, 0},    {0x0246, 0x024F, 0},  {0x0370, 0x0373, 0},
    {0x0388, 0x038A, 37},   {0x038E, 0x038F, 63},   {0x0391, 0x03A1, 32}, {0x03A3, 0x03AB, 32},
    {0x03D8, 0x03EF, 0},    {0x03FD, 0x03FF, -130}, {0x0400, 0x040F, 80}, {0x0410, 0x042F, 32},
    {0x0460, 0x0481, 0},    {0x048A, 0x04BF, 0},    {0x04C1, 0x04CE, 0},  {0x04D0, 0x052F, 0},
    {0x0531, 0x0556, 48},   {0x10A0, 0x10C5, 7264}, {0x1E00, 0x1E95, 0},  {0x1EA0, 0x1EFF, 0},
    {0x2160, 0x216F, 16},   {0x24B6, 0x24CF, 26},   {0x2C00, 0x2C2F, 48}, {0x2C80, 0x2CE3, 0},
    {0xA640, 0xA66D, 0},    {0xA680, 0xA69B, 0},    {0xA722, 0xA72F, 0},  {0xA732, 0xA76F, 0},
    {0xA77E, 0xA787, 0},    {0xA790, 0xA793, 0},    {0xA796, 0xA7A9, 0},  {0xFF21, 0xFF3A, 32},
    {0x10400, 0x10427, 40},
};

// Capital letters whose small letter lies elsewhere.
constexpr std::pair<uint32_t, uint32_t> kCasePairs[] = {
    {0x0178, 0x00FF}, {0x0181, 0x0253}, {0x0186, 0x0254}, {0x0187, 0x0188}, {0x0189, 0x0256},
    {0x018A, 0x0257}, {0x018B, 0x018C}, {0x018E, 0x01DD}, {0x018F, 0x0259}, {0x0190, 0x025B},
    {0x0191, 0x0192}, {0x0193, 0x0260}, {0x0194, 0x0263}, {0x0196, 0x0269}, {0x0197, 0x0268},
    {0x0198, 0x0199}, {0x019C, 0x026F}, {0x019D, 0x0272}, {0x019F, 0x0275}, {0x01A6, 0x0280},
    {0x01A7, 0x01A8}, {0x01A9, 0x0283}, {0x01AC, 0x01AD}, {0x01AE, 0x0288}, {0x01AF, 0x01B0},
    {0x01B1, 0x028A}, {0x01B2, 0x028B}, {0x01B3, 0x01B4}, {0x01B5, 0x01B6}, {0x01B7, 0x0292},
    {0x01B8, 0x01B9}, {0x01BC, 0x01BD}, {0x01C4, 0x01C6}, {0x01C5, 0x01C6}, {0x01C7, 0x01C9},
    {0x01C8, 0x01C9}, {0x01CA, 0x01CC}, {0x01CB, 0x01CC}, {0x01F1, 0x01F3}, {0x01F2, 0x01F3},
    {0x01F4, 0x01F5}, {0x01F6, 0x0195}, {0x01F7, 0x01BF}, {0x0220, 0x019E}, {0x023A, 0x2C65},
    {0x023B, 0x023C}, {0x023D, 0x019A}, {0x023E, 0x2C66}, {0x0241, 0x0242}, {0x0243, 0x0180},
    {0x0244, 0x0289}, {0x0245, 0x028C}, {0x0376, 0x0377}, {0x037F, 0x03F3}, {0x0386, 0x03AC},
    {0x038C, 0x03CC}, {0x03CF, 0x03D7}, {0x03F4, 0x03B8}, {0x03F7, 0x03F8}, {0x03F9, 0x03F2},
    {0x03FA, 0x03FB}, {0x04C0, 0x04CF}, {0x10C7, 0x2D27}, {0x10CD, 0x2D2D}, {0x1E9E, 0x00DF},
    {0xA78B, 0xA78C},
};

// The Windows-1252 byte of a character, or -1 when it has none.
int AnsiByteOf(uint32_t cp) {
  // These characters have the same number as their byte. U+0080 to U+009F fall through to the
  // table, which holds none of them, and give -1.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
  return -1;
}

}  // namespace

// A character inside a range is settled there and never reaches kCasePairs, so a pair added for
// such a character would have no effect.
uint32_t LowerCaseChar(uint32_t cp) {
  if (cp < 0x41) return cp;
  for (const TCaseRange& r : kCaseRanges) {
    if (cp < r.first) break;
    if (cp > r.last) continue;
    if (r.delta != 0) return static_cast<uint32_t>(static_cast<int32_t>(cp) + r.delta);
    // Capitals sit at even distances from the start of the range: 0x0139 gives 0x013A, while
    // 0x013A, at distance 1, is already small and stays.
    return (cp - r.first) % 2 == 0 ? cp + 1 : cp;
  }
  for (const auto& [upper, lower] : kCasePairs)
    if (cp == upper) return lower;
  return cp;
}

// The key is always UTF-8 in small letters, whichever way the name was coded: the lone byte C4 and
// the pair C3 84 both become C3 A4.
std::string NameKey(std::string_view text) {
  std::string key;
  key.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = At(text, i);
    if (c < 0x80) {  // most names are ASCII
      key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    PutUtf8(key, LowerCaseChar(ShownCharAt(text, i)));
  }
  return key;
}

// Unlike NameKey, this keeps the coding of each character: the lone byte C4 becomes the byte E4,
// and C3 84 becomes C3 A4.
std::string LowerCaseBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    const size_t start = i;
    const uint32_t cp = ShownCharAt(text, i);
    const uint32_t lower = LowerCaseChar(cp);
    if (lower == cp) {
      // Copies the source bytes instead of coding the character again, so unchanged text comes out
      // byte for byte.
      out.append(text.substr(start, i - start));
    } else if (n == 1 || n == 0) {
      const int byte = AnsiByteOf(lower);
      if (byte >= 0)
        out += static_cast<char>(byte);
      else
        out.append(text.substr(start, i - start));
    } else {
      // The small letter can differ in length: U+023A takes two bytes, its small letter U+2C65
      // three. Offsets into the input therefore need not fit the result.
      PutUtf8(out, lower);
    }
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return NameKey(a) == NameKey(b);
}

bool SameShownText(std::string_view a, std::string_view b) {
  // Unequal bytes prove nothing yet: the byte E9 and the pair C3 A9 show the same character. Case
  // does count here, unlike in SameName.
  if (a == b) return true;
  // Character by character, without building either text: a filter or value name is looked
  // for among many for every value of every record, and most of them differ at once.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (ShownCharAt(a, i) != ShownCharAt(b, j)) return false;
  // When one text is only the beginning of the other, the loop ends without a difference and this
  // test tells them apart.
  return i == a.size() && j == b.size();
}

// Guesses the byte order of UTF-16 without a mark. The first character must be ASCII and not NUL,
// and over the whole text the high halves must hold more zero bytes than the low ones. The bytes
// 41 00 42 00 count two against none and give LittleEndian.
TUnmarkedUtf16 UnmarkedUtf16(std::string_view bytes) {
  const size_t size = bytes.size() - bytes.size() % 2;
  for (const bool big : {false, true}) {
    // Of each pair of bytes, the half that holds an ASCII character and the other half.
    const size_t low = big ? 1 : 0, high = big ? 0 : 1;
    // The size is tested first, so a text of fewer than two bytes is never indexed.
    if (size == 0 || At(bytes, high) != 0 || At(bytes, low) == 0 || At(bytes, low) >= 0x80) continue;
    size_t highNuls = 0, lowNuls = 0;
    bool lineBreakInHigh = false;
    for (size_t i = 0; i < size && !lineBreakInHigh; i += 2) {
      const unsigned char h = At(bytes, i + high);
      // A line break in the high half points to 8-bit text whose line ends there, so this byte
      // order is given up.
      lineBreakInHigh = h == '\n' || h == '\r';
      highNuls += h == 0;
      lowNuls += At(bytes, i + low) == 0;
    }
    // A lone last byte belongs to no character: a line break there ends an 8-bit line.
    if (size < bytes.size())
      lineBreakInHigh = lineBreakInHigh || bytes.back() == '\n' || bytes.back() == '\r';
    if (!lineBreakInHigh && highNuls > lowNuls)
      return big ? TUnmarkedUtf16::BigEndian : TUnmarkedUtf16::LittleEndian;
  }
  return TUnmarkedUtf16::None;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  // An odd last byte makes no unit and is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = Unit(bytes, i, bigEndian);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = Unit(bytes, i + 2, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra step of i skips the low half, which would otherwise be written again.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    PutUtf8(out, cp);
  }
  return out;
}

// Undoes Utf16ToUtf8 for whole units, lone surrogates included, and also takes Windows-1252 bytes.
std::string TextToUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    // This must come before ShownCharAt, which would read the three bytes as three Windows-1252
    // characters. ED A0 80 goes back to the single unit D800.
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
      // Splits the character into two units of ten bits: 0x1F600 less 0x10000 is 0xF600, whose
      // upper part 0x3D gives D83D and lower part 0x200 gives DE00.
      PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10), bigEndian);
      PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), bigEndian);
    }
  }
  return out;
}
