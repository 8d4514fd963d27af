#include "IniFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "AtomicFile.h"
#include "TRegistryStore.h"
#include "UNumbers.h"
#include "UTextCodec.h"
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

// A value that reading would change (blanks at either end, or a pair of enclosing quotes
// that reading strips) is written between double quotes, so it comes back as it was.
std::string EncodeValue(const std::string& value) {
  const bool trimmed = Trim(value) != value;
  const bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
  return trimmed || quoted ? "\"" + value + "\"" : value;
}

// Whether a name or value can be written so that it reads back as it is. The reader ends a
// line at LF only and keeps any other byte (a lone CR, a NUL) inside it, so only an LF
// cannot be held; of a key, also what would make its line read as something else.
bool FitsInLine(std::string_view s) { return s.find('\n') == std::string_view::npos; }

bool FitsAsKey(const std::string& key) {
  return !key.empty() && key[0] != '[' && key[0] != ';' && key.find('=') == std::string::npos && FitsInLine(key);
}

bool FitsAsSection(const std::string& section) {
  return section.find(']') == std::string::npos && FitsInLine(section);
}

}  // namespace

// An INI document cut into its sections, with the first section of every name and the
// first line of every key of a section found without walking the lines: every lookup and
// write costs the same whatever the file's size, and the file is parsed once per use.
class TIniDoc {
 public:
  enum class TEncoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

  // Bytes as read, lines ended by LF with an optional CR before it: Windows-1252 text, with
  // or without a UTF-8 byte-order mark, kept as bytes; or UTF-16 text after its byte-order
  // mark (a file saved as "Unicode"), or without it where the bytes can be nothing else,
  // whose lines are kept as UTF-8. The encoding is kept for the write.
  void Parse(std::string_view bytes) {
    *this = TIniDoc();
    if (bytes.starts_with(kUtf16LeBom) || bytes.starts_with(kUtf16BeBom)) {
      encoding_ = bytes.starts_with(kUtf16LeBom) ? TEncoding::Utf16Le : TEncoding::Utf16Be;
      ParseUtf16(bytes.substr(2));
      return;
    }
    if (!bytes.starts_with(kUtf8Bom) && bytes.find('\0') != std::string_view::npos) {
      const TUnmarkedUtf16 unmarked = UnmarkedUtf16(bytes);
      if (unmarked != TUnmarkedUtf16::None) {
        encoding_ = unmarked == TUnmarkedUtf16::BigEndian ? TEncoding::Utf16Be : TEncoding::Utf16Le;
        bom_ = false;
        ParseUtf16(bytes);
        return;
      }
    }
    if (bytes.starts_with(kUtf8Bom)) {
      encoding_ = TEncoding::Utf8Bom;
      bytes.remove_prefix(3);
    }
    for (std::string& line : SplitString(bytes, '\n', 0, false)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      AddLine(std::move(line));
    }
  }

  std::string Bytes() const {
    if (IsUtf16()) return Utf16Bytes();
    std::string out = encoding_ == TEncoding::Utf8Bom ? std::string(kUtf8Bom) : std::string();
    for (const TSection& s : sections_)
      for (const std::string& l : s.lines) out.append(l).append("\r\n");
    return out;
  }

  // An 8-bit document that the program writes as a whole from its own texts (a script list,
  // an exported script): every text goes as its bytes, as the program holds it, so that
  // what is read back is byte for byte what was written (a command's bytes go to the
  // instrument).
  void WriteAsGiven() { asGiven_ = true; }

  bool HasSection(const std::string& section) const { return First(section) != nullptr; }

  // Whether the file's lines can hold the text: in a UTF-16 file a CR ends a line too.
  bool Holds(std::string_view text) const { return !IsUtf16() || text.find('\r') == std::string_view::npos; }

  // The value of the key in the first section of that name, or null.
  std::optional<std::string> Find(const std::string& section, const std::string& ident) const {
    const TSection* s = First(section);
    if (!s) return std::nullopt;
    const auto k = s->keys.find(NameKey(ident));
    if (k == s->keys.end()) return std::nullopt;
    return Classify(s->lines[k->second]).value;
  }

