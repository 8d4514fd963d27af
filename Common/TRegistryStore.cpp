#include "TRegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "AtomicFile.h"
#include "UNumbers.h"
#include "UTextCodec.h"
#include "UUtils.h"

namespace {

const char kRoot[] = "HKEY_CURRENT_USER";
const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";

// One value as the file holds it. `hexType` remembers the "hex(n):" type of a value that
// TRegValue cannot name (multi-strings, qwords, ...) so that a rewrite keeps it; -1 for
// the plain forms.
struct TEntry {
  std::string name;
  TRegValue value;
  int hexType = -1;
};

struct TKey {
  std::string path;   // full path with the root, as first written ("HKEY_CURRENT_USER\SOFTWARE\...")
  std::string lower;  // the same in lower case, for comparisons
  std::vector<TEntry> values;
};

// How the file was written, so that it is written back so: a Windows export ("Windows
// Registry Editor Version 5.00", UTF-16 little-endian) stays one, texts of other languages
// included, and a UTF-16 file stays UTF-16. Other files are written in the REGEDIT4 format,
// as bytes.
struct TFormat {
  bool utf16 = false;
  bool bigEndian = false;
  bool version5 = false;  // texts inside hex values are UTF-16 (read as the header says)
  // Whether the texts inside hex values are written as UTF-16.
  bool Utf16Hex() const { return utf16 && version5; }
};

struct TTree {
  std::vector<TKey> keys;  // file order
  TFormat format;

  int Find(const std::string& lower) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i].lower == lower) return static_cast<int>(i);
    return -1;
  }
};

bool IsDescendant(const std::string& lower, const std::string& ancestorLower) {
  return lower.size() > ancestorLower.size() && lower.compare(0, ancestorLower.size(), ancestorLower) == 0 &&
         lower[ancestorLower.size()] == '\\';
}

