// The journal of a package install: what it records, sealed with its hash, and read back
// whole or not at all. Nothing here touches the file system: where a user's journals lie is
// the journal store's (UUpgJournalStore), what a start may do from them the recovery's
// (UUpgRecovery).
//
// A journal records what an install is about to change below its base folder: the folders it
// makes, each file it puts in place (whether one was there before, the new file's size and
// SHA-256 and, for a file it replaces, the old one's), the package and the SHA-256 of the
// signed catalogue it came from, and the POSTRUN commands still to run. It ends with the
// SHA-256 of all before it, so a changed, cut or emptied journal is known as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace journal {
// Beside each destination while a package is switched: the new file before it goes in, the
// old one after it went out.
inline constexpr char Staged[] = ".quarnupg-new";
inline constexpr char Saved[] = ".quarnupg-old";
}  // namespace journal

struct TJournalItem {
  std::vector<std::string> place;  // below the base folder: folders, then the file's name
  bool existed = false;            // a file was there before
  int64_t size = -1;               // the new file; -1 and no hash: not staged yet
  std::string sha256;
  int64_t oldSize = -1;  // the file it replaces; -1 and no hash: not known
  std::string oldSha256;
};

struct TJournal {
  // 4 writes the old files' hashes and the catalogue's; 3 (earlier versions, in the install
  // folder) has neither; 2 (earlier versions, per user) knows its files by no hash.
  int version = 4;
  std::string state;  // "staging" or "switched"
  std::string baseDir, packageId, catalogueSha256;
  std::vector<std::vector<std::string>> folders;  // made by the install, outermost first
  std::vector<TJournalItem> items;
  std::vector<std::string> postRun;

  // The journal as written, sealed with its hash.
  std::string Text() const;
  // Reads a journal whole or not at all; an empty text when it could be read, else why not.
  // A journal holds at most what an install makes: the catalogue's files of one package, each
  // once, and folders on their way.
  std::string Read(const std::string& text);
};

// Why a journal's places must not be acted on (a place with an empty, "." or ".." part, or
// one holding "/"): it would leave its base folder. Empty when they are plain.
std::string UnsafePlaces(const TJournal& journal);
