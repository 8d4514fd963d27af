// The download engine with a fake port and a fake clock: the start of a transmission, the
// frames, the phase table, the records with their repeats and the end-of-memory rules, the
// stop, the simulated errors, and the end with its automatic save and report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "LinkFakes.h"
#include "TestSupport.h"
#include "UK7File.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

const std::string kParamFrame = "\x02S0000000000" + k7::ToHex(k7::ParamBlock(1, "SP000123")) + "\x17";
// The fake clock's UTC time, 15/03/2023 12:00:00, as the instrument answers it.
const std::string kTimeReply = "\x02h120000150323\x17";

// A sun record of the definition set, dated 15/03/2023 at 10:minute.
std::string SunRecord(int minute, uint16_t count = 20000) {
  k7::TRecordBuilder r(0x10, 36);
  r.Date(23, 3, 15, 10, minute, 0).U16(10, 650);
  for (int f = 0; f < 10; ++f) r.U16(12 + 2 * f, static_cast<uint16_t>(count + f));
  return r.Bytes();
}

// The K7 file `path` made with the records at 10:05 and 10:06, opened as a window holds it,
// its second record deleted and not saved.
TK7File* EditedK7(const std::string& path) {
  WriteFile(path, k7::ParamBlock(1, "SP000123") + SunRecord(5) + SunRecord(6));
  auto* k7 = new TK7File(path);
  k7->Events.Delete(1);
  k7->RebuildData();
  return k7;
}

std::string Frame(const std::string& record) {
  return k7::FrameText(record);
}

std::string BadFrame(const std::string& record) {
  std::string frame = k7::FrameText(record);
  frame.back() = frame.back() == '0' ? '1' : '0';
  return frame;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view) {
    link.RS232LogFileName = dir / "ZOLTWIN.LOG";
    link.TransmissionLogFileName = dir / "Transmission.log";
    link.AutoRecordPath = dir.Path() + "/";
    link.SmartSetTime = false;
    link.HardSetTime = false;
    link.ComTasks.ProcessTasks();  // the download engine takes the line
  }

  void Receive(const std::string& bytes) { port->Receive(bytes); }

  // Parameter block and instrument time: the first record is asked.
  void StartDownload() {
    Receive(kParamFrame);
    Receive(kTimeReply);
    ASSERT_EQ(link.phase, tpReceiveRecord);
    port->writes.clear();
  }

  std::vector<std::string> Writes() const { return port->writes; }

  TFakeClock clock;
  TDefinitions definitions;
  TTempDir dir;
  TFakeView view;
  TFakePort* port;  // owned by the link
  TZOLTLink link;
};

using Commands = std::vector<std::string>;

// A link of its own for one case of a table: parameter block and instrument time received,
// the first record asked (the commands so far forgotten), no clock procedure at the end.
struct TStartedLink {
  explicit TStartedLink(bool stopAfter2FF = true) : port(new TFakePort), link(std::unique_ptr<ISerialPort>(port), &view) {
    link.SmartSetTime = false;
    link.StopAfter2FF = stopAfter2FF;
    link.ComTasks.ProcessTasks();
    port->Receive(kParamFrame);
    port->Receive(kTimeReply);
    port->writes.clear();
  }
  TFakeView view;
  TFakePort* port;  // owned by the link
  TZOLTLink link;
};

// Start and frames -------------------------------------------------------------------------------

TEST_F(DownloadTest, ParameterBlockOnCableStartsTheTransmissionAndAsksTheTimeAtOnce) {
  Receive(kParamFrame);
  EXPECT_TRUE(link.Connected);
  EXPECT_TRUE(view.MemoHas("Communication established."));
  EXPECT_EQ(link.K7()->ParamBloc, k7::ToHex(k7::ParamBlock(1, "SP000123")));
  EXPECT_EQ(Writes(), Commands{"HT"});
  EXPECT_EQ(link.phase, tpWaitInstrumentDate);
  ASSERT_TRUE(link.Transmission);
  EXPECT_EQ(link.Transmission->StartTime, link.TransferStart);
  EXPECT_EQ(view.connectedStates, std::vector<bool>{true});
}

TEST_F(DownloadTest, ReplyInPiecesWaitsForItsEtbAndIgnoresJunkAroundIt) {
  // The first piece starts the transmission; nothing is sent before the ETB.
  Receive(kParamFrame.substr(0, 100));
  Receive(kParamFrame.substr(100, 200));
  EXPECT_TRUE(link.Connected);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(link.phase, tpWaitParams);
  Receive(kParamFrame.substr(300) + "3A\r\n");
  EXPECT_EQ(Writes(), Commands{"HT"});
  // Junk ahead of the time reply, check digits after it.
  Receive(
      "zz\x02h1200\r\n00150323\x17"
      "5F");
  EXPECT_EQ(Writes(), (Commands{"HT", "aT"}));
  EXPECT_EQ(link.K7()->InstrumentTime, 45000.5);
  EXPECT_TRUE(link.K7()->SecondsValid);
  EXPECT_TRUE(view.MemoHas("Parameters OK."));
}

TEST_F(DownloadTest, NoiseBeforeTheFirstStxStillStartsTheTransmission) {
  Receive("\x7f#" + kParamFrame);
  EXPECT_TRUE(link.Connected);
  EXPECT_EQ(Writes(), Commands{"HT"});
}

TEST_F(DownloadTest, BlockWithoutStxStartsNothing) {
  Receive("hello\r\n");
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(DownloadTest, UnknownLetterEndsTheTransmission) {
  Receive(kParamFrame);
  Receive("\x02X12\x17");
  EXPECT_TRUE(view.MemoHas("Sequence\xB7'X' not understoodZOLT_Win:662"));
  EXPECT_EQ(Writes(), (Commands{"HT", "ZT", "Z"}));
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(link.phase, tpWaitParams);
}

// A transmission counts only its own characters, also after one that ended by the port
// closing.
TEST_F(DownloadTest, CharacterCountStartsAtEveryTransmission) {
  StartDownload();
  EXPECT_GT(link.StatChars, 0);
  link.ConnectBtnClick(false);
  link.ConnectBtnClick(true);
  Receive(kParamFrame);
  ASSERT_TRUE(link.Connected);
  EXPECT_EQ(link.StatChars, 0);  // the block that starts a transmission is not counted
  Receive(kTimeReply);
  EXPECT_EQ(link.StatChars, static_cast<int>(kTimeReply.size()));
}

// A reply that arrives after a transmission was stopped (a record, a time) starts no new
// transmission on a cable: only the instrument's parameter block does.
TEST_F(DownloadTest, LateRepliesStartNoTransmission) {
  Receive(kTimeReply);
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(Writes().empty());
  Receive("\x02" "110240001070325120509FE24\x17" "00");
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(Writes().empty());
  Receive(kParamFrame);
  EXPECT_TRUE(link.Connected);
}

// Instrument models differ in their parameter block: whatever block the reply carries is
// taken as it stands, and the download goes on.
TEST_F(DownloadTest, ParameterBlockOfAnyLengthIsTaken) {
  const std::string full = k7::ToHex(k7::ParamBlock(1, "SP000123"));
  std::string notHex = full;
  notHex[20] = 'G';
  const std::string blocks[] = {"ABCD", full.substr(0, 300), full + "0102", notHex};
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block.size());
    if (link.Connected) {
      link.ConnectBtnClick(false);
      link.ConnectBtnClick(true);
    }
    port->writes.clear();
    Receive("\x02S0000000000" + block + "\x17");
    ASSERT_TRUE(link.Connected);
    EXPECT_EQ(link.K7()->ParamBloc, block);
    EXPECT_EQ(Writes(), Commands{"HT"});
    Receive(kTimeReply);
    EXPECT_EQ(Writes(), (Commands{"HT", "aT"}));
    EXPECT_EQ(link.phase, tpReceiveRecord);
  }
}

