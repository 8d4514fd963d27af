// The batch conversion of ZOLT: "-ASCII <k7 file> <folder>" turns K7 files into their
// ASCII tables before any window exists, then the program ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "AtomicFile.h"

// Handles every "-ASCII" group of the command line; true when at least one was
// present. `failed` (when given) becomes true when any group could not be converted
// (too few parameters, a file that cannot be read, a folder that cannot be written).
// The groups are converted at once on every core; messages come in command-line order.
bool ProcessAsciiCommandLine(bool* failed = nullptr);

// True when index + needed < count; otherwise warns "Incorrect number of parameters!".
bool CheckParamCount(int index, int count, int needed);

// Converts one K7 file into its ASCII tables in `directory`; false when it failed.
bool ConvertK7ToAscii(const std::string& k7Name, const std::string& directory);
// The same without a message box: what went wrong is put into `message`; a file that
// holds no record converts with nothing written and says so in `message`. Safe to run on
// several threads at once once PrepareAsciiConversion has run.
bool ConvertK7ToAsciiQuietly(const std::string& k7Name, const std::string& directory, std::string& message);
// What is said of a K7 file that holds no record.
std::string HoldsNoRecordText(const std::string& k7Name);
// Fixes what the batch conversion takes from the process (the decimal separator).
void PrepareAsciiConversion();

// The converter ProcessAsciiCommandLine calls (ConvertK7ToAscii unless replaced).
using TAsciiConverter = std::function<bool(const std::string& k7Name, const std::string& directory)>;
TAsciiConverter SetAsciiConverter(TAsciiConverter converter);

// What the main window takes from its command line (the text after the program, split at
// every blank): "/DEBUG" in any case, each "-RUN=<plug-in>" in order, and a K7 file name,
// rebuilt from the fields that are neither switches nor options ("-CONFIG=" belongs to the
// application context). A quoted name ends at the field that ends with the quote; a field
// that begins with "/" and holds no other "/" is a switch and is ignored unless it names an
// existing file (`fileExists`), while an absolute path ("/home/...") is part of the name.
struct TCmdLineParts {
  bool Debug = false;
  std::vector<std::string> RunPlugIns;
  std::string FileName;
};
TCmdLineParts ParseCmdLine(const std::string& text,
                           const std::function<bool(const std::string&)>& fileExists = FileExists);
