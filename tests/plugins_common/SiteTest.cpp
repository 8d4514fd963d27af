// The measurement site: registry defaults, station parameters and "infos.ini".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "USite.h"
#include "UStaPar.h"
#include "UTextCodec.h"
#include "UZoltUtils.h"

using namespace zplug;

namespace {

TParamsList Params(std::initializer_list<std::pair<const char*, double>> values) {
  TParamsList list;
  for (const auto& [id, value] : values) {
    auto p = std::make_unique<TParValue>();
    p->NameID = id;
    p->Value = value;
    list.Add(std::move(p));
  }
  return list;
}

TRegValue Binary(double value) {
  TRegValue v;
  v.kind = TRegValue::Binary;
  v.bytes.assign(sizeof value, '\0');
  std::memcpy(v.bytes.data(), &value, sizeof value);
  return v;
}

class SiteTest : public ::testing::Test {
 protected:
  void TearDown() override { TRegistryStore().DeleteKey(SiteRegistryKey); }
};

}  // namespace

TEST_F(SiteTest, LongitudeFromTheTimeFormAndLatitudeFromMinutes) {
  const struct {
    double heu, min, sec, longitude;
  } cases[] = {{1, 30, 0, 22.5}, {-1, 30, 0, -7.5}, {-1, 15, 0, -3.75}, {0, 5, 53, 1.47083}};
  for (const auto& c : cases) {
    const auto params = Params({{"NHEU", c.heu}, {"NMIN", c.min}, {"NSEC", c.sec}});
    EXPECT_NEAR(*GetSitePosition(&params).Longitude, c.longitude, 1e-9) << c.heu << " " << c.min;
  }
  const auto lat = Params({{"NLAT", 2613}, {"NHEU", 1}, {"NMIN", 30}});
  const TSitePosition position = GetSitePosition(&lat);
  EXPECT_DOUBLE_EQ(*position.Latitude, 43.55);
  EXPECT_FALSE(position.Longitude);  // NSEC missing
  EXPECT_EQ(position.Altitude, -999);
}

TEST_F(SiteTest, IdsFallBackToTheSecondParameter) {
  const auto params = Params({{"NNUM", 12}, {"NDEP", 31.9}, {"NCOM", -5.7}});
  const TSiteIds ids = GetSiteIds(&params);
  EXPECT_EQ(ids.Number, 12);
  EXPECT_EQ(ids.IdA, 31);
  EXPECT_EQ(ids.IdB, -5);
  const auto both = Params({{"NCOU", 7}, {"NDEP", 31}, {"NDIS", 2}, {"NCOM", 9}});
  EXPECT_EQ(GetSiteIds(&both).IdA, 7);
  EXPECT_EQ(GetSiteIds(&both).IdB, 2);
  EXPECT_EQ(GetSiteIds(nullptr).Number, -1);
}

TEST_F(SiteTest, RegistryDefaultsAndNumberedSites) {
  TSite none;
  EXPECT_EQ(none.Name, "No Name");
  EXPECT_EQ(none.Latitude, 0);
  EXPECT_EQ(none.Number, 0);

  TRegistryStore store;
  ASSERT_TRUE(store.WriteString(SiteRegistryKey, "SiteName", "Toulouse"));
  ASSERT_TRUE(store.WriteDWord(SiteRegistryKey, "SiteNumber", 4));
  ASSERT_TRUE(store.Write(SiteRegistryKey, "SiteLat", Binary(43.56)));
  ASSERT_TRUE(store.Write(SiteRegistryKey, "SiteLon", Binary(1.47)));
  ASSERT_TRUE(store.Write(SiteRegistryKey, "SiteAlt", Binary(150)));
  TSite site;
  EXPECT_EQ(site.Name, "Toulouse");
  EXPECT_DOUBLE_EQ(site.Latitude, 43.56);
  EXPECT_DOUBLE_EQ(site.Longitude, 1.47);
  EXPECT_DOUBLE_EQ(site.Altitude, 150);
  EXPECT_EQ(site.Number, 4);

  site.ReadSiteFromRegistry(9);
  EXPECT_EQ(site.Name, "Site 9");
  EXPECT_EQ(site.Latitude, 0);
  EXPECT_DOUBLE_EQ(site.Altitude, 150);
  EXPECT_EQ(site.Number, 9);
}

