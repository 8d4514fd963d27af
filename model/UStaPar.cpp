#include "UStaPar.h"

#include <cmath>
#include <limits>

#include "AtomicFile.h"
#include "UNumbers.h"
#include "UTextCodec.h"
#include "UUtils.h"

namespace {

// The value truncated toward zero as a 64-bit integer; NaN gives 0, huge values are clamped.
int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

uint8_t FormatFromKind(const TParFileLine& line) {
  switch (line.Kind) {
    case 'B':
    case 'b':
      return pfYesNo;
    case 'D':
    case 'd':
    case 'S':
    case 's':
      return line.Offset != 0 ? pfSignedDecimal : pfDecimal;
    case 'H':
    case 'h':
      return pfHexa;
    default:
      // The record is still made; a letter we do not know shows its value as a plain number.
      ShowWarning(" Unknown Kind " + std::string(1, line.Kind));
      return pfDecimal;
  }
}

// The longitude's hours as the display writes them: "E3", or "W4" for the stored -5
// (a western hour h is kept as -h - 1). False when the text is not of that form.
bool ParseHourText(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.size() < 2) return false;
  const char side = t[0];
  if (side != 'E' && side != 'e' && side != 'W' && side != 'w') return false;
  const std::string digits = t.substr(1);
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int32_t hours;
  if (!TryStrToInt(digits, hours)) return false;
  value = (side == 'E' || side == 'e') ? hours : -static_cast<double>(hours) - 1;
  return true;
}

TStringList ReadLines(const std::string& fileName) {
  std::string text;
  if (fileName.empty() || !ReadFileBytes(fileName, text)) return {};
  return TextToLines(text);
}

}  // namespace

// TParValue ------------------------------------------------------------------------

std::unique_ptr<TParValue> TParValue::FromLine(std::unique_ptr<TParFileLine> line, std::string_view block) {
  auto value = std::make_unique<TParValue>();
  value->Name = line->Name;
  value->NameID = line->NameID();
  value->Min = line->MinValue;
  value->Max = line->MaxValue;
  value->Precision = line->Precision();
  value->Value = line->ValueFromBlock(block);
  value->Format = FormatFromKind(*line);
  value->Line = std::move(line);
  return value;
}

std::string TParValue::ToText() const {
  if (NameID == "NHEU") {
    const int64_t n = TruncToInt64(Value);
    if (Value >= 0) return "E" + std::to_string(n);
    return "W" + std::to_string(-(n + 1));
  }
  if (Format == pfYesNo) return Value == 0 ? "No" : "Yes";
  if (Format == pfHexa) {
    // Negative values show their 32-bit pattern, as the block holds them.
    uint32_t n = static_cast<uint32_t>(TruncToInt64(Value));
    std::string hex;
    do {
      hex.insert(hex.begin(), HexDigitChar(static_cast<int>(n & 15u)));
      n >>= 4;
    } while (n != 0);
    const size_t minDigits = Line && Line->BitCount > 0 ? static_cast<size_t>(Line->BitCount / 4) : 0;
    if (hex.size() < minDigits) hex.insert(0, minDigits - hex.size(), '0');
    return hex;
  }
  std::string text = FormatFixed(Value, 8, Precision, DecimalSeparator);
  if (Format == pfSignedDecimal && Value >= 0) text.insert(0, "+");
  return text;
}

int32_t TParValue::FromText(const std::string& text) {
  double number = 0;
  if (Format == pfHexa) {
    // Only hexadecimal digits are taken; the first four of them give the value.
    const std::string t = Trim(text);
    if (t.empty()) return parNotANumber;
    for (char c : t)
      if (!IsHexDigit(static_cast<unsigned char>(c))) return parNotANumber;
    number = HexWordToInt(t);
  } else if (!(NameID == "NHEU" && ParseHourText(text, number)) &&
             !TryStrToFloat(text, number, DecimalSeparator)) {
    // The hours' own display text ("E3", "W4") comes back as it was shown.
    return parNotANumber;
  }
  if (number < Min) return parBelowMin;
  if (number > Max) return parAboveMax;
  if (Line) {
    // Through a scratch block, so the record keeps what the instrument will hold.
    std::string scratch(ParBlockDigits, '\0');
    Line->WriteToBlock(scratch, number);
    Value = Line->ValueFromBlock(scratch);
  } else {
    Value = number;
  }
  return parOk;
}

bool TParValue::WriteToBlock(std::string& block) const {
  return Line ? Line->WriteToBlock(block, Value) : false;
}

