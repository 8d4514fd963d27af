// Settings files from outside: the first byte chooses an INI file ("-CONFIG=", script lists)
// or the registry file (a .reg export moved from a Windows workstation); the rest is the
// file. Everything readable is read; a write of another value must leave what was read as
// it was.
#include <cstdlib>
#include <map>

#include "FuzzSupport.h"
#include "IniFiles.h"
#include "TRegistryStore.h"

namespace {

void FuzzIni(std::string_view text) {
  const std::string path = fuzz::WriteScratch("input.ini", text);
  std::map<std::pair<std::string, std::string>, std::string> before;
  {
    TIniFile ini(path);
    for (const std::string& section : ini.ReadSections())
      for (const std::string& ident : ini.ReadSection(section)) {
        before[{section, ident}] = ini.ReadString(section, ident, "");
        (void)ini.ReadInteger(section, ident, -1);
        (void)ini.ReadBool(section, ident, false);
      }
    try {
      ini.WriteString("Fuzz written", "Key", "value");
    } catch (...) {
      return;  // a file that cannot be written is reported, never half-written
    }
  }
  TIniFile again(path);
  for (const auto& [where, value] : before)
    if (again.ReadString(where.first, where.second, "") != value) std::abort();
}

void Walk(const TRegistryStore& store, const std::string& key, int depth,
          std::map<std::pair<std::string, std::string>, std::string>& seen) {
  if (depth > 8) return;
  for (const std::string& name : store.ValueNames(key)) {
    if (auto text = store.ReadString(key, name)) seen[{key, name}] = *text;
    (void)store.ReadInteger(key, name);
  }
  for (const std::string& sub : store.SubKeys(key)) Walk(store, key.empty() ? sub : key + "\\" + sub, depth + 1, seen);
}

void FuzzRegistry(std::string_view text) {
  const std::string path = fuzz::WriteScratch("registry.reg", text);
  TRegistryStore store(path);
  std::map<std::pair<std::string, std::string>, std::string> before, after;
  Walk(store, "", 0, before);
  Walk(store, "SOFTWARE\\QUARN Ovrance\\ZOLT Win", 0, before);
  if (!store.WriteString("SOFTWARE\\QUARN Ovrance\\Fuzz written", "Key", "value")) return;
  Walk(store, "", 0, after);
  Walk(store, "SOFTWARE\\QUARN Ovrance\\ZOLT Win", 0, after);
  for (const auto& [where, value] : before) {
    const auto it = after.find(where);
    if (it == after.end() || it->second != value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  if (data[0] % 2 == 0)
    FuzzIni(text);
  else
    FuzzRegistry(text);
  return 0;
}
