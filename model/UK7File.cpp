// The value and scenario definitions: loading the definition files and finding a record's type.
#include "UK7File.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "AtomicFile.h"
#include "UNumbers.h"
#include "UUtils.h"

TListElScn* ScnElList = nullptr;
TListScn* ScnList = nullptr;

namespace {

// The definition files are looked up without case in their folder: a set copied from a
// Windows workstation may spell "scnlist.dat" or "SCNLIST.DAT".
std::string ResolveDefinitionFile(const std::string& fileName) {
  if (FileExists(fileName)) return fileName;
  const std::string folder = ExtractFilePath(fileName);
  const std::string name = ExtractFileName(fileName);
  if (name.empty()) return fileName;
  const auto entries = ListFiles(folder.empty() ? "." : folder, "*", 0);
  if (!entries) return fileName;
  for (const auto& entry : *entries)
    if (SameText(entry, name)) return folder + entry;
  return fileName;
}

// The non-empty lines of a definition file. Lines end with LF, CR LF or a lone CR (a file
// saved by any editor reads the same), and a UTF-8 byte-order mark at the start is dropped
// so that it does not become part of the first name. False when the file cannot be read.
bool ReadDefinitionLines(const std::string& fileName, std::vector<std::string>& lines) {
  const std::string path = ResolveDefinitionFile(fileName);
  if (!FileExists(path)) return false;
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return false;
  size_t pos = 0;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  std::string line;
  while (pos < bytes.size()) {
    const char c = bytes[pos++];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return true;
}

bool IsHexDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// The code of an S line: "0x" or "0X" and exactly two hexadecimal digits. Anything else
// (one digit, a third character, a blank) defines no code: 0.
uint8_t ParseScnCode(const std::string& field) {
  if (field.size() != 4 || field[0] != '0' || (field[1] != 'x' && field[1] != 'X')) return 0;
  if (!IsHexDigit(field[2]) || !IsHexDigit(field[3])) return 0;
  return HexByteToInt(std::string_view(field).substr(2, 2));
}

}  // namespace

int32_t ValueTypeFromName(std::string_view name) {
  static const std::pair<std::string_view, int32_t> kTypes[] = {
      {"VAL_CN", VAL_CN},
      {"VAL_TEMP", VAL_TEMP},
      {"VAL_DATE", VAL_DATE},
      {"VAL_TIME", VAL_TIME},
      {"VAL_BYTECN", VAL_BYTECN},
      {"VAL_BYTEHEX", VAL_BYTEHEX},
      {"VAL_BYTEREAL", VAL_BYTEREAL},
      {"VAL_TEMP2", VAL_TEMP2},
      {"VAL_BAT", VAL_BAT},
      {"VAL_CN3BYTES", VAL_CN3BYTES},
      {"VAL_SCN", VAL_SCN},
      {"VAL_BAT2", VAL_BAT2},
      {"VAL_HUM", VAL_HUM},
  };
  for (const auto& [text, number] : kTypes)
    if (text == name) return number;
  return 0;
}

// Value descriptions ---------------------------------------------------------------

bool TListElScn::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!ReadDefinitionLines(fileName, lines)) return false;
  for (const auto& line : lines) {
    const TStringList fields = SplitString(line, ',', 0, false);
    if (fields.size() < 5) continue;
    auto desc = std::make_unique<TValueDesc>();
    desc->Name = fields[0];
    desc->Kind = StrToIntDef(fields[1], 0);
    desc->ImageIndex = StrToIntDef(fields[3], 3);
    desc->Caption = RemoveChar(fields[4], '"');
    Add(std::move(desc));
  }
  return true;
}

TValueDesc* TListElScn::FindByName(std::string_view name) const {
  for (const auto& desc : Items)
    if (desc->Name == name) return desc.get();
  return nullptr;
}

// Scenario type items --------------------------------------------------------------

void TScnTypeItem::ParseOption(const std::string& text) {
  if (text.empty()) return;
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return;  // not an option: ignored
  const std::string key = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  if (key == "F") {
    int32_t number;
    if (TryStrToInt(value, number)) {
      FilterNumber = number;
    } else {
      FilterNumber = -1;
      FilterElement = value;
    }
  } else if (key == "T") {
    FilterType = value;
  } else if (key.compare(0, 4, "SIG_") == 0) {
    const int32_t number = StrToIntDef(std::string_view(key).substr(4), 0);
    if (!SigLabels) SigLabels = std::make_unique<std::vector<std::pair<std::string, int>>>();
    SigLabels->emplace_back(RemoveChar(value, '"'), number);
  } else if (key == "D") {
    if (SameText(value, "CHAR")) {
      Display = 1;
    } else if (SameText(value, "HEX")) {
      Display = 2;
    } else {
      // The number formatting takes at most 18 decimals; a negative count means none.
      const int32_t decimals = StrToIntDef(value, 0);
      Decimals = decimals < 0 ? 0 : (decimals > 18 ? 18 : decimals);
    }
  } else if (key == "ANG") {
    // An angle that is not a number (or does not fit the field) is ignored rather than
    // shown as a made-up 0.
    long double angle;
    if (TryStrToFloat(value, angle, '.') && std::fabs(angle) <= FLT_MAX) {
      HasAngle = true;
      Angle = static_cast<float>(angle);
    }
  }
}

std::string TScnTypeItem::Caption() const {
  std::string caption = ValueDesc ? ValueDesc->Caption : std::string();
  if (FilterNumber > 0) {
    caption += " Filter";
    if (!FilterType.empty()) caption += " " + FilterType;
    caption += " n\xB0" + std::to_string(FilterNumber);
  }
  if (HasAngle) caption += " Angle " + FormatFixed(Angle, 6, 1);
  return caption;
}

