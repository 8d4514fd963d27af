// The README's worked example of serving an update, followed as it is written: its commands
// and files are read from README.md, run with the quarnsign of this build, a folder of the
// test in place of /opt/trelmo, a free port in place of 8765, and fresh settings. The
// updater runs in this process and the test presses Next where a user would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QTreeWidget>
#include <filesystem>
#include <regex>

#include "QuarnUpgDlg.h"
#include "TestSupport.h"
#include "UUpgUtils.h"
#include "UUtils.h"
#include "UpgTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The fenced blocks of the README's section on serving an update, without their indent.
std::vector<std::string> ExampleBlocks() {
  const std::string readme = ReadFile(std::string(ZOLT_SOURCE_DIR) + "/README.md");
  const size_t from = readme.find("### Serving an update: a worked example");
  const size_t to = readme.find("\n## ", from);
  std::vector<std::string> blocks;
  if (from == std::string::npos) return blocks;
  std::string block;
  bool inside = false;
  for (const std::string& line : TextToLines(readme.substr(from, to - from))) {
    const std::string text = Trim(line);
    if (text.rfind("```", 0) == 0) {
      if (inside) blocks.push_back(block);
      inside = !inside;
      block.clear();
      continue;
    }
    if (inside) block += (line.rfind("   ", 0) == 0 ? line.substr(3) : line) + "\n";
  }
  return blocks;
}

std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [from, to] : pairs)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

