// INI-style settings stores with the rules of the workstation's original platform:
// TIniFile on a text file, TRegistryIniFile over the per-user registry store. Both are
// used through TCustomIniFile (texts, integers and booleans by section and name).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised by a write that could not be stored (the file or registry cannot be written).
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomIniFile {
 public:
  virtual ~TCustomIniFile() = default;

  // Reads never raise: a missing or unreadable value gives the default.
  virtual std::string ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) = 0;
  // Integers: a decimal text (or a registry dword); anything else gives the default.
  virtual int ReadInteger(const std::string& section, const std::string& ident, int def);
  // Booleans are integers: 0 is false, any other number true.
  virtual bool ReadBool(const std::string& section, const std::string& ident, bool def);

  // Writes raise EIniFileError when the value could not be stored.
  virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& section, const std::string& ident, int value);
  virtual void WriteBool(const std::string& section, const std::string& ident, bool value);  // 1 or 0

  virtual bool SectionExists(const std::string& section) = 0;
  virtual bool ValueExists(const std::string& section, const std::string& ident) = 0;
  virtual std::vector<std::string> ReadSection(const std::string& section) = 0;  // names, in order
  virtual std::vector<std::string> ReadSections() = 0;
  virtual void EraseSection(const std::string& section) = 0;
  virtual void DeleteKey(const std::string& section, const std::string& ident) = 0;
};

class TIniDoc;  // the lines of an INI file, cut into its sections (IniFiles.cpp)

// An INI file with Windows profile rules: sections and names compare without case and
// the first match wins; they compare by the text they show, so a name written in
// Windows-1252 finds its section written in UTF-8 or UTF-16 and the other way round (of
// sections that show one name, the first written in the name's own bytes comes first), the
// case of every letter aside, and a name or value is written in the file's encoding (UTF-8
// in a file of UTF-8 text, so it stays UTF-8), which both kinds below judge alike;
// values are trimmed and one pair of enclosing double or single quotes is stripped; lines
// starting with ';' are comments; the file's order, comments and unknown lines are kept;
// lines are written with CR LF; a value with leading or trailing blanks is written between
// double quotes. Lines end at LF: any other byte (a lone CR, a NUL) is part of a line, read
// and written back as it is. A file saved as UTF-16 ("Unicode"), with its byte-order mark or
// without it where its bytes can be nothing else (UnmarkedUtf16), is read as UTF-8 text and
// written back as UTF-16 as it was, an odd last byte kept (the mark added when the bytes
// written would no longer tell); there a lone CR ends a line too, so a name
// or value holding one is refused. A write waits a few seconds at most for the lock of the
// file's folder. The two kinds below differ only in when the file is read and written.
class TTextIniFile : public TCustomIniFile {
 public:
  ~TTextIniFile() override;
  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def) override;
  void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
  bool SectionExists(const std::string& section) override;
  bool ValueExists(const std::string& section, const std::string& ident) override;
  std::vector<std::string> ReadSection(const std::string& section) override;
  std::vector<std::string> ReadSections() override;
  void EraseSection(const std::string& section) override;
  void DeleteKey(const std::string& section, const std::string& ident) override;

 protected:
  explicit TTextIniFile(std::string fileName);
  // Runs `read` on the document as it stands; nothing when there is none (no file).
  virtual void Read(const std::function<void(const TIniDoc&)>& read) = 0;
  // Lets `change` edit the document (false: nothing changed) and keeps what it made.
  virtual void Modify(const std::function<bool(TIniDoc&)>& change) = 0;
  // A write of a name or value that the file's lines cannot hold: raises EIniFileError.
  virtual void Refuse(const std::string& section, const std::string& ident);

  std::string fileName_;
};

// Reads the file at every call; every write re-reads the file and replaces it atomically,
// so two writers of one file do not lose each other's values.
class TIniFile : public TTextIniFile {
 public:
  explicit TIniFile(std::string fileName);

 protected:
  void Read(const std::function<void(const TIniDoc&)>& read) override;
  void Modify(const std::function<bool(TIniDoc&)>& change) override;
};

// Reads the file once into memory: reads and writes work on that copy and UpdateFile
// writes it back in one step. For files read or written whole (the script list, an exported
// script), where TIniFile would read the file again for every value.
class TMemIniFile : public TTextIniFile {
 public:
  // Reads the file; a missing or unreadable one gives an empty document.
  explicit TMemIniFile(std::string fileName);
  ~TMemIniFile() override;
  // The file was there but could not be read.
  bool ReadFailed() const { return readFailed_; }

  // Empties the document (the file is untouched until UpdateFile): a new 8-bit file that the
  // program writes as a whole, every text as its bytes, so that each reads back byte for byte.
  void Clear();
  // Replaces the file with the document; false, and why in `error`, when it could not be
  // written (the old file then stays).
  bool UpdateFile(std::string* error = nullptr);

  // A write the file cannot hold (a name no line can carry, an LF in a value) raises
  // EIniFileError; when this is set it is left out instead and its "[section] name" added
  // here, so that one such value does not keep the others from the file.
  std::vector<std::string>* RefusedWrites = nullptr;

 protected:
  void Read(const std::function<void(const TIniDoc&)>& read) override;
  void Modify(const std::function<bool(TIniDoc&)>& change) override;
  void Refuse(const std::string& section, const std::string& ident) override;

 private:
  std::unique_ptr<TIniDoc> doc_;
  bool readFailed_ = false;
};

class TRegistryStore;

// The settings under one key of the per-user registry store: the section "" is the key
// itself, any other section is the subkey of that name.
class TRegistryIniFile : public TCustomIniFile {
 public:
  // `key` is relative to the current user's root, e.g. "SOFTWARE\QUARN Ovrance\ZOLT Win".
  explicit TRegistryIniFile(std::string key);
  TRegistryIniFile(std::string key, std::shared_ptr<TRegistryStore> store);
  ~TRegistryIniFile() override;
  const std::string& Key() const { return key_; }

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& def) override;
  int ReadInteger(const std::string& section, const std::string& ident, int def) override;
  void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
  void WriteInteger(const std::string& section, const std::string& ident, int value) override;
  void WriteBool(const std::string& section, const std::string& ident, bool value) override;
  bool SectionExists(const std::string& section) override;
  bool ValueExists(const std::string& section, const std::string& ident) override;
  std::vector<std::string> ReadSection(const std::string& section) override;
  std::vector<std::string> ReadSections() override;
  void EraseSection(const std::string& section) override;
  void DeleteKey(const std::string& section, const std::string& ident) override;

 private:
  std::string SubKey(const std::string& section) const;
  std::string key_;
  std::shared_ptr<TRegistryStore> store_;
};

// The same store under its other name.
using TRegIniFile = TRegistryIniFile;

// An INI text read once from its bytes, with the rules of TIniFile, for files that are only
// read and may be large or come from outside: every look-up costs the same whatever the size
// of the text (TIniFile reads its file again at each one). Writes are refused.
class TIniText : public TTextIniFile {
 public:
  explicit TIniText(std::string_view bytes);
  ~TIniText() override;

 protected:
  void Read(const std::function<void(const TIniDoc&)>& read) override;
  void Modify(const std::function<bool(TIniDoc&)>& change) override;

 private:
  std::unique_ptr<TIniDoc> doc_;
};
