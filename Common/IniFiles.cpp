#include "IniFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "AtomicFile.h"
#include "TRegistryStore.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

// An integer text as the class library reads one: decimal, or hexadecimal after "0x" or "$".
bool ParseIniInteger(const std::string& raw, int& value) {
  const std::string text = Trim(raw);
  size_t digits = std::string::npos;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    digits = 2;
  else if (text.size() > 1 && text[0] == '$')
    digits = 1;
  if (digits == std::string::npos) {
    int32_t v;
    if (!TryStrToInt(text, v)) return false;
    value = v;
    return true;
  }
  if (text.size() - digits > 8) return false;
  uint32_t v = 0;
  for (size_t i = digits; i < text.size(); ++i) {
    const int d = StrictHexDigitValue(text[i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  value = static_cast<int32_t>(v);  // "$FFFFFFFF" is -1, as a 32-bit integer
  return true;
}

}  // namespace

// TCustomIniFile ---------------------------------------------------------------------

int TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) {
  int value;
  return ParseIniInteger(ReadString(section, ident, ""), value) ? value : def;
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, std::to_string(value));
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

// TIniFile ---------------------------------------------------------------------------

namespace {

const char kBom[] = "\xEF\xBB\xBF";

struct TIniLine {
  enum Kind { Other, Section, Key };
  Kind kind = Other;
  std::string name;   // section or key, trimmed
  std::string value;  // key: trimmed, one pair of enclosing quotes removed
};

TIniLine Classify(const std::string& line) {
  TIniLine out;
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return out;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    out.kind = TIniLine::Section;
    out.name =
        Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return out;
  }
  // A line without "=" inside a section names a key with an empty value, as the profile
  // functions of the original platform read it.
  const size_t eq = t.find('=');
  out.name = Trim(std::string_view(t).substr(0, eq));
  if (out.name.empty()) return out;
  out.kind = TIniLine::Key;
  if (eq != std::string::npos) {
    std::string v = Trim(std::string_view(t).substr(eq + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    out.value = std::move(v);
  }
  return out;
}

struct TIniDoc {
  bool bom = false;
  std::vector<std::string> lines;  // without line ends

  static constexpr size_t npos = std::string::npos;

  // The first section of that name (the first match wins).
  size_t FindSection(const std::string& section) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      const TIniLine l = Classify(lines[i]);
      if (l.kind == TIniLine::Section && SameText(l.name, section)) return i;
    }
    return npos;
  }
  size_t SectionEnd(size_t header) const {
    for (size_t i = header + 1; i < lines.size(); ++i)
      if (Classify(lines[i]).kind == TIniLine::Section) return i;
    return lines.size();
  }
  // The first line of the key in the first section of that name.
  size_t FindKey(const std::string& section, const std::string& ident, TIniLine* found = nullptr) const {
    const size_t s = FindSection(section);
    if (s == npos) return npos;
    const size_t end = SectionEnd(s);
    for (size_t i = s + 1; i < end; ++i) {
      TIniLine l = Classify(lines[i]);
      if (l.kind == TIniLine::Key && SameText(l.name, ident)) {
        if (found) *found = std::move(l);
        return i;
      }
    }
    return npos;
  }
  std::string Bytes() const {
    std::string out = bom ? kBom : "";
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
  }
};

enum class TIniLoad { Ok, Missing, Failed };

void SplitIniLines(std::string_view bytes, TIniDoc& doc) {
  if (bytes.compare(0, 3, kBom) == 0) {
    doc.bom = true;
    bytes.remove_prefix(3);
  }
  doc.lines = SplitString(bytes, '\n', 0, false);
  for (std::string& l : doc.lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
}

TIniLoad LoadIni(const std::string& path, TIniDoc& doc) {
  doc = TIniDoc();
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ENOENT ? TIniLoad::Missing : TIniLoad::Failed;
  }
  SplitIniLines(bytes, doc);
  return TIniLoad::Ok;
}

// A value that reading would change (blanks at either end, or a pair of enclosing quotes
// that reading strips) is written between double quotes, so it comes back as it was.
std::string EncodeValue(const std::string& value) {
  const bool trimmed = Trim(value) != value;
  const bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
  return trimmed || quoted ? "\"" + value + "\"" : value;
}

bool HasBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

// An exclusive flock on the file's folder for the time of a write: the file itself is
// replaced by every write, and a lock file would be litter beside the user's INI file.
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& path) {
    const std::string folder = ExtractFilePath(path);
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int fd_ = -1;
};

[[noreturn]] void ThrowWriteError(const std::string& path, const std::string& why) {
  throw EIniFileError("Unable to write to " + path + (why.empty() ? "" : " (" + why + ")"));
}

}  // namespace

