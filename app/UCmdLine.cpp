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
  // Without scenario definitions no record has a type: nothing would be written.
  if (!ScnList || ScnList->Count() == 0) {
    ShowWarning("No ASCII table of " + k7Name + " was written: no scenario definitions are loaded.");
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
