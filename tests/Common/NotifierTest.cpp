// The start-up notifier: warnings and information held back until it is released, then
// shown in order without waiting (or as ordinary warnings when asked), questions answered at
// once by the notifier it replaced.
#include "INotifier.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UUtils.h"

namespace {

using Boxes = std::vector<std::pair<std::string, std::string>>;

Boxes Seen(const TRecordingNotifier& notifier) {
  Boxes seen;
  for (const auto& box : notifier.boxes) seen.emplace_back(box.kind, box.text);
  return seen;
}

TEST(StartupNotifier, HoldsWarningsBackUntilReleasedAndPassesQuestionsOn) {
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "released as warnings" : "released as notices");
    TRecordingNotifier user;
    user.answers = {mrYes, mrNo};
    {
      TStartupNotifier startup;
      EXPECT_EQ(&Notifier(), &startup);
      ShowWarning("No definition files");
      ShowInfo("Information");
      EXPECT_TRUE(Notifier().YesNo("Go on?"));
      EXPECT_EQ(Notifier().YesNoCancel("Save?"), mrNo);
      EXPECT_EQ(Seen(user), (Boxes{{"yesno", "Go on?"}, {"yesnocancel", "Save?"}}));
      startup.Release(wait);
      EXPECT_EQ(&Notifier(), &user);
      const std::string kind = wait ? "warning" : "notice";
      EXPECT_EQ(Seen(user), (Boxes{{"yesno", "Go on?"},
                                   {"yesnocancel", "Save?"},
                                   {kind, "No definition files"},
                                   {kind, "Information"}}));
      startup.Release();  // once only
      EXPECT_EQ(user.boxes.size(), 4u);
    }
    EXPECT_EQ(&Notifier(), &user);
  }
}

}  // namespace