  // The names of the keys of the first section of that name, each once, in file order.
  std::vector<std::string> KeyNames(const std::string& section) const {
    std::vector<std::string> names;
    const TSection* s = First(section);
    if (!s) return names;
    for (size_t i = 1; i < s->lines.size(); ++i) {
      TIniLine l = Classify(s->lines[i]);
      // The first line of a name is the one its index holds.
      if (l.kind == TIniLine::Key && s->keys.at(NameKey(l.name)) == i) names.push_back(std::move(l.name));
    }
    return names;
  }

  std::vector<std::string> SectionNames() const {
    std::vector<std::string> names;
    for (size_t i = 1; i < sections_.size(); ++i)
      if (index_.at(NameKey(sections_[i].name)) == i) names.push_back(sections_[i].name);
    return names;
  }

  // Sets the key's value; false when the document already held it so.
  bool Write(const std::string& section, const std::string& ident, const std::string& value) {
    const size_t found = SectionIndex(section);
    if (found == 0) {
      // A new section at the end, after a blank line. Only the lines before any header can
      // be no lines at all, and then they are the whole document.
      std::vector<std::string>& tail = sections_.back().lines;
      if (!tail.empty() && !Trim(tail.back()).empty()) tail.push_back("");
      const std::string header = AsWritten(section);
      sections_.push_back(TSection{header, {"[" + header + "]"}, {}});
      Count(sections_.back().lines.back(), +1);
      Index(sections_.size() - 1);
      return Write(section, ident, value);
    }
    TSection& s = sections_[found];
    const std::string key = NameKey(ident);
    const auto k = s.keys.find(key);
    if (k != s.keys.end()) {
      const std::string line = Classify(s.lines[k->second]).name + "=" + EncodeValue(AsWritten(value));
      if (s.lines[k->second] == line) return false;
      Count(s.lines[k->second], -1);
      Count(line, +1);
      s.lines[k->second] = line;
      return true;
    }
    // A new key goes after the last line of its section that is not blank; only blank
    // lines follow it, so no key of the section moves.
    size_t at = s.lines.size();
    while (at > 1 && Trim(s.lines[at - 1]).empty()) --at;
    std::string line = AsWritten(ident) + "=";
    line += EncodeValue(AsWritten(value));
    Count(line, +1);
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    s.keys.emplace(key, at);
    return true;
  }

  // Every section of that name goes, so that the section is really gone afterwards.
  bool EraseSection(const std::string& section) {
    const std::string name = NameKey(section);
    const size_t before = sections_.size();
    sections_.erase(std::remove_if(sections_.begin() + 1, sections_.end(),
                                   [&](const TSection& s) {
                                     if (NameKey(s.name) != name) return false;
                                     for (const std::string& l : s.lines) Count(l, -1);
                                     return true;
                                   }),
                    sections_.end());
    if (sections_.size() == before) return false;
    index_.clear();
    exact_.clear();
    for (size_t i = 1; i < sections_.size(); ++i) Index(i);
    return true;
  }

  // Every line of the key in its section goes, so that a later duplicate does not show through.
  bool DeleteKey(const std::string& section, const std::string& ident) {
    const size_t found = SectionIndex(section);
    if (found == 0) return false;
    TSection& s = sections_[found];
    if (!s.keys.count(NameKey(ident))) return false;
    std::vector<std::string> kept{s.lines.front()};
    s.keys.clear();
    for (size_t i = 1; i < s.lines.size(); ++i) {
      const TIniLine l = Classify(s.lines[i]);
      if (l.kind == TIniLine::Key && SameName(l.name, ident)) {
        Count(s.lines[i], -1);
        continue;
      }
      if (l.kind == TIniLine::Key) s.keys.emplace(NameKey(l.name), kept.size());
      kept.push_back(std::move(s.lines[i]));
    }
    s.lines = std::move(kept);
    return true;
  }

 private:
  struct TSection {
    std::string name;                // trimmed; the lines before the first header have none
    std::vector<std::string> lines;  // the header line first (but in the first), without line ends
    std::unordered_map<std::string, size_t> keys;  // lower-cased name -> its first line
  };

  const TSection* First(const std::string& section) const {
    const size_t found = SectionIndex(section);
    return found == 0 ? nullptr : &sections_[found];
  }

