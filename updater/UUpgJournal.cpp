/*
 * Turns the journal of an install into sealed text and back. Text() writes one keyword line per
 * fact and closes with a hash line. Read() checks that hash first, lets the head line choose the
 * version, then fills the fields line by line and checks them against each other. Names, paths and
 * commands travel as hex, so a space or line break in them cannot split a line.
 */
#include "UUpgJournal.h"

#include <set>

#include "UNumbers.h"
#include "USignature.h"
#include "UUpgDownload.h"
#include "UUpgUtils.h"
#include "UUtils.h"

namespace {

const char kJournalHeadV2[] = "quarnupg-journal-v2";
const char kJournalHeadV3[] = "quarnupg-journal-v3";
const char kJournalHead[] = "quarnupg-journal-v4";
const char kJournalEnd[] = "end ";

std::string Hex(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) out += ByteToHex(c);
  return out;
}

bool Unhex(const std::string& hex, std::string& out) {
  std::vector<unsigned char> bytes;
  if (!HexTextToBytes(hex, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

std::string PlaceLine(const std::vector<std::string>& place) {
  std::string line;
  for (const auto& p : place) line += " " + Hex(p);
  return line;
}

// The hash decides: without one the size is dropped. Both forms are two words, which keeps the
// words behind them at fixed positions for Read().
std::string SizeAndHash(int64_t size, const std::string& sha256) {
  return sha256.empty() ? std::string("- -") : std::to_string(size) + " " + sha256;
}

// "<size> <sha256>" of a journal line, or "- -" for none; false when it is neither.
bool ReadSizeAndHash(const std::string& size, const std::string& sha256, int64_t& sizeOut,
                     std::string& shaOut) {
  if (size == "-" && sha256 == "-") return true;
  if (!TryStrToInt64(size, sizeOut) || sizeOut < 0 || sha256.size() != 64 || !SameSha256(sha256, sha256))
    return false;
  shaOut = sha256;
  return true;
}

// A part of a place below the base folder: a plain name.
bool PlainPart(const std::string& part) {
  // A slash would make one part several steps of a path, and a zero byte would end the name early
  // in a system call.
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

}  // namespace

// TJournal ---------------------------------------------------------------------------

std::string TJournal::Text() const {
  std::string text = std::string(kJournalHead) + "\nstate " + state + "\nbase " + Hex(baseDir) + "\n";
  if (!packageId.empty()) text += "package " + Hex(packageId) + "\n";
  if (!catalogueSha256.empty()) text += "catalogue " + catalogueSha256 + "\n";
  for (const auto& f : folders) text += "folder" + PlaceLine(f) + "\n";
  for (const TJournalItem& item : items)
    text += std::string("item ") + (item.existed ? "1" : "0") + " " + SizeAndHash(item.size, item.sha256) +
            " " + SizeAndHash(item.oldSize, item.oldSha256) + PlaceLine(item.place) + "\n";
  for (const auto& command : postRun) text += "postrun " + Hex(command) + "\n";
  // The hash covers every byte so far, the last line break included. When it cannot be computed
  // the result is an empty text, so callers have to check for that before they store it.
  const std::string hash = Sha256Hex(text);
  return hash.empty() ? std::string() : text + kJournalEnd + hash + "\n";
}

// Fields are filled as lines are read and lists are appended to, so start with a fresh TJournal
// and drop it when the result is not empty.
std::string TJournal::Read(const std::string& text) {
  const size_t end = text.rfind(std::string("\n") + kJournalEnd);
  if (text.empty()) return "it is empty";
  if (end == std::string::npos || text.back() != '\n') return "it is cut short";
  // The line break found belongs to the body, as it did when Text() hashed it: in "x\nend H\n" end
  // is 1 and the body is "x\n".
  const std::string body = text.substr(0, end + 1);
  const std::string hash = Sha256Hex(body);
  if (hash.empty()) return "its hash cannot be computed";
  if (text.substr(end + 1) != kJournalEnd + hash + "\n") return "its content does not match its hash";
  const auto lines = TextToLines(body);
  if (lines.empty()) return "it is of another kind";
  if (lines[0] == kJournalHead)
    version = 4;
  else if (lines[0] == kJournalHeadV3)
    version = 3;
  else if (lines[0] == kJournalHeadV2)
    version = 2;
  else
    return "it is of another kind";
  // An item: existed, then per version the new file's and the old file's "<size> <hash>",
  // then its place.
  const size_t itemHead = version == 4 ? 6 : version == 3 ? 4 : 2;
  // Counted rather than flagged, so that a second state or base line is refused at the end too.
  int states = 0, bases = 0;
  std::set<std::vector<std::string>> places;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto words = SplitString(lines[i], ' ', 0, false);
    const std::string what = words.empty() ? std::string() : words[0];
    const std::string damaged = "line " + std::to_string(i + 1) + " is damaged";
    // Index of the first hex word. In version 4 an item line holds the keyword, existed, two words
    // for the new file and two for the old, so its place starts at word 6; a folder's starts at 1.
    const size_t first = what == "item" ? itemHead : 1;
    std::vector<std::string> decoded;
    for (size_t k = first; what != "state" && what != "catalogue" && k < words.size(); ++k) {
      std::string part;
      if (!Unhex(words[k], part)) return damaged;
      decoded.push_back(part);
    }
    if (what == "state" && words.size() == 2) {
      state = words[1];
      ++states;
    } else if (what == "base" && decoded.size() == 1) {
      baseDir = decoded[0];
      ++bases;
    } else if (what == "package" && decoded.size() == 1 && version >= 3) {
      packageId = decoded[0];
    } else if (what == "catalogue" && words.size() == 2 && version >= 4) {
      if (words[1].size() != 64 || !SameSha256(words[1], words[1])) return damaged;
      catalogueSha256 = words[1];
    } else if (what == "folder" && !decoded.empty()) {
      folders.push_back(decoded);
    } else if (what == "item" && words.size() > first && (words[1] == "0" || words[1] == "1")) {
      TJournalItem item;
      item.place = decoded;
      item.existed = words[1] == "1";
      // The branch asks for more than first words, so words 2 to 5 exist here in version 4, and
      // words 2 and 3 in version 3. Version 2 leaves the sizes at -1 and the hashes empty.
      if (version >= 3 && !ReadSizeAndHash(words[2], words[3], item.size, item.sha256)) return damaged;
      if (version >= 4 && !ReadSizeAndHash(words[4], words[5], item.oldSize, item.oldSha256)) return damaged;
      // An install puts a file in place once: a journal that names one more often, or more
      // files than a package can hold, is none that an install wrote.
      if (items.size() >= static_cast<size_t>(upglimits::FileLines))
        return "it lists more files than a package can hold";
      if (!places.insert(item.place).second)
        return "it names the file " + upg::Join(item.place, "/") + " twice";
      items.push_back(std::move(item));
    } else if (what == "postrun" && decoded.size() == 1) {
      if (postRun.size() >= static_cast<size_t>(upglimits::ConstantLines))
        return "it lists more commands than a package can hold";
      postRun.push_back(decoded[0]);
    } else {
      return damaged;
    }
  }
  if (states != 1 || bases != 1 || (state != "staging" && state != "switched"))
    return "its state or base folder is missing";
  // The folders an install makes lie on the way to its files, each once.
  std::set<std::vector<std::string>> ways, made;
  // Collects each folder above a file: the place a, b, c adds {a} and {a, b}, but not the file
  // itself.
  for (const auto& item : items)
    for (size_t n = 1; n < item.place.size(); ++n) ways.insert({item.place.begin(), item.place.begin() + n});
  // A folder listed twice fails at the insert and gets the same message as one that no file lies
  // under.
  for (const auto& folder : folders)
    if (!ways.count(folder) || !made.insert(folder).second)
      return "it names the folder " + upg::Join(folder, "/") + " that no file of it needs";
  return {};
}

// Read() decodes places without judging their parts: an item with the parts .. and etc passes
// there and is caught here, as is a place without parts. The base folder itself is not examined.
std::string UnsafePlaces(const TJournal& journal) {
  auto plain = [](const std::vector<std::string>& place) {
    bool ok = !place.empty();
    for (const auto& part : place) ok = ok && PlainPart(part);
    return ok;
  };
  for (const auto& item : journal.items)
    if (!plain(item.place)) return "it names a place that leaves " + journal.baseDir;
  for (const auto& folder : journal.folders)
    if (!plain(folder)) return "it names a folder that leaves " + journal.baseDir;
  return {};
}
