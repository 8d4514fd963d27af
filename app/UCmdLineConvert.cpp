#include "AtomicFile.h"
#include "UCmdLine.h"
#include "UUtils.h"

// Reading K7 files comes with the data file unit; until then a conversion fails openly.
bool ConvertK7ToAscii(const std::string& k7Name, const std::string& directory) {
  ShowWarning("Cannot convert " + k7Name + ": K7 files cannot be read by this build");
  return false;
}
