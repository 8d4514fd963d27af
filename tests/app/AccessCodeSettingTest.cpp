// The hard clock setting's access code is a setting that is never stored in the clear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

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

// This user's key cannot be had (its file empty or unreadable, its folder cannot be made): a
// code is not stored, and whatever was stored (another user's code) stays; the reason names
// what failed.
TEST(AccessCodeSetting, ACodeThatCannotBeProtectedLeavesTheStoredValue) {
  TTempDir dir;
  const std::string file = dir / "shared.ini";
  const std::string foreign = "sodium:" + std::string(24 * 2, 'A') + std::string(40, 'B');
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string previous = config ? config : "";
  struct Case {
    const char* name;
    std::function<void()> breakKeyStore;
    const char* reason;
  } cases[] = {
      {"empty key file", [&] { WriteFile(ProtectedTextKeyFile(), ""); }, " is empty"},
      {"unreadable key file", [&] { ::mkdir(ProtectedTextKeyFile().c_str(), 0700); }, " cannot be read"},
      {"folder cannot be made",
       [&] {
         WriteFile(dir / "plain", "x");
         ::setenv("XDG_CONFIG_HOME", (dir / "plain").c_str(), 1);
       },
       " cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("XDG_CONFIG_HOME", (dir / c.name).c_str(), 1);
    ::mkdir((dir / c.name).c_str(), 0700);
    ::mkdir((dir / c.name + "/QUARN Ovrance").c_str(), 0700);
    c.breakKeyStore();
    WriteFile(file, "[General]\r\nTimeAccessCode=" + foreign + "\r\n");
    std::string stored, reason;
    EXPECT_FALSE(ProtectText("1357", stored, reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    TIniFile store(file);
    TZOLTSettings settings;
    settings.LoadSettingsFrom(store, "General", dir.Path());
    settings.TimeAccessCode = "1357";
    settings.SaveSettingsTo(store, "General", "", "");
    EXPECT_EQ(TIniFile(file).ReadString("General", "TimeAccessCode", ""), foreign);
  }
  ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
}

TEST(AccessCodeSetting, PlainDigitsSetByHandAreTakenOtherTextIsNot) {
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("1234"), "1234");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("12a4"), "");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("12345"), "");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode(""), "");
  EXPECT_EQ(TZOLTSettings::ReadAccessCode("sodium:00"), "");
}

}  // namespace