  // The section a name stands for, or 0 for none: the first written in the name's own bytes
  // (letters without case), else the first that shows the name's text. A file may hold
  // both forms (an editor's UTF-8 section and one an earlier save added in the workstation's
  // bytes): the one the name's bytes found before, which holds the saves, stays the one used.
  size_t SectionIndex(const std::string& section) const {
    if (const auto exact = exact_.find(LowerCaseBytes(section)); exact != exact_.end()) return exact->second;
    const auto found = index_.find(NameKey(section));
    return found == index_.end() ? 0 : found->second;
  }

  void Index(size_t i) {
    index_.emplace(NameKey(sections_[i].name), i);
    exact_.emplace(LowerCaseBytes(sections_[i].name), i);
  }

  void AddLine(std::string line) {
    Count(line, +1);
    const TIniLine l = Classify(line);
    if (l.kind == TIniLine::Section) {
      sections_.push_back(TSection{l.name, {}, {}});
      Index(sections_.size() - 1);
    } else if (l.kind == TIniLine::Key && sections_.size() > 1) {
      sections_.back().keys.emplace(NameKey(l.name), sections_.back().lines.size());
    }
    sections_.back().lines.push_back(std::move(line));
  }

  // A file without a byte-order mark is of UTF-8 text when it holds bytes beyond ASCII and
  // all of them make UTF-8 characters (Windows-1252 text almost never does). Its lines are
  // counted as they come and go, so that the document tells it as a read of the bytes it
  // writes would: a file edited in memory takes a text in the encoding a file read again
  // for every write does.
  void Count(std::string_view line, int sign) {
    bool beyondAscii = false;
    for (size_t i = 0; i < line.size();) {
      const size_t n = Utf8SequenceAt(line, i);
      if (n == 0) {
        ansiLines_ += sign;
        return;
      }
      beyondAscii = beyondAscii || n > 1;
      i += n;
    }
    if (beyondAscii) utf8Lines_ += sign;
  }
  bool Utf8Text() const {
    return encoding_ == TEncoding::Utf8Bom ||
           (encoding_ == TEncoding::Ansi && ansiLines_ == 0 && utf8Lines_ > 0);
  }

  // A name or value is written in the file's own encoding, whatever bytes the caller's text
  // used: in a file of UTF-8 text each character as UTF-8 (a UTF-8 sequence stays as it is,
  // any other byte is its Windows-1252 character), so the file stays UTF-8; in a UTF-16 file
  // as the text the file gives back; as given elsewhere. So the document holds what a read
  // of its file gives.
  std::string AsWritten(const std::string& text) const {
    if (asGiven_) return text;
    if (IsUtf16()) return Utf16ToUtf8(TextToUtf16(text));
    return Utf8Text() ? ShownText(text) : text;
  }

  bool BigEndian() const { return encoding_ == TEncoding::Utf16Be; }
  bool IsUtf16() const { return encoding_ == TEncoding::Utf16Le || encoding_ == TEncoding::Utf16Be; }

  // The lines of a UTF-16 text (after its byte-order mark), as UTF-8: the names the system
  // knows its files by. The conversion loses nothing and comes back byte for byte, so a line
  // left alone is written back as it was, whatever other line reads alike. Lines end with
  // CR LF, LF or a lone CR, as a text file's lines do.
  void ParseUtf16(std::string_view text) {
    const bool big = BigEndian();
    const auto unit = [&](size_t i) {
      return big ? (text[i] == 0 ? text[i + 1] : '\x01') : (text[i + 1] == 0 ? text[i] : '\x01');
    };
    const size_t size = text.size() - text.size() % 2;
    oddTail_ = std::string(text.substr(size));
    // As with the other encodings, a text that ends with its line break has no line after it.
    for (size_t start = 0; start < size;) {
      size_t end = start;
      while (end < size && unit(end) != '\n' && unit(end) != '\r') end += 2;
      AddLine(Utf16ToUtf8(text.substr(start, end - start), big));
      start = end + 2;
      if (end < size && unit(end) == '\r' && start < size && unit(start) == '\n') start += 2;
    }
  }

