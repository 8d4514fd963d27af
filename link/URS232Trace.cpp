/*
 * Turns serial bytes into readable trace text and typed caret text into bytes, and hides an access
 * code in a text. The functions keep no state; RS232LogLine builds its data part with
 * RS232LogData.
 */
#include "URS232Trace.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string RS232LogData(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Unsigned first: a negative char would give a negative index into kHex. The byte 0x0D becomes
    // "<0d>".
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7F) {
      out += c;
    } else {
      out += '<';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += '>';
    }
  }
  return out;
}

std::string RS232LogLine(TDateTime now, std::string_view tag, std::string_view bytes) {
  std::string line = FormatDateTime("ddddd", now);
  line += ',';
  line += FormatDateTime("tt", now);
  line += ',';
  line += tag;
  line += ',';
  line += RS232LogData(bytes);
  return line;
}

std::string CaretTextToBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[++i]);
      // Without the special case, two carets would give 0x5E - 0x40 = 0x1E.
      out += next == '^' ? '^' : static_cast<char>(static_cast<unsigned char>(next - 0x40));
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string MaskAccessCode(std::string_view text, std::string_view accessCode) {
  std::string out(text);
  if (accessCode.empty()) return out;
  const size_t codeLength = accessCode.size();
  const size_t timeLength = 12;
  // The bound leaves room for "R", code and time: a 4-character code needs 17 characters from `i`
  // on.
  for (size_t i = 0; i + 1 + codeLength + timeLength <= out.size(); ++i) {
    if (out[i] != 'R' || out.compare(i + 1, codeLength, accessCode) != 0) continue;
    bool time = true;
    for (size_t k = 0; k < timeLength && time; ++k) time = IsDigit(out[i + 1 + codeLength + k]);
    if (!time) continue;
    out.replace(i + 1, codeLength, codeLength, '*');
    // With the loop's own step this passes the whole command: for a 4-character code, from 0 to
    // 17.
    i += codeLength + timeLength;
  }
  return out;
}
