// The modem dialogue end to end: the link and its modem object on a pseudo-terminal against
// the simulated Hayes modem, which relays its data mode to the simulated photometer. The
// initialisation, the rings and their pick-up, the escape with its guard times, and a whole
// download through the modem ending in hang-up and a new initialisation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "LinkFakes.h"
#include "PtyRun.h"
#include "SimModem.h"
#include "SimPhotometer.h"
#include "TestSupport.h"
#include "UModem.h"
#include "UUtils.h"
#include "UPosixSerialPort.h"
#include "ZOLTLink.h"

namespace {

using Lines = std::vector<std::string>;

class ModemPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.Ok()) << line.Error();
    ASSERT_TRUE(modem.Ok()) << modem.Error();
    modem.SetRingIntervalMs(400);
    modem.SetOnConnect([this] { instrument.Announce(); });
    port = new TPosixSerialPort;
    link = std::make_unique<TZOLTLink>(std::unique_ptr<ISerialPort>(port), &view);
    modemObject = std::make_unique<TModem>(*link);
    link->RS232().SetPortName(modem.PortPath());
    link->RS232().SetBaudRate(9600);
    link->TypeCom = 0;
    link->AutoRecord = true;
    link->AutoRecordPath = dir.Path() + "/";
    link->BaseASCIIName = "MDM";
    link->SmartSetTime = false;
    link->HardSetTime = false;
    link->TransmissionLogFileName = dir / "Transmission.log";
    records = sim::MakeSunRecords(8, 2023, 3, 15, 8, 0);
    instrument.SetRecords(records);
  }

  void TearDown() override {
    // The modem object's tasks go before the object itself.
    if (link) link->ConnectBtnClick(false);
    modemObject.reset();
  }

  bool Run(const std::function<bool()>& done, int limitMs) { return RunLinkUntil(*port, *link, done, limitMs); }
  int MemoCount(const std::string& text) const {
    int n = 0;
    for (const auto& l : view.memo) n += l == text;
    return n;
  }
  // Opens the port and waits for the initialisation to end.
  void OpenAndInitialise() {
    link->ConnectBtnClick(true);
    ASSERT_TRUE(port->IsOpen());
    ASSERT_TRUE(Run([&] { return !link->ComTasks.Current(); }, 20000));
  }
  Lines ModemLines(size_t from = 0) const {
    Lines texts;
    const auto lines = modem.CommandLines();
    for (size_t i = from; i < lines.size(); ++i) texts.push_back(lines[i].text);
    return texts;
  }

  TDefinitions definitions;
  TTempDir dir;
  sim::TSimInstrument line;
  sim::TSimPhotometer instrument{line};
  sim::TSimModem modem{line.PortPath()};
  std::vector<std::string> records;
  TFakeView view;
  TPosixSerialPort* port = nullptr;  // owned by the link
  std::unique_ptr<TZOLTLink> link;
  std::unique_ptr<TModem> modemObject;
};

TEST_F(ModemPtyTest, InitialisationSendsItsCommandsInOrderAndTheModemTakesThem) {
  modemObject->SetInitStr("ATL0;;ATM0");
  OpenAndInitialise();
  EXPECT_EQ(ModemLines(), (Lines{"ATZ", "AT&F0", "ATE0", "ATS0=2", "ATL0", "", "ATM0"}));
  EXPECT_FALSE(modem.Echo());
  EXPECT_EQ(modem.Register(0), 2);
  EXPECT_EQ(MemoCount("Initialized MODEM"), 1);
}

TEST_F(ModemPtyTest, CommandTheModemRefusesWaitsForTheTimeOut) {
  modemObject->SetInitStr("ATY9;ATL1");  // "ERROR" is no reply: the countdown goes on
  link->ModeExpert = true;
  link->ConnectBtnClick(true);
  ASSERT_TRUE(Run([&] { return ModemLines().size() >= 5; }, 20000));
  const auto lines = modem.CommandLines();
  EXPECT_EQ(lines[4].text, "ATY9");
  ASSERT_TRUE(Run([&] { return ModemLines().size() >= 6; }, 20000));
  EXPECT_EQ(modem.CommandLines()[5].text, "ATL1");
  EXPECT_GE(modem.CommandLines()[5].atMs - modem.CommandLines()[4].atMs, 1400);
  EXPECT_TRUE(view.MemoHas("Timeout!"));
  ASSERT_TRUE(Run([&] { return !link->ComTasks.Current(); }, 20000));
  EXPECT_EQ(MemoCount("Initialized MODEM"), 1);
}

