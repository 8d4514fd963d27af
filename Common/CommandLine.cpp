/*
 * Holds a copy of the argument texts in one file-wide vector, which each setter replaces whole and
 * the readers index.
 */
#include "CommandLine.h"

namespace {
std::vector<std::string> commandLine;
}

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> params;
  for (int i = 0; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  SetCommandLine(std::move(params));
}

void SetCommandLine(std::vector<std::string> params) { commandLine = std::move(params); }

// Entry 0 is not counted: three entries give 2, none gives 0.
int ParamCount() { return commandLine.empty() ? 0 : static_cast<int>(commandLine.size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(commandLine.size())) return std::string();
  return commandLine[static_cast<size_t>(index)];
}
