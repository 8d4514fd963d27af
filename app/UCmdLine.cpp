#include "UCmdLine.h"

#include "AtomicFile.h"
#include "CommandLine.h"
#include "UK7File.h"
#include "UNumbers.h"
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
  bool found = false;
  bool anyFailed = false;
  const int count = ParamCount();
  for (int i = 0; i < count; ++i) {
    if (UpperCase(ParamStr(i + 1)) != "-ASCII") continue;
    found = true;
    if (CheckParamCount(i, count, 2)) {
      const std::string k7 = ParamStr(i + 2), dir = ParamStr(i + 3);
      const bool ok = converter ? converter(k7, dir) : ConvertK7ToAscii(k7, dir);
      if (!ok) anyFailed = true;
      i += 2;
    } else {
      anyFailed = true;
    }
  }
  if (failed) *failed = anyFailed;
  return found;
}

bool ConvertK7ToAscii(const std::string& k7Name, const std::string& directory) {
  // No settings are applied in batch mode: numbers take the scenario list's own decimal
  // separator, so that a decimal comma can never split a field.
  if (ScnList && !ScnList->SepDec.empty()) DecimalSeparator = ScnList->SepDec[0];
  if (!FileExists(k7Name)) {
    ShowWarning("File not found: " + k7Name);
    return false;
  }
  std::string image;
  if (!ReadFileBytes(k7Name, image)) {
    ShowWarning("Unable to open the file! This file is probably used by another application.");
    return false;
  }
  if (image.size() < 256) {
    ShowWarning("Not a K7 file (shorter than its parameter block): " + k7Name);
    return false;
  }
  // Archives of years of measurements are converted record by record, so memory stays
  // near the file's size.
  std::string error;
  if (!ExportK7ImageASCII(image, AddBackslash(directory) + ExtractFileName(k7Name), true, &error)) {
    ShowWarning("Cannot write the ASCII tables of " + k7Name + ": " + error);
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