TEST_F(SiteTest, StationParametersGiveTheSiteAndItsKey) {
  TSite site;
  const auto params = Params({{"NNUM", 12}, {"NCOU", 31}, {"NDIS", 5}, {"NLAT", 2613}});
  site.Longitude = 3;
  ApplyStationParams(site, &params);
  EXPECT_EQ(site.Name, "Site 12");
  EXPECT_EQ(site.KeyText(), "31512");
  EXPECT_DOUBLE_EQ(site.Latitude, 43.55);
  EXPECT_EQ(site.Longitude, 0);  // the numbered site from the registry: no longitude given
  EXPECT_EQ(site.Altitude, 0);   // never taken from the station parameters
}

TEST_F(SiteTest, InfosRoundTripDependsOnTheSeparator) {
  TTempDir dir;
  const std::string infos = dir / "Calibration/infos.ini";
  const char saved = DecimalSeparator;
  DecimalSeparator = ',';
  TSite site;
  site.IdA = 31;
  site.Number = 12;
  site.Name = "Station";
  site.Latitude = 43.5;
  site.Longitude = -1.25;
  site.Altitude = 150.5;
  ASSERT_TRUE(site.SaveSiteInfos(infos));
  EXPECT_NE(ReadFile(infos).find("SiteLat=43,5"), std::string::npos);

  TSite back;
  back.IdA = 31;
  back.Number = 12;
  back.LoadSiteInfos(infos);
  EXPECT_EQ(back.Name, "Station");
  EXPECT_DOUBLE_EQ(back.Latitude, 43.5);
  EXPECT_DOUBLE_EQ(back.Altitude, 150.5);

  DecimalSeparator = '.';
  TSite other;
  other.IdA = 31;
  other.Number = 12;
  other.Latitude = 7;
  other.LoadSiteInfos(infos);
  EXPECT_EQ(other.Name, "Station");
  EXPECT_EQ(other.Latitude, 7);  // "43,5" is no number with ".": the site keeps its value
  DecimalSeparator = saved;
}

// A site named in the workstation's Windows-1252 goes into an "infos.ini" of UTF-8 text as
// UTF-8: the file stays UTF-8, so the next site's section goes as UTF-8 too.
TEST_F(SiteTest, ASiteNameGoesIntoAUtf8InfosFileAsUtf8) {
  TTempDir dir;
  const std::string infos = dir / "Calibration/infos.ini";
  std::filesystem::create_directories(dir / "Calibration");
  WriteFile(infos,
            "[3101]\r\nSiteName=Montr\xC3\xA9"
            "al\r\n");
  TSite site;
  site.IdA = 31;
  site.Number = 12;
  site.Name = "Besan\xE7on";
  ASSERT_TRUE(site.SaveSiteInfos(infos));
  site.Number = 13;
  site.Name = "\xC9vora";
  ASSERT_TRUE(site.SaveSiteInfos(infos));
  const std::string text = ReadFile(infos);
  EXPECT_NE(text.find("SiteName=Besan\xC3\xA7on\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SiteName=\xC3\x89vora\r\n"), std::string::npos) << text;
  EXPECT_EQ(ShownText(text), text);  // every byte beyond ASCII makes a UTF-8 character

  TSite back;
  back.IdA = 31;
  back.Number = 12;
  back.LoadSiteInfos(infos);
  EXPECT_EQ(back.Name, "Besan\xC3\xA7on");
}