bool Listens(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(ReadmeExample, FollowedWordForWordItInstallsOnceAndThenSaysNoUpdateRequired) {
  const auto blocks = ExampleBlocks();
  ASSERT_EQ(blocks.size(), 11u) << "the example's steps changed: keep this test in step with README.md";
  TTempDir dir;
  // The example works in a folder of its own below the build folder, made by its first block.
  const std::string tree = dir / "tree", work = tree + "/build/update-demo", app = dir / "opt/trelmo";
  const int port = FreePort();
  const std::vector<std::pair<std::string, std::string>> words = {
      {"../tools/quarnsign", QUARNSIGN_PROGRAM}, {"/opt/trelmo", app}, {"8765", std::to_string(port)}};
  auto shellIn = [&](const std::string& folder, const std::string& script) {
    const TProgramResult run = RunProgram({"/bin/sh", "-ec", Replaced(script, words)}, folder);
    EXPECT_EQ(run.exitCode, 0) << script << run.err;
    return run.out;
  };
  auto shell = [&](const std::string& script) { return shellIn(work, script); };
  fs::create_directories(tree);
  ASSERT_EQ(Trim(blocks[0]), "mkdir -p build/update-demo && cd build/update-demo");
  shellIn(tree, blocks[0]);
  ASSERT_TRUE(fs::is_directory(work));
  // The machine: Trelmo installed, its new files in new/, nothing else.
  fs::create_directories(work + "/new/help");
  fs::create_directories(app);
  WriteFile(app + "/trelmo", "#!/bin/sh\necho Trelmo 2.0\n");
  WriteFile(work + "/new/trelmo", "#!/bin/sh\necho Trelmo 2.1, much improved\n");
  WriteFile(work + "/new/help/manual.txt", "How to use Trelmo 2.1.\n");
  TScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  TScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
  TScopedEnv state("XDG_STATE_HOME", dir / "state");
  TScopedEnv noProxy("no_proxy", "*");

  // 1. The key pair.
  const std::string publicKey = Trim(shell(blocks[1]));
  ASSERT_EQ(publicKey.size(), 64u);
  // 2. The settings, in a new registry file.
  fs::create_directories(dir / "config/QUARN Ovrance");
  WriteFile(dir / "config/QUARN Ovrance/registry.reg",
            "REGEDIT4\n\n" + Replaced(blocks[2], {{"<the 64 hexadecimal digits printed by keygen>", publicKey},
                                                  {"/opt/trelmo", app},
                                                  {"8765", std::to_string(port)}}));
  // 3. The cabinet.
  shell(blocks[3]);
  // A file of the example with the numbers its commands print in place of "<size of ...>"
  // and "<hash of ...>".
  auto filled = [&](std::string text) {
    const std::regex number("<(size|hash) of ([^>]+)>");
    for (std::smatch m; std::regex_search(text, m, number);) {
      const std::string command = (m[1] == "size" ? "stat -c %s " : "../tools/quarnsign hash ") + m[2].str();
      text.replace(static_cast<size_t>(m.position(0)), static_cast<size_t>(m.length(0)), Trim(shell(command)));
    }
    return Replaced(text, words);
  };
  // 4. and 5. The server's information and the catalogue, with the numbers step 3 printed.
  WriteFile(work + "/www/inetupg.txt", filled(blocks[4]));
  WriteFile(work + "/www/upd/softupg.txt", filled(blocks[5]));
  // 6. The signatures.
  shell(Replaced(blocks[6], {{"<public key>", publicKey}}));
  // 7. The server, the wait until it answers, then the updater.
  const auto run = TextToLines(blocks[7]);
  ASSERT_GE(run.size(), 2u);
  ASSERT_EQ(run.back(), "../bin/quarnupg /RUN");
  std::string serve = Replaced(run[0], words);
  ASSERT_EQ(serve.substr(serve.size() - 2), " &");
  serve.resize(serve.size() - 2);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::setpgid(0, 0);
    const int quiet = ::open("/dev/null", O_WRONLY);  // the server's log of every request
    if (quiet >= 0) ::dup2(quiet, 2);
    if (::chdir(work.c_str()) == 0) ::execl("/bin/sh", "sh", "-c", serve.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct TStopServer {
    pid_t pid;
    ~TStopServer() {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{server};
  // The example's own wait: the updater must find the server answering at once.
  shell(upg::Join(std::vector<std::string>(run.begin() + 1, run.end() - 1), "\n"));
  ASSERT_TRUE(Listens(port)) << "the example starts the updater before its server answers";

  {
    TQuarnUpgFrm frm;
    frm.SuivBtnClick();  // what "/RUN" does
    ASSERT_EQ(frm.CurrentPage(), frm.Panel_3) << frm.WhatLbl2->text().toStdString() << " / "
                                              << frm.WhatLbl->text().toStdString();
    ASSERT_EQ(frm.UpgList->topLevelItemCount(), 1);
    EXPECT_EQ(frm.UpgList->topLevelItem(0)->text(0).toStdString(), "Trelmo");
    frm.SuivBtnClick2();  // Next
    EXPECT_EQ(frm.FinalLbl->text().toStdString(), "Upgrade finished with success.");
  }
  EXPECT_EQ(ReadFile(app + "/trelmo"), ReadFile(work + "/new/trelmo"));
  EXPECT_EQ(ReadFile(app + "/help/manual.txt"), ReadFile(work + "/new/help/manual.txt"));
  // A second run, and a third.
  for (int again = 0; again < 2; ++again) {
    TQuarnUpgFrm frm;
    frm.SuivBtnClick();
    EXPECT_EQ(frm.WhatLbl2->text().toStdString(), "No update required") << frm.WhatLbl->text().toStdString();
    EXPECT_EQ(frm.UpgList->topLevelItemCount(), 0);
  }

  // 8. The updater replaced by the installer that inetupg.txt names, and by no other.
  shell(blocks[8]);
  WriteFile(work + "/www/inetupg.txt", filled(blocks[9]));
  auto lines = TextToLines(blocks[10]);
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "../bin/quarnupg /RUN");
  lines.pop_back();
  shell(upg::Join(lines, "\n"));
  auto selfUpdate = [](std::string& startedBytes) {
    TQuarnUpgFrm frm;
    frm.StartInstaller = [&](int fd, const std::string&) { return upg::ReadAllFrom(fd, startedBytes, 1 << 20); };
    frm.SuivBtnClick();
    return frm.WhatLbl->text().toStdString();
  };
  std::string started;
  const std::string said = selfUpdate(started);
  EXPECT_EQ(started, ReadFile(work + "/www/upd/setupupg.exe")) << said;
  EXPECT_NE(started.find("QUARN Update 15 installed"), std::string::npos);
  // An older installer the maker signed, served in its place, is never started.
  WriteFile(work + "/www/upd/setupupg.exe", "#!/bin/sh\necho QUARN Update 14.9 installed\n");
  shell("../tools/quarnsign sign maker.key www/upd/setupupg.exe");
  started.clear();
  EXPECT_NE(selfUpdate(started).find("its SHA-256 is not inetupg.txt's SetupSha256"), std::string::npos);
  EXPECT_TRUE(started.empty());
}

}  // namespace
