#include "UCmdLine.h"

#include "AtomicFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <vector>

#include "CommandLine.h"
#include "UK7File.h"
#include "UMappedFile.h"
#include "UNumbers.h"
#include "UParallel.h"
#include "UUtils.h"

namespace {
TAsciiConverter converter;

// Why a name given for conversion names no file that can be read: missing, or what stands
// there instead (a folder, a named pipe...), which a plain "not found" would hide.
std::string NoFileText(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "File not found: " + name;
    return "Cannot read " + name + ": " + std::strerror(errno);
  }
  const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISFIFO(st.st_mode) ? "a named pipe (FIFO)"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "something other than a file";
  return name + " is " + what + ", not a K7 file.";
}

// Where a folder is: its device and inode when it exists (so that two spellings of one
// folder, or a link to it, are one place), else its absolute path made plain.
std::string FolderKey(const std::string& folder) {
  const std::string path = folder.empty() ? std::string(".") : folder;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/";
  std::error_code ec;
  return std::filesystem::absolute(path, ec).lexically_normal().string() + "/";
}

// The file names a group reads or writes, as places "<folder>/<name without extension>"
// in lower case: two groups whose places meet must not run at once. A conversion writes
// "<folder>/<K7 name>.<scenario>" (through any link that stands there) and reads its K7 file.
std::vector<std::string> GroupPlaces(const std::string& k7, const std::string& directory) {
  std::vector<std::string> places;
  auto add = [&](const std::string& folder, const std::string& name) {
    places.push_back(FolderKey(folder) + LowerCase(ChangeFileExt(name, "")));
  };
  add(ExtractFilePath(k7), ExtractFileName(k7));
  std::string target;
  if (ResolveReplaceTarget(k7, target)) add(ExtractFilePath(target), ExtractFileName(target));
  const std::string base = LowerCase(ChangeFileExt(ExtractFileName(k7), ""));
  add(AddBackslash(directory), base);
  // A table that is a link is written where the link points.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory.empty() ? "." : directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (LowerCase(ChangeFileExt(name, "")) != base || !it->is_symlink(ec)) continue;
    if (ResolveReplaceTarget(it->path().string(), target)) add(ExtractFilePath(target), ExtractFileName(target));
  }
  return places;
}

