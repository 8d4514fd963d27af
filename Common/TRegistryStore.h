// The per-user registry of the workstation: one REGEDIT4 text file shared by ZOLT, the
// plug-ins and the updater, "$XDG_CONFIG_HOME/QUARN Ovrance/registry.reg". A Windows export
// (UTF-16) put in its place is read as UTF-8 text and written back in its own format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TRegValue {
  enum Kind { String, DWord, Binary };
  Kind kind = String;
  std::string text;     // String
  uint32_t dword = 0;   // DWord
  std::string bytes;    // Binary
};

// Keys are paths below HKEY_CURRENT_USER written with "\" ("SOFTWARE\QUARN Ovrance\ZOLT Win");
// keys and value names compare without case; the empty name is the key's default value.
// Every read sees the file as it is now; every write takes an flock on "<file>.lock" (waiting
// a few seconds at most in the kernel's queue, then failing), re-reads the file, changes what it
// must and replaces the file atomically.
class TRegistryStore {
 public:
  // The default file: $XDG_CONFIG_HOME (else $HOME/.config) + "/QUARN Ovrance/registry.reg".
  static std::string DefaultPath();
  explicit TRegistryStore(std::string filePath = DefaultPath());
  const std::string& FilePath() const { return path_; }

  bool KeyExists(const std::string& key) const;
  std::optional<TRegValue> Read(const std::string& key, const std::string& name) const;
  // Texts and numbers in the forms a reader expects: a dword reads as its decimal text,
  // a string holding a decimal number reads as an integer.
  std::optional<std::string> ReadString(const std::string& key, const std::string& name) const;
  std::optional<int64_t> ReadInteger(const std::string& key, const std::string& name) const;
  std::vector<std::string> ValueNames(const std::string& key) const;  // in file order
  std::vector<std::string> SubKeys(const std::string& key) const;     // direct children, in file order

  // Writes return false when the file could not be replaced (the old file then stays);
  // LastError then says why (the lock given up on, the file that cannot be read or written).
  bool Write(const std::string& key, const std::string& name, const TRegValue& value);
  bool WriteString(const std::string& key, const std::string& name, const std::string& text);
  bool WriteDWord(const std::string& key, const std::string& name, uint32_t value);
  bool CreateKey(const std::string& key);
  bool DeleteValue(const std::string& key, const std::string& name);
  bool DeleteKey(const std::string& key);  // with its subkeys
  // Why the last write of the calling thread that failed failed; empty after a success.
  const std::string& LastError() const;

 private:
  std::string path_;
};