// In a shared sticky folder, a "Calibration" folder or an "infos.ini" that another user made
// gives no site and takes none; the user's own (or root's) is read and written as anywhere.
TEST_F(SiteTest, AnotherUsersSiteFileInASharedFolderIsNotUsed) {
  TTempDir dir;
  const std::string shared = MakeStickyFolder(dir / "tmp"), infos = shared + "/Calibration/infos.ini";
  const std::string his = "[0012]\r\nSiteName=His site\r\nSiteLat=1\r\n";
  for (const unsigned owner : {kOtherUid, 0u}) {
    for (const bool folderOnly : {true, false}) {
      SCOPED_TRACE(std::to_string(owner) + (folderOnly ? ": the folder" : ": the file"));
      std::filesystem::remove_all(shared + "/Calibration");
      std::filesystem::create_directories(shared + "/Calibration");
      WriteFile(infos, his);
      ASSERT_EQ(::chown((folderOnly ? shared + "/Calibration" : infos).c_str(), owner, owner), 0);
      TSite site;
      site.Number = 12;
      site.Name = "Mine";
      const bool foreign = owner != 0;
      EXPECT_EQ(site.LoadSiteInfos(infos), !foreign);
      EXPECT_EQ(site.Name, foreign ? "Mine" : "His site");
      std::string error;
      EXPECT_EQ(site.SaveSiteInfos(infos, &error), !foreign) << error;
      if (foreign) {
        EXPECT_EQ(ReadFile(infos), his);
        EXPECT_NE(error.find("another user (uid 12345)"), std::string::npos) << error;
        EXPECT_NE(error.find("it is not used"), std::string::npos) << error;
      }
      EXPECT_EQ(CalibrationFolderRefusal(shared + "/Calibration/").empty(), !foreign);
    }
  }
  // Outside a shared sticky folder the rule does not apply.
  const std::string own = dir / "work/Calibration";
  std::filesystem::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), kOtherUid, kOtherUid), 0);
  EXPECT_EQ(CalibrationFolderRefusal(own + "/"), "");
}

// A site file that is there but cannot be read (no read permission, its folder cannot be
// searched, a folder in its place) is never taken for a missing one: the load says which
// file and why and leaves the site as it was, and a save writes nothing over the file.
TEST_F(SiteTest, ASiteFileThatCannotBeReadIsSaidAndNeverReplaced) {
  TTempDir dir;
  const unsigned user = AccessTestUser();
  LetOthersSearch(dir);
  const std::string folder = dir / "Calibration", infos = folder + "/infos.ini";
  const std::string text = "[0012]\r\nSiteName=Stored\r\nSiteLat=1\r\n";
  const struct {
    const char* what;
    std::string path;  // what is made unreadable, and how
    mode_t mode, restored;
    const char* why;
  } cases[] = {
      {"a file without read permission", infos, 0200, 0600, "Permission denied"},
      {"a folder that cannot be searched", folder, 0600, 0700, "Permission denied"},
      {"a folder in the file's place", "", 0, 0, "it is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (c.path.empty()) {
      std::filesystem::create_directories(infos);
    } else {
      WriteFile(infos, text);
      ASSERT_EQ(::chown(folder.c_str(), user, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(::chown(infos.c_str(), user, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    }
    {
      TFileAccessAs as(user);
      TSite site;
      site.Number = 12;
      site.Name = "Mine";
      std::string error;
      EXPECT_FALSE(site.LoadSiteInfos(infos, &error));
      EXPECT_EQ(error, "The site file " + infos + " cannot be read (" + c.why + ")");
      EXPECT_EQ(site.Name, "Mine");
      EXPECT_FALSE(site.SaveSiteInfos(infos, &error));
    }
    if (!c.path.empty()) {
      ASSERT_EQ(::chmod(c.path.c_str(), c.restored), 0);
      EXPECT_EQ(ReadFile(infos), text);
    }
  }
  // A site file that is not there is no failure: the site stays as it was.
  std::filesystem::remove_all(folder);
  TSite site;
  site.Name = "Mine";
  std::string error;
  EXPECT_TRUE(site.LoadSiteInfos(infos, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(site.Name, "Mine");
}

TEST_F(SiteTest, CalibrationFolderOnlyBesideASavedK7File) {
  TTempDir dir;
  TK7File k7;
  EXPECT_FALSE(CalibrationFolder(&k7));
  k7.FileName = dir / "data/site.k7";
  EXPECT_FALSE(CalibrationFolder(&k7));  // named but never written
  std::filesystem::create_directories(dir / "data");
  WriteFile(dir / "data/site.k7", "");
  ASSERT_TRUE(CalibrationFolder(&k7));
  EXPECT_EQ(*CalibrationFolder(&k7), dir / "Calibration/");
  EXPECT_EQ(*SiteInfosFileName(&k7), dir / "Calibration/infos.ini");
  EXPECT_FALSE(CalibrationFolder(nullptr));
}
