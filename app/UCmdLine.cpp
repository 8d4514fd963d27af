#include "UCmdLine.h"

#include "AtomicFile.h"

#include <vector>
#include "CommandLine.h"
#include "UK7File.h"
#include "UMappedFile.h"
#include "UNumbers.h"
#include "UParallel.h"
#include "UUtils.h"

namespace {
TAsciiConverter converter;
}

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
    // The files are converted at once on every core; what they have to say comes out in
    // command-line order afterwards. Settings of the process are fixed before, and only
    // read while the conversions run.
    PrepareAsciiConversion();
    ParallelForEach(groups.size(), [&](size_t i) {
      TGroup& g = groups[i];
      if (!g.usage) g.ok = ConvertK7ToAsciiQuietly(g.k7, g.dir, g.message);
    });
    for (const TGroup& g : groups) {
      if (g.usage) {
        CheckParamCount(0, 0, 2);
        anyFailed = true;
      } else if (!g.ok) {
        ShowWarning(g.message);
        anyFailed = true;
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
  if (ConvertK7ToAsciiQuietly(k7Name, directory, message)) return true;
  ShowWarning(message);
  return false;
}

bool ConvertK7ToAsciiQuietly(const std::string& k7Name, const std::string& directory, std::string& message) {
  if (!FileExists(k7Name)) {
    message = "File not found: " + k7Name;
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
  // Without scenario definitions no record has a type: nothing would be written.
  if (!ScnList || ScnList->Count() == 0) {
    ShowWarning("No ASCII table of " + k7Name + " was written: no scenario definitions are loaded.");
    return false;
  }
  // Archives of years of measurements are converted record by record, so memory stays
  // near the file's size.
  std::string error;
  if (!ExportK7ImageASCII(image, AddBackslash(directory) + ExtractFileName(k7Name), true, &error)) {
    message = "Cannot write the ASCII tables of " + k7Name + ": " + error;
    return false;
  }
  return true;
}

namespace {

// A switch ("/X") begins with "/" and holds no other "/": absolute paths begin with "/" too.
bool IsSwitchField(const std::string& field) {
  return !field.empty() && field[0] == '/' && field.find('/', 1) == std::string::npos;
}

}  // namespace

TCmdLineParts ParseCmdLine(const std::string& text) {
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
      if (!field.empty() && !nameComplete && !IsSwitchField(field)) {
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
