// The real program as an unattended station runs it: started with AutoConnect and no
// definition files, it warns, and still opens its port and downloads the instrument on its
// own, with nobody there to answer the warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "SimInstrument.h"
#include "SimPhotometer.h"
#include "TRegistryStore.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UUtils.h"

namespace {

const std::string kKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";

bool Seen(const sim::TSimInstrument& line, const std::string& command) {
  for (const sim::TSimCommand& c : line.Commands())
    if (c.text == command) return true;
  return false;
}

// The settings of an unattended station in the registry: it opens the instrument's port at
// start, saves every download into the records folder and leaves the instrument's clock alone.
bool WriteStationSettings(TRegistryStore& registry, const std::string& par, const std::string& port,
                          const std::string& records, bool report) {
  return registry.WriteString(kKey, "PARDirectory", par) && registry.WriteString(kKey, "PortNum", port) &&
         registry.WriteDWord(kKey, "TypeCom", 1) && registry.WriteDWord(kKey, "AutoConnect", 1) &&
         registry.WriteDWord(kKey, "AutoRecord", 1) &&
         registry.WriteString(kKey, "AutoRecordPath", records) &&
         registry.WriteDWord(kKey, "SmartSetTime", 0) &&
         (!report || registry.WriteDWord(kKey, "WriteTransReport", 1));
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The program started in `folder` on the offscreen platform, ended (by its id) when the
// test is over.
class TRunningZolt {
 public:
  // `home`: the program's HOME when not empty; `errFile`: where its error output goes, when
  // not empty.
  explicit TRunningZolt(const std::string& folder, const std::vector<std::string>& args = {},
                        const std::string& home = "", const std::string& errFile = "") {
    const std::string program = std::string(ZOLT_BIN_DIR) + "/zolt";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
      if (!errFile.empty()) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) < 0) ::_exit(125);
      }
      ::execv(program.c_str(), pointers.data());
      ::_exit(127);
    }
  }
  ~TRunningZolt() { Terminate(); }
  // SIGTERM, as the system sends it at shut-down; the wait status.
  int Terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(UnattendedStation, AStartUpWarningDoesNotHoldBackTheAutomaticDownload) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "Par");  // no definition files: a warning
  std::filesystem::create_directories(dir / "records");
  sim::TSimInstrument line;
  ASSERT_TRUE(line.Ok()) << line.Error();
  sim::TSimPhotometer instrument(line);
  instrument.SetRecords(sim::MakeSunRecords(5, 2023, 3, 15, 8, 0));

  TRegistryStore registry;
  ASSERT_TRUE(WriteStationSettings(registry, dir / "Par", line.PortPath(), dir / "records/", false));
  {
    TRunningZolt zolt(dir.Path());
    ASSERT_TRUE(zolt.Started());
    // The instrument calls until the station answers: it asks the instrument's time.
    const bool answered = WaitFor(
        [&] {
          instrument.Announce();
          return WaitFor([&] { return Seen(line, "HT"); }, 1000);
        },
        30000);
    ASSERT_TRUE(answered) << "the station never opened its port";
    ASSERT_TRUE(WaitFor([&] { return Seen(line, "Z"); }, 30000)) << "the download did not end";
    ASSERT_TRUE(WaitFor([&] { return !ListFiles(dir / "records", "*.K7", 0)->empty(); }, 10000));
  }
  const auto saved = ListFiles(dir / "records", "*.K7", 0);
  ASSERT_EQ(saved->size(), 1u);
  TK7File k7(dir / ("records/" + saved->front()));
  EXPECT_EQ(k7.Events.Count(), 5);
  registry.DeleteKey(kKey);
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The instrument calls until the station has ended `sessions` downloads in all (the first
// call may come before the station opens its port): false when they do not end in time.
bool CallUntilDownloaded(sim::TSimPhotometer& instrument, int sessions) {
  return WaitFor(
      [&] {
        instrument.Announce();
        return WaitFor([&] { return instrument.SessionsEnded() >= sessions; }, 8000);
      },
      40000);
}

// Whether the transmission report `log` comes to count `starts` transmissions in time.
bool ReportHasStarts(const std::string& log, int starts) {
  return WaitFor([&] { return Count(ReadFile(log), "Start:") >= starts; }, 10000);
}

// A station whose configuration folder was left to another user (here: a file in its place),
// its settings in an INI file: the window state cannot be stored, and the station still
// downloads call after call, saves every download and reports each one.
TEST(UnattendedStation, DownloadsCallAfterCallWhenItsWindowStateCannotBeStored) {
  TTempDir dir;
  TUnwritableConfig config;  // the started program inherits it
  std::filesystem::create_directories(dir / "records");
  CopyShippedPar(dir / "Par");
  sim::TSimInstrument line;
  ASSERT_TRUE(line.Ok()) << line.Error();
  sim::TSimPhotometer instrument(line);
  instrument.SetRecords(sim::MakeSunRecords(5, 2023, 3, 15, 8, 0));
  // "-CONFIG=" names a file relative to the program's folder.
  const std::string ini = dir / "station.ini";
  WriteFile(ini, "[General]\r\nPortNum=" + line.PortPath() +
                     "\r\nTypeCom=1\r\nAutoConnect=1\r\nAutoRecord=1\r\nAutoRecordPath=" + (dir / "records/") +
                     "\r\nSmartSetTime=0\r\nWriteTransReport=1\r\n");
  const std::string relative = std::filesystem::relative(ini, ZOLT_BIN_DIR).string();
  const auto saved = [&] { return ListFiles(dir / "records", "*.K7", 0)->size(); };
  {
    TRunningZolt zolt(dir.Path(), {"-CONFIG=" + relative});
    ASSERT_TRUE(zolt.Started());
    for (size_t call = 1; call <= 3; ++call) {
      SCOPED_TRACE(call);
      // The instrument calls until the station answers (the first time it opens its port).
      const bool answered = CallUntilDownloaded(instrument, static_cast<int>(call));
      ASSERT_TRUE(answered) << "download " << call << " did not end";
      ASSERT_TRUE(WaitFor([&] { return saved() >= call; }, 10000));
      ASSERT_TRUE(ReportHasStarts(dir / "Transmission.log", static_cast<int>(call)));
    }
  }
  EXPECT_EQ(saved(), 3u);
  EXPECT_EQ(Count(ReadFile(dir / "Transmission.log"), "Start:"), 3);
  const auto names = ListFiles(dir / "records", "*.K7", 0);
  for (const std::string& name : *names)
    EXPECT_EQ(TK7File(dir / ("records/" + name)).Events.Count(), 5) << name;
}

// A station whose download folder and home folder are both files for now, so that no folder
// takes a download, and an instrument on its line that holds five sun records.
struct TBlockedStation {
  void Prepare() {
    ASSERT_TRUE(line.Ok()) << line.Error();
    CopyShippedPar(dir / "Par");
    WriteFile(dir / "blocked", "a file where the download folder should be");
    instrument.SetRecords(sim::MakeSunRecords(5, 2023, 3, 15, 8, 0));
    ASSERT_TRUE(WriteStationSettings(registry, dir / "Par", line.PortPath(), dir / "blocked/records/", true));
    WriteFile(home, "a file where the home folder should be, for now");
  }
  TTempDir dir;
  sim::TSimInstrument line;
  sim::TSimPhotometer instrument{line};
  TRegistryStore registry;
  const std::string home = dir / "home";
};

// A station whose download folder and home folder both refuse the download keeps it in
// memory and says in its report that it was not saved; once the home folder can take it,
// the system's request to end (SIGTERM) finds it saved there.
TEST(UnattendedStation, ADownloadNoFolderTookIsSavedHomeWhenTheStationIsStopped) {
  TBlockedStation station;
  ASSERT_NO_FATAL_FAILURE(station.Prepare());
  TTempDir& dir = station.dir;
  const std::string& home = station.home;
  const auto savedHome = [&] {
    if (!DirectoryExists(home)) return size_t{0};
    const auto files = ListFiles(home, "*.K7", 0);
    return files ? files->size() : size_t{0};
  };
  {
    TRunningZolt zolt(dir.Path(), {}, home);
    ASSERT_TRUE(zolt.Started());
    const bool answered = CallUntilDownloaded(station.instrument, 1);
    ASSERT_TRUE(answered) << "the download did not end";
    ASSERT_TRUE(ReportHasStarts(dir / "Transmission.log", 1));
    const std::string log = ReadFile(dir / "Transmission.log");
    EXPECT_EQ(log.find("End:Ok"), std::string::npos) << log;
    EXPECT_NE(log.find(",K7 file not saved"), std::string::npos) << log;
    EXPECT_EQ(savedHome(), 0u);  // nowhere yet
    std::filesystem::remove(home);
    std::filesystem::create_directories(home);
    const int status = zolt.Terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_EQ(savedHome(), 1u);
  const auto files = ListFiles(home, "*.K7", 0);
  EXPECT_EQ(TK7File(home + "/" + files->front()).Events.Count(), 5);
  station.registry.DeleteKey(kKey);
}

// The system stops the station (SIGTERM) in the middle of a download: the program ends at
// once, without a question nobody would answer, and what the download received is saved and
// reported as cut short.
TEST(UnattendedStation, AStationStoppedDuringADownloadKeepsWhatItReceived) {
  TTempDir dir;
  CopyShippedPar(dir / "Par");
  std::filesystem::create_directories(dir / "records");
  sim::TSimInstrument line;
  ASSERT_TRUE(line.Ok()) << line.Error();
  line.SetPacing(true, 1200);  // about 2 records a second
  sim::TSimPhotometer instrument(line);
  instrument.SetRecords(sim::MakeSunRecords(200, 2023, 3, 15, 8, 0));
  TRegistryStore registry;
  ASSERT_TRUE(WriteStationSettings(registry, dir / "Par", line.PortPath(), dir / "records/", true));
  {
    TRunningZolt zolt(dir.Path());
    ASSERT_TRUE(zolt.Started());
    // The second record is asked: the first one is in.
    const bool downloading = WaitFor(
        [&] {
          instrument.Announce();
          // The parameter block alone takes some 5 s on this line.
          return WaitFor([&] { return Seen(line, "jT"); }, 15000);
        },
        45000);
    ASSERT_TRUE(downloading) << "the download did not start";
    const auto started = std::chrono::steady_clock::now();
    const int status = zolt.Terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_LT(instrument.SessionsEnded(), 1);  // it was cut short
  const auto saved = ListFiles(dir / "records", "*.K7", 0);
  ASSERT_EQ(saved->size(), 1u);
  const int records = TK7File(dir / ("records/" + saved->front())).Events.Count();
  EXPECT_GE(records, 1);
  EXPECT_LT(records, 200);
  EXPECT_NE(ReadFile(dir / "Transmission.log").find(",End:Canceled,"), std::string::npos)
      << ReadFile(dir / "Transmission.log");
  registry.DeleteKey(kKey);
}

int CountCommands(const sim::TSimInstrument& line, const std::string& command) {
  int n = 0;
  for (const sim::TSimCommand& c : line.Commands()) n += c.text == command;
  return n;
}

// The K7 files of a folder (none when it is no folder).
std::vector<std::string> K7Files(const std::string& folder) {
  if (!DirectoryExists(folder)) return {};
  const auto files = ListFiles(folder, "*.K7", 0);
  return files ? *files : std::vector<std::string>{};
}

// A station without the automatic save keeps each download for the user to save. Stopped by
// the system (SIGTERM), it saves the download in the home folder under the automatic name and
// says so on its error output; when the home folder refuses it too, the status is 1 and a line
// says what was lost. The report never says that the records were saved.
TEST(UnattendedStation, ADownloadKeptForTheUserIsSavedHomeOrSaidLostAtSIGTERM) {
  for (const bool homeThere : {true, false}) {
    SCOPED_TRACE(homeThere ? "home folder" : "no home folder");
    TTempDir dir;
    CopyShippedPar(dir / "Par");
    sim::TSimInstrument line;
    ASSERT_TRUE(line.Ok()) << line.Error();
    sim::TSimPhotometer instrument(line);
    instrument.SetRecords(sim::MakeSunRecords(5, 2023, 3, 15, 8, 0));
    TRegistryStore registry;
    ASSERT_TRUE(WriteStationSettings(registry, dir / "Par", line.PortPath(), dir / "records/", true));
    ASSERT_TRUE(registry.WriteDWord(kKey, "AutoRecord", 0));
    const std::string home = dir / "home";
    if (homeThere)
      std::filesystem::create_directories(home);
    else
      WriteFile(home, "a file where the home folder should be");
    int status = -1;
    {
      TRunningZolt zolt(dir.Path(), {}, home, dir / "err");
      ASSERT_TRUE(zolt.Started());
      const bool answered = CallUntilDownloaded(instrument, 1);
      ASSERT_TRUE(answered) << "the download did not end";
      ASSERT_TRUE(ReportHasStarts(dir / "Transmission.log", 1));
      status = zolt.Terminate();
    }
    const std::string err = ReadFile(dir / "err");
    const std::vector<std::string> saved = K7Files(home);
    if (homeThere) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << err;
      ASSERT_EQ(saved.size(), 1u) << err;
      EXPECT_EQ(TK7File(home + "/" + saved.front()).Events.Count(), 5);
      EXPECT_NE(err.find("The records of the last transmission were not saved: they are saved as " + home +
                         "/" + saved.front()),
                std::string::npos)
          << err;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << err;
      EXPECT_NE(err.find("The records of the last transmission were not saved and are lost"),
                std::string::npos)
          << err;
    }
    EXPECT_TRUE(K7Files(dir / "records").empty());
    const std::string log = ReadFile(dir / "Transmission.log");
    EXPECT_EQ(log.find("saved"), std::string::npos) << log;
    registry.DeleteKey(kKey);
  }
}

// A download that neither the download folder nor the home folder took stays in memory, and
// the instrument's next call is refused: nothing is answered, so the instrument is neither
// read again nor told that the dialogue ended, and keeps its memory. Once the home folder is
// there, the records are saved and the next call is downloaded.
TEST(UnattendedStation, ACallIsRefusedWhileADownloadNoFolderTookIsInMemory) {
  TBlockedStation station;
  ASSERT_NO_FATAL_FAILURE(station.Prepare());
  TTempDir& dir = station.dir;
  sim::TSimInstrument& line = station.line;
  sim::TSimPhotometer& instrument = station.instrument;
  const std::string& home = station.home;
  {
    TRunningZolt zolt(dir.Path(), {}, home);
    ASSERT_TRUE(zolt.Started());
    const bool answered = CallUntilDownloaded(instrument, 1);
    ASSERT_TRUE(answered) << "the download did not end";
    ASSERT_TRUE(ReportHasStarts(dir / "Transmission.log", 1));
    const int asked = CountCommands(line, "HT");
    // The next call: the station answers a call within milliseconds; it stays silent.
    instrument.Announce();
    EXPECT_FALSE(WaitFor([&] { return CountCommands(line, "HT") > asked; }, 2000));
    EXPECT_EQ(CountCommands(line, "ZT"), 1);
    EXPECT_EQ(instrument.SessionsEnded(), 1);
    EXPECT_EQ(Count(ReadFile(dir / "Transmission.log"), "Start:"), 1);

    // A home folder: the kept records go there, and the next call is downloaded.
    std::filesystem::remove(home);
    std::filesystem::create_directories(home);
    const bool downloaded = CallUntilDownloaded(instrument, 2);
    ASSERT_TRUE(downloaded) << "the second download did not end";
    ASSERT_TRUE(WaitFor([&] { return K7Files(home).size() >= 2; }, 10000));
    EXPECT_EQ(zolt.Terminate() >> 8, 0);
  }
  const std::vector<std::string> saved = K7Files(home);
  ASSERT_EQ(saved.size(), 2u);
  for (const std::string& name : saved) EXPECT_EQ(TK7File(home + "/" + name).Events.Count(), 5) << name;
  station.registry.DeleteKey(kKey);
}

}  // namespace
