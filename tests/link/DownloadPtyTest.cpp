// Downloads end to end on a pseudo-terminal against the simulated photometer, with the real
// clock: the saved K7 file holds the instrument's records byte for byte on a clean line, on
// a faulty one and when replies stop half way (asked again after the time-out), the commands
// come in the protocol's order, and both clock corrections bring the instrument's clock to UTC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "LinkFakes.h"
#include "PtyRun.h"
#include "SimPhotometer.h"
#include "TestSupport.h"
#include "UPosixSerialPort.h"
#include "UScripts.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

class DownloadPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.Ok()) << line.Error();
    port = new TPosixSerialPort;
    link = std::make_unique<TZOLTLink>(std::unique_ptr<ISerialPort>(port), &view);
    link->RS232().SetPortName(line.PortPath());
    link->RS232().SetBaudRate(19200);
    link->AutoRecord = true;
    link->AutoRecordPath = dir.Path() + "/";
    link->BaseASCIIName = "SIM";
    link->SmartSetTime = false;
    link->HardSetTime = false;
    link->TransmissionLogFileName = dir / "Transmission.log";
    link->ConnectBtnClick(true);
    ASSERT_TRUE(port->IsOpen());
    records = sim::MakeSunRecords(30, 2023, 3, 15, 8, 0);
    instrument.SetRecords(records);
  }

  // Announces the instrument and runs the link until the transmission has ended.
  bool RunDownload(int limitSeconds = 60) {
    instrument.Announce();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    bool started = false;
    while (std::chrono::steady_clock::now() < limit) {
      port->Poll(20);
      started |= link->Connected;
      if (started && !link->Connected) break;
    }
    if (!started || link->Connected) return false;
    // The instrument takes a lone "Z" once nothing follows it.
    while (instrument.SessionsEnded() == 0 && std::chrono::steady_clock::now() < limit) port->Poll(10);
    return instrument.SessionsEnded() == 1;
  }

  std::vector<std::string> CommandTexts() const {
    std::vector<std::string> texts;
    for (const auto& c : line.Commands()) texts.push_back(c.text);
    return texts;
  }
  // The first `count` commands (fewer when fewer came).
  std::vector<std::string> FirstCommands(size_t count) const {
    std::vector<std::string> texts = CommandTexts();
    texts.resize(std::min(count, texts.size()));
    return texts;
  }

  // The records the K7 file must hold: newest first, as the instrument serves them.
  std::string ServedRecords(const std::vector<int>& skipped = {}) const {
    std::string bytes;
    for (int i = static_cast<int>(records.size()) - 1; i >= 0; --i) {
      const int position = static_cast<int>(records.size()) - 1 - i;
      if (std::find(skipped.begin(), skipped.end(), position) == skipped.end())
        bytes += records[static_cast<size_t>(i)];
    }
    return bytes;
  }

  std::string SavedImage() const {
    return view.k7FileNames.empty() ? std::string() : ReadFile(view.k7FileNames.back());
  }

  TDefinitions definitions;
  TTempDir dir;
  sim::TSimInstrument line;
  sim::TSimPhotometer instrument{line};
  std::vector<std::string> records;
  TFakeView view;
  TPosixSerialPort* port = nullptr;  // owned by the link
  std::unique_ptr<TZOLTLink> link;
};

TEST_F(DownloadPtyTest, CleanLineGivesTheRecordsByteForByteAndTheCommandsInOrder) {
  ASSERT_TRUE(RunDownload());
  const std::string image = SavedImage();
  ASSERT_GE(image.size(), 256u);
  // The block as the instrument holds it, but for the two clocks the download writes.
  const std::string block = instrument.ParamBlock();
  EXPECT_EQ(image.substr(0, 144), block.substr(0, 144));
  EXPECT_EQ(image.substr(156, 100), block.substr(156, 100));
  EXPECT_EQ(image.substr(256), ServedRecords() + k7::EmptyRecord());

  const std::vector<std::string> commands = CommandTexts();
  std::vector<std::string> expected = {"HT", "aT"};
  for (size_t i = 0; i < records.size() + 1; ++i) expected.push_back("jT");
  expected.push_back("ZT");
  expected.push_back("Z");
  EXPECT_EQ(commands, expected);
  const auto stamped = line.Commands();
  ASSERT_GE(stamped.size(), 2u);
  // The sender's 100 ms pause is checked exactly with a fake port (ZOLTLinkTest); here the
  // simulator stamps what its reading thread sees, which a loaded machine may delay by a few
  // milliseconds for either command.
  EXPECT_GE(stamped[stamped.size() - 1].atMs - stamped[stamped.size() - 2].atMs, 90);
  EXPECT_EQ(link->Transmissions[0]->EndTransmissionText(), "Ok");
  EXPECT_EQ(link->Transmissions[0]->ScnCount, 30);
}

