/*
 * Checks the cabinet reader TCABFile against cabinets that gcab builds on the spot from known
 * files, so the expected bytes, names and stamps are all at hand. The fixture writes the sources
 * into a temporary folder and packs them twice, and its tests list, extract, select, overwrite and
 * cut those cabinets. Two tests outside the fixture cover which entry names are accepted, one of
 * them with a cabinet put together by hand. A test sets CABFile and TargetPath before it extracts,
 * and calls GetContents before it reads or changes the entry list. Both gcab and cabextract have
 * to be present in /usr/bin.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "UpgTestSupport.h"
#include "cabfiles.h"

namespace fs = std::filesystem;

namespace {

// The result depends on size and seed alone, so a test can compare extracted bytes with it. Each
// third byte is a letter that moves on only every 97 positions ('a' at 0, 'b' at 99), which leaves
// MSZIP something to compress. The bytes between come from bits 16 to 23 of a generator that wraps
// modulo 2^32.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((i % 3 == 0) ? 'a' + (i / 97) % 26 : (x >> 16) & 0xFF);  // part text, part noise
  }
  return s;
}

// A set of source files with even-second stamps (a cabinet keeps two-second steps) and the
// cabinets gcab makes of them, stored and MSZIP.
class CabFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    fs::create_directories(src + "/sub/deeper");
    // The order counts: gcab receives the names in it, and tests index both this list and the
    // cabinet's entries, so index 2 has to stay sub/b.bin. The two large files are longer than the
    // 32768 bytes that one cabinet data block can hold.
    files = {{"a.txt", "hello cabinet"},
             {"empty.dat", ""},
             {"sub/b.bin", Pattern(70000, 1)},
             {"sub/deeper/c.bin", Pattern(200000, 2)}};
    for (const auto& [name, bytes] : files) {
      WriteFile(src + "/" + name, bytes);
      // Access time first, then modification time. This has to come before gcab runs, because the
      // cabinet takes its stamps from the files.
      const timespec stamp[2] = {{1715000000, 0}, {1715000000, 0}};
      ::utimensat(AT_FDCWD, (src + "/" + name).c_str(), stamp, 0);
    }
    for (const auto& [cab, zip] : {std::pair<std::string, bool>{"stored.cab", false}, {"mszip.cab", true}}) {
      std::vector<std::string> argv = {"/usr/bin/gcab", "-c"};
      if (zip) argv.push_back("-z");
      argv.push_back(dir / cab);
      // The names stay relative, such as sub/b.bin, so the cabinet does not record the temporary
      // folder's path.
      for (const auto& f : files) argv.push_back(f.first);
      // A fatal failure in SetUp makes gtest leave out the test body, so no test runs on a cabinet
      // that was not made.
      ASSERT_EQ(RunProgram(argv, src).exitCode, 0) << "gcab failed";
    }
  }
  TTempDir dir;
  std::string src;
  std::vector<std::pair<std::string, std::string>> files;
};

// A second, independent reading of the cabinet. The exit code is not looked at, so a cabextract
// that fails shows up as entries missing from the listing.
std::string CabextractListing(const std::string& cab) {
  return RunProgram({"/usr/bin/cabextract", "-l", cab}).out;
}

TEST_F(CabFileTest, ContentsListAsCabextractListsThem) {
  for (const char* name : {"stored.cab", "mszip.cab"}) {
    SCOPED_TRACE(name);
    TCABFile cab;
    cab.CABFile = dir / name;
    ASSERT_EQ(cab.GetContents(), 0);
    ASSERT_EQ(cab.CABFileContents.Count(), 4);
    // The same lines as cabextract's listing: size | dd.mm.yyyy hh:nn:ss | name with "/".
    const std::string listing = CabextractListing(cab.CABFile);
    for (int i = 0; i < cab.CABFileContents.Count(); ++i) {
      const TCABFileEntry& e = cab.CABFileContents.Items(i);
      // Entries carry backslashes and cabextract prints forward slashes; only this copy is
      // converted, the entry itself stays as it is.
      std::string shown = e.Name;
      for (char& c : shown)
        if (c == '\\') c = '/';
      std::ostringstream line;
      // The width pads the size on the left to ten characters: the 13 bytes of a.txt become eight
      // spaces and "13". It holds for the next output only, so it is set right before the size.
      line.width(10);
      line << e.Size;
      const std::string expected = line.str() + " | " + FormatDateTime("dd.mm.yyyy hh:nn:ss", e.DateTime) + " | " + shown;
      EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
      EXPECT_EQ(shown, files[static_cast<size_t>(i)].first);
    }
    EXPECT_EQ(cab.CABFileContents.Items(2).Name, "sub\\b.bin");
  }
}

TEST_F(CabFileTest, ExtractAllGivesIdenticalFilesWithTheCabinetStamps) {
  for (const char* name : {"stored.cab", "mszip.cab"}) {
    SCOPED_TRACE(name);
    const std::string target = dir / (std::string(name) + ".out");
    TCABFile cab;
    cab.CABFile = dir / name;
    cab.TargetPath = target;
    std::map<std::string, std::pair<int32_t, int32_t>> progress;  // last written, size
    cab.OnDecompressProgress = [&](TCABFile*, const std::string& file, int32_t size, int32_t written) {
      // For a file seen for the first time the map supplies zeros, so the first report may be 0 or
      // more; later ones must not go back.
      EXPECT_GE(written, progress[file].first);
      progress[file] = {written, size};
    };
    ASSERT_TRUE(cab.ExtractAll()) << cab.LastError();
    // Nothing made the target folder beforehand, so this also shows that extraction creates it and
    // turns the backslashes of an entry name into subfolders.
    for (const auto& [file, bytes] : files) {
      EXPECT_EQ(ReadFile(target + "/" + file), bytes) << file;
      struct stat st;
      ASSERT_EQ(::stat((target + "/" + file).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1715000000) << file;
    }
    EXPECT_EQ(progress["sub\\deeper\\c.bin"], std::make_pair(int32_t{200000}, int32_t{200000}));
  }
}

TEST_F(CabFileTest, OneFileOrASelection) {
  TCABFile cab;
  cab.CABFile = dir / "mszip.cab";
  cab.TargetPath = dir / "one";
  // No GetContents came before, so ExtractFile has to find the entry by itself. The case of the
  // name does not matter, yet the file on disk keeps the cabinet's spelling.
  ASSERT_TRUE(cab.ExtractFile("SUB\\B.BIN"));
  EXPECT_EQ(ReadFile(dir / "one/sub/b.bin"), files[2].second);
  EXPECT_FALSE(fs::exists(dir / "one/a.txt"));

  ASSERT_EQ(cab.GetContents(), 0);
  cab.CABFileContents.SelectNone();
  EXPECT_FALSE(cab.CABFileContents.IsSelected("nothing.txt"));
  cab.TargetPath = dir / "none";
  // An empty selection counts as success, not as a failure.
  EXPECT_TRUE(cab.ExtractSelected());
  EXPECT_FALSE(fs::exists(dir / "none/a.txt"));

  cab.CABFileContents.Items(0).Selected = true;
  EXPECT_TRUE(cab.CABFileContents.IsSelected("A.TXT"));
  cab.TargetPath = dir / "some";
  EXPECT_TRUE(cab.ExtractSelected());
  EXPECT_EQ(ReadFile(dir / "some/a.txt"), "hello cabinet");
  EXPECT_FALSE(fs::exists(dir / "some/sub"));
}

TEST_F(CabFileTest, ExistingFilesAreReplacedUnlessRefused) {
  const std::string target = dir / "over";
  fs::create_directories(target);
  WriteFile(target + "/a.txt", "old");
  TCABFile cab;
  cab.CABFile = dir / "stored.cab";
  cab.TargetPath = target;
  // With no OnOverWriteFile handler set, an existing file is replaced.
  ASSERT_TRUE(cab.ExtractFile("a.txt"));
  EXPECT_EQ(ReadFile(target + "/a.txt"), "hello cabinet");

  WriteFile(target + "/a.txt", "kept");
  std::vector<std::string> asked;
  cab.OnOverWriteFile = [&](TCABFile*, const std::string& path, bool& allow) {
    asked.push_back(path);
    allow = false;
  };
  // A refused overwrite still returns true, so the result does not tell whether the file was
  // written.
  ASSERT_TRUE(cab.ExtractFile("a.txt"));
  EXPECT_EQ(ReadFile(target + "/a.txt"), "kept");
  // The handler is asked once, with the full target path and not the entry name.
  EXPECT_EQ(asked, std::vector<std::string>{target + "/a.txt"});
}

TEST_F(CabFileTest, LinksInTheTargetAreNeverFollowed) {
  const std::string outside = dir / "outside";
  fs::create_directories(outside);
  WriteFile(outside + "/a.txt", "precious");
  const std::string target = dir / "linked";
  fs::create_directories(target);
  fs::create_symlink(outside + "/a.txt", target + "/a.txt");  // a link where a file goes
  fs::create_symlink(outside, target + "/sub");               // a link where a folder goes
  TCABFile cab;
  cab.CABFile = dir / "stored.cab";
  cab.TargetPath = target;
  // A link at the file's own name gives way to a plain file, and what it pointed to keeps its
  // bytes.
  EXPECT_TRUE(cab.ExtractFile("a.txt"));
  EXPECT_EQ(ReadFile(outside + "/a.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(target + "/a.txt"));
  EXPECT_EQ(ReadFile(target + "/a.txt"), "hello cabinet");
  // A link in place of a folder makes the extraction fail instead, since going through it would
  // write into outside.
  EXPECT_FALSE(cab.ExtractFile("sub\\b.bin"));
  EXPECT_FALSE(fs::exists(outside + "/b.bin"));
}

TEST_F(CabFileTest, NotACabinetOrACutOneFails) {
  TCABFile cab;
  WriteFile(dir / "text.cab", "this is no cabinet at all, just some text");
  cab.CABFile = dir / "text.cab";
  EXPECT_EQ(cab.GetContents(), -1);
  EXPECT_EQ(cab.CABFileContents.Count(), 0);
  cab.CABFile = dir / "missing.cab";
  EXPECT_EQ(cab.GetContents(), -1);
  EXPECT_FALSE(cab.ExtractAll());

  for (const char* name : {"stored.cab", "mszip.cab"}) {
    SCOPED_TRACE(name);
    const std::string whole = ReadFile(dir / name);
    // The last 60000 bytes belong to sub/deeper/c.bin: two thirds of its 200000 bytes are noise,
    // so it takes up more than that even under MSZIP.
    WriteFile(dir / "cut.cab", whole.substr(0, whole.size() - 60000));
    cab.CABFile = dir / "cut.cab";
    cab.TargetPath = dir / (std::string("cut-") + name);
    EXPECT_FALSE(cab.ExtractAll());
    // The cut file is not left behind as if it were whole.
    EXPECT_FALSE(fs::exists(cab.TargetPath + "/sub/deeper/c.bin"));
  }
}

TEST(CabFileNames, NamesThatLeaveTheTargetAreRefused) {
  // An empty list means the name is refused. Both slashes separate parts; a "." or ".." part, a
  // leading slash, a drive letter, an empty part and an empty name are each enough to refuse it.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a.txt", {"a.txt"}},
      {"sub\\a.txt", {"sub", "a.txt"}},
      {"sub/deeper\\a.txt", {"sub", "deeper", "a.txt"}},
      {"..\\a.txt", {}},
      {"sub\\..\\..\\a.txt", {}},
      {".\\a.txt", {}},
      {"\\etc\\passwd", {}},
      {"/etc/passwd", {}},
      {"C:\\a.txt", {}},
      {"c:a.txt", {}},
      {"sub\\\\a.txt", {}},
      {"sub\\", {}},
      {"", {}},
  };
  for (const auto& [name, parts] : cases) EXPECT_EQ(TCABFile::SafeNameParts(name), parts) << name;
}

TEST(CabFileNames, AHandMadeCabinetWithParentNamesWritesNothing) {
  TTempDir dir;
  // Two levels deep on purpose: from here ..\..\escaped.txt would land in dir and
  // sub\..\..\also.txt in dir/deep, both inside the temporary folder where the checks can look.
  const std::string target = dir / "deep/target";
  fs::create_directories(target);
  WriteFile(dir / "evil.cab", HandMadeCabinet({{"good.txt", "fine"},
                                               {"..\\..\\escaped.txt", "escaped"},
                                               {"sub\\..\\..\\also.txt", "also"}}));
  TCABFile cab;
  cab.CABFile = dir / "evil.cab";
  cab.TargetPath = target;
  // Listing still works and gives the names as stored; the refusal comes with extraction.
  ASSERT_EQ(cab.GetContents(), 0);
  ASSERT_EQ(cab.CABFileContents.Count(), 3);
  EXPECT_EQ(cab.CABFileContents.Items(1).Name, "..\\..\\escaped.txt");
  EXPECT_FALSE(cab.ExtractAll());
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "deep/also.txt"));
  // One refused name fails the whole extraction: even good.txt, the first entry, must not be there
  // afterwards.
  EXPECT_TRUE(fs::is_empty(target));
  // The sound entry alone still extracts.
  EXPECT_TRUE(cab.ExtractFile("good.txt"));
  EXPECT_EQ(ReadFile(target + "/good.txt"), "fine");
}

// Through an open folder, the extracted files are handed over open (the bytes written are the
// bytes read); a file that cannot be written (a full disk; here a file size limit) says why.
TEST_F(CabFileTest, ExtractionThroughAnOpenFolderHandsTheFilesOver) {
  const std::string target = dir / "target";
  fs::create_directories(target);
  const upg::TUniqueFd folder(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::map<std::string, std::string> got;
  TCABFile cab;
  cab.CABFile = dir / "mszip.cab";
  cab.TargetPath = target;
  // Only the descriptor's number is passed on; folder keeps ownership and has to stay open until
  // the last extraction is over.
  cab.TargetHandle = folder.Get();
  // The handler owns the descriptor it is given, which closes when the handler returns. Names
  // arrive here with forward slashes, unlike those of the progress handler.
  cab.OnFileExtracted = [&](TCABFile*, const std::string& name, upg::TUniqueFd file) {
    upg::ReadAllFrom(file.Get(), got[name], 1 << 20);
  };
  ASSERT_TRUE(cab.ExtractAll()) << cab.LastError();
  for (const auto& [name, bytes] : files) EXPECT_EQ(got[name], bytes) << name;

  TRecordingNotifier boxes;
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. Once it is ignored,
  // the write fails with EFBIG, the error looked for below.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit goes down, so the process may raise it again.
  small.rlim_cur = 100000;  // sub/b.bin fits, sub/deeper/c.bin does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit is back, so that gtest's own output cannot run
  // into it.
  const bool extracted = cab.ExtractAll();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(extracted);
  EXPECT_NE(cab.LastError().find(" into " + target + "/sub/deeper/c.bin failed (" + std::strerror(EFBIG) + ")"),
            std::string::npos)
      << cab.LastError();
}

}  // namespace