struct TIniFile::Impl {
  // Every write: lock, read the file as it is now, let `change` edit the lines (false:
  // nothing to do), replace the file.
  template <class F>
  static void Modify(const std::string& path, F change) {
    TFolderLock lock(path);
    TIniDoc doc;
    // A file that is there but cannot be read is never replaced: its contents would be lost.
    if (LoadIni(path, doc) == TIniLoad::Failed) ThrowWriteError(path, "the file cannot be read");
    if (!change(doc)) return;
    std::string error;
    if (!WriteFileAtomic(path, doc.Bytes(), &error)) ThrowWriteError(path, error);
  }
};

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) {
  TIniDoc doc;
  if (LoadIni(fileName_, doc) != TIniLoad::Ok) return def;
  TIniLine line;
  return doc.FindKey(Trim(section), Trim(ident), &line) == TIniDoc::npos ? def : line.value;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  const std::string sec = Trim(section), key = Trim(ident);
  // What the file's lines cannot hold is refused rather than written to read back wrong.
  if (key.empty() || key[0] == '[' || key[0] == ';' || key.find('=') != std::string::npos || HasBreak(key) ||
      sec.find(']') != std::string::npos || HasBreak(sec) || HasBreak(value))
    ThrowWriteError(fileName_, "the name or value cannot be stored in an INI file");
  Impl::Modify(fileName_, [&](TIniDoc& doc) {
    TIniLine found;
    const size_t k = doc.FindKey(sec, key, &found);
    if (k != TIniDoc::npos) {
      const std::string line = found.name + "=" + EncodeValue(value);
      if (doc.lines[k] == line) return false;
      doc.lines[k] = line;
      return true;
    }
    const size_t s = doc.FindSection(sec);
    if (s == TIniDoc::npos) {
      if (!doc.lines.empty() && !Trim(doc.lines.back()).empty()) doc.lines.push_back("");
      doc.lines.push_back("[" + sec + "]");
      doc.lines.push_back(key + "=" + EncodeValue(value));
      return true;
    }
    // A new key goes after the last line of its section that is not blank.
    size_t at = s + 1;
    for (size_t i = s + 1; i < doc.SectionEnd(s); ++i)
      if (!Trim(doc.lines[i]).empty()) at = i + 1;
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + EncodeValue(value));
    return true;
  });
}

bool TIniFile::SectionExists(const std::string& section) {
  TIniDoc doc;
  return LoadIni(fileName_, doc) == TIniLoad::Ok && doc.FindSection(Trim(section)) != TIniDoc::npos;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) {
  TIniDoc doc;
  return LoadIni(fileName_, doc) == TIniLoad::Ok && doc.FindKey(Trim(section), Trim(ident)) != TIniDoc::npos;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) {
  std::vector<std::string> names;
  TIniDoc doc;
  if (LoadIni(fileName_, doc) != TIniLoad::Ok) return names;
  const size_t s = doc.FindSection(Trim(section));
  if (s == TIniDoc::npos) return names;
  for (size_t i = s + 1; i < doc.SectionEnd(s); ++i) {
    const TIniLine l = Classify(doc.lines[i]);
    if (l.kind != TIniLine::Key) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameText(n, l.name);
    if (!seen) names.push_back(l.name);
  }
  return names;
}

std::vector<std::string> TIniFile::ReadSections() {
  std::vector<std::string> names;
  TIniDoc doc;
  if (LoadIni(fileName_, doc) != TIniLoad::Ok) return names;
  for (const std::string& line : doc.lines) {
    const TIniLine l = Classify(line);
    if (l.kind != TIniLine::Section) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameText(n, l.name);
    if (!seen) names.push_back(l.name);
  }
  return names;
}

// Every section of that name goes, so that the section is really gone afterwards.
void TIniFile::EraseSection(const std::string& section) {
  const std::string sec = Trim(section);
  Impl::Modify(fileName_, [&](TIniDoc& doc) {
    bool changed = false;
    for (size_t s = doc.FindSection(sec); s != TIniDoc::npos; s = doc.FindSection(sec)) {
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(s),
                      doc.lines.begin() + static_cast<std::ptrdiff_t>(doc.SectionEnd(s)));
      changed = true;
    }
    return changed;
  });
}

// Every line of the key in its section goes, so that a later duplicate does not show through.
void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  const std::string sec = Trim(section), key = Trim(ident);
  Impl::Modify(fileName_, [&](TIniDoc& doc) {
    bool changed = false;
    for (size_t k = doc.FindKey(sec, key); k != TIniDoc::npos; k = doc.FindKey(sec, key)) {
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(k));
      changed = true;
    }
    return changed;
  });
}

// TIniText ---------------------------------------------------------------------------

// Each section of the text once (the first of a name wins, as in TIniFile), with the
// first value of each name in it, looked up by lower-cased names.
struct TIniText::Impl {
  struct TSection {
    std::string name;
    std::vector<std::string> keys;  // names in file order, the first spelling of each
    std::unordered_map<std::string, std::string> values;
  };
  std::vector<TSection> sections;
  std::unordered_map<std::string, size_t> index;

  const TSection* Find(const std::string& section) const {
    const auto it = index.find(LowerCase(Trim(section)));
    return it == index.end() ? nullptr : &sections[it->second];
  }
};

