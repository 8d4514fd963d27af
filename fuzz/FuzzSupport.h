// What the fuzz targets share: a scratch folder of the process for the files an input
// becomes, the definition set of data/Par loaded once, and a clock the targets set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "UDateTime.h"

namespace fuzz {

// A folder of this process (under $TMPDIR, else /tmp), made at the first call and removed
// at exit.
const std::string& ScratchDir();
// Writes the bytes as a file of the scratch folder; its full path.
std::string WriteScratch(const std::string& name, std::string_view bytes);
// The definition files of data/Par, loaded into the global lists once.
void LoadStandardDefinitions();
// An invariant of the target does not hold: says which on stderr and aborts, so that the
// fuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);
// The text of the bytes.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A clock that stands still unless told: time replies and transmissions see the same
// PC date on every run of an input.
class TFixedClock : public IClock {
 public:
  TFixedClock();
  ~TFixedClock() override;
  TDateTime NowUTC() override { return utc + static_cast<double>(ms) / MSecsPerDay; }
  TDateTime NowLocal() override { return NowUTC() + 1.0 / 24.0; }
  int64_t MonotonicMs() override { return ms; }
  void SleepMs(unsigned n) override { ms += n; }
  TDateTime utc = 45000.5;
  int64_t ms = 0;

 private:
  IClock* previous_;
};

}  // namespace fuzz
