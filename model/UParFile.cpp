#include "UParFile.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "AtomicFile.h"
#include "UNumbers.h"

namespace {

// Value of the digit at `pos` of a block text: past the end of the text, or for anything
// that is not a hexadecimal digit (a NUL of a scratch text, an "X" of a template), 0.
unsigned NibbleAt(std::string_view block, size_t pos) {
  if (pos >= block.size()) return 0;
  const int v = HexDigitValue(block[pos]);
  return v >= 0 && v <= 15 ? static_cast<unsigned>(v) : 0;
}

uint32_t WidthMask(int32_t bitCount) {
  if (bitCount <= 1) return 1;  // a width of 0 reads one bit too
  if (bitCount >= 32) return 0xFFFFFFFFu;
  return (uint32_t{1} << bitCount) - 1;
}

// The scaled value back to the integer that the block stores. A value that was read from
// the block comes back as its raw integer even when the scaling left binary noise
// (0.29 x 100 = 28.999999999999996 is 29); anything else is truncated toward zero.
// Out-of-range values are clamped, a NaN gives 0.
int32_t ToRawInteger(double v) {
  if (std::isnan(v)) return 0;
  const double nearest = std::round(v);
  const double tolerance = std::max(1e-7, std::fabs(v) * 4 * DBL_EPSILON);
  if (std::fabs(v - nearest) <= tolerance) v = nearest;
  v = std::trunc(v);
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

}  // namespace

// TParFileLine ---------------------------------------------------------------------

void TParFileLine::SetMin(int32_t value) {
  FMin = value;
  MinValue = Scale(value);
}

void TParFileLine::SetMax(int32_t value) {
  FMax = value;
  MaxValue = Scale(value);
}

bool TParFileLine::ReadFields(const TStringList& fields) {
  if (fields.size() < 14) return false;
  Name = fields[1];
  FNameID = fields[2];
  int32_t v;
  if (!TryStrToInt(fields[3], v)) return false;  // a number the line carries but nothing uses
  if (!TryStrToInt(fields[4], v)) return false;
  ByteOffset = v;
  if (!TryStrToInt(fields[5], v)) return false;
  BitCount = v;
  if (!TryStrToInt(fields[6], v)) return false;
  Shift = v;
  if (!TryStrToInt(fields[9], v)) return false;
  Offset = v;
  if (!TryStrToInt(fields[10], v)) return false;
  Mul = v;
  if (!TryStrToInt(fields[11], v)) return false;
  Div = v;
  if (!TryStrToInt(fields[12], v)) return false;
  FPrecision = v;
  if (!fields[13].empty()) Kind = fields[13][0];
  if (!TryStrToInt(fields[7], v)) return false;
  SetMin(v);
  if (!TryStrToInt(fields[8], v)) return false;
  SetMax(v);
  return true;
}

int32_t TParFileLine::ByteCount() const {
  const int32_t n = BitCount / 8;
  return n == 0 ? 1 : n;
}

bool TParFileLine::IsInsideBlock() const {
  if (BitCount < 0 || BitCount > 32) return false;
  if (Shift < 0 || Shift > 31) return false;
  return ByteOffset >= 0 && ByteOffset <= ParBlockBytes - ByteCount();
}

double TParFileLine::Scale(int32_t raw) const {
  // The difference wraps as a 32-bit integer, as the block's numbers do, so a value read
  // from any raw pattern writes back to the same pattern.
  const auto x = static_cast<int32_t>(static_cast<uint32_t>(raw) - static_cast<uint32_t>(Offset));
  double d = x;
  if (Mul != 0) d *= Mul;
  if (Div != 0) d /= Div;
  return d;
}

double TParFileLine::ValueFromBlock(std::string_view block) const {
  if (!IsInsideBlock()) return 0;
  const size_t start = 2 * static_cast<size_t>(ByteOffset);
  const size_t digits = 2 * static_cast<size_t>(ByteCount());
  uint32_t raw = 0;
  for (size_t i = 0; i < digits; ++i) raw = (raw << 4) | NibbleAt(block, start + i);
  // The block's number is signed: the shift carries its sign bit, the mask then keeps the width.
  const auto shifted = static_cast<uint32_t>(static_cast<int32_t>(raw) >> Shift);
  return Scale(static_cast<int32_t>(shifted & WidthMask(BitCount)));
}

uint32_t TParFileLine::BitMask() const {
  if (!IsInsideBlock()) return 0;
  const uint32_t mask = WidthMask(BitCount) << Shift;
  const int32_t bits = 8 * ByteCount();
  return bits >= 32 ? mask : mask & ((uint32_t{1} << bits) - 1);
}

bool TParFileLine::WriteToBlock(std::string& block, double value) const {
  if (!IsInsideBlock()) return false;
  const size_t start = 2 * static_cast<size_t>(ByteOffset);
  const size_t digits = 2 * static_cast<size_t>(ByteCount());
  if (block.size() < start + digits) return false;
  double v = value;
  if (Div != 0) v *= Div;
  if (Mul != 0) v /= Mul;
  uint32_t raw = static_cast<uint32_t>(ToRawInteger(v)) + static_cast<uint32_t>(Offset);
  raw = (raw & WidthMask(BitCount)) << Shift;
  for (size_t k = 0; k < digits; ++k) {
    const size_t pos = start + digits - 1 - k;
    const unsigned nibble = (raw >> (4 * k)) & 15u;
    if (block[pos] == '\0')
      block[pos] = HexDigitChar(static_cast<int>(nibble));
    else
      block[pos] = HexDigitChar(static_cast<int>(NibbleAt(block, pos) | nibble));
  }
  return true;
}

// TParFile -------------------------------------------------------------------------

bool TParFile::LoadFromFile(const std::string& fileName) {
  Header.clear();
  Title.clear();
  Lines.clear();
  Status = 1;
  std::string text;
  if (!ReadFileBytes(fileName, text)) return false;
  LoadFromText(text);
  return true;
}

void TParFile::LoadFromText(std::string_view text) {
  for (const std::string& line : TextToLines(text)) {
    if (line.empty()) continue;
    switch (line[0]) {
      case '0':
        Header = RemoveChar(line, ' ');
        break;
      case 'T':
        Title = line.substr(1);
        break;
      case 'P': {
        const TStringList words = SplitString(line, ' ', soIgnoreRuns, false);
        if (words.size() != 14) break;
        auto parLine = std::make_unique<TParFileLine>();
        parLine->ReadFields(words);  // a line stopped by a bad number keeps what it read
        if (!parLine->IsInsideBlock()) break;
        Lines.push_back(std::move(parLine));
        break;
      }
      default:
        break;
    }
  }
  Status = 0;
}

// Helpers --------------------------------------------------------------------------