// A key path with its empty components dropped: "\A\\B\" is "A\B".
std::string NormalizePath(std::string_view path) {
  std::string out;
  for (const std::string& part : SplitString(path, '\\', 0, false)) {
    if (part.empty()) continue;
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

// The full path of a key given below the current user's root.
std::string FullPath(const std::string& key) {
  const std::string rel = NormalizePath(key);
  return rel.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + rel;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

// Parsing --------------------------------------------------------------------------

// Reads a quoted text starting at s[pos] == '"'; "\x" stands for x. Moves pos past the
// closing quote (or to the end of an unterminated text).
std::string ParseQuoted(const std::string& s, size_t& pos) {
  std::string out;
  ++pos;
  while (pos < s.size()) {
    const char c = s[pos++];
    if (c == '"') return out;
    if (c == '\\' && pos < s.size()) {
      out += s[pos++];
    } else {
      out += c;
    }
  }
  return out;
}

bool ParseHexBytes(std::string_view text, std::string& bytes) {
  bytes.clear();
  for (const std::string& token : SplitString(text, ',', 0, true)) {
    if (token.empty()) continue;
    if (token.size() > 2 || StrictHexDigitValue(token[0]) < 0 || (token.size() == 2 && StrictHexDigitValue(token[1]) < 0))
      return false;
    int v = StrictHexDigitValue(token[0]);
    if (token.size() == 2) v = v * 16 + StrictHexDigitValue(token[1]);
    bytes += static_cast<char>(v);
  }
  return true;
}

bool ParseHexNumber(std::string_view text, int maxDigits, uint32_t& value) {
  const std::string t = Trim(text);
  if (t.empty() || static_cast<int>(t.size()) > maxDigits) return false;
  value = 0;
  for (char c : t) {
    const int d = StrictHexDigitValue(c);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

TKey& AddKeyAtEnd(TTree& tree, const std::string& path) {
  const std::string lower = LowerCase(path);
  const int i = tree.Find(lower);
  if (i >= 0) return tree.keys[i];
  tree.keys.push_back(TKey{path, lower, {}});
  return tree.keys.back();
}

// The values of a key by their lower-case names, while a file is parsed: every value is found
// at once, whatever the number of values of its key (several programs fill one store).
using TNameIndex = std::unordered_map<std::string, size_t>;

void IndexNames(const TKey& key, TNameIndex& names) {
  names.clear();
  for (size_t i = 0; i < key.values.size(); ++i) names.try_emplace(LowerCase(key.values[i].name), i);
}

void SetEntry(TKey& key, TEntry entry, TNameIndex& names) {
  const auto [found, added] = names.try_emplace(LowerCase(entry.name), key.values.size());
  if (!added) {
    TEntry& e = key.values[found->second];
    e.value = std::move(entry.value);
    e.hexType = entry.hexType;
    return;
  }
  key.values.push_back(std::move(entry));
}

bool RemoveEntry(TKey& key, const std::string& name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (SameText(it->name, name)) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}

bool RemoveKeyTree(TTree& tree, const std::string& lower) {
  const size_t before = tree.keys.size();
  std::erase_if(tree.keys, [&](const TKey& k) { return k.lower == lower || IsDescendant(k.lower, lower); });
  return tree.keys.size() != before;
}

// Turns the bytes of a "hex(n):" value into what the file means by it. In a version 5
// export the texts inside hex values are UTF-16, read as UTF-8; ours and REGEDIT4 files hold
// bytes. A text with environment references (2) keeps its type for the write.
TEntry HexEntry(std::string name, int type, std::string bytes, const TFormat& format) {
  TEntry e;
  e.name = std::move(name);
  if (type == 1 || type == 2) {
    std::string text = format.version5 ? Utf16ToUtf8(bytes) : std::move(bytes);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    e.value.kind = TRegValue::String;
    e.value.text = std::move(text);
    if (type == 2) e.hexType = 2;
  } else if (type == 4 && bytes.size() == 4) {
    e.value.kind = TRegValue::DWord;
    e.value.dword = static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) |
                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
  } else {
    e.value.kind = TRegValue::Binary;
    // Texts of other types (7: several texts) stay as the file holds them when it is written
    // back as it is; a version 5 file written as REGEDIT4 gets them as UTF-8.
    e.value.bytes =
        (type == 7 && format.version5 && !format.Utf16Hex()) ? Utf16ToUtf8(bytes) : std::move(bytes);
    e.hexType = type == 3 ? -1 : type;
  }
  return e;
}

// A UTF-16 file's text is read as UTF-8 (the names the system knows its files by), losing
// nothing, and its lines end with CR LF, LF or a lone CR as a text file's do. The text of a
// UTF-8 file is kept as it is.
TTree Parse(std::string_view raw) {
  TTree tree;
  std::vector<std::string> lines;
  if (raw.starts_with(kUtf16LeBom) || raw.starts_with(kUtf16BeBom)) {
    tree.format.utf16 = true;
    tree.format.bigEndian = raw.starts_with(kUtf16BeBom);
    lines = TextToLines(Utf16ToUtf8(raw.substr(2), tree.format.bigEndian));
  } else {
    if (raw.starts_with(kUtf8Bom)) raw.remove_prefix(kUtf8Bom.size());
    lines = SplitString(raw, '\n', 0, false);
    for (std::string& l : lines)
      if (!l.empty() && l.back() == '\r') l.pop_back();
  }

  TFormat& format = tree.format;
  std::unordered_map<std::string, TNameIndex> index;  // by the lower-case path of the key
  bool headerSeen = false;
  TKey* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    if (!headerSeen) {
      headerSeen = true;
      format.version5 = line == kHeader5;
      if (line == kHeader4 || line == kHeader5) continue;
    }
    if (line[0] == '[') {
      current = nullptr;
      const size_t close = line.rfind(']');
      std::string inner =
          line.substr(1, close == std::string::npos || close == 0 ? std::string::npos : close - 1);
      if (!inner.empty() && inner[0] == '-') {
        const std::string path = NormalizePath(inner.substr(1));
        if (!path.empty()) {
          const std::string lower = LowerCase(path);
          RemoveKeyTree(tree, lower);
          std::erase_if(index,
                        [&](const auto& k) { return k.first == lower || IsDescendant(k.first, lower); });
        }
        continue;
      }
      const std::string path = NormalizePath(inner);
      if (!path.empty()) current = &AddKeyAtEnd(tree, path);
      continue;
    }
    if (!current) continue;
    TNameIndex& names = index[current->lower];

    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      name = ParseQuoted(line, pos);
    } else {
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    std::string data = line.substr(pos);

    if (data == "-") {
      if (RemoveEntry(*current, name)) IndexNames(*current, names);
    } else if (!data.empty() && data[0] == '"') {
      size_t p = 0;
      TEntry e;
      e.name = name;
      e.value.text = ParseQuoted(data, p);
      SetEntry(*current, std::move(e), names);
    } else if (data.compare(0, 6, "dword:") == 0) {
      TEntry e;
      e.name = name;
      e.value.kind = TRegValue::DWord;
      if (ParseHexNumber(std::string_view(data).substr(6), 8, e.value.dword))
        SetEntry(*current, std::move(e), names);
    } else if (data.compare(0, 3, "hex") == 0) {
      // Long hex values continue on the next lines, each but the last ending in "\".
      while (!data.empty() && data.back() == '\\' && i + 1 < lines.size()) {
        data.pop_back();
        data += Trim(lines[++i]);
      }
      if (!data.empty() && data.back() == '\\') data.pop_back();
      uint32_t type = 3;
      size_t colon = data.find(':');
      if (colon == std::string::npos) continue;
      if (colon > 3) {
        if (data[3] != '(' || data[colon - 1] != ')' ||
            !ParseHexNumber(std::string_view(data).substr(4, colon - 5), 8, type))
          continue;
      }
      std::string bytes;
      if (!ParseHexBytes(std::string_view(data).substr(colon + 1), bytes)) continue;
      SetEntry(*current, HexEntry(name, static_cast<int>(type), std::move(bytes), format), names);
    }
  }
  return tree;
}

// Writing --------------------------------------------------------------------------

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void AppendHex(std::string& out, std::string line, const std::string& bytes) {
  // regedit's layout: lines of at most 80 columns, a "\" after the comma of a broken line.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string token = ByteToHex(static_cast<uint8_t>(bytes[i]));
    for (char& c : token) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    if (i + 1 < bytes.size()) token += ',';
    if (line.size() + token.size() > 77 && line.size() > 2 && line.back() == ',') {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += token;
  }
  out += line + "\r\n";
}

std::string Serialize(const TTree& tree) {
  const TFormat& format = tree.format;
  std::string out = std::string(format.Utf16Hex() ? kHeader5 : kHeader4) + "\r\n\r\n";
  // A text inside a hex value: UTF-16 in a version 5 export, else the text's bytes.
  const auto hexText = [&](const std::string& text) {
    const std::string ended = text + std::string(1, '\0');
    return format.Utf16Hex() ? TextToUtf16(ended) : ended;
  };
  for (const TKey& key : tree.keys) {
    out += "[" + key.path + "]\r\n";
    for (const TEntry& e : key.values) {
      const std::string name = e.name.empty() ? std::string("@") : Quote(e.name);
      switch (e.value.kind) {
        case TRegValue::String:
          // A text with a line break cannot stand between quotes: it goes as a hex value.
          if (e.hexType == 2)
            AppendHex(out, name + "=hex(2):", hexText(e.value.text));
          else if (HasLineBreak(e.value.text))
            AppendHex(out, name + "=hex(1):", hexText(e.value.text));
          else
            out += name + "=" + Quote(e.value.text) + "\r\n";
          break;
        case TRegValue::DWord: {
          static const char digits[] = "0123456789abcdef";
          std::string hex(8, '0');
          for (int k = 0; k < 8; ++k) hex[7 - k] = digits[(e.value.dword >> (4 * k)) & 0xF];
          out += name + "=dword:" + hex + "\r\n";
          break;
        }
        case TRegValue::Binary: {
          std::string prefix = name + "=hex";
          if (e.hexType >= 0) {
            static const char digits[] = "0123456789abcdef";
            std::string t;
            for (uint32_t v = static_cast<uint32_t>(e.hexType); v != 0 || t.empty(); v >>= 4)
              t.insert(t.begin(), digits[v & 0xF]);
            prefix += "(" + t + ")";
          }
          AppendHex(out, prefix + ":", e.value.bytes);
          break;
        }
      }
    }
    out += "\r\n";
  }
  if (!format.utf16) return out;
  return std::string(format.bigEndian ? kUtf16BeBom : kUtf16LeBom) + TextToUtf16(out, format.bigEndian);
}

bool SameValue(const TEntry& e, const TRegValue& v) {
  if (e.hexType >= 0 || e.value.kind != v.kind) return false;
  switch (v.kind) {
    case TRegValue::String:
      return e.value.text == v.text;
    case TRegValue::DWord:
      return e.value.dword == v.dword;
    case TRegValue::Binary:
      return e.value.bytes == v.bytes;
  }
  return false;
}

// Adds the key (and its missing parents below the root) where regedit would list it.
// A parent already in the file keeps its spelling.
TKey& EnsureKey(TTree& tree, const std::string& full) {
  const std::string lower = LowerCase(full);
  const int found = tree.Find(lower);
  if (found >= 0) return tree.keys[found];
  const size_t slash = full.rfind('\\');
  std::string path = full, parentLower;
  if (slash != std::string::npos) {  // not the root itself
    std::string parent = full.substr(0, slash);
    parentLower = LowerCase(parent);
    if (parentLower != LowerCase(std::string(kRoot))) parent = EnsureKey(tree, parent).path;
    path = parent + full.substr(slash);
  }
  // A key that only shows in its subkeys' paths (a hand-made file) takes their spelling
  // and goes before them; any other new key goes after the last key of its parent's tree.
  size_t insertAt = tree.keys.size();
  for (size_t i = 0; i < tree.keys.size(); ++i) {
    if (IsDescendant(tree.keys[i].lower, lower)) {
      path = tree.keys[i].path.substr(0, full.size());
      insertAt = i;
      break;
    }
  }
  bool placed = insertAt < tree.keys.size();
  for (size_t i = tree.keys.size(); !placed && !parentLower.empty() && i-- > 0;) {
    if (tree.keys[i].lower == parentLower || IsDescendant(tree.keys[i].lower, parentLower)) {
      insertAt = i + 1;
      placed = true;
    }
  }
  return *tree.keys.insert(tree.keys.begin() + static_cast<std::ptrdiff_t>(insertAt), TKey{path, lower, {}});
}

// The file and its cache -----------------------------------------------------------

struct TFileSig {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  bool operator==(const TFileSig& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

TFileSig SigOf(const struct stat& st) {
  TFileSig s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

// File times move in coarse steps and a replaced file's inode number may come back, so
// a file changed in the last seconds could look unchanged: such a snapshot is never
// trusted, and the file is read again (as a version-control index treats "racy" entries).
bool SettledSig(const TFileSig& sig) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - sig.ctime.tv_sec > 2 && now.tv_sec - sig.mtime.tv_sec > 2;
}

struct TCacheEntry {
  TFileSig sig;
  std::shared_ptr<const TTree> tree;
};

// One cache for the process: settings stores are made and dropped for each use, and a
// file read by one of them serves the next.
std::mutex cacheMutex;
std::map<std::string, TCacheEntry>& Cache() {
  static std::map<std::string, TCacheEntry> cache;
  return cache;
}

enum class TLoad { Ok, Missing, Failed };

// Reads and parses the file from an open descriptor.
TLoad ReadOpen(int fd, TTree& tree, TFileSig& sig) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TLoad::Failed;
  sig = SigOf(st);
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TLoad::Failed;
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  tree = Parse(bytes);
  return TLoad::Ok;
}

void Remember(const std::string& path, const TFileSig& sig, std::shared_ptr<const TTree> tree) {
  std::lock_guard<std::mutex> lock(cacheMutex);
  if (SettledSig(sig))
    Cache()[path] = TCacheEntry{sig, std::move(tree)};
  else
    Cache().erase(path);
}

std::shared_ptr<const TTree> Snapshot(const std::string& path) {
  static const auto empty = std::make_shared<const TTree>();
  // Opened without waiting on a pipe that stands at the name: ReadOpen reads regular files only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return empty;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    const TFileSig sig = SigOf(st);
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = Cache().find(path);
    if (it != Cache().end() && it->second.sig == sig) {
      ::close(fd);
      return it->second.tree;
    }
  }
  auto tree = std::make_shared<TTree>();
  TFileSig sig;
  const TLoad r = ReadOpen(fd, *tree, sig);
  ::close(fd);
  if (r != TLoad::Ok) return empty;
  Remember(path, sig, tree);
  return tree;
}

// Creates the missing folders of `folder` (private to the user, as configuration is).
bool MakePrivateFolders(const std::string& folder) {
  std::string partial;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if ((i == folder.size() || folder[i] == '/') && !partial.empty()) {
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (i < folder.size()) partial += folder[i];
  }
  return folder.empty() || DirectoryExists(folder);
}

// An exclusive flock on "<file>.lock" beside the file: the file itself is replaced by
// every write, so a lock on it would not be seen by the next writer.
class TWriteLock {
 public:
  TWriteLock(const std::string& path, std::string& error) {
    fd_ = OpenForWriting(path + ".lock", O_RDWR | O_CREAT, 0600, &error);
    if (fd_ < 0) return;
    // Another program of the user that hangs while it holds the lock must not hang this one.
    if (!LockWithin(fd_, path + ".lock", &error)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class TChange { None, Changed, Refused };

// Every write: lock, read the file as it is now, change it, replace it atomically; the read and
// the write go through the one folder that was judged. A file that exists but cannot be read
// (or is no regular file) is never replaced: its keys would be lost. False, and why in `error`.
template <class F>
bool Modify(const std::string& path, std::string& error, F change) {
  if (!MakePrivateFolders(ExtractFilePath(path))) {
    error = "cannot make the folder " + ExtractFilePath(path) + ": " + std::strerror(errno);
    return false;
  }
  TWriteLock lock(path, error);
  if (!lock.Held()) return false;
  auto tree = std::make_shared<TTree>();
  bool refused = false;
  const bool ok = RewriteFile(
      path,
      [&](const std::string* old, std::string& bytes) {
        if (old) *tree = Parse(*old);
        switch (change(*tree)) {
          case TChange::None:
            return false;
          case TChange::Refused:
            refused = true;
            return false;
          case TChange::Changed:
            break;
        }
        bytes = Serialize(*tree);
        return true;
      },
      false, &error);
  if (!ok || refused) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) Remember(path, SigOf(st), tree);
  return true;
}

// Why the last write of the thread failed: a store is shared by the windows and threads of a
// program, and each caller asks about its own write.
thread_local std::string lastFailure;

std::string& Failure() {
  lastFailure.clear();
  return lastFailure;
}

const TEntry* FindEntry(const TTree& tree, const std::string& key, const std::string& name) {
  const int k = tree.Find(LowerCase(FullPath(key)));
  if (k < 0) return nullptr;
  for (const TEntry& e : tree.keys[k].values)
    if (SameText(e.name, name)) return &e;
  return nullptr;
}

}  // namespace

std::string TRegistryStore::DefaultPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules of XDG ignore a relative setting.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return base + "/QUARN Ovrance/registry.reg";
}

TRegistryStore::TRegistryStore(std::string filePath) : path_(std::move(filePath)) {}

bool TRegistryStore::KeyExists(const std::string& key) const {
  const std::string lower = LowerCase(FullPath(key));
  if (lower == LowerCase(std::string(kRoot))) return true;
  const auto tree = Snapshot(path_);
  for (const TKey& k : tree->keys)
    if (k.lower == lower || IsDescendant(k.lower, lower)) return true;
  return false;
}

std::optional<TRegValue> TRegistryStore::Read(const std::string& key, const std::string& name) const {
  const auto tree = Snapshot(path_);
  const TEntry* e = FindEntry(*tree, key, name);
  if (!e) return std::nullopt;
  return e->value;
}

// A dword reads as a signed number, as the class library's integer reads give it: the
// program stores ints, and -1 must come back as -1.
std::optional<std::string> TRegistryStore::ReadString(const std::string& key, const std::string& name) const {
  const auto v = Read(key, name);
  if (!v) return std::nullopt;
  if (v->kind == TRegValue::String) return v->text;
  if (v->kind == TRegValue::DWord) return std::to_string(static_cast<int32_t>(v->dword));
  return std::nullopt;
}

std::optional<int64_t> TRegistryStore::ReadInteger(const std::string& key, const std::string& name) const {
  const auto v = Read(key, name);
  if (!v) return std::nullopt;
  if (v->kind == TRegValue::DWord) return static_cast<int32_t>(v->dword);
  int64_t n;
  if (v->kind == TRegValue::String && TryStrToInt64(Trim(v->text), n)) return n;
  return std::nullopt;
}

std::vector<std::string> TRegistryStore::ValueNames(const std::string& key) const {
  std::vector<std::string> names;
  const auto tree = Snapshot(path_);
  const int k = tree->Find(LowerCase(FullPath(key)));
  if (k >= 0)
    for (const TEntry& e : tree->keys[k].values) names.push_back(e.name);
  return names;
}

std::vector<std::string> TRegistryStore::SubKeys(const std::string& key) const {
  std::vector<std::string> names, lowers;
  const auto tree = Snapshot(path_);
  const std::string full = FullPath(key);
  const std::string lower = LowerCase(full);
  for (const TKey& k : tree->keys) {
    if (!IsDescendant(k.lower, lower)) continue;
    const size_t start = full.size() + 1;
    const size_t end = k.path.find('\\', start);
    const std::string child =
        k.path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string childLower = LowerCase(child);
    bool seen = false;
    for (const std::string& l : lowers) seen = seen || l == childLower;
    if (seen) continue;
    names.push_back(child);
    lowers.push_back(childLower);
  }
  return names;
}

const std::string& TRegistryStore::LastError() const {
  return lastFailure;
}

bool TRegistryStore::Write(const std::string& key, const std::string& name, const TRegValue& value) {
  // A line break or a NUL in a key or a value name cannot be written in the file's lines.
  if (HasLineBreak(key) || HasLineBreak(name)) {
    Failure() = "a line break cannot be stored in a key or value name";
    return false;
  }
  const std::string full = FullPath(key);
  return Modify(path_, Failure(), [&](TTree& tree) {
    TKey& k = EnsureKey(tree, full);
    for (TEntry& e : k.values) {
      if (!SameText(e.name, name)) continue;
      if (SameValue(e, value)) return TChange::None;
      e.value = value;
      e.hexType = -1;
      return TChange::Changed;
    }
    k.values.push_back(TEntry{name, value, -1});
    return TChange::Changed;
  });
}

bool TRegistryStore::WriteString(const std::string& key, const std::string& name, const std::string& text) {
  TRegValue v;
  v.kind = TRegValue::String;
  v.text = text;
  return Write(key, name, v);
}

bool TRegistryStore::WriteDWord(const std::string& key, const std::string& name, uint32_t value) {
  TRegValue v;
  v.kind = TRegValue::DWord;
  v.dword = value;
  return Write(key, name, v);
}

bool TRegistryStore::CreateKey(const std::string& key) {
  if (HasLineBreak(key)) return false;
  const std::string full = FullPath(key);
  return Modify(path_, Failure(), [&](TTree& tree) {
    if (tree.Find(LowerCase(full)) >= 0) return TChange::None;
    EnsureKey(tree, full);
    return TChange::Changed;
  });
}

// Deleting what is not there leaves the store as asked: true, and the file untouched.
bool TRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  const std::string lower = LowerCase(FullPath(key));
  return Modify(path_, Failure(), [&](TTree& tree) {
    const int k = tree.Find(lower);
    if (k < 0) return TChange::None;
    return RemoveEntry(tree.keys[k], name) ? TChange::Changed : TChange::None;
  });
}

bool TRegistryStore::DeleteKey(const std::string& key) {
  const std::string lower = LowerCase(FullPath(key));
  if (lower == LowerCase(std::string(kRoot))) return false;  // the user's root stays
  return Modify(path_, Failure(),
                [&](TTree& tree) { return RemoveKeyTree(tree, lower) ? TChange::Changed : TChange::None; });
}
