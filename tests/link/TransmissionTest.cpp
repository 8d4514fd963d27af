// The transmission records: durations and speeds, the report line of "Transmission.log", the
// last scenario kept between runs, and the "already received" question of the optimisation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "AtomicFile.h"
#include "TestSupport.h"
#include "UDateTime.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UTransmission.h"

namespace {

// Pins the process-wide formats for the duration of a test.
class PinnedFormats {
 public:
  PinnedFormats() : date_(ShortDateFormat), time_(LongTimeFormat), sep_(DecimalSeparator) {
    ShortDateFormat = "dd/mm/yyyy";
    LongTimeFormat = "hh:nn:ss";
    DecimalSeparator = '.';
  }
  ~PinnedFormats() {
    ShortDateFormat = date_;
    LongTimeFormat = time_;
    DecimalSeparator = sep_;
  }

 private:
  std::string date_, time_;
  char sep_;
};

TEST(Transmission, ReportLineWithPinnedFormats) {
  PinnedFormats formats;
  TTransmission t;
  t.StartTime = DateTimeOf(2004, 5, 3, 14, 30, 0);
  t.EndTime = DateTimeOf(2004, 5, 3, 14, 32, 5);
  t.AddTransmissionError(1);
  t.AddTransmissionError(2);
  t.AddTransmissionError(1);
  t.Bytes = 12500;
  t.AddScenario(DateTimeOf(2004, 5, 3, 12, 0, 0), 1);
  t.EndStatus = TTransmission::esTimeOut;
  EXPECT_EQ(t.FrameErrors, 2);
  EXPECT_EQ(t.TimeOutErrors, 1);
  EXPECT_EQ(t.ReportLine(),
            "Start:03/05/2004 14:30:00,Duration:00:02:05,Errors:3,End:Timeout,Scenarios:1,"
            "Bytes transmitted:12500,Speed:100.0 Car./s");
  // Records saved aside at its start are named last.
  t.SavedAside = "/home/op/b03260602.K7";
  EXPECT_EQ(t.ReportLine(),
            "Start:03/05/2004 14:30:00,Duration:00:02:05,Errors:3,End:Timeout,Scenarios:1,"
            "Bytes transmitted:12500,Speed:100.0 Car./s,Unsaved K7 file saved as:/home/op/b03260602.K7");
  DecimalSeparator = ',';
  EXPECT_EQ(t.TransmissionSpeedStr(), "100,0 Car./s");
}

TEST(Transmission, WithoutEndTimeOrTopSpeed) {
  TTransmission t;
  t.StartTime = DateTimeOf(2004, 5, 3, 14, 30, 0);
  EXPECT_EQ(t.Duration(), 0);
  EXPECT_EQ(t.TransmissionSpeed(), -1);
  EXPECT_EQ(t.TransmissionSpeedStr(), "-");
  EXPECT_EQ(t.MaxTransmissionSpeedStr(), "-");
  t.MaxSpeed = 95.25;
  EXPECT_EQ(t.MaxTransmissionSpeedStr(), FormatFixed(95.25, 6, 1) + " Car./s");
  const char* texts[] = {"Ok", "Canceled", "Timeout", "Bad", ""};
  for (uint8_t s = 0; s < 5; ++s) {
    t.EndStatus = s;
    EXPECT_EQ(t.EndTransmissionText(), texts[s]);
  }
}

TEST(Transmission, LogIsCreatedThenAppendedTo) {
  TTempDir dir;
  const std::string log = dir / "Transmission.log";
  TTransmission t;
  t.StartTime = DateTimeOf(2004, 5, 3, 14, 30, 0);
  ASSERT_TRUE(t.AppendToTransmissionLog(log));
  const std::string first = ReadFile(log);
  EXPECT_EQ(first, t.ReportLine() + "\r\n");
  ASSERT_TRUE(t.AppendToTransmissionLog(log));
  EXPECT_EQ(ReadFile(log), first + first);
  // A last line without its line end keeps its own line.
  WriteFile(log, "by hand");
  ASSERT_TRUE(t.AppendToTransmissionLog(log));
  EXPECT_EQ(ReadFile(log), "by hand\r\n" + first);
  EXPECT_FALSE(t.AppendToTransmissionLog(dir / "no/such/folder/Transmission.log"));
}

// The report kept in a shared sticky folder: a link another user put there under its name is
// not followed, and the user's file it points to stays as it was; the user's own link is.
TEST(Transmission, ReportIsNotAppendedThroughAnotherUsersLinkInASharedFolder) {
  TTempDir dir;
  const std::string shared = MakeStickyFolder(dir / "shared"), victim = dir / "victim.txt";
  TTransmission t;
  t.StartTime = DateTimeOf(2004, 5, 3, 14, 30, 0);
  for (const unsigned owner : {kOtherUid, static_cast<unsigned>(::geteuid())}) {
    WriteFile(victim, "mine\r\n");
    const std::string log = shared + "/Transmission.log";
    ::unlink(log.c_str());
    PlantLink(victim, log, owner);
    EXPECT_EQ(t.AppendToTransmissionLog(log), owner != kOtherUid);
    EXPECT_EQ(ReadFile(victim), owner == kOtherUid ? "mine\r\n" : "mine\r\n" + t.ReportLine() + "\r\n");
  }
}

TEST(TransmissionList, LastScenarioRoundTripAndBadValues) {
  TTransmissionList list;
  EXPECT_EQ(list.GetLastScenarioStr(), "");
  list.SetLastScenarioStr("12 03 05 2004 14 30 00");
  EXPECT_EQ(list.LastScn, 12);
  EXPECT_EQ(list.LastDate, DateTimeOf(2004, 5, 3, 14, 30, 0));
  EXPECT_EQ(list.GetLastScenarioStr(), "12 03 05 2004 14 30 00");
  // Unreadable: nothing changes.
  list.SetLastScenarioStr("12 03 05 2004 14 30");
  list.SetLastScenarioStr("");
  EXPECT_EQ(list.LastScn, 12);
  // Impossible date: none, the date stays.
  list.SetLastScenarioStr("7 31 02 2004 10 00 00");
  EXPECT_EQ(list.LastScn, -1);
  EXPECT_EQ(list.LastDate, DateTimeOf(2004, 5, 3, 14, 30, 0));
  EXPECT_EQ(list.GetLastScenarioStr(), "");
}

TEST(TransmissionList, LastScenarioComesFromTheNewestGoodTransmissionThatHasOne) {
  TTransmissionList list;
  auto older = std::make_unique<TTransmission>();
  older->AddScenario(DateTimeOf(2004, 5, 3, 14, 30, 0), 12);
  older->AddScenario(DateTimeOf(2004, 5, 3, 14, 0, 0), 3);
  list.Add(std::move(older));
  auto newer = std::make_unique<TTransmission>();
  newer->AddScenario(0, 5);  // not dated
  list.Add(std::move(newer));
  auto canceled = std::make_unique<TTransmission>();
  canceled->AddScenario(DateTimeOf(2004, 5, 4, 9, 0, 0), 4);
  canceled->EndStatus = TTransmission::esCanceled;
  list.Add(std::move(canceled));
  auto unsaved = std::make_unique<TTransmission>();
  unsaved->AddScenario(DateTimeOf(2004, 5, 4, 9, 0, 0), 4);
  unsaved->NotSaved = true;
  list.Add(std::move(unsaved));
  EXPECT_EQ(list.GetLastScenarioStr(), "12 03 05 2004 14 30 00");
}

TEST(TransmissionList, AlreadyReceived) {
  TScnType nsu("NSU", "Sun", 0x10, 36), ssk("SSK", "Sky", 0x20, 34);
  nsu.Number = 1;
  ssk.Number = 3;
  TTransmissionList list;
  list.SetLastScenarioStr("3 03 05 2004 14 30 00");
  EXPECT_TRUE(list.AlreadyReceived(&ssk, DateTimeOf(2004, 5, 3, 14, 30, 0)));
  EXPECT_FALSE(list.AlreadyReceived(&nsu, DateTimeOf(2004, 5, 3, 14, 30, 0)));
  EXPECT_FALSE(list.AlreadyReceived(nullptr, DateTimeOf(2004, 5, 3, 14, 30, 0)));
  auto ok = std::make_unique<TTransmission>();
  ok->AddScenario(DateTimeOf(2004, 5, 4, 8, 0, 0), 1);
  list.Add(std::move(ok));
  auto canceled = std::make_unique<TTransmission>();
  canceled->AddScenario(DateTimeOf(2004, 5, 4, 9, 0, 0), 1);
  canceled->EndStatus = TTransmission::esCanceled;
  list.Add(std::move(canceled));
  EXPECT_TRUE(list.AlreadyReceived(&nsu, DateTimeOf(2004, 5, 4, 8, 0, 0)));
  EXPECT_FALSE(list.AlreadyReceived(&nsu, DateTimeOf(2004, 5, 4, 9, 0, 0)));
  EXPECT_FALSE(list.AlreadyReceived(&nsu, DateTimeOf(2004, 5, 4, 8, 0, 1)));
}

// A station downloading the same memory again and again: the list answers as each of its
// transmissions would, but keeps every scenario once and lets the records' arrays go; the
// records keep their counts and the last scenario still comes from the newest good one.
TEST(TransmissionList, RepeatedDownloadsKeepEachScenarioOnce) {
  TScnType nsu("NSU", "Sun", 0x10, 36), ssk("SSK", "Sky", 0x20, 34);
  nsu.Number = 1;
  ssk.Number = 3;
  const TDateTime day = DateTimeOf(2004, 5, 3, 8, 0, 0);
  TTransmissionList list;
  auto download = [&](uint8_t endStatus, bool notSaved, int first, int count) {
    auto t = std::make_unique<TTransmission>();
    for (int i = first; i < first + count; ++i) t->AddScenario(day + i / 1440.0, i % 2 ? 3 : 1);
    t->EndStatus = endStatus;
    t->NotSaved = notSaved;
    TTransmission* listed = list.Add(std::move(t));
    EXPECT_EQ(listed->ScnCount, count);
    EXPECT_EQ(listed->ScnDates.capacity(), 0u);
    EXPECT_EQ(listed->ScnNumbers.capacity(), 0u);
  };
  for (int n = 0; n < 20; ++n) download(TTransmission::esOk, false, 0, 300);  // minutes 0..299
  download(TTransmission::esOk, false, 250, 100);          // 50 known, 50 new: up to minute 349
  download(TTransmission::esCanceled, false, 350, 10);     // never counts
  download(TTransmission::esOk, true, 360, 10);            // not saved: never counts
  EXPECT_EQ(list.Count(), 23);
  const struct {
    const TScnType* type;
    int minute;
    bool received;
  } cases[] = {
      {&nsu, 0, true},    {&ssk, 1, true},     {&ssk, 0, false},  // the number must match too
      {&nsu, 298, true},  {&ssk, 349, true},   {&nsu, 350, false}, {&ssk, 361, false},
      {&nsu, 400, false}, {nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minute);
    EXPECT_EQ(list.AlreadyReceived(c.type, day + c.minute / 1440.0), c.received);
  }
  EXPECT_EQ(list.GetLastScenarioStr(), "1 03 05 2004 12 10 00");  // minute 250 of the newest good one
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.AlreadyReceived(&nsu, day));
}

