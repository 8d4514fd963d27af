#include "UCmdLine.h"

#include "CommandLine.h"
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