  std::string Utf16Bytes() const {
    std::string out;
    const std::string lineEnd = TextToUtf16("\r\n", BigEndian());
    for (const TSection& s : sections_)
      for (const std::string& l : s.lines) out.append(TextToUtf16(l, BigEndian())).append(lineEnd);
    // A file read without its mark is written without it while its bytes still tell what
    // they are; when the text written would not (another first line after a section went, a
    // text of characters whose bytes could be read otherwise), the mark goes first, so the
    // file reads back as written.
    const bool marked = bom_ || UnmarkedUtf16(out + oddTail_) !=
                                    (BigEndian() ? TUnmarkedUtf16::BigEndian : TUnmarkedUtf16::LittleEndian);
    if (marked) out.insert(0, BigEndian() ? kUtf16BeBom : kUtf16LeBom);
    return out + oddTail_;
  }

  TEncoding encoding_ = TEncoding::Ansi;
  // Of an 8-bit file: its lines that hold a byte of no UTF-8 character, and those of UTF-8
  // characters beyond ASCII.
  std::ptrdiff_t ansiLines_ = 0, utf8Lines_ = 0;
  bool asGiven_ = false;
  bool bom_ = true;      // of a UTF-16 file: it starts with its byte-order mark
  std::string oddTail_;  // of a UTF-16 file: the odd byte at its end, kept for the write
  std::vector<TSection> sections_ = std::vector<TSection>(1);  // [0]: the lines before any header
  std::unordered_map<std::string, size_t> index_;              // NameKey of a name -> its first section
  std::unordered_map<std::string, size_t> exact_;  // lower-cased bytes of a name -> its first section
};

namespace {

enum class TIniLoad { Ok, Missing, Failed };

TIniLoad LoadIni(const std::string& path, TIniDoc& doc) {
  doc = TIniDoc();
  std::string bytes;
  // Read without waiting on a pipe that stands at the name; only a regular file is read.
  if (!ReadFileBytes(path, bytes)) return errno == ENOENT ? TIniLoad::Missing : TIniLoad::Failed;
  doc.Parse(bytes);
  return TIniLoad::Ok;
}

std::string WriteErrorText(const std::string& path, const std::string& why) {
  return "Unable to write to " + path + (why.empty() ? "" : " (" + why + ")");
}

[[noreturn]] void ThrowWriteError(const std::string& path, const std::string& why) {
  throw EIniFileError(WriteErrorText(path, why));
}

const char kCannotHold[] = "the name or value cannot be stored in an INI file";

// What the file's lines cannot hold is refused rather than written to read back wrong.
bool Fits(const std::string& section, const std::string& key, const std::string& value) {
  return FitsAsKey(key) && FitsAsSection(section) && FitsInLine(value);
}

}  // namespace

// TTextIniFile ------------------------------------------------------------------------

TTextIniFile::TTextIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
TTextIniFile::~TTextIniFile() = default;

void TTextIniFile::Refuse(const std::string& section, const std::string& ident) {
  (void)section;
  (void)ident;
  ThrowWriteError(fileName_, kCannotHold);
}

std::string TTextIniFile::ReadString(const std::string& section, const std::string& ident,
                                     const std::string& def) {
  std::string value = def;
  Read([&](const TIniDoc& doc) { value = doc.Find(Trim(section), Trim(ident)).value_or(def); });
  return value;
}

void TTextIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  const std::string sec = Trim(section), key = Trim(ident);
  if (!Fits(sec, key, value)) return Refuse(sec, key);
  bool held = true;
  Modify([&](TIniDoc& doc) {
    held = doc.Holds(sec) && doc.Holds(key) && doc.Holds(value);
    return held && doc.Write(sec, key, value);
  });
  if (!held) Refuse(sec, key);
}

bool TTextIniFile::SectionExists(const std::string& section) {
  bool exists = false;
  Read([&](const TIniDoc& doc) { exists = doc.HasSection(Trim(section)); });
  return exists;
}

bool TTextIniFile::ValueExists(const std::string& section, const std::string& ident) {
  bool exists = false;
  Read([&](const TIniDoc& doc) { exists = doc.Find(Trim(section), Trim(ident)).has_value(); });
  return exists;
}

std::vector<std::string> TTextIniFile::ReadSection(const std::string& section) {
  std::vector<std::string> names;
  Read([&](const TIniDoc& doc) { names = doc.KeyNames(Trim(section)); });
  return names;
}

std::vector<std::string> TTextIniFile::ReadSections() {
  std::vector<std::string> names;
  Read([&](const TIniDoc& doc) { names = doc.SectionNames(); });
  return names;
}

