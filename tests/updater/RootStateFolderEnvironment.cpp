// Points root's state folder of the updater at the test program's own temporary folder.
// Kept apart from the shared test support, which the benchmarks link without GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "UUpgJournalStore.h"

namespace {

// The tests run as root: root's state folder is one of the test program's own, never the
// system's.
class TRootStateFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    TJournalStore::RootFolder() = std::string(tmp && *tmp ? tmp : "/tmp") + "/root-state/quarnupg";
  }
};

[[maybe_unused]] const auto* const kRootStateFolder =
    ::testing::AddGlobalTestEnvironment(new TRootStateFolder);

}  // namespace
