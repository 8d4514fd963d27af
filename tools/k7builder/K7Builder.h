// Builds instrument records, record frame texts, parameter blocks and K7 file images
// from values: the tests, the benchmarks, the simulated instrument and the sample data
// generator all make their K7 data with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace k7 {

// One record: code at byte 0, length at byte 1, BCD date and time at bytes 4 to 9,
// values at their offsets, end marker 0xFE at L-2 and the length again at L-1.
class TRecordBuilder {
 public:
  TRecordBuilder(uint8_t code, int length);
  // Two-digit BCD year (year % 100), month, day, hour, minute, second.
  TRecordBuilder& Date(int year, int month, int day, int hour, int minute, int second);
  TRecordBuilder& U8(int offset, uint8_t value);
  TRecordBuilder& U16(int offset, uint16_t value);  // most significant byte first
  TRecordBuilder& Raw(int offset, std::string_view bytes);
  // Damage for tests: a wrong length byte, trailer or end marker.
  TRecordBuilder& LengthByte(uint8_t value);
  TRecordBuilder& TrailerByte(uint8_t value);
  TRecordBuilder& EndMarker(uint8_t value);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// An empty record of the instrument's memory (code 0xFF) of the given length.
std::string EmptyRecord(int length = 16);

std::string ToHex(std::string_view bytes);                  // upper-case, two digits a byte
std::string Checksum(std::string_view text);                // XOR of the characters, two hex digits
std::string FrameText(std::string_view recordBytes);        // STX "1" hex ETB checksum

struct TClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 0: no clock
};

// A 256-byte parameter block: type at byte 0, the id at 128 (when not empty), the two
// clocks at 144 and 150; `station` bytes (if any) are copied from byte 0 first.
std::string ParamBlock(uint8_t instrumentType, const std::string& id, TClock instrument = {}, TClock pc = {},
                       std::string_view station = {});

// A K7 image: the block, then the records back to back.
std::string K7Image(const std::string& block, const std::vector<std::string>& records);

// Bytes from a hexadecimal text (pairs of digits; anything else is skipped).
std::string FromHex(std::string_view hex);

}  // namespace k7
