// Settings files from outside: the first byte chooses an INI file ("-CONFIG=", script lists)
// or the registry file (a .reg export moved from a Windows workstation); the rest is the
// file. Everything readable is read; writes of other values must leave what was read as it
// was. An INI file takes a run of writes (a value in the workstation's bytes, one in UTF-8,
// a NUL inside one, new names in both, a value in the file's first section) through the
// file-backed and the in-memory class alike: both write the same bytes, what a save wrote
// reads back as saved, and a file of UTF-8 text stays UTF-8.
#include <array>
#include <cstdlib>
#include <map>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "UTextCodec.h"

namespace {

using fuzz::Fail;
using TValues = std::map<std::pair<std::string, std::string>, std::string>;

// Every value the store shows, by the section and name it lists them under.
TValues Snapshot(TCustomIniFile& ini) {
  TValues values;
  for (const std::string& section : ini.ReadSections())
    for (const std::string& ident : ini.ReadSection(section)) {
      values[{section, ident}] = ini.ReadString(section, ident, "");
      (void)ini.ReadInteger(section, ident, -1);
      (void)ini.ReadBool(section, ident, false);
    }
  return values;
}

// 8-bit text of UTF-8: with its mark, or bytes beyond ASCII that all make UTF-8 characters.
bool IsUtf8File(std::string_view bytes) {
  if (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom)) return false;
  const bool marked = bytes.starts_with(kUtf8Bom);
  if (marked) bytes.remove_prefix(kUtf8Bom.size());
  if (!marked && UnmarkedUtf16(bytes) != TUnmarkedUtf16::None) return false;
  bool beyondAscii = false;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceAt(bytes, i);
    if (n == 0) return false;
    beyondAscii = beyondAscii || n > 1;
    i += n;
  }
  return marked || beyondAscii;
}

void FuzzIni(std::string_view text) {
  const std::string path = fuzz::WriteScratch("input.ini", text);
  const std::string memPath = fuzz::WriteScratch("input-mem.ini", text);
  TIniFile file(path);
  TMemIniFile mem(memPath);
  const TValues before = Snapshot(file);
  if (Snapshot(mem) != before) Fail("the in-memory class reads the file otherwise");
  const std::vector<std::string> sections = file.ReadSections();

  std::vector<std::array<std::string, 3>> writes = {
      {"Fuzz written", "Key", "value"},
      {"Fuzz written", "Caf\xE9",
       "Montr\xE9"
       "al"},
      {"Fuzz \xC3\xA9"
       "crit",
       "K", "\xC3\xA9t\xC3\xA9"},
      {"Fuzz written", "Nul", std::string("a\0b", 3)},
  };
  if (!sections.empty()) writes.push_back({sections.front(), "Fuzz \xB0", "\xB0 C"});
  for (const auto& [section, ident, value] : writes) {
    bool fileRefused = false, memRefused = false;
    try {
      file.WriteString(section, ident, value);
    } catch (const EIniFileError&) {
      fileRefused = true;  // a file whose lines cannot hold it: refused, never half-written
    }
    try {
      mem.WriteString(section, ident, value);
    } catch (const EIniFileError&) {
      memRefused = true;
    }
    if (fileRefused != memRefused) Fail("one class refused a write the other took");
    if (fileRefused) return;
    if (file.ReadString(section, ident, "?") != mem.ReadString(section, ident, "!"))
      Fail("a value written reads back otherwise from the file");
  }
  std::string error;
  if (!mem.UpdateFile(&error)) Fail("the in-memory document cannot be written: " + error);
  std::string fileBytes, memBytes;
  if (!ReadFileBytes(path, fileBytes) || !ReadFileBytes(memPath, memBytes))
    Fail("a written file cannot be read");
  if (fileBytes != memBytes) Fail("the two classes wrote different bytes");
  TIniFile again(memPath);
  if (Snapshot(again) != Snapshot(mem)) Fail("what the save wrote reads back otherwise");
  if (IsUtf8File(text) && !IsUtf8File(fileBytes)) Fail("a file of UTF-8 text is no longer UTF-8");

  // What was read and not written over is as it was.
  for (const auto& [where, value] : before) {
    bool written = false;
    for (const auto& w : writes)
      written = written || (SameName(where.first, w[0]) && SameName(where.second, w[1]));
    if (!written && again.ReadString(where.first, where.second, "") != value)
      Fail("a value read was changed");
  }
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