// Groups of the command line that may run at once: groups are joined when their places
// meet; each set keeps command-line order.
std::vector<std::vector<size_t>> IndependentSets(const std::vector<std::vector<std::string>>& places) {
  std::vector<size_t> root(places.size());
  std::iota(root.begin(), root.end(), size_t{0});
  auto find = [&](size_t i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  for (size_t i = 0; i < places.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      for (const std::string& place : places[i])
        if (std::find(places[j].begin(), places[j].end(), place) != places[j].end()) {
          root[find(i)] = find(j);
          break;
        }
  std::vector<std::vector<size_t>> sets;
  std::vector<size_t> setOfRoot(places.size(), SIZE_MAX);
  for (size_t i = 0; i < places.size(); ++i) {
    const size_t r = find(i);
    if (setOfRoot[r] == SIZE_MAX) {
      setOfRoot[r] = sets.size();
      sets.emplace_back();
    }
    sets[setOfRoot[r]].push_back(i);
  }
  return sets;
}

}  // namespace

TAsciiConverter SetAsciiConverter(TAsciiConverter c) {
  TAsciiConverter previous = std::move(converter);
  converter = std::move(c);
  return previous;
}

bool CheckParamCount(int index, int count, int needed) {
  if (index + needed < count) return true;
  ShowWarning("Incorrect number of parameters!");
  return false;
}

bool ProcessAsciiCommandLine(bool* failed) {
  // The groups in command-line order; a group short of its two parameters is a usage error
  // at its place.
  struct TGroup {
    std::string k7, dir;
    bool usage = false;
    bool ok = false;
    std::string message;
  };
  std::vector<TGroup> groups;
  const int count = ParamCount();
  for (int i = 0; i < count; ++i) {
    if (UpperCase(ParamStr(i + 1)) != "-ASCII") continue;
    TGroup group;
    if (i + 2 < count) {
      group.k7 = ParamStr(i + 2);
      group.dir = ParamStr(i + 3);
      i += 2;
    } else {
      group.usage = true;
    }
    groups.push_back(std::move(group));
  }
  if (groups.empty()) {
    if (failed) *failed = false;
    return false;
  }
  bool anyFailed = false;
  if (converter) {
    // A converter put in by the caller runs group after group, as the groups stand.
    for (TGroup& g : groups) {
      if (g.usage ? !CheckParamCount(0, 0, 2) : !converter(g.k7, g.dir)) anyFailed = true;
    }
  } else {
    // The result is always that of the groups run one after another in command-line order.
    // Groups that read or write the same files do run so, one after another; the others are
    // converted at once on every core. What they have to say comes out in command-line
    // order afterwards. Settings of the process are fixed before, and only read while the
    // conversions run.
    PrepareAsciiConversion();
    std::vector<std::vector<std::string>> places(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
      if (!groups[i].usage) places[i] = GroupPlaces(groups[i].k7, groups[i].dir);
    const std::vector<std::vector<size_t>> sets = IndependentSets(places);
    ParallelForEach(sets.size(), [&](size_t set) {
      for (size_t i : sets[set]) {
        TGroup& g = groups[i];
        if (!g.usage) g.ok = ConvertK7ToAsciiQuietly(g.k7, g.dir, g.message);
      }
    });
    for (const TGroup& g : groups) {
      if (g.usage) {
        CheckParamCount(0, 0, 2);
        anyFailed = true;
      } else if (!g.ok) {
        ShowWarning(g.message);
        anyFailed = true;
      } else if (!g.message.empty()) {
        ShowInfo(g.message);
      }
    }
  }
  if (failed) *failed = anyFailed;
  return true;
}

void PrepareAsciiConversion() {
  // No settings are applied in batch mode: numbers take the scenario list's own decimal
  // separator, so that a decimal comma can never split a field.
  if (ScnList && !ScnList->SepDec.empty()) DecimalSeparator = ScnList->SepDec[0];
}

bool ConvertK7ToAscii(const std::string& k7Name, const std::string& directory) {
  PrepareAsciiConversion();
  std::string message;
  if (ConvertK7ToAsciiQuietly(k7Name, directory, message)) {
    if (!message.empty()) ShowInfo(message);
    return true;
  }
  ShowWarning(message);
  return false;
}

bool ConvertK7ToAsciiQuietly(const std::string& k7Name, const std::string& directory, std::string& message) {
  if (!FileExists(k7Name)) {
    message = NoFileText(k7Name);
    return false;
  }
  // Seen in place: a file of years of measurements is never copied into memory.
  TMappedFile file;
  if (!file.Open(k7Name)) {
    message = "Unable to open the file! This file is probably used by another application.";
    return false;
  }
  const std::string_view image = file.Bytes();
  if (image.size() < 256) {
    message = "Not a K7 file (shorter than its parameter block): " + k7Name;
    return false;
  }
  // A download of an empty memory is a good file with nothing to convert.
  if (TK7File::HoldsNoRecord(image)) {
    message = HoldsNoRecordText(k7Name);
    return true;
  }
  // Without scenario definitions no record has a type: nothing would be written.
  if (!ScnList || ScnList->Count() == 0) {
    message = "No ASCII table of " + k7Name + " was written: no scenario definitions are loaded.";
    return false;
  }
  // Archives of years of measurements are converted record by record, so memory stays
  // near the file's size.
  std::string error;
  int tables = 0;
  if (!ExportK7ImageASCII(image, AddBackslash(directory) + ExtractFileName(k7Name), true, &error, &tables)) {
    message = "Cannot write the ASCII tables of " + k7Name + ": " + error;
    return false;
  }
  if (tables == 0) {
    message = NoRecordReadText(k7Name);
    return false;
  }
  return true;
}

std::string HoldsNoRecordText(const std::string& k7Name) {
  return k7Name + " holds no record (a download of an empty memory): no ASCII table was written.";
}

namespace {

// A switch ("/X") begins with "/" and holds no other "/": absolute paths begin with "/" too,
// and a field that names an existing file (a K7 file at the root, "/site.k7") is that file.
bool IsSwitchField(const std::string& field, const std::function<bool(const std::string&)>& fileExists) {
  return !field.empty() && field[0] == '/' && field.find('/', 1) == std::string::npos && !fileExists(field);
}

}  // namespace

TCmdLineParts ParseCmdLine(const std::string& text, const std::function<bool(const std::string&)>& fileExists) {
  TCmdLineParts parts;
  std::string& name = parts.FileName;
  bool inName = false, nameComplete = false;
  for (const std::string& field : SplitString(text, ' ', 0, false)) {
    const std::string upper = UpperCase(field);
    if (upper == "/DEBUG") {
      parts.Debug = true;
    } else if (upper.rfind("-RUN=", 0) == 0) {
      parts.RunPlugIns.push_back(field.substr(5));
    } else if (upper.size() >= 8 && upper.compare(0, 8, "-CONFIG=") == 0) {
      // The alternate configuration file was chosen by the application context.
    } else {
      if (inName && field.empty()) name += ' ';
      if (!field.empty() && !nameComplete && !IsSwitchField(field, fileExists)) {
        if (!name.empty()) name += ' ';
        name += field;
        inName = true;
        if (!name.empty() && name.front() == '"') name.erase(0, 1);
        if (!name.empty() && name.back() == '"') {
          name.pop_back();
          nameComplete = true;
          inName = false;
        }
      }
    }
  }
  return parts;
}
