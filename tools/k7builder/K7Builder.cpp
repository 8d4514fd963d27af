/*
 * Builds records in place in a string whose length is fixed at construction, then wraps them
 * either as a checksummed hex frame or as a file image behind a parameter block. The constructor
 * fills in the code, both length bytes and the end marker. The setters overwrite single bytes and
 * chain, so where two touch the same offset the later call wins. They all write through U8, which
 * holds the one bounds check.
 */
#include "K7Builder.h"

#include <stdexcept>

namespace k7 {

namespace {
// Puts each decimal digit in its own nibble: 25 becomes 2 * 16 + 5 = 0x25.
uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) * 16 + v % 10); }
const char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

TRecordBuilder::TRecordBuilder(uint8_t code, int length) {
  // 255 is the most that the one-byte length fields can hold.
  if (length < 3 || length > 255) throw std::invalid_argument("record length out of range");
  bytes_.assign(static_cast<size_t>(length), '\0');
  bytes_[0] = static_cast<char>(code);
  bytes_[1] = static_cast<char>(length);
  bytes_[static_cast<size_t>(length - 2)] = static_cast<char>(0xFE);
  bytes_[static_cast<size_t>(length - 1)] = static_cast<char>(length);
}

TRecordBuilder& TRecordBuilder::Date(int year, int month, int day, int hour, int minute, int second) {
  const int parts[6] = {year % 100, month, day, hour, minute, second};
  for (int i = 0; i < 6; ++i) U8(4 + i, Bcd(parts[i]));
  return *this;
}

TRecordBuilder& TRecordBuilder::U8(int offset, uint8_t value) {
  // Throws instead of growing the record. U16 and Raw come here byte by byte, so the bytes before
  // the failing one are already stored.
  if (offset < 0 || offset >= static_cast<int>(bytes_.size())) throw std::out_of_range("offset outside record");
  bytes_[static_cast<size_t>(offset)] = static_cast<char>(value);
  return *this;
}

TRecordBuilder& TRecordBuilder::U16(int offset, uint16_t value) {
  U8(offset, static_cast<uint8_t>(value >> 8));
  return U8(offset + 1, static_cast<uint8_t>(value & 0xFF));
}

TRecordBuilder& TRecordBuilder::Raw(int offset, std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) U8(offset + static_cast<int>(i), static_cast<uint8_t>(bytes[i]));
  return *this;
}

TRecordBuilder& TRecordBuilder::LengthByte(uint8_t value) { return U8(1, value); }
TRecordBuilder& TRecordBuilder::TrailerByte(uint8_t value) {
  return U8(static_cast<int>(bytes_.size()) - 1, value);
}
TRecordBuilder& TRecordBuilder::EndMarker(uint8_t value) { return U8(static_cast<int>(bytes_.size()) - 2, value); }

std::string EmptyRecord(int length) {
  TRecordBuilder r(0xFF, length);
  return r.Bytes();
}

std::string ToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes must be unsigned: a negative char would make b >> 4 a negative index into kHex.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Checksum(std::string_view text) {
  unsigned char x = 0;
  // For "1A" this is 0x31 ^ 0x41 = 0x70, returned as "70".
  for (unsigned char c : text) x ^= c;
  return std::string{kHex[x >> 4], kHex[x & 15]};
}

std::string FrameText(std::string_view recordBytes) {
  // The literal is split because "\x021" would read the 1 as part of the escape. The checksum
  // covers everything from STX to ETB.
  std::string frame = "\x02" "1" + ToHex(recordBytes) + "\x17";
  return frame + Checksum(frame);
}

std::string ParamBlock(uint8_t instrumentType, const std::string& id, TClock instrument, TClock pc,
                       std::string_view station) {
  std::string block(256, '\0');
  // Copied first, so that the type, id and clocks overwrite it; with an empty id or a month of 0
  // the station's bytes stay there.
  for (size_t i = 0; i < station.size() && i < 256; ++i) block[i] = station[i];
  block[0] = static_cast<char>(instrumentType);
  if (!id.empty()) {
    // A short id is padded with zeros, which also clears station bytes beneath it; a long one is
    // cut to 8.
    for (size_t i = 0; i < 8; ++i) block[128 + i] = i < id.size() ? id[i] : '\0';
  }
  auto put = [&](size_t at, const TClock& c) {
    if (c.month == 0) return;
    // Plain binary, not BCD as in a record; 2007 is stored as 107.
    const int parts[6] = {c.year - 1900, c.month, c.day, c.hour, c.minute, c.second};
    for (size_t i = 0; i < 6; ++i) block[at + i] = static_cast<char>(parts[i]);
  };
  put(144, instrument);
  put(150, pc);
  return block;
}

std::string K7Image(const std::string& block, const std::vector<std::string>& records) {
  std::string image = block;
  for (const auto& r : records) image += r;
  return image;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // First digit of an unfinished pair, or -1. Skipped characters leave it alone, so "4 1" still
  // gives 0x41; an odd last digit is dropped.
  int high = -1;
  for (char c : hex) {
    int v = HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

}  // namespace k7
