// Replies that stop half way, end to end on a pseudo-terminal against the simulated
// photometer with the link's timers on the real clock: the silent instrument is asked again
// after the time-out and the saved K7 file holds every record exactly once, byte for byte.
#include <gtest/gtest.h>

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
#include "ZOLTLink.h"

namespace {

// A real link and serial port talk over a pseudo-terminal to a simulated instrument that can cut a
// reply short. Each test arranges the cut, starts the session, runs the link until it has
// connected and disconnected again, and then compares the commands the instrument received and the
// saved file with what was served. The link is declared last and so destroyed first, while the
// view it points to and the line its port is open on still exist.
class TimeOutPtyTest : public ::testing::Test {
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
    records = sim::MakeSunRecords(6, 2023, 3, 15, 8, 0);
    instrument.SetRecords(records);
  }

  // Waits in two stages, first for the link and then for the instrument. The second wait is
  // skipped if the first runs out of time.
  bool RunToTheEnd() {
    bool started = false;
    const bool ended = RunLinkUntil(
        *port, *link,
        [&] {
          // The link is not connected at the start either, so the condition has to remember that a
          // connection was seen; otherwise the wait would end at once.
          started |= link->Connected;
          return started && !link->Connected;
        },
        60000);
    // The instrument takes a lone "Z" once nothing follows it.
    return ended && RunLinkUntil(*port, *link, [&] { return instrument.SessionsEnded() == 1; }, 5000);
  }

  std::vector<std::string> CommandTexts() const {
    std::vector<std::string> texts;
    for (const auto& c : line.Commands()) texts.push_back(c.text);
    return texts;
  }

  std::string ServedRecords() const {
    std::string bytes;
    // The instrument serves the newest record first, so the expected bytes run backwards through
    // the list.
    for (auto it = records.rbegin(); it != records.rend(); ++it) bytes += *it;
    return bytes;
  }

  std::string SavedRecords() const {
    if (view.k7FileNames.empty()) return "";
    const std::string image = ReadFile(view.k7FileNames.back());
    // The records start after a 256-byte header. The size check keeps `substr` from throwing on a
    // shorter file, and the empty result then fails the comparison.
    return image.size() < 256 ? "" : image.substr(256);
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

TEST_F(TimeOutPtyTest, RecordThatStopsHalfWayIsAskedAgainAndSavedOnce) {
  sim::TReplyShape halfWay;
  halfWay.cutAt = 30;
  line.ShapeNextReply("aT", halfWay);  // the newest record
  line.ShapeNextReply("jT", halfWay);  // and the one after it
  instrument.Announce();
  ASSERT_TRUE(RunToTheEnd());

  // One empty record closes the file after the six that were served.
  EXPECT_EQ(SavedRecords(), ServedRecords() + k7::EmptyRecord());
  const std::vector<std::string> commands = CommandTexts();
  ASSERT_GE(commands.size(), 6u);
  // Each cut reply is followed by one "uT", which brings the same record whole, and only then does
  // "jT" move on to the next.
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 5),
            (std::vector<std::string>{"HT", "aT", "uT", "jT", "uT"}));
  EXPECT_TRUE(view.MemoHas("TimrOut Error #1"));
  ASSERT_EQ(link->Transmissions.Count(), 1);
  // Both time-outs stay counted on the transmission, though it recovered and ended "Ok".
  EXPECT_EQ(link->Transmissions[0]->TimeOutErrors, 2);
  EXPECT_EQ(link->Transmissions[0]->EndTransmissionText(), "Ok");
}

TEST_F(TimeOutPtyTest, ParameterBlockThatStopsHalfWayIsAskedAgain) {
  sim::TReplyShape halfWay;
  halfWay.cutAt = 200;
  // Sends the frame directly on the line instead of calling `Announce`, so that the cut can be
  // applied to it.
  line.Send(instrument.ParamFrame(), halfWay);
  ASSERT_TRUE(RunToTheEnd());

  const std::vector<std::string> commands = CommandTexts();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
            (std::vector<std::string>{"IBA7ST", "HT", "aT"}));
  const std::string image = view.k7FileNames.empty() ? "" : ReadFile(view.k7FileNames.back());
  ASSERT_GE(image.size(), 256u);
  EXPECT_EQ(image.substr(0, 144), instrument.ParamBlock().substr(0, 144));
  EXPECT_EQ(SavedRecords(), ServedRecords() + k7::EmptyRecord());
}

}  // namespace