void TTextIniFile::EraseSection(const std::string& section) {
  Modify([&](TIniDoc& doc) { return doc.EraseSection(Trim(section)); });
}

void TTextIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Modify([&](TIniDoc& doc) { return doc.DeleteKey(Trim(section), Trim(ident)); });
}

// TIniFile ---------------------------------------------------------------------------

TIniFile::TIniFile(std::string fileName) : TTextIniFile(std::move(fileName)) {}

void TIniFile::Read(const std::function<void(const TIniDoc&)>& read) {
  TIniDoc doc;
  if (LoadIni(fileName_, doc) == TIniLoad::Ok) read(doc);
}

// Every write: lock the file's folder, read the file as it is now, edit, replace the file. The
// file itself is replaced by every write, and a lock file would be litter beside the user's INI
// file, so the lock is an flock on the folder; whoever may read the folder may hold it, so it is
// waited for only a few seconds. The read, the write and a failed write's clean-up all go through
// the folder that was judged. A file that is there but cannot be read (or is no regular file) is
// never replaced: its contents would be lost.
void TIniFile::Modify(const std::function<bool(TIniDoc&)>& change) {
  std::string error;
  const bool ok = RewriteFile(
      fileName_,
      [&](const std::string* old, std::string& bytes) {
        TIniDoc doc;
        if (old) doc.Parse(*old);
        if (!change(doc)) return false;
        bytes = doc.Bytes();
        return true;
      },
      true, &error);
  if (!ok) ThrowWriteError(fileName_, error);
}

// TMemIniFile ------------------------------------------------------------------------

TMemIniFile::TMemIniFile(std::string fileName) : TTextIniFile(std::move(fileName)), doc_(std::make_unique<TIniDoc>()) {
  readFailed_ = LoadIni(fileName_, *doc_) == TIniLoad::Failed;
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Clear() {
  *doc_ = TIniDoc();
  doc_->WriteAsGiven();
}

bool TMemIniFile::UpdateFile(std::string* error) {
  std::string why;
  if (WriteFileAtomic(fileName_, doc_->Bytes(), &why)) return true;
  if (error) *error = WriteErrorText(fileName_, why);
  return false;
}

void TMemIniFile::Read(const std::function<void(const TIniDoc&)>& read) { read(*doc_); }

void TMemIniFile::Modify(const std::function<bool(TIniDoc&)>& change) { change(*doc_); }

void TMemIniFile::Refuse(const std::string& section, const std::string& ident) {
  if (!RefusedWrites) TTextIniFile::Refuse(section, ident);
  RefusedWrites->push_back("[" + section + "] " + ident);
}

// TIniText ---------------------------------------------------------------------------

TIniText::TIniText(std::string_view bytes) : TTextIniFile(std::string()), doc_(std::make_unique<TIniDoc>()) {
  doc_->Parse(bytes);
}

TIniText::~TIniText() = default;

void TIniText::Read(const std::function<void(const TIniDoc&)>& read) { read(*doc_); }

void TIniText::Modify(const std::function<bool(TIniDoc&)>&) {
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
// The class library's text, with the reason the store gave (a lock given up on, a file that
// cannot be written).
void Check(bool ok, const std::string& ident, const TRegistryStore& store) {
  if (!ok)
    throw EIniFileError("Failed to set data for '" + ident + "'" +
                        (store.LastError().empty() ? std::string() : " (" + store.LastError() + ")"));
}
}  // namespace

void TRegistryIniFile::WriteString(const std::string& section, const std::string& ident,
                                   const std::string& value) {
  Check(store_->WriteString(SubKey(section), ident, value), ident, *store_);
}

void TRegistryIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  Check(store_->WriteDWord(SubKey(section), ident, static_cast<uint32_t>(value)), ident, *store_);
}

void TRegistryIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  Check(store_->WriteDWord(SubKey(section), ident, value ? 1 : 0), ident, *store_);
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
    throw EIniFileError("Failed to delete key '" + SubKey(section) + "'" +
                        (store_->LastError().empty() ? std::string() : " (" + store_->LastError() + ")"));
}

void TRegistryIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  Check(store_->DeleteValue(SubKey(section), ident), ident, *store_);
}