// An instrument whose memory holds one record and wraps around sends it for every "jT": the
// download ends after the second copy in a row and keeps the record once.
TEST_F(DownloadPtyTest, MemoryOfOneRecordThatWrapsIsReadOnce) {
  records = sim::MakeSunRecords(1, 2023, 3, 15, 8, 0);
  instrument.SetRecords(records);
  instrument.SetEndOfMemory(sim::TSimPhotometer::emWrapAround);
  ASSERT_TRUE(RunDownload(30));
  EXPECT_EQ(SavedImage().substr(256), records[0]);
  EXPECT_EQ(CommandTexts(), (std::vector<std::string>{"HT", "aT", "jT", "jT", "ZT", "Z"}));
}

TEST_F(DownloadPtyTest, FaultyLineGivesTheSameRecords) {
  sim::TLineFaults faults;
  faults.splitRandom = true;
  faults.crlfInside = true;
  faults.noiseBeforeStx = true;
  line.SetSeed(7);
  line.SetFaults(faults);
  instrument.BadChecksumNext(2);        // the newest record: two bad copies
  instrument.BadChecksumRecord(10, 3);  // three bad copies: recovered by the third "uT"
  instrument.BadChecksumRecord(20, 4);  // four: skipped
  ASSERT_TRUE(RunDownload());
  EXPECT_EQ(SavedImage().substr(256), ServedRecords({20}) + k7::EmptyRecord());

  // Around the skipped record: "jT", then three "uT", then "jT" for the next one.
  const std::vector<std::string> commands = CommandTexts();
  int repeats = 0;
  for (const auto& c : commands) repeats += c == "uT";
  EXPECT_EQ(repeats, 2 + 3 + 3);
  EXPECT_EQ(link->Transmissions[0]->FrameErrors, 2 + 3 + 4);
  EXPECT_EQ(link->Transmissions[0]->ScnCount, 29);
}

TEST_F(DownloadPtyTest, SmartCorrectionBringsTheClockWithinTheCheckTolerance) {
  link->SmartSetTime = true;
  instrument.SetRecords(sim::MakeSunRecords(3, 2023, 3, 15, 8, 0));
  instrument.SetClockOffsetMs(5400);
  ASSERT_TRUE(RunDownload());
  EXPECT_TRUE(view.MemoHas("Smart correction intrument time of -5\xB7seconds ") ||
              view.MemoHas("Smart correction intrument time of -4\xB7seconds "));
  // The check leaves alone what it finds within 2 whole seconds.
  EXPECT_LT(std::llabs(instrument.ClockOffsetMs()), 3000);
  std::vector<std::string> tail = CommandTexts();
  tail.erase(tail.begin(), tail.end() - 5);
  EXPECT_EQ(tail[0].substr(0, 1), "J");
  EXPECT_EQ(tail[1], "HT");
  EXPECT_EQ(tail[2], "HT");
}

TEST_F(DownloadPtyTest, HardSettingBringsTheClockWithinHalfASecond) {
  link->SmartSetTime = true;
  link->HardSetTime = true;
  link->TimeAccessCode = "4321";
  instrument.SetAccessCode("4321");
  instrument.SetRecords(sim::MakeSunRecords(3, 2023, 3, 15, 8, 0));
  instrument.SetClockOffsetMs(-500300);
  ASSERT_TRUE(RunDownload());
  bool setting = false;
  for (const auto& c : CommandTexts()) setting |= c.size() == 18 && c.rfind("R4321", 0) == 0;
  EXPECT_TRUE(setting);
  EXPECT_LT(std::llabs(instrument.ClockOffsetMs()), 500);
  bool readBack = false;
  for (const auto& l : view.memo) readBack |= l.rfind("New instrument date : ", 0) == 0;
  EXPECT_TRUE(readBack);
}

