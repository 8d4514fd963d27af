/*
 * Checks the updater object TQuarnUpg from its start to its end: the settings it reads and stores,
 * the private TMP folder it works in, the serials it accepts and the recovery of an interrupted
 * install. The tests write the registry store and the folders first, then build the object, whose
 * constructor does the reading, cleaning and recovering. Building a second object on the same
 * store and state folder stands for the program's next start, and destroying one stands for its
 * exit. So the order of writes, scopes and Make calls is what each test is about.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "IniFiles.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UProtectedText.h"
#include "USignature.h"
#include "UQuarnUpg.h"
#include "UUpgInstall.h"
#include "UpgTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string Key = "SOFTWARE\\QUARN Ovrance\\QUARNUpg";

// Members are initialised in the order they are declared, so dir has to stay first: the store and
// tmp are built from its path. It is also destroyed last, after the store.
class QuarnUpgTest : public ::testing::Test {
 protected:
  TTempDir dir;
  std::shared_ptr<TRegistryStore> store = std::make_shared<TRegistryStore>(dir / "registry.reg");
  // Read at each Make call, so a test may point it elsewhere between two starts.
  std::string tmp = dir / "cache/TMP";
  // Every object gets the same store, so a later one sees what an earlier one saved. The object's
  // exit work is done when the returned pointer lets go of it.
  std::unique_ptr<TQuarnUpg> Make(std::vector<std::string> args = {}) {
    return std::make_unique<TQuarnUpg>(args, tmp, store, dir / "state");
  }
};

TEST_F(QuarnUpgTest, DefaultsAndCommandLine) {
  store->WriteString(Key, "LastDateLaunch", "not a number");
  // Switches count in either case but need the slash: /run and /Auto are taken, other is passed
  // over, and RUN and -run below do nothing.
  auto upg = Make({"/run", "other", "/Auto"});
  EXPECT_EQ(upg->LastDateLaunch, 0);
  EXPECT_EQ(upg->ProxyServer, "");
  EXPECT_EQ(upg->CatalogueVersion, 14);
  EXPECT_TRUE(upg->AutoRun);
  EXPECT_TRUE(upg->AutoMode);
  EXPECT_FALSE(upg->ForceMode);
  EXPECT_EQ(upg->OSPlatform, 2);
  EXPECT_GT(upg->OSMajor, 0);
  EXPECT_FALSE(Make({"RUN", "-run"})->AutoRun);
}

TEST_F(QuarnUpgTest, SettingsRoundTripWithTheProxyPasswordProtected) {
  {
    auto upg = Make();
    upg->ProxyServer = "proxy.lan";
    upg->ProxyPort = "3128";
    upg->ProxyUsername = "field";
    upg->ProxyPassword = "p@ss word";
    TFakeClock clock;
    // Three quarters through day 46000. With the local offset at zero the local day is the same
    // one, and only the whole part, 46000, is kept as the launch date.
    clock.SetUTC(46000.75);
    clock.localOffsetHours = 0;
    // There is no SaveSettings call here: stamping the launch also stores the proxy values set
    // above, which the checks below rely on.
    ASSERT_TRUE(upg->StampLastLaunch());
    EXPECT_EQ(upg->LastDateLaunch, 46000);
  }
  // Every value is text; the password is never there in the clear.
  for (const char* name : {"LastDateLaunch", "ProxyServer", "ProxyPort", "ProxyUsername", "ProxyPassword"})
    EXPECT_EQ(store->Read(Key, name)->kind, TRegValue::String) << name;
  EXPECT_EQ(*store->ReadString(Key, "LastDateLaunch"), "46000");
  const std::string stored = *store->ReadString(Key, "ProxyPassword");
  EXPECT_TRUE(IsProtectedText(stored));
  // Searches the raw registry file, not the value read through the store, so a clear copy left
  // under some other name would be found too.
  EXPECT_EQ(ReadFile(store->FilePath()).find("p@ss"), std::string::npos);

  auto upg = Make();
  EXPECT_EQ(upg->ProxyServer, "proxy.lan");
  EXPECT_EQ(upg->ProxyPort, "3128");
  EXPECT_EQ(upg->ProxyUsername, "field");
  EXPECT_EQ(upg->ProxyPassword, "p@ss word");
  EXPECT_EQ(upg->LastDateLaunch, 46000);
}

TEST_F(QuarnUpgTest, APlainPasswordOfAnEarlierVersionIsReadOnceAndStoredProtected) {
  store->WriteString(Key, "ProxyPassword", "old-plain");
  // Building the object is enough to replace the plain value by a protected one; nothing is saved
  // explicitly. The last line of the test then reads the password back from its protected form.
  auto upg = Make();
  EXPECT_EQ(upg->ProxyPassword, "old-plain");
  const std::string stored = *store->ReadString(Key, "ProxyPassword");
  EXPECT_TRUE(IsProtectedText(stored));
  EXPECT_EQ(ReadFile(store->FilePath()).find("old-plain"), std::string::npos);
  EXPECT_EQ(Make()->ProxyPassword, "old-plain");
}

// Without this user's key (its file emptied), the stored password is neither read nor
// replaced: not by the empty one of a save, not by a new one, which is refused with the reason.
TEST_F(QuarnUpgTest, APasswordThatCannotBeProtectedLeavesTheStoredOne) {
  {
    auto upg = Make();
    upg->ProxyPassword = "first";
    ASSERT_TRUE(upg->SaveSettings());
  }
  const std::string stored = *store->ReadString(Key, "ProxyPassword");
  ASSERT_TRUE(IsProtectedText(stored));
  // Also proves that the first save made the key file, since unlink fails when there is none.
  ASSERT_EQ(::unlink(ProtectedTextKeyFile().c_str()), 0);
  // The key file's path does not come from this test's folder, so the empty file is removed at the
  // end; otherwise a later test using the same path would meet it.
  WriteFile(ProtectedTextKeyFile(), "");
  auto upg = Make();
  EXPECT_EQ(upg->ProxyPassword, "");
  // An empty password that stands for one that could not be read must not count as a wish to clear
  // it: the save succeeds and the stored text stays as it was.
  EXPECT_TRUE(upg->SaveSettings());
  EXPECT_EQ(*store->ReadString(Key, "ProxyPassword"), stored);
  upg->ProxyPassword = "second";
  EXPECT_FALSE(upg->SaveSettings());
  EXPECT_EQ(upg->SettingsProblem,
            "The proxy password cannot be stored: the key file " + ProtectedTextKeyFile() + " is empty.");
  EXPECT_EQ(*store->ReadString(Key, "ProxyPassword"), stored);
  ::unlink(ProtectedTextKeyFile().c_str());
}

TEST_F(QuarnUpgTest, TmpFolderIsPrivateEmptiedAtStartAndRemovedAtExit) {
  fs::create_directories(tmp + "/old/inner");
  fs::create_directories(dir / "outside");
  WriteFile(tmp + "/old/inner/left.cab", "x");
  WriteFile(dir / "outside/keep", "keep");
  // Emptying the folder must remove this link itself and not go through it, which the file kept in
  // outside shows.
  fs::create_directory_symlink(dir / "outside", tmp + "/link");
  // A TMP folder that is itself open to all is still used, and its mode is brought down to 0700. A
  // parent folder that others can change is treated differently, as a later test shows.
  fs::permissions(tmp, fs::perms::all);
  {
    auto upg = Make();
    EXPECT_EQ(upg->TmpDir, tmp + "/");
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(ReadFile(dir / "outside/keep"), "keep");
    struct stat st;
    ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    WriteFile(upg->TmpDir + "inetupg.txt", "x");
  }
  EXPECT_FALSE(fs::exists(tmp));

  // Kept for an installer started from it.
  {
    auto upg = Make();
    WriteFile(upg->TmpDir + "setupupg.exe", "x");
    upg->RemoveTmpAtExit = false;
  }
  EXPECT_TRUE(fs::exists(tmp + "/setupupg.exe"));
}

TEST_F(QuarnUpgTest, ALinkInPlaceOfTheTmpFolderIsNotUsed) {
  fs::create_directories(dir / "outside");
  WriteFile(dir / "outside/keep", "keep");
  fs::create_directories(dir / "cache");
  fs::create_directory_symlink(dir / "outside", tmp);
  {
    auto upg = Make();
    // The object falls back to another folder instead of failing, and what the link points to is
    // left alone.
    EXPECT_NE(upg->TmpDir, tmp + "/");
    EXPECT_TRUE(fs::is_directory(upg->TmpDir));
  }
  EXPECT_EQ(ReadFile(dir / "outside/keep"), "keep");
}

// A cache folder below a folder another user made first (or may write, or a link): the TMP
// folder is never made there but in a fresh folder of its own; and when no safe folder can
// be had at all, there is none, and why is said.
TEST_F(QuarnUpgTest, NoTmpFolderBelowAFolderOthersCanChange) {
  const std::string shared = dir / "shared";
  fs::create_directories(dir / "real");
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"made by another user",
       [&] {
         fs::create_directories(shared);
         // Group -1 leaves the group as it is. Giving a folder to another user takes root's rights
         // on Linux, so without them this step fails the test.
         ASSERT_EQ(::chown(shared.c_str(), 4242, static_cast<gid_t>(-1)), 0);
       }},
      {"writable by anybody",
       [&] {
         // The mode is set by a separate chmod because the umask would take bits away from a
         // folder's mode at creation.
         fs::create_directories(shared);
         ::chmod(shared.c_str(), 0777);
       }},
      {"a link", [&] { fs::create_directory_symlink(dir / "real", shared); }},
  };
  // Two levels below shared, neither of which exists yet, so the test can also see that not even
  // cache is made there.
  tmp = shared + "/cache/TMP";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link left by an earlier round without touching the folder it points to.
    fs::remove_all(shared);
    c.make();
    {
      auto upg = Make();
      EXPECT_TRUE(upg->TmpFd.Valid()) << upg->TmpProblem;
      // rfind with position 0 looks only at the start of the text, so a result other than 0 means
      // that the path does not begin with shared.
      EXPECT_NE(upg->TmpDir.rfind(shared, 0), 0u) << upg->TmpDir;
      EXPECT_TRUE(fs::is_directory(upg->TmpDir));
    }
    EXPECT_FALSE(fs::exists(shared + "/cache"));
    EXPECT_TRUE(fs::is_empty(dir / "real"));
  }
  // The system's temporary folder unsafe too.
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  // shared is still the link made by the last case, so now neither the usual place nor the
  // system's temporary folder will do.
  const TScopedEnv tmpDir("TMPDIR", dir / "open");
  auto upg = Make();
  EXPECT_FALSE(upg->TmpFd.Valid());
  EXPECT_NE(upg->TmpProblem.find("the folder " + (dir / "open") + " may be changed by another user"),
            std::string::npos)
      << upg->TmpProblem;
  EXPECT_TRUE(fs::is_empty(dir / "open"));
}

// Spare TMP folders that killed runs left in the system's temporary folder are removed at the
// next start; what is not ours (another user's, a link, a file, another name) or is held by a
// live run stays.
TEST_F(QuarnUpgTest, SpareTmpFoldersOfKilledRunsAreRemovedAtTheNextStart) {
  const std::string system = dir / "system-tmp";
  fs::create_directories(system);
  fs::permissions(system, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir / "outside");
  WriteFile(dir / "outside/keep", "keep");
  fs::create_directories(dir / "cache");
  fs::create_directory_symlink(dir / "outside", tmp);  // the usual TMP folder is not safe
  const TScopedEnv tmpDir("TMPDIR", system);

  // A run killed with its spare folder full.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, which runs no destructors, so its folder stays behind as after a
  // kill and the test framework does not carry on in two processes. Exit code 0 tells the parent
  // that the folder was a spare one in system.
  if (child == 0) {
    auto killed = Make();
    WriteFile(killed->TmpDir + "softupg.txt", "x");
    fs::create_directories(killed->TmpDir + "CAB/sub");
    ::_exit(killed->TmpDir.rfind(system + "/quarnupg-", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  // Waiting for the child's end matters: only then has the system closed its descriptors, so
  // nothing holds the folder any more.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(system)) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);

  // Each entry differs in one respect from a folder that would be removed: its owner, its kind or
  // its name. Beside quarnupg-0000abcd, which the next test expects to go, 0000dD44 has a capital
  // letter and 00000e5 has seven characters instead of eight.
  const std::map<std::string, std::function<void(const std::string&)>> others = {
      {"quarnupg-00000a11", [](const std::string& p) {  // another user's
         fs::create_directories(p);
         ASSERT_EQ(::chown(p.c_str(), 4242, static_cast<gid_t>(-1)), 0);
       }},
      {"quarnupg-00000b22", [&](const std::string& p) { fs::create_directory_symlink(dir / "outside", p); }},
      {"quarnupg-00000c33", [](const std::string& p) { WriteFile(p, "a file"); }},
      {"quarnupg-0000dD44", [](const std::string& p) { fs::create_directories(p); }},   // not our pattern
      {"quarnupg-00000e5", [](const std::string& p) { fs::create_directories(p); }},    // too short
      {"other-00000f66", [](const std::string& p) { fs::create_directories(p); }},
  };
  // Made before live starts, so that both its start and the next one come across them.
  for (const auto& [name, make] : others) make(system + "/" + name);
  // A live run of this user holds its folder.
  auto live = Make();
  ASSERT_TRUE(live->TmpFd.Valid()) << live->TmpProblem;
  ASSERT_NE(live->TmpDir.rfind(system + "/quarnupg-", 0), std::string::npos);
  WriteFile(live->TmpDir + "inetupg.txt", "live");
  EXPECT_FALSE(fs::exists(left[0]));  // the killed run's folder went at this start

  auto next = Make();
  EXPECT_NE(next->TmpDir, live->TmpDir);
  EXPECT_EQ(ReadFile(live->TmpDir + "inetupg.txt"), "live");
  // symlink_status looks at the entry itself. A check that follows links would report on outside
  // instead of on the link.
  for (const auto& [name, make] : others) EXPECT_TRUE(fs::symlink_status(system + "/" + name).type() !=
                                                      fs::file_type::not_found) << name;
  EXPECT_EQ(ReadFile(dir / "outside/keep"), "keep");
  // The folder a started installer runs from stays while the installer holds it.
  const std::string liveDir = live->TmpDir;
  {
    // This descriptor keeps the folder held after live is gone, as a started installer would. The
    // start inside the block must therefore leave the folder; the one after the block, with the
    // descriptor closed, removes it.
    const upg::TUniqueFd inherited = live->TmpLockForChild();
    live->RemoveTmpAtExit = false;
    live.reset();
    Make();
    EXPECT_TRUE(fs::exists(liveDir + "inetupg.txt"));
  }
  Make();
  EXPECT_FALSE(fs::exists(liveDir));
}

// A start whose usual TMP folder is safe again still removes the spare folders that killed
// runs left while it was not; those of live runs stay.
TEST_F(QuarnUpgTest, SpareTmpFoldersAreRemovedAlsoWhenTheUsualFolderIsSafe) {
  const std::string system = dir / "system-tmp";
  fs::create_directories(system);
  fs::permissions(system, fs::perms::owner_all, fs::perm_options::replace);
  const TScopedEnv tmpDir("TMPDIR", system);
  const std::string usual = tmp;
  tmp = dir / "unsafe/TMP";
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "unsafe");
  // A link in place of the TMP folder sends the first run to a spare folder in system.
  fs::create_directory_symlink(dir / "outside", tmp);
  auto live = Make();
  ASSERT_EQ(live->TmpDir.rfind(system + "/quarnupg-", 0), 0u) << live->TmpDir;
  // Made by hand with a name of the spare pattern and held by no process, so it looks like what a
  // killed run leaves.
  const std::string killed = system + "/quarnupg-0000abcd";
  fs::create_directories(killed + "/CAB");
  WriteFile(killed + "/CAB/x", "left by a killed run");

  tmp = usual;  // safe again
  auto next = Make();
  ASSERT_TRUE(next->TmpFd.Valid()) << next->TmpProblem;
  EXPECT_EQ(next->TmpDir, usual + "/");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(live->TmpDir));
}

// Serials are kept per file, whatever server gave them; those that earlier versions kept per
// server still count, and are kept.
TEST_F(QuarnUpgTest, ASerialLowerThanAnyServersIsRefused) {
  const std::string serials = TQuarnUpg::SerialsKey;
  store->WriteString(serials, "old.example:8080/softupg.txt", "8");
  store->WriteString(serials, "other.example/SOFTUPG.TXT", "6");
  store->WriteString(serials, "old.example:8080/inetupg.txt", "3");
  // Ends in the same letters as softupg.txt, so the name has to be compared from the slash on;
  // otherwise 99 would count instead of 8, the higher of 8 and 6.
  store->WriteString(serials, "old.example/xsoftupg.txt", "99");  // another file's
  auto upg = Make();
  EXPECT_EQ(upg->AcceptedSerial("softupg.txt"), 8u);
  EXPECT_EQ(upg->AcceptedSerial("inetupg.txt"), 3u);
  struct Case {
    std::string server, file;
    int serial;
    bool accepted;
  };
  // The order matters, as each accepted serial raises the bar for the rows after it. For
  // softupg.txt 7 is below 8 and refused, 8 is equal and accepted, 10 is accepted, and then 9 is
  // refused even from the old server. For inetupg.txt 2 is refused, 4 accepted, and then 3 refused
  // although that server's own record is 3.
  const Case cases[] = {
      {"new.example", "softupg.txt", 7, false}, {"old.example:8080", "softupg.txt", 7, false},
      {"new.example", "softupg.txt", 8, true},  {"new.example", "inetupg.txt", 2, false},
      {"new.example", "softupg.txt", 10, true}, {"old.example:8080", "softupg.txt", 9, false},
      {"third.example", "inetupg.txt", 4, true}, {"old.example:8080", "inetupg.txt", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " " + c.file + " " + std::to_string(c.serial));
    TIniText ini("[General]\r\nSerial=" + std::to_string(c.serial) + "\r\n");
    if (c.accepted)
      EXPECT_NO_THROW(upg->AcceptSerialOf(c.server, c.file, ini));
    else
      EXPECT_THROW(upg->AcceptSerialOf(c.server, c.file, ini), std::runtime_error);
  }
  // A new object reads 10 from the store, so acceptance is saved at once. It is stored under the
  // bare file name, and the old per-server entry keeps its 8.
  EXPECT_EQ(Make()->AcceptedSerial("softupg.txt"), 10u);
  EXPECT_EQ(*store->ReadString(serials, "softupg.txt"), "10");
  EXPECT_EQ(*store->ReadString(serials, "old.example:8080/softupg.txt"), "8");
}

TEST_F(QuarnUpgTest, AnInstallCutShortIsRolledBackOrCompletedAtTheNextStart) {
  const std::string app = dir / "app";
  store->WriteString(InstallDirsKey, "App", app);
  std::string publicKey;
  ASSERT_TRUE(MakeKeyPair(dir / "secret.key", publicKey));
  // The public half of the pair that signs softupg.txt below. The install is given that text and
  // its signature together with the POSTRUN command.
  store->WriteString(Key, "UpdatePublicKey", publicKey);
  WriteFile(dir / "softupg.txt",
            "[General]\r\nCount=1\r\n[Pack1]\r\nID=APP\r\nConstantsCount=1\r\n"
            "Constants0=POSTRUN|/usr/bin/touch {app}/post-ran\r\n");
  ASSERT_TRUE(SignFile(dir / "softupg.txt", "softupg.txt", dir / "secret.key", dir / "softupg.txt.sig"));
  // The first stop comes before the commit and must be undone; the other two come at or after it
  // and must be carried through.
  for (const char* stop : {"switch a.txt", "committed", "finished"}) {
    SCOPED_TRACE(stop);
    fs::remove_all(app);
    fs::create_directories(app);
    // Only a.txt exists beforehand, so a rollback has to restore one file and leave no trace of
    // the other, b.txt.
    WriteFile(app + "/a.txt", "old a");
    WriteFile(dir / "new", "new");
    {
      // A process that stops in the middle: nothing after that step runs.
      TInstallFolder folder(app, true, upg::TUniqueFd(), dir / "state");
      ASSERT_TRUE(folder.Lock(false)) << folder.Why();
      TPackageInstall install(folder, 0);
      install.SetPostRun({"/usr/bin/touch {app}/post-ran"}, ReadFile(dir / "softupg.txt"),
                         ReadFile(dir / "softupg.txt.sig"), "APP");
      install.OnStep = [&](const std::string& step) {
        // The exception leaves Switch midway. The block then ends and destroys install and folder,
        // before the next start works on the same folder.
        if (step == stop) throw std::runtime_error("stopped");
      };
      for (const char* name : {"a.txt", "b.txt"})
        install.Add({name}, upg::TUniqueFd(::open((dir / "new").c_str(), O_RDONLY | O_CLOEXEC)));
      std::string error;
      ASSERT_TRUE(install.Stage(error)) << error;
      EXPECT_THROW(install.Switch(error), std::runtime_error);
    }
    auto upg = Make();  // the next start
    const bool completed = std::string(stop) != "switch a.txt";
    EXPECT_NE(upg->RecoveryNote.find(completed ? "completed and its POSTRUN run" : "rolled back"),
              std::string::npos)
        << upg->RecoveryNote;
    EXPECT_EQ(ReadFile(app + "/a.txt"), completed ? "new" : "old a");
    // Completed, the folder holds a.txt, b.txt, post-ran and .quarnupg, which makes four entries;
    // rolled back, only a.txt and .quarnupg, which makes two.
    EXPECT_EQ(fs::exists(app + "/b.txt"), completed);
    EXPECT_EQ(fs::exists(app + "/post-ran"), completed);
    // The files, and the state folder with its lock alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(app), fs::directory_iterator()), completed ? 4 : 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(app + "/.quarnupg"), fs::directory_iterator()), 1);
    // Recovery is done once: a further start finds nothing left to do and has no note.
    EXPECT_EQ(Make()->RecoveryNote, "");
  }
}

// Names that are blank or hold a slash of either kind are refused, while a space inside a name is
// allowed.
TEST(InstallDirNames, EmptyAndPathNamesAreRefused) {
  for (const char* bad : {"", "  ", "a/b", "a\\b", "/"}) EXPECT_FALSE(ValidInstallDirName(bad)) << bad;
  for (const char* good : {"Trelmo", "New", "Zolt Win"}) EXPECT_TRUE(ValidInstallDirName(good)) << good;
}

}  // namespace