// Only the first ScnCount entries are the transmission's; a scenario twice in one transmission,
// a date that is not a number and a transmission whose scenarios were all received before
// change nothing of the answers, and the newest good transmission's first dated scenario is
// the last one even when an older transmission had it already.
TEST(TransmissionList, EdgesOfTheReceivedScenarios) {
  TScnType nsu("NSU", "Sun", 0x10, 36);
  nsu.Number = 1;
  const TDateTime d1 = DateTimeOf(2004, 5, 3, 8, 0, 0), d2 = DateTimeOf(2004, 5, 3, 9, 0, 0);
  TTransmissionList list;
  auto older = std::make_unique<TTransmission>();
  older->AddScenario(d1, 1);
  older->AddScenario(d1, 1);
  older->AddScenario(std::nan(""), 1);
  older->AddScenario(d2, 12);
  list.Add(std::move(older));
  auto newer = std::make_unique<TTransmission>();
  newer->AddScenario(0, 1);  // not dated
  newer->AddScenario(d1, 1);
  newer->AddScenario(DateTimeOf(2004, 5, 3, 10, 0, 0), 1);
  newer->ScnCount = 2;  // the third entry is not its own
  list.Add(std::move(newer));
  EXPECT_TRUE(list.AlreadyReceived(&nsu, d1));
  EXPECT_FALSE(list.AlreadyReceived(&nsu, std::nan("")));
  EXPECT_FALSE(list.AlreadyReceived(&nsu, DateTimeOf(2004, 5, 3, 10, 0, 0)));
  EXPECT_TRUE(list.AlreadyReceived(&nsu, 0));  // an undated scenario is received as any other
  EXPECT_EQ(list.GetLastScenarioStr(), "1 03 05 2004 08 00 00");
}

}  // namespace