// Even a reply that carries no block ("S" and at most its ten characters) is taken as it
// stands: the download goes on, the file keeping the text whole.
TEST_F(DownloadTest, ParameterReplyWithoutABlockIsTakenAsItStands) {
  for (const std::string content : {"S0000000000", "S00", "S"}) {
    SCOPED_TRACE(content);
    if (link.Connected) {
      link.ConnectBtnClick(false);
      link.ConnectBtnClick(true);
    }
    port->writes.clear();
    Receive("\x02" + content + "\x17");
    ASSERT_TRUE(link.Connected);
    EXPECT_EQ(link.K7()->ParamBloc, content);
    EXPECT_EQ(Writes(), Commands{"HT"});
    EXPECT_EQ(link.phase, tpWaitInstrumentDate);
  }
}

TEST_F(DownloadTest, ReplyIsTakenFromTheLastStxBeforeItsEtb) {
  // A time reply cut short by the line, then the parameter block whole.
  Receive("\x02h12" + kParamFrame);
  EXPECT_EQ(link.K7()->ParamBloc.size(), 512u);
  EXPECT_EQ(Writes(), Commands{"HT"});
}

// The phase table -----------------------------------------------------------------------------------

TEST_F(DownloadTest, PhaseTable) {
  struct TCase {
    int32_t phase;
    bool params;
    bool clockOption;
    Commands sent;
    int32_t next;
  };
  const TCase cases[] = {
      {tpStartData, true, false, {"aT"}, tpReceiveRecord},
      {tpStartData, false, false, {"aT"}, tpWaitParams},
      {tpNextRecord, true, false, {"jT"}, tpReceiveRecord},
      {tpNextRecord, false, false, {"jT"}, tpWaitParams},
      {tpRepeatRecord, true, false, {"uT"}, tpReceiveRecord},
      {tpRepeatRecord, false, false, {"IBA7ST"}, tpWaitParams},
      {tpAskInstrumentDate, true, false, {"HT"}, tpWaitInstrumentDate},
      {tpEndOfData, true, true, {"HT"}, tpWaitClock},
      {tpEndOfData, true, false, {"ZT", "Z"}, tpWaitParams},
      {tpTimeDone, true, false, {}, tpTimeDone},  // a stop is asked only by the frame processor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    if (!link.Connected) Receive(kParamFrame);
    link.SmartSetTime = c.clockOption;
    link.K7()->ParamBloc = c.params ? k7::ToHex(k7::ParamBlock(1, "SP000123")) : "";
    link.CurrentEvent = nullptr;
    link.phase = c.phase;
    port->writes.clear();
    link.DefaultReceiveHandler(&link, nullptr, 0);
    EXPECT_EQ(Writes(), c.sent);
    EXPECT_EQ(link.phase, c.next);
    EXPECT_EQ(link.CurrentEvent != nullptr, c.next == tpReceiveRecord);
  }
}

TEST_F(DownloadTest, ScriptsQueuedAfterTheParametersHoldTheFirstRecord) {
  int started = 0;
  link.StartScripts = [&] { return ++started; };
  Receive(kParamFrame);
  Receive(kTimeReply);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(link.phase, tpStartData);
  EXPECT_EQ(Writes(), Commands{"HT"});
  // The queue wakes the download once the scripts are done.
  link.DefaultReceiveHandler(&link.ComTasks, nullptr, 0);
  EXPECT_EQ(Writes(), (Commands{"HT", "aT"}));
}

// Records -----------------------------------------------------------------------------------------------

TEST_F(DownloadTest, RecordsInPiecesAndLinesUntilTwoEmptyRecords) {
  StartDownload();
  const std::string r1 = SunRecord(1), r2 = SunRecord(2);
  const std::string f1 = Frame(r1);
  // One record in three blocks, cut by line ends.
  Receive(f1.substr(0, 10) + "\r\n");
  Receive(f1.substr(10, 30) + "\r");
  EXPECT_TRUE(Writes().empty());
  Receive(f1.substr(40) + "\r\n");
  Receive(Frame(r2));
  Receive(Frame(k7::EmptyRecord()));
  Receive(Frame(k7::EmptyRecord()));
  EXPECT_EQ(Writes(), (Commands{"jT", "jT", "jT", "ZT", "Z"}));
  // The second empty record went as a copy of the first.
  ASSERT_EQ(link.K7()->Events.Count(), 3);
  EXPECT_EQ(link.K7()->Events[0]->Evt, k7::ToHex(r1));
  EXPECT_EQ(link.K7()->Events[1]->Evt, k7::ToHex(r2));
  EXPECT_EQ(link.RetriesLeft, 0);
  EXPECT_FALSE(link.Connected);
}

TEST_F(DownloadTest, WhatFollowsACompleteRecordInItsBlockIsDropped) {
  StartDownload();
  const std::string r1 = SunRecord(1);
  // The record, its line end, and the frame sent a second time in the same block.
  Receive(Frame(r1) + "\r\n" + Frame(r1) + "\r\n");
  EXPECT_EQ(Writes(), Commands{"jT"});
  ASSERT_EQ(link.K7()->Events.Count(), 1);
  EXPECT_EQ(link.K7()->Events[0]->Evt, k7::ToHex(r1));
  Receive(Frame(SunRecord(2)));
  EXPECT_EQ(link.K7()->Events.Count(), 2);
}

