// The hard clock setting's access code is a setting that is never stored in the clear.
#include <gtest/gtest.h>

#include "IniFiles.h"
#include "TestSupport.h"
#include "UProtectedText.h"
#include "UZOLTSettings.h"

namespace {

TEST(AccessCodeSetting, StoredProtectedAndReadBack) {
  TTempDir dir;
  const std::string file = dir / "alt.ini";
  {
    TIniFile store(file);
    TZOLTSettings settings;
    settings.TimeAccessCode = "2468";
    settings.SaveSettingsTo(store, "General", "", "");
  }
  EXPECT_EQ(ReadFile(file).find("2468"), std::string::npos);
  TIniFile store(file);
  EXPECT_TRUE(IsProtectedText(store.ReadString("General", "TimeAccessCode", "")));
  TZOLTSettings loaded;
  loaded.LoadSettingsFrom(store, "General", dir.Path());
  EXPECT_EQ(loaded.TimeAccessCode, "2468");
  // Saved again unchanged, the code keeps its stored bytes; a new code is stored anew.
  loaded.SaveSettingsTo(store, "General", "", "");
  const std::string before = ReadFile(file);
  loaded.SaveSettingsTo(store, "General", "", "");
  EXPECT_EQ(ReadFile(file), before);
  loaded.TimeAccessCode = "1357";
  loaded.SaveSettingsTo(store, "General", "", "");
  TZOLTSettings changed;
  changed.LoadSettingsFrom(store, "General", dir.Path());
  EXPECT_EQ(changed.TimeAccessCode, "1357");
}

// A settings file shared by the station's users holds the code under the key of the user who
// set it: another user reads no code, and saving the settings keeps that user's value; so
// does a value set by hand that is no code. A code this user set and then cleared goes.
TEST(AccessCodeSetting, AValueThisUserCannotReadIsKeptUntilACodeIsSetHere) {
  TTempDir dir;
  const std::string file = dir / "alt.ini";
  const std::string foreign = "sodium:" + std::string(24 * 2, 'A') + std::string(40, 'B');
  for (const std::string& stored : {foreign, std::string("12a4")}) {
    SCOPED_TRACE(stored);
    {
      TIniFile store(file);
      store.WriteString("General", "TimeAccessCode", stored);
    }
    TIniFile store(file);
    TZOLTSettings settings;
    settings.LoadSettingsFrom(store, "General", dir.Path());
    EXPECT_EQ(settings.TimeAccessCode, "");
    settings.SaveSettingsTo(store, "General", "", "");
    EXPECT_EQ(store.ReadString("General", "TimeAccessCode", ""), stored);
    settings.TimeAccessCode = "1357";
    settings.SaveSettingsTo(store, "General", "", "");
    EXPECT_EQ(TZOLTSettings::ReadAccessCode(store.ReadString("General", "TimeAccessCode", "")), "1357");
    settings.TimeAccessCode.clear();
    settings.SaveSettingsTo(store, "General", "", "");
    EXPECT_EQ(store.ReadString("General", "TimeAccessCode", ""), "");
  }
}

TEST(AccessCodeSetting, PlainDigitsSetByHandAreTakenOtherTextIsNot) {
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("1234"), "1234");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("12a4"), "");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("12345"), "");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode(""), "");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("sodium:00"), "");
}

}  // namespace