TEST_F(DownloadPtyTest, ActiveAndOnceScriptsRunBeforeTheRecords) {
  auto framed = [](const std::string& text) {
    const std::string frame = "\x02" + text + "\x17";
    return frame + k7::Checksum(frame);
  };
  TScriptsList scripts;
  scripts.FileName = dir / "Scripts.lst";
  auto addSend = [](TScript& s, const std::string& cmd) {
    auto c = std::make_unique<TScriptSendCommand>();
    c->Cmd = cmd;
    s.AddCommand(std::move(c));
  };
  auto addGet = [](TScript& s) { s.AddCommand(std::make_unique<TScriptGetCommand>()); };
  auto active = std::make_unique<TScript>();
  active->Name = "Version and clock";
  active->SaveTransaction = true;
  active->SaveTransactionFile = dir / "ScriptResult.txt";
  addSend(*active, "VER");
  addGet(*active);
  addSend(*active, "%DATEPC");
  addGet(*active);
  auto once = std::make_unique<TScript>();
  once->Name = "Lamp";
  once->ScriptActivation = saOnce;
  once->SaveTransaction = true;
  once->SaveTransactionFile = dir / "ScriptResult.txt";
  addSend(*once, "LAMP");
  addGet(*once);
  scripts.Add(std::move(active));
  TScript* lamp = scripts.Add(std::move(once));
  instrument.SetScriptReply("VER", "V1.23");
  instrument.SetScriptReply("LAMP", "ON");
  instrument.SetScriptReply("*", "ACK");
  link->StartScripts = [&] { return scripts.StartScripts(*link); };
  instrument.SetRecords(sim::MakeSunRecords(5, 2023, 3, 15, 8, 0));
  records = instrument.Records();

  ASSERT_TRUE(RunDownload());
  const std::vector<std::string> commands = CommandTexts();
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0], "HT");
  EXPECT_EQ(commands[1], framed("VER"));
  ASSERT_EQ(commands[2].size(), 16u);  // STX, twelve digits, ETB, checksum
  EXPECT_EQ(commands[2].find_first_not_of("0123456789", 1), 13u);
  EXPECT_EQ(commands[2], framed(commands[2].substr(1, 12)));
  EXPECT_EQ(commands[3], framed("LAMP"));
  EXPECT_EQ(commands[4], "aT");

  const std::string result = ReadFile(dir / "ScriptResult.txt");
  for (const char* line : {",Reply: V1.23\r\n", ",Reply: ACK\r\n", ",Reply: ON\r\n"})
    EXPECT_NE(result.find(line), std::string::npos) << line;
  EXPECT_EQ(result.find("TimeOut"), std::string::npos);
  EXPECT_EQ(SavedImage().substr(256), ServedRecords() + k7::EmptyRecord());

  EXPECT_EQ(lamp->ScriptActivation, saInactive);
  ASSERT_TRUE(scripts.SaveOnExit());
  TScriptsList saved;
  ASSERT_TRUE(saved.LoadFromFile(dir / "Scripts.lst"));
  ASSERT_EQ(saved.Count(), 2);
  EXPECT_EQ(saved.Items(0)->ScriptActivation, saActive);
  EXPECT_EQ(saved.Items(1)->ScriptActivation, saInactive);
}

// With the link's timers: the transmission from its start to the instrument's "Z".
bool RunWithTimers(TPosixSerialPort& port, TZOLTLink& link, sim::TSimPhotometer& instrument) {
  bool started = false;
  const bool ended = RunLinkUntil(
      port, link,
      [&] {
        started |= link.Connected;
        return started && !link.Connected;
      },
      60000);
  return ended && RunLinkUntil(port, link, [&] { return instrument.SessionsEnded() == 1; }, 5000);
}

TEST_F(DownloadPtyTest, RecordThatStopsHalfWayIsAskedAgainAfterTheTimeOutAndSavedOnce) {
  sim::TReplyShape halfWay;
  halfWay.cutAt = 30;
  line.ShapeNextReply("aT", halfWay);  // the newest record
  line.ShapeNextReply("jT", halfWay);  // and the one after it
  instrument.Announce();
  ASSERT_TRUE(RunWithTimers(*port, *link, instrument));

  EXPECT_EQ(SavedImage().substr(256), ServedRecords() + k7::EmptyRecord());
  const std::vector<std::string> commands = CommandTexts();
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 5),
            (std::vector<std::string>{"HT", "aT", "uT", "jT", "uT"}));
  EXPECT_TRUE(view.MemoHas("TimrOut Error #1"));
  EXPECT_EQ(link->Transmissions[0]->TimeOutErrors, 2);
  EXPECT_EQ(link->Transmissions[0]->EndTransmissionText(), "Ok");
}

// "jT" lost twice on the line for one record, then a reply to "uT": after each silence the
// link asks "uT", drops the repeated record and goes on. Every record is downloaded, once,
// and the report says the transmission ended well.
TEST_F(DownloadPtyTest, RequestsLostOnTheLineStillGiveEveryRecord) {
  instrument.LoseRequests("jT", 1, 2);  // after the second record
  instrument.LoseRequests("uT", 1, 1);  // the second repeat request too
  instrument.Announce();
  ASSERT_TRUE(RunWithTimers(*port, *link, instrument));

  EXPECT_EQ(SavedImage().substr(256), ServedRecords() + k7::EmptyRecord());
  EXPECT_EQ(FirstCommands(9), (std::vector<std::string>{"HT", "aT", "jT", "jT", "uT", "jT", "uT", "uT", "jT"}));
  EXPECT_EQ(link->Transmissions[0]->TimeOutErrors, 3);
  EXPECT_EQ(link->Transmissions[0]->EndTransmissionText(), "Ok");
}

TEST_F(DownloadPtyTest, ParameterBlockThatStopsHalfWayIsAskedAgainAfterTheTimeOut) {
  sim::TReplyShape halfWay;
  halfWay.cutAt = 200;
  line.Send(instrument.ParamFrame(), halfWay);
  ASSERT_TRUE(RunWithTimers(*port, *link, instrument));

  const std::vector<std::string> commands = CommandTexts();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
            (std::vector<std::string>{"IBA7ST", "HT", "aT"}));
  const std::string image = SavedImage();
  ASSERT_GE(image.size(), 256u);
  EXPECT_EQ(image.substr(0, 144), instrument.ParamBlock().substr(0, 144));
  EXPECT_EQ(image.substr(256), ServedRecords() + k7::EmptyRecord());
}

}  // namespace
