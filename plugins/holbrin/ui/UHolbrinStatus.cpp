/*
 * Stores integers, flags and window placements as text values under one registry key. The
 * placement methods hand the global functions of the same name a lambda over WriteInteger or
 * ReadInteger.
 */
#include "UHolbrinStatus.h"

#include "UFormPlacement.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace holbrin {

TStatusConfig::TStatusConfig(const std::string& key)
    : RegIniFile(std::make_unique<TRegistryIniFile>(key + "\\Status")) {}

TStatusConfig::~TStatusConfig() = default;

int TStatusConfig::ReadInteger(const std::string& name) {
  // A stored -1 reads the same as a missing name.
  if (!RegIniFile->ValueExists("", name)) return -1;
  int32_t value = 0;
  if (!TryStrToInt(Trim(RegIniFile->ReadString("", name, "")), value)) return -1;
  return value;
}

void TStatusConfig::WriteInteger(const std::string& name, int value) {
  RegIniFile->WriteString("", name, std::to_string(value));
}

// Written as digits, so ReadInteger gives back 1 or 0.
void TStatusConfig::WriteBool(const std::string& name, bool value) { RegIniFile->WriteString("", name, value ? "1" : "0"); }

// Without the leading :: the call would find this member instead.
void TStatusConfig::SaveFormPlacement(QWidget* form, const std::string& name) {
  ::SaveFormPlacement(form, name, [this](const std::string& n, int value) { WriteInteger(n, value); });
}

bool TStatusConfig::LoadFormPlacement(QWidget* form, const std::string& name) {
  return ::LoadFormPlacement(form, name, [this](const std::string& n) { return ReadInteger(n); });
}

}  // namespace holbrin
