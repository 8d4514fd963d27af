// Cabinet archives of the update packages: lists the files of a cabinet and extracts all of
// them, one or a selection into a target folder. Every extracted name is confined to the
// target folder and files are created without following links.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "UDateTime.h"
#include "UUpgUtils.h"

class ECABFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCABFileEntry {
 public:
  std::string Name;     // as stored in the cabinet, possibly with a relative folder ("sub\a.txt")
  int32_t Size = 0;
  TDateTime DateTime = 0;  // local time
  bool Selected = false;
  std::string RelPath;  // used only when building cabinets
};

class TCABFileContents {
 public:
  TCABFileEntry& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  TCABFileEntry& Items(int index) { return items_.at(static_cast<size_t>(index)); }
  const TCABFileEntry& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }
  // The Selected flag of the first entry of that name (without case); false when none.
  bool IsSelected(const std::string& name) const;
  bool IsInList(const std::string& name) const;
  void SelectAll();
  void SelectNone();

 private:
  std::vector<TCABFileEntry> items_;
};

enum TProcessMode { pmContents, pmExtractAll, pmExtractFile, pmExtractSelected };
enum TCompressionType { typNone, typMSZIP, typLZX };

class TCABFile;
using TDecompressProgressEvent =
    std::function<void(TCABFile* sender, const std::string& fileName, int32_t fileSize, int32_t written)>;
using TOverWriteFileEvent = std::function<void(TCABFile* sender, const std::string& filePath, bool& allow)>;
// An extracted file, still open (read and write, at its end): the caller reads the very bytes
// that were written, never the file's path again. `name`: its folders and name joined by "/".
using TFileExtractedEvent = std::function<void(TCABFile* sender, const std::string& name, upg::TUniqueFd file)>;

class TCABFile {
 public:
  std::string CABFile;
  // An open cabinet read in place of the file CABFile names (CABFile then only names it in
  // messages); not owned. What was checked through a descriptor is what is extracted.
  int CABFileHandle = -1;
  std::string TargetPath;  // empty: relative to the current folder
  // An open folder used in place of TargetPath (which then only names it in messages); not
  // owned. Nothing is then looked up by path: folders and files are made through it.
  int TargetHandle = -1;
  TCABFileContents CABFileContents;
  TDecompressProgressEvent OnDecompressProgress;
  TOverWriteFileEvent OnOverWriteFile;
  TFileExtractedEvent OnFileExtracted;
  TCompressionType CompressionType = typMSZIP;
  int LZXMemory = 21;

  // 0 on success, -1 on failure (the contents then stay empty or partial).
  int32_t GetContents();
  bool ExtractAll();
  bool ExtractSelected();
  bool ExtractFile(const std::string& name);

  // Why the last operation failed (empty after a success).
  const std::string& LastError() const { return lastError_; }

  // Folder components of a stored name, split on "\" and "/"; empty when the name could
  // leave the target folder (empty component, ".", "..", absolute, drive letter).
  static std::vector<std::string> SafeNameParts(const std::string& name);

  // What the running operation does and the file being written.
  TProcessMode Mode = pmContents;
  std::string FileToExtract;
  std::string CurFileName;
  int32_t CurFileSize = 0;
  int32_t CurWritten = 0;

 private:
  int32_t DecompressCABFile();
  void Written(int bytes);
  friend struct TCabWriteHook;
  std::string lastError_;
};