TIniText::TIniText(std::string_view bytes) : impl_(std::make_unique<Impl>()) {
  TIniDoc doc;
  SplitIniLines(bytes, doc);
  Impl::TSection* current = nullptr;  // null before the first section and inside a repeated one
  for (const std::string& line : doc.lines) {
    TIniLine l = Classify(line);
    if (l.kind == TIniLine::Section) {
      const auto [it, fresh] = impl_->index.emplace(LowerCase(l.name), impl_->sections.size());
      current = nullptr;
      if (fresh) current = &impl_->sections.emplace_back(Impl::TSection{l.name, {}, {}});
    } else if (l.kind == TIniLine::Key && current) {
      if (current->values.emplace(LowerCase(l.name), std::move(l.value)).second)
        current->keys.push_back(l.name);
    }
  }
}

TIniText::~TIniText() = default;

std::string TIniText::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) {
  const Impl::TSection* s = impl_->Find(section);
  if (!s) return def;
  const auto it = s->values.find(LowerCase(Trim(ident)));
  return it == s->values.end() ? def : it->second;
}

void TIniText::WriteString(const std::string&, const std::string&, const std::string&) {
  throw EIniFileError("A text read from outside is not written back");
}

bool TIniText::SectionExists(const std::string& section) {
  return impl_->Find(section) != nullptr;
}

bool TIniText::ValueExists(const std::string& section, const std::string& ident) {
  const Impl::TSection* s = impl_->Find(section);
  return s && s->values.count(LowerCase(Trim(ident))) != 0;
}

std::vector<std::string> TIniText::ReadSection(const std::string& section) {
  const Impl::TSection* s = impl_->Find(section);
  return s ? s->keys : std::vector<std::string>();
}

std::vector<std::string> TIniText::ReadSections() {
  std::vector<std::string> names;
  for (const auto& s : impl_->sections) names.push_back(s.name);
  return names;
}

void TIniText::EraseSection(const std::string&) {
  throw EIniFileError("A text read from outside is not written back");
}

void TIniText::DeleteKey(const std::string&, const std::string&) {
  throw EIniFileError("A text read from outside is not written back");
}

// TRegistryIniFile -------------------------------------------------------------------

// Opening a key creates it when it is missing, as the class library's registry INI
// object does; a key that cannot be created shows up at the first write.
TRegistryIniFile::TRegistryIniFile(std::string key)
    : TRegistryIniFile(std::move(key), std::make_shared<TRegistryStore>(TRegistryStore::DefaultPath())) {}

TRegistryIniFile::TRegistryIniFile(std::string key, std::shared_ptr<TRegistryStore> store)
    : key_(std::move(key)), store_(std::move(store)) {
  if (!store_) store_ = std::make_shared<TRegistryStore>(TRegistryStore::DefaultPath());
  if (!store_->KeyExists(key_)) store_->CreateKey(key_);
}

TRegistryIniFile::~TRegistryIniFile() = default;

std::string TRegistryIniFile::SubKey(const std::string& section) const {
  return section.empty() ? key_ : key_ + "\\" + section;
}

std::string TRegistryIniFile::ReadString(const std::string& section, const std::string& ident,
                                         const std::string& def) {
  return store_->ReadString(SubKey(section), ident).value_or(def);
}

int TRegistryIniFile::ReadInteger(const std::string& section, const std::string& ident, int def) {
  const auto v = store_->Read(SubKey(section), ident);
  if (!v) return def;
  if (v->kind == TRegValue::DWord) return static_cast<int32_t>(v->dword);
  int value;
  if (v->kind == TRegValue::String && ParseIniInteger(v->text, value)) return value;
  return def;
}

namespace {
void Check(bool ok, const std::string& ident) {
  if (!ok) throw EIniFileError("Failed to set data for '" + ident + "'");
}
}  // namespace

void TRegistryIniFile::WriteString(const std::string& section, const std::string& ident,
                                   const std::string& value) {
  Check(store_->WriteString(SubKey(section), ident, value), ident);
}

void TRegistryIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  Check(store_->WriteDWord(SubKey(section), ident, static_cast<uint32_t>(value)), ident);
}

void TRegistryIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  Check(store_->WriteDWord(SubKey(section), ident, value ? 1 : 0), ident);
}

bool TRegistryIniFile::SectionExists(const std::string& section) {
  return store_->KeyExists(SubKey(section));
}

bool TRegistryIniFile::ValueExists(const std::string& section, const std::string& ident) {
  return store_->Read(SubKey(section), ident).has_value();
}

std::vector<std::string> TRegistryIniFile::ReadSection(const std::string& section) {
  return store_->ValueNames(SubKey(section));
}

std::vector<std::string> TRegistryIniFile::ReadSections() {
  return store_->SubKeys(key_);
}

void TRegistryIniFile::EraseSection(const std::string& section) {
  if (!store_->DeleteKey(SubKey(section)))
    throw EIniFileError("Failed to delete key '" + SubKey(section) + "'");
}

void TRegistryIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Check(store_->DeleteValue(SubKey(section), ident), ident);
}