TEST_F(ModemPtyTest, ModemAnswersAtItsRingCountOrTheWorkstationPicksUp) {
  struct TCase {
    bool autoRing;
    int rings;  // rings heard before the connection
    bool manual;
  };
  for (const TCase& c : {TCase{false, 2, false}, TCase{true, 3, true}}) {
    SCOPED_TRACE(c.autoRing ? "AutoRing" : "modem answers");
    link->AutoRing = c.autoRing;
    OpenAndInitialise();
    const int ringsBefore = modem.Rings();
    modem.Call();
    ASSERT_TRUE(Run([&] { return link->Connected; }, 20000));
    EXPECT_EQ(modem.Rings() - ringsBefore, c.rings);
    EXPECT_EQ(view.MemoHas("Manual pick-up"), c.manual);
    EXPECT_EQ(link->ConnectSpeed, 9600);
    EXPECT_TRUE(view.MemoHas("Connected to 9600 bauds."));
    modem.DropDtr();  // ends the call: the next case starts on hook
    link->ConnectBtnClick(false);
    ASSERT_TRUE(modem.WaitFor([&] { return modem.State() == sim::TSimModem::msCommand; }, 2000));
  }
}

TEST_F(ModemPtyTest, EscapeNeedsItsGuardTimes) {
  // Without the link: the line is driven by hand.
  std::string error;
  TPosixSerialPort raw;
  raw.SetPortName(modem.PortPath());
  ASSERT_TRUE(raw.Open(error)) << error;
  auto send = [&](const std::string& bytes) {
    raw.Write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  };
  send("ATS0=1\r");
  modem.Call();
  ASSERT_TRUE(modem.WaitFor([&] { return modem.State() == sim::TSimModem::msOnline; }, 5000));
  // "+++" right after data, and "+++" followed by data within the guard time, are data.
  send("ab+++");
  Delay(1300, false);
  send("+++");
  Delay(300, false);
  send("c");
  Delay(1300, false);
  EXPECT_EQ(modem.State(), sim::TSimModem::msOnline);
  EXPECT_EQ(modem.Relayed(), "ab++++++c");
  // With a second of silence on both sides it is the escape; "ATH" then hangs up.
  send("+++");
  ASSERT_TRUE(modem.WaitFor([&] { return modem.State() == sim::TSimModem::msOnlineCommand; }, 3000));
  send("ATH\r");
  ASSERT_TRUE(modem.WaitFor([&] { return modem.State() == sim::TSimModem::msCommand; }, 2000));
  EXPECT_EQ(modem.Escapes(), 1);
  EXPECT_EQ(modem.HangUps(), 1);
}

TEST_F(ModemPtyTest, DownloadThroughTheModemEndsInHangUpAndANewInitialisation) {
  OpenAndInitialise();
  const size_t initLines = ModemLines().size();
  modem.Call();
  bool started = false;
  ASSERT_TRUE(Run(
      [&] {
        started |= link->Connected;
        return started && !link->Connected;
      },
      60000));
  // Hang-up, then the modem made ready for the next call. The workstation counts the modem's
  // OKs, not which command each answers: on a slow machine a late OK of the hang-up ends the
  // initialisation while its last command is still on its way, so wait for the modem to take it.
  ASSERT_TRUE(Run(
      [&] {
        const Lines lines = ModemLines(initLines);
        return !link->ComTasks.Current() && MemoCount("Initialized MODEM") == 2 && !lines.empty() &&
               lines.back() == "ATS0=2";
      },
      30000));
  EXPECT_EQ(instrument.SessionsEnded(), 1);
  EXPECT_EQ(modem.HangUps(), 1);
  EXPECT_EQ(modem.Escapes(), 1);
  EXPECT_EQ(modem.State(), sim::TSimModem::msCommand);
  EXPECT_EQ(MemoCount("Deconnected MODEM"), 1);
  const Lines after = ModemLines(initLines);
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(after[0], "ATH");  // taken in command mode after the escape
  EXPECT_EQ(modem.CommandLines()[initLines].state, sim::TSimModem::msOnlineCommand);
  EXPECT_EQ(Lines(after.end() - 4, after.end()), (Lines{"ATZ", "AT&F0", "ATE0", "ATS0=2"}));
  EXPECT_EQ(modem.Register(0), 2);

  ASSERT_FALSE(view.k7FileNames.empty());
  const std::string image = ReadFile(view.k7FileNames.back());
  ASSERT_GE(image.size(), 256u);
  std::string served;
  for (auto it = records.rbegin(); it != records.rend(); ++it) served += *it;
  EXPECT_EQ(image.substr(256), served + k7::EmptyRecord());
  EXPECT_EQ(image.substr(0, 144), instrument.ParamBlock().substr(0, 144));
  ASSERT_EQ(link->Transmissions.Count(), 1);
  EXPECT_EQ(link->Transmissions[0]->EndTransmissionText(), "Ok");
}

}  // namespace