TEST_F(DownloadTest, BadRecordIsAskedThreeTimesMoreThenSkipped) {
  StartDownload();
  const std::string r1 = SunRecord(1);
  for (int i = 0; i < 4; ++i) Receive(BadFrame(r1));
  EXPECT_EQ(Writes(), (Commands{"uT", "uT", "uT", "jT"}));
  EXPECT_EQ(link.K7()->Events.Count(), 0);
  ASSERT_TRUE(link.Transmission);
  EXPECT_EQ(link.Transmission->FrameErrors, 4);
  EXPECT_EQ(link.Transmission->ErrorCount, 4);
  EXPECT_TRUE(view.MemoHas("Bad checksum event."));
  // Bad twice, then good: stored, the count starts again.
  Receive(BadFrame(SunRecord(2)));
  Receive(BadFrame(SunRecord(2)));
  Receive(Frame(SunRecord(2)));
  EXPECT_EQ(link.K7()->Events.Count(), 1);
  EXPECT_EQ(link.BadRecordCount, 0);
  EXPECT_EQ(Writes().back(), "jT");
}

TEST_F(DownloadTest, EndOfMemoryRules) {
  struct TCase {
    const char* name;
    bool stopAfter2FF;
    std::vector<std::string> records;
    int receivedBeforeEnd;  // records sent until "ZT" (-1: no end)
    int kept;               // records the K7 file holds at the end
  };
  const std::string a = SunRecord(1), b = SunRecord(2), c = SunRecord(3), e = k7::EmptyRecord();
  const TCase cases[] = {
      // A copy of the record just before is dropped, also an empty one.
      {"two empty records after others", true, {a, b, e, e, c}, 4, 3},
      {"only empty records", true, {e, e, e, e, e}, 3, 1},
      {"empty records, rule off", false, {a, e, e, e, e, e}, -1, 2},
      {"copy of the record just before", true, {a, a, b, e, e}, 5, 3},
      {"copy of an older record: wrapped memory", true, {a, b, c, a, b}, 4, 3},
      {"memory of one record wrapping", true, {a, a, a, a, a, a}, 3, 1},
      {"memory of one record wrapping, rule off", false, {a, a, a, a, a, a}, 3, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TStartedLink started(tc.stopAfter2FF);
    TZOLTLink& caseLink = started.link;
    TFakePort* casePort = started.port;
    int sent = 0;
    for (const auto& record : tc.records) {
      if (!caseLink.Connected) break;
      casePort->Receive(Frame(record));
      ++sent;
    }
    EXPECT_EQ(caseLink.Connected, tc.receivedBeforeEnd < 0);
    if (tc.receivedBeforeEnd >= 0) {
      EXPECT_EQ(sent, tc.receivedBeforeEnd);
      EXPECT_EQ(casePort->writes.back(), "Z");
    }
    EXPECT_EQ(caseLink.K7()->Events.Count(), tc.kept);
  }
}

// "jT" or its reply lost on the line: after a silence the link asks "uT", and the
// instrument answers with the record it sent last. Such a copy is dropped and never taken
// for the end of the memory, however often it comes; a memory of one record that wraps on
// "jT", and a copy of an older record, still end the download.
TEST_F(DownloadTest, RecordsRepeatedAfterASilenceAreNotTheEndOfTheMemory) {
  const std::string a = SunRecord(1), b = SunRecord(2), c = SunRecord(3), e = k7::EmptyRecord();
  const std::string silence;  // five silent seconds: the time-out asks "uT"
  struct TCase {
    const char* name;
    std::vector<std::string> steps;  // records the instrument sends, or silences
    Commands sent;
    bool ended;
    int kept;
  };
  const TCase cases[] = {
      {"one lost request", {a, b, silence, b, c, e, e}, {"jT", "jT", "uT", "jT", "jT", "jT", "ZT", "Z"}, true, 4},
      {"two lost requests",
       {a, b, silence, b, silence, b, c, e, e},
       {"jT", "jT", "uT", "jT", "uT", "jT", "jT", "jT", "ZT", "Z"},
       true,
       4},
      {"three lost requests",
       {a, b, silence, b, silence, b, silence, b, c, e, e},
       {"jT", "jT", "uT", "jT", "uT", "jT", "uT", "jT", "jT", "jT", "ZT", "Z"},
       true,
       4},
      {"lost replies to uT", {a, b, silence, silence, b, c, e, e}, {"jT", "jT", "uT", "uT", "jT", "jT", "jT", "ZT", "Z"}, true, 4},
      {"memory of one record wrapping", {a, a, a}, {"jT", "jT", "ZT", "Z"}, true, 1},
      {"memory of one record wrapping, a request lost", {a, silence, a, a, a}, {"jT", "uT", "jT", "jT", "ZT", "Z"}, true, 1},
      {"older record answering uT: wrapped memory", {a, b, c, silence, a}, {"jT", "jT", "jT", "uT", "ZT", "Z"}, true, 3},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TStartedLink started;
    TZOLTLink& caseLink = started.link;
    TFakePort* casePort = started.port;
    for (const auto& step : tc.steps) {
      ASSERT_TRUE(caseLink.Connected);
      if (step.empty()) {
        for (int second = 0; second <= caseLink.InactivityLimit; ++second) caseLink.DefaultTimerTimer();
      } else {
        casePort->Receive(Frame(step));
      }
    }
    EXPECT_EQ(casePort->writes, tc.sent);
    EXPECT_EQ(caseLink.Connected, !tc.ended);
    EXPECT_EQ(caseLink.K7()->Events.Count(), tc.kept);
    if (tc.ended) {
      ASSERT_EQ(caseLink.Transmissions.Count(), 1);
      EXPECT_EQ(caseLink.Transmissions[0]->EndTransmissionText(), "Ok");
    }
  }
}

TEST_F(DownloadTest, OptimisationStopsAtAScenarioAlreadyReceived) {
  link.OptimizeTransmission = true;
  link.Transmissions.SetLastScenarioStr("1 15 03 2023 10 02 00");
  StartDownload();
  Receive(Frame(SunRecord(3)));
  Receive(Frame(SunRecord(2)));
  EXPECT_TRUE(view.MemoHas("Optimization : The last scenario was already received."));
  EXPECT_EQ(Writes(), (Commands{"jT", "ZT", "Z"}));
}

TEST_F(DownloadTest, GaugeFollowsTheDataSize) {
  StartDownload();
  view.progress.clear();
  Receive(Frame(SunRecord(1)));
  ASSERT_FALSE(view.progress.empty());
  EXPECT_EQ(view.progress.back(), (72 * 100 + 51200) / 53248);
  // A memory larger than the gauge keeps it at 100.
  for (int i = 0; i < 800; ++i)
    link.K7()->Events.Add(std::make_unique<TEvenement>(link.K7()))->Evt = std::string(72, 'A');
  Receive(Frame(SunRecord(2)));
  EXPECT_EQ(view.progress.back(), 100);
}

// Stop, port, simulated errors -----------------------------------------------------------------------------

TEST_F(DownloadTest, StopWaitsForAHalfReceivedRecordUnlessPressedTwice) {
  StartDownload();
  const std::string f1 = Frame(SunRecord(1));
  Receive(f1.substr(0, 20));
  link.StopTransBtnClick();
  EXPECT_TRUE(link.Connected);
  EXPECT_TRUE(Writes().empty());
  Receive(f1.substr(20));
  EXPECT_EQ(Writes(), (Commands{"ZT", "Z"}));
  ASSERT_EQ(link.Transmissions.Count(), 1);
  EXPECT_EQ(link.Transmissions[0]->EndTransmissionText(), "Canceled");
  EXPECT_EQ(link.K7()->Events.Count(), 1);

  // Pressed twice: the end comes at once and the status stays "Canceled".
  Receive(kParamFrame);
  Receive(kTimeReply);
  port->writes.clear();
  Receive(f1.substr(0, 20));
  link.StopTransBtnClick();
  link.StopTransBtnClick();
  EXPECT_EQ(Writes(), (Commands{"ZT", "Z"}));
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(link.Transmissions[1]->EndTransmissionText(), "Canceled");
}

TEST_F(DownloadTest, PortClosedDuringATransmissionCancelsItsRecord) {
  link.OptimizeTransmission = true;
  StartDownload();
  Receive(Frame(SunRecord(1)));
  clock.Advance(5000);
  link.ConnectBtnClick(false);
  EXPECT_FALSE(link.Connected);
  ASSERT_EQ(link.Transmissions.Count(), 1);
  const TTransmission& t = *link.Transmissions[0];
  EXPECT_EQ(t.EndTransmissionText(), "Canceled");
  EXPECT_NE(t.EndTime, 0);
  EXPECT_EQ(t.ScnCount, 1);
  // Its records do not count as received.
  const TEvenement& e = *link.K7()->Events[0];
  EXPECT_FALSE(link.Transmissions.AlreadyReceived(e.ScnType, e.Date));
  EXPECT_EQ(view.lastTransScnStr, std::vector<std::string>{""});
}

// A lost device (a USB adapter pulled out) ends the transmission like any other end: what was
// received is rebuilt, listed and, with AutoRecord, saved.
TEST_F(DownloadTest, RecordsReceivedBeforeThePortIsLostAreKept) {
  link.AutoRecord = true;
  link.BaseASCIIName = "LOST";
  link.CreateASCIIFiles = true;
  StartDownload();
  Receive(Frame(SunRecord(3)));
  Receive(Frame(SunRecord(2)));
  const std::string half = Frame(SunRecord(1));
  Receive(half.substr(0, 30));
  const int fills = view.listFills;
  port->Lose("device removed");
  EXPECT_FALSE(link.Connected);
  EXPECT_FALSE(link.RS232().IsOpen());
  EXPECT_EQ(Writes(), (Commands{"jT", "jT"}));  // no end commands on a line that is gone
  EXPECT_GT(view.listFills, fills);
  ASSERT_EQ(link.K7()->Events.Count(), 2);
  // The image holds the records: a plain save writes them.
  EXPECT_EQ(link.K7()->Data.substr(256), SunRecord(3) + SunRecord(2));
  ASSERT_FALSE(view.k7FileNames.empty());
  const std::string saved = view.k7FileNames.back();
  ASSERT_TRUE(FileExists(saved)) << saved;
  EXPECT_EQ(ReadFile(saved).substr(256), SunRecord(3) + SunRecord(2));
  EXPECT_FALSE(*link.K7ModifiedRef);
  EXPECT_TRUE(FileExists(ChangeFileExt(saved, ".NSU")));
  EXPECT_TRUE(view.MemoHas("K7 file creation"));
  ASSERT_EQ(link.Transmissions.Count(), 1);
  EXPECT_EQ(link.Transmissions[0]->EndTransmissionText(), "Canceled");
  std::string saveTo;
  EXPECT_TRUE(link.K7()->SaveToFile(dir / "again.K7", &saveTo)) << saveTo;
}

TEST_F(DownloadTest, SimulatedErrorOneEndsWithoutEndCommands) {
  link.MakeCnxErrors = true;
  link.Random = [] { return 1; };  // an error, number 1
  Receive(kParamFrame);
  EXPECT_TRUE(view.MemoHas("Error mode: Error 1"));
  EXPECT_TRUE(view.MemoHas("Error mode: End of the connection"));
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(Writes().empty());
  ASSERT_EQ(link.Transmissions.Count(), 1);
  EXPECT_EQ(link.Transmissions[0]->EndTransmissionText(), "Canceled");
  EXPECT_NE(link.Transmissions[0]->EndTime, 0);

  // A draw without error: nothing acts, whatever number the earlier draw chose.
  link.Random = [] { return 0; };
  Receive(kParamFrame);
  EXPECT_TRUE(view.MemoHas("Error mode: No error during that transmission."));
  EXPECT_TRUE(link.Connected);
  EXPECT_EQ(Writes(), Commands{"HT"});
}

TEST_F(DownloadTest, SimulatedErrorTwoEndsInTheRecordPhaseButKeepsTheRecord) {
  link.MakeCnxErrors = true;
  int draws = 0;
  // Draws: error yes, number 2, then the record blocks: the second one ends the link.
  link.Random = [&] {
    const int values[] = {1, 2, 5, 0};
    return values[std::min(draws++, 3)];
  };
  StartDownload();
  Receive(Frame(SunRecord(1)));
  EXPECT_TRUE(link.Connected);
  Receive(Frame(SunRecord(2)));
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(link.K7()->Events.Count(), 2);
  EXPECT_EQ(Writes(), Commands{"jT"});
}

TEST_F(DownloadTest, RetryCountersStartAfreshWithEveryTransmission) {
  link.BadRecordCount = 2;
  link.RetriesLeft = 0;
  link.EmptyRecordCount = 2;
  Receive(kParamFrame);
  EXPECT_EQ(link.BadRecordCount, 0);
  EXPECT_EQ(link.RetriesLeft, 3);
  EXPECT_EQ(link.EmptyRecordCount, 0);
}

// The end: save, tables, report, sound ---------------------------------------------------------------------

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class DownloadEndTest : public DownloadTest {
 protected:
  // A download of two records that ends with the two empty records.
  void Download(const std::vector<std::string>& records = {SunRecord(2), SunRecord(1)}) {
    StartDownload();
    for (const auto& r : records) Receive(Frame(r));
    // Two empty records end it after other records; three when there are none.
    for (int i = 0; i < 3 && link.Connected; ++i) Receive(Frame(k7::EmptyRecord()));
    ASSERT_FALSE(link.Connected);
  }
  // The lines of the transmission report.
  TStringList ReportLines() const { return TextToLines(ReadFile(dir / "Transmission.log")); }

  TRecordingNotifier notifier;
};

TEST_F(DownloadEndTest, AutomaticSaveTablesReportAndSound) {
  link.AutoRecord = true;
  link.BaseASCIIName = "ST";
  link.CreateASCIIFiles = true;
  link.ASCIIPeriod = 0;  // one table per type, named after the moment, with its header
  link.AddASCIIHeader = true;
  link.WriteTransReport = true;
  link.SoundEndTrans = true;
  link.SoundEndTransFile = dir / "end.wav";
  WriteFile(link.SoundEndTransFile, "RIFF");
  // 14 December, 21:05 local time.
  TDateTime utc = 0;
  ASSERT_TRUE(TryEncodeDateTime(2023, 12, 14, 20, 5, 0, 0, utc));
  clock.SetUTC(utc);
  Download();

  const std::string name = dir / "ST12142105.K7";
  ASSERT_TRUE(FileExists(name));
  EXPECT_EQ(view.k7FileNames.back(), name);
  EXPECT_FALSE(*link.K7ModifiedRef);
  EXPECT_TRUE(view.MemoHas("K7 file creation"));
  EXPECT_TRUE(view.MemoHas("ASCII files creation"));
  const std::string table = dir / "ST12142105.NSU";
  ASSERT_TRUE(FileExists(table));
  // The tables name the instrument's filters: the instrument was bound before they were written.
  EXPECT_NE(ReadFile(table).find("440"), std::string::npos) << ReadFile(table).substr(0, 300);
  EXPECT_NE(link.K7()->Instrument, nullptr);
  // The saved image: the block, then the records as received (the empty one included).
  const std::string image = ReadFile(name);
  EXPECT_EQ(image.substr(256), SunRecord(2) + SunRecord(1) + k7::EmptyRecord());
  EXPECT_EQ(view.sounds, std::vector<std::string>{link.SoundEndTransFile});
  const std::string log = ReadFile(dir / "Transmission.log");
  EXPECT_EQ(log.substr(0, 6), "Start:");
  EXPECT_NE(log.find(",End:Ok,Scenarios:2,"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(view.lastTransScnStr.back(), "1 15 03 2023 10 02 00");
  EXPECT_EQ(view.listFills, 1);
  EXPECT_EQ(link.StatChars, 0);
  // A download that ran to its end shows a full gauge.
  EXPECT_EQ(view.progress.back(), 100);
}

TEST_F(DownloadEndTest, GaugeOfAStoppedTransmissionIsNotFull) {
  StartDownload();
  Receive(Frame(SunRecord(2)));
  link.StopTransBtnClick();
  link.StopTransBtnClick();
  ASSERT_FALSE(link.Connected);
  ASSERT_FALSE(view.progress.empty());
  EXPECT_LT(view.progress.back(), 100);
}

TEST_F(DownloadEndTest, AutomaticNameNeverOverwritesAnExistingFile) {
  link.AutoRecord = true;
  const std::string first = link.AutoRecordFileName(link.AutoRecordPath);
  WriteFile(first, "old");
  WriteFile(ChangeFileExt(first, "") + "_1.K7", "old too");
  Download();
  EXPECT_EQ(ReadFile(first), "old");
  EXPECT_EQ(view.k7FileNames.back(), ChangeFileExt(first, "") + "_2.K7");
  EXPECT_TRUE(FileExists(ChangeFileExt(first, "") + "_2.K7"));
}

TEST_F(DownloadEndTest, NothingToSaveLeavesTheNameAlone) {
  link.AutoRecord = true;
  Download({});
  EXPECT_EQ(view.k7FileNames, std::vector<std::string>{""});  // only the start's reset
  EXPECT_FALSE(view.MemoHas("K7 file creation"));
}

// HOME set for one test.
struct THomeFolder {
  explicit THomeFolder(const std::string& folder) {
    if (const char* home = std::getenv("HOME")) previous = home;
    ::setenv("HOME", folder.c_str(), 1);
  }
  ~THomeFolder() { ::setenv("HOME", previous.c_str(), 1); }
  std::string previous;
};

// A download that no folder takes stays in memory, modified, under the name it was meant to
// have; the memo, a notice, the report line and the history say it was not saved, and it
// counts as received nowhere. At the end of the program the home folder is tried once more.
TEST_F(DownloadEndTest, ADownloadNoFolderTakesStaysModifiedUnderItsNameAndSaysSo) {
  link.AutoRecord = true;
  link.WriteTransReport = true;
  WriteFile(dir / "file", "x");
  link.AutoRecordPath = dir / "file" + "/";  // a folder that cannot exist
  THomeFolder home(dir / "file" + "/home");  // no home folder either
  const std::string name = link.AutoRecordFileName(link.AutoRecordPath);
  Download();
  bool reported = false;
  for (const auto& line : view.memo) reported |= line.rfind("ERROR: K7 file creation failed", 0) == 0;
  EXPECT_TRUE(reported);
  EXPECT_TRUE(*link.K7ModifiedRef);
  EXPECT_FALSE(view.MemoHas("K7 file creation"));
  EXPECT_EQ(view.k7FileNames.back(), name);
  const std::vector<std::string> notices = notifier.Texts("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("The K7 file of this transmission could not be saved as " + name, 0), 0u)
      << notices[0];
  const TStringList lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("End:Ok"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(",End:Not saved,"), std::string::npos) << lines[0];
  EXPECT_TRUE(EndsWith(lines[0], ",K7 file not saved")) << lines[0];
  EXPECT_EQ(link.Transmissions[0]->EndTransmissionText(), "Not saved");
  EXPECT_EQ(view.lastTransScnStr.back(), "");
  const TEvenement& e = *link.K7()->Events[0];
  EXPECT_FALSE(link.Transmissions.AlreadyReceived(e.ScnType, e.Date));

  // The end of the program: the home folder once more.
  std::string said;
  EXPECT_FALSE(link.SaveUnsavedDownloadAtEnd(said));
  EXPECT_NE(said.find("is lost"), std::string::npos) << said;
  ASSERT_EQ(::mkdir((dir / "home").c_str(), 0700), 0);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const std::string inHome = link.AutoRecordFileName(dir / "home" + "/");
  ASSERT_TRUE(link.SaveUnsavedDownloadAtEnd(said));
  EXPECT_EQ(said, "The K7 file that could not be saved (" + name + ") is saved as " + inHome);
  EXPECT_EQ(ReadFile(inHome).substr(256), SunRecord(2) + SunRecord(1) + k7::EmptyRecord());
  EXPECT_FALSE(*link.K7ModifiedRef);
  // Saved, it is no longer tried.
  said.clear();
  EXPECT_FALSE(link.SaveUnsavedDownloadAtEnd(said));
  EXPECT_EQ(said, "");
}

TEST_F(DownloadEndTest, TablesThatCannotBeWrittenAreReportedAndTheEndGoesOn) {
  link.AutoRecord = true;
  link.CreateASCIIFiles = true;
  link.ASCIIPeriod = 9;  // no such period: the tables fail
  link.SoundEndTrans = true;
  link.SoundEndTransFile = dir / "end.wav";
  WriteFile(link.SoundEndTransFile, "RIFF");
  Download();
  bool reported = false;
  for (const auto& line : view.memo) reported |= line.rfind("ERROR: ASCII files creation failed", 0) == 0;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(link.Connected);
  EXPECT_EQ(view.sounds.size(), 1u);
}

TEST_F(DownloadEndTest, UnsavedDownloadIsSavedBeforeTheNextTransmissionReplacesIt) {
  Download();
  EXPECT_TRUE(*link.K7ModifiedRef);
  const std::string name = link.AutoRecordFileName(link.AutoRecordPath);
  Receive(kParamFrame);
  EXPECT_TRUE(FileExists(name));
  EXPECT_NE(ReadFile(name).find(SunRecord(2)), std::string::npos);
  EXPECT_TRUE(view.MemoHas("The K7 file of the previous transmission was not saved: it is saved as " + name));
  EXPECT_TRUE(notifier.boxes.empty());  // the download folder is where downloads go: no news
  EXPECT_EQ(link.K7()->Events.Count(), 0);
  // The new download does not carry the saved file's name.
  EXPECT_EQ(view.k7FileNames.back(), "");
}

TEST_F(DownloadEndTest, EditedFileFromDiskIsSavedBeforeATransmissionReplacesIt) {
  // A file opened from disk, with records deleted and not saved.
  const std::string opened = dir / "opened.K7";
  WriteFile(opened, k7::ParamBlock(1, "SP000123") + SunRecord(5) + SunRecord(6));
  TK7File* windowK7 = new TK7File(opened);
  ASSERT_EQ(windowK7->Events.Count(), 2);
  windowK7->Events.Delete(windowK7->Events.Count() - 1);
  windowK7->RebuildData();
  bool modified = true;
  link.K7Ref = &windowK7;
  link.K7ModifiedRef = &modified;
  const std::string name = link.AutoRecordFileName(link.AutoRecordPath);
  Receive(kParamFrame);  // an instrument calls in
  ASSERT_TRUE(link.Connected);
  ASSERT_TRUE(FileExists(name));
  EXPECT_EQ(ReadFile(name).substr(256), SunRecord(5));
  EXPECT_EQ(ReadFile(opened).substr(256), SunRecord(5) + SunRecord(6));  // the original stays
  EXPECT_TRUE(view.MemoHas("The K7 file in memory was modified but not saved: it is saved as " + name));
  EXPECT_EQ(windowK7->Events.Count(), 0);
  delete windowK7;
  link.K7Ref = nullptr;
}

// An edited file saved under the automatic name when the instrument calls: a notice that does
// not hold the download back, and the name at the end of that transmission's report line.
TEST_F(DownloadEndTest, EditedFileSavedUnderTheAutomaticNameIsNoticedAndReported) {
  link.WriteTransReport = true;
  const std::string opened = dir / "opened.K7";
  TK7File* windowK7 = EditedK7(opened);
  bool modified = true;
  link.K7Ref = &windowK7;
  link.K7ModifiedRef = &modified;
  const std::string name = link.AutoRecordFileName(link.AutoRecordPath);
  Download();
  const std::string said = "The K7 file in memory was modified but not saved: it is saved as " + name;
  ASSERT_EQ(notifier.boxes.size(), 1u);
  EXPECT_EQ(notifier.boxes[0].kind, "notice");
  EXPECT_EQ(notifier.boxes[0].text, said);
  EXPECT_TRUE(view.MemoHas(said));
  EXPECT_EQ(windowK7->Events.Count(), 3);  // the download went on: its two records and the empty one
  const TStringList lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(EndsWith(lines[0], ",Unsaved K7 file saved as:" + name)) << lines[0];
  delete windowK7;
  link.K7Ref = nullptr;
}

// A download whose folder refuses it goes to the home folder at once: said in a notice and in
// the report line of its own transmission. Records still in memory when the next call comes
// and that no folder takes are said lost the same way.
TEST_F(DownloadEndTest, DownloadRefusedByItsFolderGoesHomeAtOnceWithANotice) {
  link.AutoRecord = true;
  link.WriteTransReport = true;
  WriteFile(dir / "file", "x");
  link.AutoRecordPath = dir / "file" + "/";  // a folder that cannot exist
  ASSERT_EQ(::mkdir((dir / "home").c_str(), 0700), 0);
  THomeFolder homeFolder(dir / "home");
  const std::string home = link.AutoRecordFileName(dir / "home" + "/");

  Download();
  ASSERT_TRUE(FileExists(home));
  EXPECT_EQ(ReadFile(home).substr(256), SunRecord(2) + SunRecord(1) + k7::EmptyRecord());
  EXPECT_FALSE(*link.K7ModifiedRef);
  EXPECT_EQ(view.k7FileNames.back(), home);
  const std::vector<std::string> notices = notifier.Texts("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(
      notices[0].rfind(
          "The download folder " + link.AutoRecordPath + " refused the K7 file of this transmission (", 0),
      0u)
      << notices[0];
  EXPECT_TRUE(EndsWith(notices[0], "): it is saved as " + home)) << notices[0];
  EXPECT_TRUE(view.MemoHas(notices[0]));
  TStringList lines = ReportLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",End:Ok,"), std::string::npos) << lines[0];
  EXPECT_TRUE(EndsWith(lines[0], ",K7 file saved in the home folder as:" + home)) << lines[0];
  EXPECT_EQ(view.lastTransScnStr.back(), "1 15 03 2023 10 02 00");  // the records are kept

  // Records in memory that no folder takes when the next call comes are never replaced by
  // it: the call is refused (see ACallNeverReplacesRecordsThatNoFolderTakes).
  *link.K7ModifiedRef = true;
  ::setenv("HOME", (dir / "file").c_str(), 1);  // no folder there either
  port->writes.clear();
  Receive(kParamFrame);
  EXPECT_FALSE(link.Connected);
  EXPECT_TRUE(Writes().empty());
  ASSERT_EQ(notifier.Texts("notice").size(), 2u);
  EXPECT_EQ(notifier.Texts("notice")[1].rfind("An instrument call was refused: ", 0), 0u);
  EXPECT_EQ(ReportLines().size(), 1u);
}

// While records that only memory holds cannot be saved anywhere, an instrument's call never
// replaces them: on a cable nothing is answered, on a modem the line is hung up without the
// end commands, so the instrument is never told that its records were read and keeps them.
// The notice says why. Once a folder takes them, the next call saves them first and goes on.
// The same for a download kept for the user to save and for a K7 file edited and not saved.
TEST_F(DownloadEndTest, ACallNeverReplacesRecordsThatNoFolderTakes) {
  enum TKind { kAutoRecordRefused, kKeptForTheUser, kEditedFile };
  struct TCase {
    TKind kind;
    int typeCom;
    const char* what;
  };
  const TCase cases[] = {
      {kAutoRecordRefused, 1, "the records of the previous transmission"},
      {kKeptForTheUser, 1, "the records of the previous transmission"},
      {kEditedFile, 1, "the modified K7 file in memory"},
      {kAutoRecordRefused, 0, "the records of the previous transmission"},
      {kEditedFile, 0, "the modified K7 file in memory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " on link " + std::to_string(c.typeCom));
    TTempDir caseDir;
    TRecordingNotifier caseNotifier;
    TFakeView caseView;
    auto* casePort = new TFakePort;
    TZOLTLink caseLink(std::unique_ptr<ISerialPort>(casePort), &caseView);
    caseLink.TransmissionLogFileName = caseDir / "Transmission.log";
    caseLink.WriteTransReport = true;
    caseLink.SmartSetTime = false;
    int hangUps = 0, initialisations = 0;
    caseLink.QueueModemDisconnect = [&] { ++hangUps; };
    caseLink.QueueModemInitialize = [&] { ++initialisations; };
    caseLink.ComTasks.ProcessTasks();
    WriteFile(caseDir / "file", "x");
    caseLink.AutoRecordPath = caseDir / "file" + "/";  // a folder that cannot exist
    THomeFolder home(caseDir / "file" + "/home");      // no home folder either
    caseLink.AutoRecord = c.kind == kAutoRecordRefused;

    // Records only memory holds.
    TK7File* windowK7 = nullptr;
    bool modified = false;
    if (c.kind == kEditedFile) {
      const std::string opened = caseDir / "opened.K7";
      windowK7 = EditedK7(opened);
      modified = true;
      caseLink.K7Ref = &windowK7;
      caseLink.K7ModifiedRef = &modified;
    } else {
      casePort->Receive(kParamFrame);
      casePort->Receive(kTimeReply);
      casePort->Receive(Frame(SunRecord(2)));
      casePort->Receive(Frame(SunRecord(1)));
      for (int i = 0; i < 3 && caseLink.Connected; ++i) casePort->Receive(Frame(k7::EmptyRecord()));
      ASSERT_FALSE(caseLink.Connected);
    }
    TK7File* const kept = caseLink.K7();
    const int keptRecords = kept->Events.Count();
    const int keptScenarios = kept->NbEvt();
    const int transmissions = caseLink.Transmissions.Count();
    const size_t reportLines = TextToLines(ReadFile(caseDir / "Transmission.log")).size();
    caseLink.TypeCom = c.typeCom;
    casePort->writes.clear();
    caseNotifier.boxes.clear();

    // The call.
    if (c.typeCom == 0)
      caseLink.StartModemTransmission(9600);
    else
      casePort->Receive(kParamFrame);
    EXPECT_FALSE(caseLink.Connected);
    EXPECT_TRUE(casePort->writes.empty());  // neither "HT" nor the end commands
    EXPECT_EQ(hangUps, c.typeCom == 0 ? 1 : 0);
    EXPECT_EQ(initialisations, c.typeCom == 0 ? 1 : 0);
    EXPECT_EQ(caseLink.K7(), kept);
    EXPECT_EQ(kept->Events.Count(), keptRecords);
    EXPECT_TRUE(*caseLink.K7ModifiedRef);
    EXPECT_EQ(caseLink.Transmissions.Count(), transmissions);
    EXPECT_EQ(TextToLines(ReadFile(caseDir / "Transmission.log")).size(), reportLines);
    const std::vector<std::string> notices = caseNotifier.Texts("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0].rfind(std::string("An instrument call was refused: ") + c.what +
                             " could not be saved, and a new download would replace them (download folder " +
                             caseLink.AutoRecordPath + ": ",
                         0),
        0u)
        << notices[0];
    EXPECT_NE(notices[0].find("; home folder: "), std::string::npos) << notices[0];
    EXPECT_TRUE(caseView.MemoHas("ERROR: " + notices[0]));
    // A call again: said in the memo, the notice already stands.
    if (c.typeCom == 0)
      caseLink.StartModemTransmission(9600);
    else
      casePort->Receive(kParamFrame);
    EXPECT_FALSE(caseLink.Connected);
    EXPECT_EQ(caseNotifier.Texts("notice").size(), 1u);
    int refusals = 0;
    for (const auto& line : caseView.memo) refusals += line == "ERROR: " + notices[0];
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(caseLink.K7(), kept);
    // Records that no folder took count as received nowhere (a download kept for the user
    // ended well and counts: it is in memory until the user saves it or it is saved first).
    if (c.kind == kAutoRecordRefused)
      for (const auto& e : kept->Events.Items)
        EXPECT_FALSE(caseLink.Transmissions.AlreadyReceived(e->ScnType, e->Date));

    // A home folder again: the next call saves the records there first, then goes on.
    ASSERT_EQ(::mkdir((caseDir / "home").c_str(), 0700), 0);
    ::setenv("HOME", (caseDir / "home").c_str(), 1);
    const std::string inHome = caseLink.AutoRecordFileName(caseDir / "home" + "/");
    if (c.typeCom == 0)
      caseLink.StartModemTransmission(9600);
    else
      casePort->Receive(kParamFrame);
    EXPECT_TRUE(caseLink.Connected);
    ASSERT_TRUE(FileExists(inHome));
    EXPECT_EQ(TK7File(inHome).NbEvt(), keptScenarios);
    // The new transmission's own file, empty so far (the old one is gone: its address may
    // well be the new one's).
    ASSERT_NE(caseLink.K7(), nullptr);
    EXPECT_EQ(caseLink.K7()->Events.Count(), 0);
    delete windowK7;
  }
}

// A download that no folder took is tried again by the 1 s timer, under the name it was meant
// to have, as soon as its folder takes it: said in the memo and a notice.
TEST_F(DownloadEndTest, ADownloadNoFolderTookIsSavedAsSoonAsItsFolderTakesIt) {
  link.AutoRecord = true;
  const std::string folder = dir / "records";
  WriteFile(folder, "a file where the download folder should be, for now");
  link.AutoRecordPath = folder + "/";
  THomeFolder home(dir / "records/home");
  const std::string name = link.AutoRecordFileName(link.AutoRecordPath);
  Download();
  ASSERT_TRUE(*link.K7ModifiedRef);
  for (int second = 0; second < 2 * TZOLTLink::kUnsavedRetryTicks; ++second) link.DefaultTimerTimer();
  EXPECT_TRUE(*link.K7ModifiedRef);
  ASSERT_EQ(notifier.Texts("notice").size(), 1u);  // the first notice only
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (int second = 1; second < TZOLTLink::kUnsavedRetryTicks; ++second) link.DefaultTimerTimer();
  EXPECT_FALSE(FileExists(name));
  link.DefaultTimerTimer();
  ASSERT_TRUE(FileExists(name));
  EXPECT_EQ(ReadFile(name).substr(256), SunRecord(2) + SunRecord(1) + k7::EmptyRecord());
  EXPECT_FALSE(*link.K7ModifiedRef);
  const std::string said = "The K7 file that could not be saved (" + name + ") is now saved as " + name;
  ASSERT_EQ(notifier.Texts("notice").size(), 2u);
  EXPECT_EQ(notifier.Texts("notice")[1], said);
  EXPECT_TRUE(view.MemoHas(said));
  EXPECT_EQ(view.k7FileNames.back(), name);
  // Saved, it is not tried again, and the next call finds nothing to save.
  for (int second = 0; second < 2 * TZOLTLink::kUnsavedRetryTicks; ++second) link.DefaultTimerTimer();
  EXPECT_EQ(notifier.Texts("notice").size(), 2u);
}

// At the end of the program (SIGTERM), records or edits that only memory holds are saved in
// the home folder under the automatic name; when it refuses them, the text says what is lost.
TEST_F(DownloadEndTest, RecordsOnlyMemoryHoldsAreSavedHomeAtTheEnd) {
  struct TCase {
    bool edited;
    bool homeThere;
    std::string said;  // the start of the text
  };
  const TCase cases[] = {
      {false, true, "The records of the last transmission were not saved: they are saved as "},
      {false, false,
       "The records of the last transmission were not saved and are lost: the home folder refused them ("},
      {true, true, "The K7 file in memory was modified but not saved: it is saved as "},
      {true, false,
       "The K7 file in memory was modified but not saved, and its changes are lost: the home folder refused "
       "it ("},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.said);
    TTempDir caseDir;
    TFakeView caseView;
    TZOLTLink caseLink(std::unique_ptr<ISerialPort>(new TFakePort), &caseView);
    caseLink.SmartSetTime = false;
    caseLink.ComTasks.ProcessTasks();
    WriteFile(caseDir / "file", "x");
    THomeFolder home(c.homeThere ? caseDir.Path() : caseDir / "file");
    TK7File* windowK7 = nullptr;
    bool modified = false;
    caseLink.K7Ref = &windowK7;
    caseLink.K7ModifiedRef = &modified;
    std::string expectedImage;
    if (c.edited) {
      const std::string opened = caseDir / "opened.K7";
      windowK7 = EditedK7(opened);
      modified = true;
      expectedImage = SunRecord(5);
    } else {
      // The last scenario remembered from an earlier run.
      caseLink.Transmissions.SetLastScenarioStr("1 14 03 2023 09 00 00");
      auto* port = static_cast<TFakePort*>(&caseLink.RS232());
      port->Receive(kParamFrame);
      port->Receive(kTimeReply);
      port->Receive(Frame(SunRecord(2)));
      for (int i = 0; i < 3 && caseLink.Connected; ++i) port->Receive(Frame(k7::EmptyRecord()));
      ASSERT_FALSE(caseLink.Connected);
      expectedImage = SunRecord(2) + k7::EmptyRecord();
      ASSERT_FALSE(caseView.lastTransScnStr.empty());
      EXPECT_EQ(caseView.lastTransScnStr.back(), "1 15 03 2023 10 02 00");
    }
    ASSERT_TRUE(modified);
    const std::string inHome = caseLink.AutoRecordFileName(caseDir.Path() + "/");
    std::string said;
    EXPECT_EQ(caseLink.SaveUnsavedDownloadAtEnd(said), c.homeThere);
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    if (c.homeThere) {
      EXPECT_EQ(said, c.said + inHome);
      ASSERT_TRUE(FileExists(inHome));
      EXPECT_EQ(ReadFile(inHome).substr(256), expectedImage);
      EXPECT_FALSE(modified);
    } else {
      EXPECT_TRUE(modified);
    }
    // Records that are lost are not remembered as received: the next run asks for them again.
    if (!c.edited) {
      EXPECT_EQ(caseView.lastTransScnStr.back(),
                c.homeThere ? "1 15 03 2023 10 02 00" : "1 14 03 2023 09 00 00");
      EXPECT_EQ(caseLink.Transmissions[0]->Counts(), c.homeThere);
    }
    delete windowK7;
  }
}

TEST_F(DownloadEndTest, UnmodifiedFileFromDiskIsNotSavedAgain) {
  const std::string opened = dir / "opened.K7";
  WriteFile(opened, k7::ParamBlock(1, "SP000123") + SunRecord(5));
  TK7File* windowK7 = new TK7File(opened);
  bool modified = false;
  link.K7Ref = &windowK7;
  link.K7ModifiedRef = &modified;
  const std::string name = link.AutoRecordFileName(link.AutoRecordPath);
  Receive(kParamFrame);
  EXPECT_FALSE(FileExists(name));
  delete windowK7;
  link.K7Ref = nullptr;
}

TEST_F(DownloadEndTest, WindowK7IsReplacedThroughItsAddress) {
  TK7File* windowK7 = new TK7File;
  bool modified = false;
  link.K7Ref = &windowK7;
  link.K7ModifiedRef = &modified;
  Download();
  EXPECT_EQ(link.K7(), windowK7);
  EXPECT_EQ(windowK7->Events.Count(), 3);
  EXPECT_TRUE(modified);
  delete windowK7;
  link.K7Ref = nullptr;
}

}  // namespace