// TParamsList ----------------------------------------------------------------------

TParValue* TParamsList::FindByNameID(std::string_view nameID) const {
  for (const auto& item : Items)
    if (SameShownText(item->NameID, nameID)) return item.get();
  return nullptr;
}

std::string BuildParamTemplate(const TParamsList& params, std::string_view paramBloc, char unsetChar) {
  // Digits written from NUL: every place some parameter writes becomes a digit, the others
  // stay NUL.
  std::string written(ParBlockDigits, '\0');
  std::vector<uint8_t> described(ParBlockDigits, 0);  // per digit: the bits some parameter covers
  for (const auto& value : params) {
    if (!value->WriteToBlock(written) || !value->Line) continue;
    const TParFileLine& line = *value->Line;
    const size_t start = 2 * static_cast<size_t>(line.ByteOffset);
    const size_t digits = 2 * static_cast<size_t>(line.ByteCount());
    const uint32_t mask = line.BitMask();
    for (size_t k = 0; k < digits; ++k)
      described[start + digits - 1 - k] |= static_cast<uint8_t>((mask >> (4 * k)) & 15u);
  }
  std::string result(ParBlockDigits, unsetChar);
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\0') continue;
    const int old = i < paramBloc.size() && IsHexDigit(static_cast<unsigned char>(paramBloc[i]))
                        ? HexDigitValue(paramBloc[i])
                        : 0;
    const unsigned kept = static_cast<unsigned>(old) & ~static_cast<unsigned>(described[i]) & 15u;
    result[i] = HexDigitChar(static_cast<int>(kept | static_cast<unsigned>(HexDigitValue(written[i]))));
  }
  return result;
}

// TDecodQuarn ----------------------------------------------------------------------

bool IsValidInstrumentId(std::string_view id) {
  if (id.empty()) return false;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

TDecodQuarn::TDecodQuarn(std::string parDirectory) : FParDirectory(AddBackslash(parDirectory)) {}

std::unique_ptr<TParamsList> TDecodQuarn::Decode(std::string_view paramBloc,
                                                 const std::string& instrumentId) {
  Error = 0;
  ParFileName = UsedParFile = FParDirectory + instrumentId + ".PAR";

  // The id comes from the instrument: one that is no plain name has no file of its own.
  std::string parPath;
  if (IsValidInstrumentId(instrumentId)) parPath = FindFileNoCase(FParDirectory, instrumentId + ".PAR");
  if (!parPath.empty()) {
    ParFileName = UsedParFile = parPath;
  } else {
    const std::string key = UpperCase(instrumentId + ".PAR");
    for (const std::string& line : ReadLines(FindFileNoCase(FParDirectory, "ParCorSP.dat"))) {
      if (line.empty()) continue;
      const TStringList fields = SplitString(line, '|', 0, false);
      bool match = false;
      for (size_t i = 1; i < fields.size() && !match; ++i) match = fields[i] == key;
      if (!match) continue;
      UsedParFile = FParDirectory + fields[0];
      parPath = FindFileNoCase(FParDirectory, fields[0]);
      if (!parPath.empty()) UsedParFile = parPath;
      break;
    }
  }
  if (parPath.empty()) {
    Error = 2;
    return nullptr;
  }

  TParFile parFile;
  if (!parFile.LoadFromFile(parPath)) {
    Error = 3;
    return nullptr;
  }
  auto list = std::make_unique<TParamsList>();
  for (auto& line : parFile.Lines) list->Add(TParValue::FromLine(std::move(line), paramBloc));

  std::vector<TStringList> descriptions;
  for (const std::string& line : ReadLines(FindFileNoCase(FParDirectory, "ParDesc.dat")))
    if (!line.empty()) descriptions.push_back(SplitString(line, '|', 0, false));
  for (const auto& item : list->Items) {
    for (const TStringList& fields : descriptions) {
      if (fields.empty() || !SameShownText(fields[0], item->NameID)) continue;
      // A short line still ends the search: it gives what it has.
      item->System = fields.size() > 1 && fields[1] == "SYSTEM";
      if (fields.size() > 2) item->Description = fields[2];
      break;
    }
  }
  return list;
}

std::string TDecodQuarn::ErrorString() const {
  switch (Error) {
    case 1:
      return "Invalid parameters blocks";
    case 2:
      return UsedParFile + "\nUnable to load the parameters description file (PAR file)";
    case 3:
      return UsedParFile + "\nError while opening the parameters description file";
    default:
      return "Unknown error!";
  }
}
