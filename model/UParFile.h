// PAR description files: where each station parameter sits in the instrument's 256-byte
// parameter block and how its raw bits turn into a physical value (one TParFileLine per P line).
#pragma once

#include "AtomicFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "UUtils.h"

// Size of the instrument's parameter block, in bytes and in hexadecimal digits.
constexpr int ParBlockBytes = 256;
constexpr int ParBlockDigits = 2 * ParBlockBytes;

// One P line of a PAR file: the place of a parameter in the block (byte offset, width in
// bits, right shift) and its scaling (raw offset subtracted, then multiplier, then divisor).
class TParFileLine {
 public:
  TParFileLine() = default;

  std::string Name;        // shown to the user
  int32_t ByteOffset = 0;  // first byte of the parameter in the block
  int32_t BitCount = 0;    // width in bits
  int32_t Shift = 0;       // right shift applied after reading
  int32_t Offset = 0;      // subtracted from the raw value
  int32_t Mul = 1;         // multiplier, 0 for none
  int32_t Div = 1;         // divisor, 0 for none
  char Kind = 'D';         // kind letter: B yes/no, D or S decimal, H hexadecimal
  double MinValue = 0;     // Min scaled
  double MaxValue = 0;     // Max scaled

  const std::string& NameID() const { return FNameID; }
  int32_t Min() const { return FMin; }
  void SetMin(int32_t value);  // also stores MinValue
  int32_t Max() const { return FMax; }
  void SetMax(int32_t value);  // also stores MaxValue
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t value) { FPrecision = value; }

  // Takes the 14 words of a P line. The numbers are converted in the order 1, 2, 3, 4, 5,
  // 6, 9, 10, 11, 12, 13, 7, 8 so that Min and Max are scaled with the line's own offset,
  // multiplier and divisor; the first word that is not an integer stops the conversion
  // (the words before it are kept) and the result is false.
  bool ReadFields(const TStringList& fields);

  // Bytes that the parameter covers: BitCount / 8, at least 1 (a 12-bit parameter covers one).
  int32_t ByteCount() const;
  // The parameter lies inside the block: offset and byte count within 256 bytes, width at
  // most 32 bits and shift 0 to 31. Lines that do not are never used.
  bool IsInsideBlock() const;

  // The parameter read from a block text (big-endian hexadecimal digits, two per byte).
  // Digits past the end of a short text, and characters that are not hexadecimal digits,
  // read as 0; a line outside the block reads 0.
  double ValueFromBlock(std::string_view block) const;
  // Writes the value at the parameter's digits: a NUL character takes the digit, any other
  // character is ORed with it, so parameters that share a digit combine their bits. The
  // raw value is masked to the parameter's width, so neighbours never change. False, and
  // nothing written, when the line lies outside the block or the text is too short.
  bool WriteToBlock(std::string& block, double value) const;
  // The bits of the block that the parameter covers, placed as WriteToBlock places the raw
  // value (0 for a line outside the block).
  uint32_t BitMask() const;
  // The scaling alone, for a raw integer: (raw - Offset) x Mul / Div.
  double Scale(int32_t raw) const;

 private:
  std::string FNameID;
  int32_t FMin = 0;
  int32_t FMax = 0;
  int32_t FPrecision = 0;
};

// A loaded PAR file; it lives only during one decode and hands its lines to the records.
class TParFile {
 public:
  std::string Header;                                // the "0" line without any blank
  std::string Title;                                 // the "T" line without its first character
  uint8_t Status = 1;                                // 1 file not found (or not readable), 0 file read
  std::vector<std::unique_ptr<TParFileLine>> Lines;  // the usable P lines in file order

  // Reads the file; false (Status 1) when it cannot be read.
  bool LoadFromFile(const std::string& fileName);
  // Reads the lines of a PAR file's text. P lines without exactly 14 words, or lying
  // outside the block, are skipped; a line with a word that is not an integer is kept
  // with the words converted before it.
  void LoadFromText(std::string_view text);
};