const std::string* TScnTypeItem::FindSigLabel(int value) const {
  if (!SigLabels) return nullptr;
  for (const auto& [text, number] : *SigLabels)
    if (number == value) return &text;
  return nullptr;
}

// Conditions ----------------------------------------------------------------------

TScnCondition::TScnCondition(const std::string& text) {
  const TStringList fields = SplitString(text, ',', 0, false);
  if (fields.empty() || (fields[0] != "BEQ" && fields[0] != "&BEQ")) return;
  Required = fields[0] == "&BEQ" ? 1 : 0;
  // A condition that cannot be checked (no integer offset or value, a negative offset, a
  // value no byte can hold) stays inactive: it never matches, and when it is required the
  // type takes no record rather than records it was not meant for.
  int32_t offset, value;
  if (fields.size() < 3 || !TryStrToInt(fields[1], offset) || !TryStrToInt(fields[2], value)) return;
  if (offset < 0 || value < 0 || value > 255) return;
  Offset = offset;
  Value = static_cast<uint8_t>(value);
  Active = 1;
}

bool TScnCondition::Matches(std::string_view recordHex) const {
  if (Active != 1 || Offset < 0) return false;
  const int64_t first = 2 * static_cast<int64_t>(Offset);
  if (first + 2 > static_cast<int64_t>(recordHex.size())) return false;
  return HexByteToInt(recordHex.substr(static_cast<size_t>(first), 2)) == Value;
}

// Scenario types -----------------------------------------------------------------

TScnTypeItem* TScnType::AddItem(int32_t valueType, int32_t offset, TValueDesc* valueDesc) {
  return Add(std::make_unique<TScnTypeItem>(valueType, offset, valueDesc));
}

void TScnType::AddCondition(const TScnCondition& condition) {
  Conditions.push_back(condition);
}

void TScnType::AddInstrumentRange(const std::string& from, const std::string& to) {
  InstrumentRanges.push_back(from);
  InstrumentRanges.push_back(to);
}

bool TScnType::MatchesInstrument(std::string_view instrumentId) const {
  if (InstrumentRanges.empty()) return true;
  // std::string_view compares its characters as unsigned bytes, one by one.
  for (size_t i = 0; i + 1 < InstrumentRanges.size(); i += 2)
    if (instrumentId >= std::string_view(InstrumentRanges[i]) &&
        instrumentId <= std::string_view(InstrumentRanges[i + 1]))
      return true;
  return false;
}

bool TScnType::MatchesConditions(std::string_view recordHex) const {
  if (Conditions.empty()) return true;
  bool matched = false;
  for (const auto& condition : Conditions) {
    if (condition.Matches(recordHex)) {
      matched = true;
    } else if (condition.Required == 1) {
      return false;
    }
  }
  return matched;
}

// Scenario list ------------------------------------------------------------------

bool TListScn::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!ReadDefinitionLines(fileName, lines)) return false;
  std::unique_ptr<TScnType> current;
  for (const auto& line : lines) {
    const char kind = line[0];
    if (kind != 'S' && kind != 'I' && kind != 'C' && kind != 'E') continue;
    const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
    if (kind == 'S') {
      if (current) Add(std::move(current));
      const TStringList fields = SplitString(rest, ',', 0, false);
      if (fields.size() < 5) continue;
      const uint8_t code = ParseScnCode(fields[1]);
      if (code == 0) continue;  // no code, or code 0, which cannot be defined
      current =
          std::make_unique<TScnType>(fields[2], RemoveChar(fields[3], '"'), code, StrToIntDef(fields[4], 0));
      current->Number = StrToIntDef(fields[0], -1);
      continue;
    }
    if (!current) continue;
    if (kind == 'I') {
      const TStringList parts = SplitString(rest, '-', 0, false);
      if (parts.size() == 2) current->AddInstrumentRange(parts[0], parts[1]);
    } else if (kind == 'C') {
      current->AddCondition(TScnCondition(rest));
    } else {
      const TStringList fields = SplitString(rest, ',', 0, false);
      if (fields.size() < 3) continue;
      const int32_t valueType = ValueTypeFromName(fields[0]);
      if (valueType == 0) continue;
      const int32_t offset = StrToIntDef(fields[1], 0);
      // A value before the record's first byte cannot be read: the line is dropped.
      if (offset < 0) continue;
      TValueDesc* desc = ScnElList ? ScnElList->FindByName(fields[2]) : nullptr;
      if (!desc) continue;
      TScnTypeItem* item = current->AddItem(valueType, offset, desc);
      for (size_t i = 3; i < fields.size(); ++i) item->ParseOption(fields[i]);
    }
  }
  if (current) Add(std::move(current));
  return true;
}

TScnType* TListScn::Find(std::string_view recordHex, std::string_view instrumentId) const {
  const uint8_t code = HexByteToInt(recordHex.substr(0, std::min<size_t>(2, recordHex.size())));
  // An odd last digit is half a byte: it does not count.
  const int64_t length = static_cast<int64_t>(recordHex.size() / 2);
  for (const auto& type : Items) {
    if (type->Code != code) continue;
    if (type->Length != 0 && type->Length != length) continue;
    if (!type->MatchesInstrument(instrumentId)) continue;
    if (type->MatchesConditions(recordHex)) return type.get();
  }
  return nullptr;
}
