// K7 data files: reading the image (block, clocks, records, damaged bytes), rebuilding and
// saving it, the instrument id, parameter templates, the record list operations and copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <unistd.h>

#include <limits>
#include <random>

#include "AtomicFile.h"
#include "Definitions.h"
#include "K7Builder.h"
#include "TestSupport.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UUtils.h"

namespace {

std::string Tmp(int y, int mo, int d, int h, int mi, int s, uint16_t temp = 0x01F4) {
  return k7::TRecordBuilder(0x40, 18).Date(y, mo, d, h, mi, s).U16(10, temp).Bytes();
}

std::string Nsu(int y, int mo, int d, int h, int mi, int s) {
  return k7::TRecordBuilder(0x10, 36).Date(y, mo, d, h, mi, s).U16(12, 1000).U16(16, 3000).Bytes();
}

const k7::TClock kInstrumentClock{2007, 3, 25, 12, 5, 9};
const k7::TClock kPCClock{2007, 3, 25, 12, 6, 30};

std::string Block(const std::string& id = "SP000123", k7::TClock instrument = kInstrumentClock,
                  k7::TClock pc = kPCClock) {
  return k7::ParamBlock(0x1A, id, instrument, pc);
}

// Events' texts in list order.
std::vector<std::string> Texts(const TK7File& k7) {
  std::vector<std::string> texts;
  for (const auto& event : k7.Events.Items) texts.push_back(event->Evt);
  return texts;
}

class K7File : public ::testing::Test {
 protected:
  // A K7 file object read from an image written to disk.
  std::unique_ptr<TK7File> Read(const std::string& image) {
    const std::string name = dir / ("f" + std::to_string(++made_) + ".k7");
    WriteFile(name, image);
    return std::make_unique<TK7File>(name);
  }
  // A file object holding the image in memory, as the handheld import makes it.
  static std::unique_ptr<TK7File> Parse(const std::string& image) {
    auto k7 = std::make_unique<TK7File>();
    k7->Data = image;
    k7->Size = static_cast<int32_t>(image.size());
    k7->ParseData();
    return k7;
  }

  TDefinitions definitions;
  TRecordingNotifier notifier;
  TTempDir dir;

 private:
  int made_ = 0;
};

// Reading ----------------------------------------------------------------------------

TEST_F(K7File, ReadsBlockClocksAndRecords) {
  const std::string image = k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0), Nsu(2007, 3, 25, 12, 1, 0)});
  auto k7 = Read(image);
  EXPECT_EQ(k7->Size, static_cast<int32_t>(image.size()));
  EXPECT_EQ(k7->Data, image);
  EXPECT_FALSE(k7->TooShort);
  EXPECT_EQ(k7->ParamBloc, k7::ToHex(image.substr(0, 256)));
  EXPECT_EQ(k7->InstrumentType, 0x1A);
  EXPECT_EQ(k7->InstrumentId, "SP000123");
  EXPECT_EQ(k7->InstrumentTime, DateTimeOf(2007, 3, 25, 12, 5, 9));
  EXPECT_TRUE(k7->SecondsValid);
  EXPECT_EQ(k7->PCTime, DateTimeOf(2007, 3, 25, 12, 6, 30));
  ASSERT_EQ(k7->Events.Count(), 2);
  EXPECT_EQ(k7->Events[0]->GetSymbolString(), "TMP");
  EXPECT_EQ(k7->Events[1]->GetSymbolString(), "NSU");
  EXPECT_EQ(k7->Events[0]->Owner, k7.get());
  EXPECT_EQ(k7->NbEvt(), 2);
  EXPECT_EQ(k7->DataSize(), 2 * (18 + 36));
  // The instrument of the id is bound and gives the filters.
  ASSERT_NE(k7->Instrument, nullptr);
  EXPECT_EQ(k7->InstruName(), "Sun photometer SP standard");
  EXPECT_EQ((*k7->Events[1])[3]->Caption(), "SUN 340 nm");
  EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(K7File, BlockOnlyFileHasNoRecords) {
  auto k7 = Read(Block());
  EXPECT_EQ(k7->Size, 256);
  EXPECT_EQ(k7->ParamBloc.size(), 512u);
  EXPECT_EQ(k7->InstrumentTime, DateTimeOf(2007, 3, 25, 12, 5, 9));
  EXPECT_EQ(k7->Events.Count(), 0);
  EXPECT_EQ(k7->NbEvt(), 0);
  EXPECT_EQ(k7->DataSize(), 0);
}

TEST_F(K7File, ShortMissingAndUnreadableFiles) {
  auto shortFile = Read(std::string(255, '\x01'));
  EXPECT_TRUE(shortFile->TooShort);
  EXPECT_EQ(shortFile->Size, 255);
  EXPECT_EQ(shortFile->ParamBloc, "");
  EXPECT_EQ(shortFile->Events.Count(), 0);
  EXPECT_EQ(shortFile->InstruName(), "Inconnu ()");

  TK7File missing(dir / "none.k7");
  EXPECT_EQ(missing.FileName, dir / "none.k7");
  EXPECT_EQ(missing.Size, 0);
  EXPECT_TRUE(missing.Data.empty());
  EXPECT_FALSE(missing.TooShort);
  EXPECT_TRUE(notifier.boxes.empty());

  // A name that exists but cannot be read as a file (tests run as root, so a folder).
  TK7File folder(dir.Path());
  EXPECT_EQ(folder.Size, 0);
  EXPECT_EQ(folder.Events.Count(), 0);
  EXPECT_EQ(notifier.Texts("warning"),
            std::vector<std::string>{
                "Unable to open the file! This file is probably used by another application."});
}

// Files past 1 GiB: the size of the largest file that is read, and the digits of its
// records (twice their bytes), are exact numbers; a larger file is refused with a word,
// before anything is read, and never gives a wrong size or an exception.
TEST_F(K7File, LargeFilesHaveExactSizesOrAreRefused) {
  TK7File k7;
  k7.Size = kMaxK7FileSize;
  EXPECT_EQ(k7.Size, kMaxK7FileSize);
  EXPECT_GT(kMaxK7FileSize, int64_t{1} << 32);
  EXPECT_GE(std::numeric_limits<decltype(k7.DataSize())>::max(), 2 * kMaxK7FileSize);

  // A sparse file one byte too large: no disk space and no memory spent.
  const std::string name = dir / "huge.k7";
  WriteFile(name, Block() + Tmp(2007, 3, 25, 8, 0, 0));
  ASSERT_EQ(::truncate(name.c_str(), kMaxK7FileSize + 1), 0);
  TK7File huge(name);
  EXPECT_EQ(notifier.Texts("warning"), std::vector<std::string>{TooLargeK7Text(name)});
  EXPECT_EQ(notifier.Texts("warning")[0],
            "The file " + name + " is too large: a K7 file cannot hold more than 6442451197 bytes.");
  EXPECT_EQ(huge.Size, 0);
  EXPECT_TRUE(huge.Data.empty());
  EXPECT_EQ(huge.Events.Count(), 0);
  EXPECT_EQ(huge.DataSize(), 0);
}

TEST_F(K7File, ClockBytes) {
  struct TCase {
    k7::TClock instrument, pc;
    TDateTime instrumentTime;
    bool secondsValid;
    TDateTime pcTime;
  };
  const TCase cases[] = {
      {{2007, 3, 25, 12, 5, 0xFF},
       {2007, 3, 25, 12, 6, 30},
       DateTimeOf(2007, 3, 25, 12, 5, 0),
       false,
       DateTimeOf(2007, 3, 25, 12, 6, 30)},
      {{2007, 3, 25, 12, 5, 60}, {2007, 3, 25, 12, 6, 60}, DateTimeOf(2007, 3, 25, 12, 5, 0), false, 0},
      {{2007, 2, 30, 12, 5, 9}, {2007, 3, 25, 24, 0, 0}, 0, true, 0},
      {{2007, 3, 25, 12, 60, 9}, {}, 0, true, 0},
      {{}, {}, 0, false, 0},
  };
  for (const auto& c : cases) {
    std::string block = Block("SP000123", c.instrument, c.pc);
    if (c.instrument.month == 0) block[145] = 13;
    auto k7 = Parse(block);
    EXPECT_EQ(k7->InstrumentTime, c.instrumentTime);
    EXPECT_EQ(k7->SecondsValid, c.secondsValid);
    EXPECT_EQ(k7->PCTime, c.pcTime);
  }
}

TEST_F(K7File, DamagedBytesBetweenRecordsAreSkipped) {
  const std::string a = Tmp(2007, 3, 25, 12, 0, 0), b = Tmp(2007, 3, 25, 13, 0, 0);
  struct TCase {
    const char* what;
    std::string records;
    std::vector<std::string> found;
  };
  const TCase cases[] = {
      {"stray zero bytes",
       std::string(3, '\0') + a + std::string(1, '\0') + b + std::string(2, '\0'),
       {k7::ToHex(a), k7::ToHex(b)}},
      {"a two-byte record", k7::FromHex("1002") + a, {k7::ToHex(a)}},
      {"an empty record", k7::EmptyRecord(16) + a, {k7::ToHex(a)}},
      {"a wrong trailer", k7::TRecordBuilder(0x40, 18).TrailerByte(0).Bytes() + a, {k7::ToHex(a)}},
      // A length byte that runs past the end is one damaged byte: the records after it stay.
      {"a length past the end", k7::FromHex("40F0") + a + b, {k7::ToHex(a), k7::ToHex(b)}},
      {"a truncated last record", a + b.substr(0, 10), {k7::ToHex(a)}},
      {"a wrong end marker",
       k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes(),
       {k7::ToHex(k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto k7 = Parse(Block() + c.records);
    EXPECT_EQ(Texts(*k7), c.found);
  }
  // The record with the wrong end marker is kept with its error.
  auto damaged = Parse(Block() + cases[6].records);
  EXPECT_EQ(damaged->Events[0]->ErrorCode, 5);
  EXPECT_EQ(damaged->NbEvt(), 0);
}

TEST_F(K7File, ParsingTwiceKeepsOneCopyOfTheRecords) {
  auto k7 = Parse(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0)}));
  k7->ParseData();
  EXPECT_EQ(k7->Events.Count(), 1);
}

// Instrument id and parameter block ----------------------------------------------------

TEST_F(K7File, InstrumentIdFromTheBlockOrTheType) {
  struct TCase {
    std::string idBytes;  // bytes 128 to 135
    uint8_t type;
    const char* id;
  };
  const TCase cases[] = {
      {"SP000123", 0x1A, "SP000123"},
      {std::string("SP0001\0\0", 8), 0x1A, "SP0001"},
      {std::string("SP\0"
                   "00123",
                   8),
       0x1A, "SP"},
      {"XP000123", 0x1A, "SP1A0000"},
      {"sp000123", 0x05, "SP050000"},
      {std::string(8, '\0'), 0xC3, "SPC30000"},
      {"SP/../x!", 0x01, "SP/../x!"},  // kept as read; see IsSafeInstrumentId
  };
  for (const auto& c : cases) {
    std::string block = k7::ParamBlock(c.type, "");
    block.replace(128, 8, c.idBytes);
    auto k7 = Parse(block);
    EXPECT_EQ(k7->InstrumentType, c.type);
    EXPECT_EQ(k7->InstrumentId, c.id);
  }
}

TEST(K7FileId, SafeInstrumentIds) {
  EXPECT_TRUE(IsSafeInstrumentId("SP000123"));
  EXPECT_TRUE(IsSafeInstrumentId("sp_1-a"));
  for (const char* id : {"", "SP/../x!", "..", "SP 1", "SP\xB0", "a.b"})
    EXPECT_FALSE(IsSafeInstrumentId(id)) << id;
  EXPECT_FALSE(IsSafeInstrumentId(std::string("SP\0", 3)));
}

TEST_F(K7File, ParamBlocSetter) {
  const std::string digits = k7::ToHex(Block("SP500001"));
  TK7File k7;
  // As the instrument sends it: "S", ten characters, the 512 digits.
  k7.SetParamBloc("S0123456789" + digits);
  EXPECT_EQ(k7.ParamBloc, digits);
  EXPECT_EQ(k7.InstrumentType, 0x1A);
  EXPECT_EQ(k7.InstrumentId, "SP500001");

  k7.SetParamBloc("05");  // too short for the id bytes
  EXPECT_EQ(k7.InstrumentType, 5);
  EXPECT_EQ(k7.InstrumentId, "SP050000");
  k7.SetParamBloc("7");  // too short for anything: type and id stay
  EXPECT_EQ(k7.ParamBloc, "7");
  EXPECT_EQ(k7.InstrumentType, 5);
  EXPECT_EQ(k7.InstrumentId, "SP050000");
  k7.SetParamBloc("S123");  // no prefix to strip
  EXPECT_EQ(k7.ParamBloc, "S123");
}

TEST_F(K7File, ParamTemplateWritesAllButTypeAndBytes40And41) {
  auto k7 = Parse(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0)}));
  const std::string before = k7->ParamBloc;

  k7->ApplyParamTemplate(std::string(512, 'X'));
  EXPECT_EQ(k7->ParamBloc, before);
  EXPECT_EQ(k7->Data.substr(0, 256), k7::FromHex(before));

  std::string full(512, '7');
  k7->ApplyParamTemplate(full);
  for (size_t k = 1; k <= 512; ++k) {
    const bool kept = k == 1 || k == 2 || (k >= 81 && k <= 84);
    EXPECT_EQ(k7->ParamBloc[k - 1], kept ? before[k - 1] : '7') << k;
  }
  EXPECT_EQ(k7->InstrumentType, 0x1A);  // not recomputed
  // The image follows, its clocks from the date fields.
  EXPECT_EQ(static_cast<uint8_t>(k7->Data[10]), 0x77);
  EXPECT_EQ(static_cast<uint8_t>(k7->Data[146]), 25);
  EXPECT_EQ(k7->Data.substr(256), Tmp(2007, 3, 25, 12, 0, 0));

  // A short template covers only its positions; a longer one stops at the block.
  auto other = Parse(Block());
  other->ApplyParamTemplate("XX12X" + std::string(600, 'A'));
  EXPECT_EQ(other->ParamBloc.size(), 512u);
  EXPECT_EQ(other->ParamBloc.substr(0, 5), before.substr(0, 2) + "12" + before.substr(4, 1));
}

// Rebuilding and saving ----------------------------------------------------------------

TEST_F(K7File, RebuildGivesTheImageBackByteForByte) {
  const std::string image =
      k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0), Nsu(2007, 3, 25, 12, 1, 0),
                            k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes(), Tmp(2007, 3, 26, 0, 0, 0)});
  auto k7 = Parse(image);
  k7->Data.clear();
  ASSERT_TRUE(k7->RebuildData());
  EXPECT_EQ(k7->Data, image);
  EXPECT_EQ(k7->Size, static_cast<int32_t>(image.size()));

  // Unknown seconds stay unknown through a rebuild.
  const std::string unknownSeconds = Block("SP000123", {2007, 3, 25, 12, 5, 0xFF});
  auto k7b = Parse(unknownSeconds);
  ASSERT_FALSE(k7b->SecondsValid);
  ASSERT_TRUE(k7b->RebuildData());
  EXPECT_EQ(static_cast<uint8_t>(k7b->Data[149]), 0xFF);
  EXPECT_EQ(k7b->Data, unknownSeconds);

  TK7File empty;
  EXPECT_FALSE(empty.RebuildData());
}

TEST_F(K7File, RebuildTakesClocksFromTheDateFieldsAndTheRecordsFromTheList) {
  TFakeClock clock;
  clock.SetUTC(DateTimeOf(2008, 1, 2, 3, 4, 5));
  auto k7 = Parse(Block("SP000123", {}, {}));
  k7->SetClockTimes(false, DateTimeOf(2008, 1, 2, 3, 0, 0));
  EXPECT_EQ(k7->PCTime, DateTimeOf(2008, 1, 2, 3, 4, 5));
  EXPECT_EQ(k7->Data, Block("SP000123", {}, {}));  // the image changes only when rebuilt

  auto record = std::make_unique<TEvenement>(k7.get());
  record->SetEvt(k7::FrameText(Tmp(2008, 1, 2, 2, 0, 0)));
  k7->Events.Add(std::move(record));
  ASSERT_TRUE(k7->RebuildData());
  EXPECT_EQ(k7->Data, k7::K7Image(Block("SP000123", {2008, 1, 2, 3, 0, 0xFF}, {2008, 1, 2, 3, 4, 5}),
                                  {Tmp(2008, 1, 2, 2, 0, 0)}));
}

TEST_F(K7File, SaveCreatesTheFolderAndReplacesTheFile) {
  auto k7 = Parse(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0)}));
  const std::string name = dir / "new/deeper/site.k7";
  std::string error;
  ASSERT_TRUE(k7->SaveToFile(name, &error)) << error;
  EXPECT_EQ(k7->FileName, name);
  EXPECT_EQ(ReadFile(name), k7->Data);

  // Over an older file.
  WriteFile(dir / "old.k7", "old contents");
  ASSERT_TRUE(k7->SaveToFile(dir / "old.k7"));
  EXPECT_EQ(ReadFile(dir / "old.k7"), k7->Data);

  // No image: nothing written, the name is taken all the same.
  TK7File empty;
  EXPECT_FALSE(empty.SaveToFile(dir / "empty.k7"));
  EXPECT_EQ(empty.FileName, dir / "empty.k7");
  EXPECT_FALSE(FileExists(dir / "empty.k7"));

  // A folder that cannot be made (a file stands in its way).
  WriteFile(dir / "plain", "x");
  error.clear();
  EXPECT_FALSE(k7->SaveToFile(dir / "plain/site.k7", &error));
  EXPECT_FALSE(error.empty());
}

// A write that fails half-way leaves the old file as it was and says so.
TEST_F(K7File, FailedSaveKeepsTheOldFile) {
  auto k7 = Parse(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0)}));
  const std::string name = dir / "site.k7";
  WriteFile(name, "old contents");

  // Files may grow to 100 bytes only: the 274-byte image cannot be written.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  const bool saved_ok = k7->SaveToFile(name, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(saved_ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFile(name), "old contents");
  EXPECT_EQ(ListFiles(dir.Path(), "*", 0)->size(), 1u);  // no temporary file left behind
}

// Record list operations ---------------------------------------------------------------

// The one-pass duplicate search takes out exactly the record the pairwise rule names, on
// seeded random lists with repeats and undecodable records.
TEST_F(K7File, RemoveOneDuplicateFollowsThePairwiseRule) {
  std::vector<std::string> pool;
  for (int i = 0; i < 6; ++i) pool.push_back(Tmp(2007, 3, 25, 12, i, 0));
  k7::TRecordBuilder broken(0x40, 18);
  broken.EndMarker(0xFD);
  pool.push_back(broken.Bytes());  // error 5: never decoded, never a duplicate
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> records;
    const int n = 1 + static_cast<int>(next() % 12);
    for (int i = 0; i < n; ++i) records.push_back(pool[next() % pool.size()]);
    auto k7 = Parse(k7::K7Image(Block(), records));
    // The rule: the first decoded record with a later decoded copy; its first later copy goes.
    const auto before = Texts(*k7);
    int first = -1, repeat = -1;
    for (int i = 0; i < k7->Events.Count() && repeat < 0; ++i) {
      if (!k7->Events[i]->Decoded) continue;
      for (int j = i + 1; j < k7->Events.Count(); ++j)
        if (k7->Events[j]->Decoded && k7->Events[j]->Evt == k7->Events[i]->Evt) {
          first = i;
          repeat = j;
          break;
        }
    }
    const bool wrapped = k7->RemoveOneDuplicate();
    auto expected = before;
    if (repeat >= 0) expected.erase(expected.begin() + repeat);
    ASSERT_EQ(Texts(*k7), expected) << "round " << round;
    EXPECT_EQ(wrapped, repeat >= 0 && repeat != first + 1) << "round " << round;
  }
}

TEST_F(K7File, RemoveOneDuplicate) {
  const std::string a = Tmp(2007, 3, 25, 12, 0, 0), b = Tmp(2007, 3, 25, 13, 0, 0);
  const std::string c = Tmp(2007, 3, 25, 14, 0, 0);

  auto aba = Parse(k7::K7Image(Block(), {a, b, a}));
  TEvenement* last = aba->Events[2];
  EXPECT_TRUE(aba->RemoveOneDuplicate());  // the memory has wrapped around
  EXPECT_EQ(Texts(*aba), (std::vector<std::string>{k7::ToHex(a), k7::ToHex(b)}));
  EXPECT_EQ(last->Evt, k7::ToHex(a));  // the record taken out is still there to look at

  auto aa = Parse(k7::K7Image(Block(), {a, a, b}));
  EXPECT_FALSE(aa->RemoveOneDuplicate());
  EXPECT_EQ(Texts(*aa), (std::vector<std::string>{k7::ToHex(a), k7::ToHex(b)}));

  // One pair per call, the first record's copy first.
  auto twice = Parse(k7::K7Image(Block(), {a, b, c, b, a}));
  EXPECT_TRUE(twice->RemoveOneDuplicate());
  EXPECT_EQ(Texts(*twice),
            (std::vector<std::string>{k7::ToHex(a), k7::ToHex(b), k7::ToHex(c), k7::ToHex(b)}));

  auto none = Parse(k7::K7Image(Block(), {a, b}));
  EXPECT_FALSE(none->RemoveOneDuplicate());
  EXPECT_EQ(none->Events.Count(), 2);

  // Records that are not decoded do not count as copies.
  const std::string bad = k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes();
  auto undecoded = Parse(k7::K7Image(Block(), {bad, bad}));
  EXPECT_FALSE(undecoded->RemoveOneDuplicate());
  EXPECT_EQ(undecoded->Events.Count(), 2);
}

TEST_F(K7File, RemoveInvalidKeepsDecodedRecords) {
  const std::string a = Tmp(2007, 3, 25, 12, 0, 0), b = Tmp(2007, 3, 25, 13, 0, 0);
  const std::string bad = k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes();
  auto k7 = Parse(k7::K7Image(Block(), {bad, bad, a, bad, b}));
  auto unfinished = std::make_unique<TEvenement>(k7.get());
  unfinished->SetEvt(
      "\x02"
      "140");
  TEvenement* held = k7->Events.Add(std::move(unfinished));
  k7->RemoveInvalid();
  EXPECT_EQ(Texts(*k7), (std::vector<std::string>{k7::ToHex(a), k7::ToHex(b)}));
  EXPECT_FALSE(held->Complete);  // still alive
}

TEST_F(K7File, MergeMovesRecordsNotYetHeld) {
  const std::string a = Tmp(2007, 3, 25, 12, 0, 0), b = Tmp(2007, 3, 25, 13, 0, 0);
  const std::string c = Tmp(2007, 3, 25, 14, 0, 0), d = Tmp(2007, 3, 25, 15, 0, 0);
  const std::string sameDateAsA = Tmp(2007, 3, 25, 12, 0, 0, 0x0300);
  const std::string undated1 = Tmp(2080, 1, 1, 0, 0, 0), undated2 = Tmp(2080, 1, 1, 0, 0, 0, 0x0300);
  const std::string bad = k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes();

  auto into = Parse(k7::K7Image(Block(), {a, b}));
  // c and d follow each other: moving c must not skip d. A record of a's date with other
  // bytes is another measurement; undated records that differ are both kept; the copies of
  // a and c are not taken.
  auto from = Parse(k7::K7Image(Block(), {sameDateAsA, c, d, bad, undated1, undated2, c, a, undated1}));
  EXPECT_TRUE(into->MergeFrom(*from));
  EXPECT_EQ(Texts(*into), (std::vector<std::string>{k7::ToHex(a), k7::ToHex(b), k7::ToHex(sameDateAsA),
                                                    k7::ToHex(c), k7::ToHex(d), k7::ToHex(undated1),
                                                    k7::ToHex(undated2)}));
  for (const auto& event : into->Events.Items) EXPECT_EQ(event->Owner, into.get());
  EXPECT_EQ(Texts(*from),
            (std::vector<std::string>{k7::ToHex(bad), k7::ToHex(c), k7::ToHex(a), k7::ToHex(undated1)}));

  // Into itself: nothing moves.
  const auto before = Texts(*into);
  EXPECT_TRUE(into->MergeFrom(*into));
  EXPECT_EQ(Texts(*into), before);

  // Records deleted between two merges can come back with the next one: the file's own
  // list is what counts, not what it held at an earlier merge.
  into->Events.Delete(0);
  auto again = Parse(k7::K7Image(Block(), {a, b}));
  EXPECT_TRUE(into->MergeFrom(*again));
  EXPECT_EQ(Texts(*into).back(), k7::ToHex(a));
  EXPECT_EQ(Texts(*again), (std::vector<std::string>{k7::ToHex(b)}));
}

TEST_F(K7File, MergeFromDateRangeTakesWholeDays) {
  const std::string early = Tmp(2007, 3, 24, 23, 59, 59), first = Tmp(2007, 3, 25, 0, 0, 0);
  const std::string last = Tmp(2007, 3, 26, 23, 59, 59), late = Tmp(2007, 3, 27, 0, 0, 0);
  const std::string undated = Tmp(2080, 1, 1, 0, 0, 0);
  auto into = Parse(Block());
  auto from = Parse(k7::K7Image(Block(), {early, first, last, late, undated}));
  EXPECT_TRUE(into->MergeFromDateRange(*from, DateTimeOf(2007, 3, 25, 0, 0, 0), DateTimeOf(2007, 3, 26, 0, 0, 0)));
  EXPECT_EQ(Texts(*into), (std::vector<std::string>{k7::ToHex(first), k7::ToHex(last)}));
  EXPECT_EQ(Texts(*from), (std::vector<std::string>{k7::ToHex(early), k7::ToHex(late), k7::ToHex(undated)}));
}

TEST_F(K7File, ContainsSameDate) {
  auto k7 = Parse(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0)}));
  auto other = Parse(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0, 0x0300), Tmp(2007, 3, 25, 12, 0, 1)}));
  EXPECT_TRUE(k7->ContainsSameDate(*other->Events[0]));
  EXPECT_FALSE(k7->ContainsSameDate(*other->Events[1]));
  TEvenement unfinished(nullptr);
  EXPECT_FALSE(k7->ContainsSameDate(unfinished));
}

// Copies -------------------------------------------------------------------------------

TEST_F(K7File, AssignCopiesTheOtherFileAsItsRecordsStand) {
  auto source = Read(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0), Nsu(2007, 3, 25, 12, 1, 0)}));
  // A record appended since reading: the copy rebuilds the other's image first.
  auto appended = std::make_unique<TEvenement>(source.get());
  appended->SetEvt(k7::FrameText(Tmp(2007, 3, 25, 13, 0, 0)));
  source->Events.Add(std::move(appended));

  TK7File copy;
  copy.Assign(*source);
  EXPECT_EQ(copy.FileName, source->FileName);
  EXPECT_EQ(copy.Data, source->Data);
  EXPECT_EQ(copy.Size, static_cast<int32_t>(copy.Data.size()));
  EXPECT_EQ(copy.ParamBloc, source->ParamBloc);
  EXPECT_EQ(copy.InstrumentTime, source->InstrumentTime);
  EXPECT_EQ(copy.PCTime, source->PCTime);
  EXPECT_EQ(copy.InstrumentId, "SP000123");
  EXPECT_EQ(copy.Instrument, source->Instrument);
  EXPECT_EQ(Texts(copy), Texts(*source));
  ASSERT_EQ(copy.Events.Count(), 3);
  for (const auto& event : copy.Events.Items) EXPECT_EQ(event->Owner, &copy);
  EXPECT_NE(copy.Events[0], source->Events[0]);

  // A copy of itself changes nothing.
  TEvenement* first = copy.Events[0];
  const std::string data = copy.Data;
  copy.Assign(copy);
  EXPECT_EQ(copy.Events[0], first);
  EXPECT_EQ(copy.Data, data);
  EXPECT_EQ(copy.Events.Count(), 3);
}

TEST_F(K7File, ClearKeepsTheBlockAndSizeFollowsTheImage) {
  auto k7 = Read(k7::K7Image(Block(), {Tmp(2007, 3, 25, 12, 0, 0)}));
  const std::string block = k7->ParamBloc;
  k7->Clear();
  EXPECT_TRUE(k7->Data.empty());
  EXPECT_EQ(k7->Size, 0);
  EXPECT_EQ(k7->Events.Count(), 0);
  EXPECT_EQ(k7->Instrument, nullptr);
  EXPECT_EQ(k7->ParamBloc, block);
}

TEST_F(K7File, InstrumentBindingAndName) {
  auto k7 = Parse(k7::K7Image(Block("SP987654"), {Nsu(2007, 3, 25, 12, 1, 0)}));
  EXPECT_EQ(k7->InstruName(), "Inconnu (SP987654)");
  EXPECT_FALSE(k7->SetInstrument(nullptr));
  EXPECT_EQ(k7->Instrument, nullptr);

  TInstrument* instrument = InsList->FindById("SP000123");
  EXPECT_TRUE(k7->SetInstrument(instrument));
  EXPECT_EQ(k7->Instrument, instrument);
  EXPECT_EQ((*k7->Events[0])[3]->Caption(), "SUN 340 nm");

  TInstrumentList* saved = InsList;
  InsList = nullptr;
  EXPECT_EQ(k7->InstruName(), "Inconnu (SP987654)");
  InsList = saved;
}

// Records kept compactly ------------------------------------------------------------------

// A file read from disk keeps its records without their objects; what the list reads of a
// record (flags, length, date, type, text) and the object made when someone asks for it
// are what the record's frame decodes to.
TEST_F(K7File, CompactRecordsAreWhatTheirFramesDecodeTo) {
  const std::vector<std::string> records = {
      Tmp(2007, 3, 25, 12, 0, 0),
      Nsu(2008, 2, 29, 23, 59, 59),                                            // leap day
      Tmp(2007, 2, 30, 0, 0, 0),                                               // no such day: not dated
      Tmp(1999, 12, 31, 23, 59, 59),                                           // 0x99 is 1999
      Tmp(1981, 1, 1, 0, 0, 0),                                                // the first year 0x81 gives
      Tmp(2049, 12, 31, 23, 59, 59),                                           // the last date
      Tmp(2050, 1, 1, 0, 0, 0),                                                // 2050: not dated
      k7::TRecordBuilder(0x40, 18).Date(2007, 3, 25, 12, 0, 0).Raw(7, "\x1A").Bytes(),  // hour digit above 9
      k7::TRecordBuilder(0x40, 18).Date(2007, 3, 25, 24, 0, 0).Bytes(),        // hour 24
      k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes(),                    // error 5, kept
      k7::TRecordBuilder(0x33, 12).Date(2007, 3, 25, 1, 2, 3).Bytes(),         // no scenario type
      k7::TRecordBuilder(0x40, 8).Bytes(),                                     // too short to be dated
      k7::EmptyRecord(16),                                                     // dropped
      "\x05\x02",                                                            // too short: dropped
  };
  auto k7 = Read(k7::K7Image(Block(), records));
  ASSERT_EQ(k7->Events.Count(), static_cast<int>(records.size()) - 2);
  EXPECT_EQ(k7->NbEvt(), k7->Events.Count() - 1);
  EXPECT_EQ(k7->DataSize(), static_cast<int>(2 * (k7->Size - 256) - 2 * (16 + 2)));
  for (int i = 0; i < k7->Events.Count(); ++i) {
    SCOPED_TRACE(i);
    TEvenement expected(k7.get());
    expected.SetEvt(k7::FrameText(records[static_cast<size_t>(i)]));
    expected.ApplyInstrument();
    ASSERT_FALSE(k7->Events.IsMade(i));
    EXPECT_EQ(k7->Events.Hex(i), expected.Evt);
    EXPECT_EQ(k7->Events.DateOf(i), expected.Date);
    const TK7RecordInfo info = k7->Events.Info(i);
    EXPECT_EQ(info.Complete, expected.Complete);
    EXPECT_EQ(info.Decoded, expected.Decoded);
    EXPECT_EQ(info.Empty, expected.Empty);
    EXPECT_EQ(info.ErrorCode, expected.ErrorCode);
    EXPECT_EQ(info.ScnCode, expected.ScnCode);
    EXPECT_EQ(info.Length, expected.Length);
    EXPECT_EQ(info.Date, expected.Date);
    EXPECT_EQ(info.ScnType, expected.ScnType);
    // Read for a moment: the record's object is not made.
    TEvenement scratch(k7.get());
    EXPECT_EQ(k7->Events.Read(i, scratch).GetAsciiString(), expected.GetAsciiString());
    EXPECT_FALSE(k7->Events.IsMade(i));

    TEvenement* made = k7->Events[i];
    ASSERT_TRUE(k7->Events.IsMade(i));
    EXPECT_EQ(k7->Events[i], made);  // made once, kept
    EXPECT_EQ(made->Owner, k7.get());
    EXPECT_EQ(made->Evt, expected.Evt);
    EXPECT_EQ(made->Date, expected.Date);
    EXPECT_EQ(made->ScnType, expected.ScnType);
    EXPECT_EQ(made->ErrorCode, expected.ErrorCode);
    EXPECT_EQ(made->Count(), expected.Count());
    EXPECT_EQ(made->GetAsciiString(), expected.GetAsciiString());
    EXPECT_EQ(made->GetAsciiHeader(), expected.GetAsciiHeader());
    EXPECT_EQ(made->GetDescString(), expected.GetDescString());
  }
  EXPECT_EQ(k7->Events.DateOf(1), DateTimeOf(2008, 2, 29, 23, 59, 59));
  EXPECT_EQ(k7->Events.DateOf(4), DateTimeOf(1981, 1, 1, 0, 0, 0));
  EXPECT_EQ(k7->Events.DateOf(2), 0);
  EXPECT_EQ(k7->Events.DateOf(6), 0);
}

// Made or not, records behave alike in the list operations, and a made record is the one
// the list holds until it leaves it.
TEST_F(K7File, MadeAndCompactRecordsShareTheListOperations) {
  const std::string image = k7::K7Image(
      Block(), {Tmp(2007, 3, 25, 12, 0, 0), Nsu(2007, 3, 25, 12, 1, 0), Tmp(2007, 3, 25, 12, 2, 0),
                k7::TRecordBuilder(0x40, 18).EndMarker(0xFD).Bytes(), Tmp(2007, 3, 25, 12, 4, 0)});
  auto k7 = Read(image);
  const std::vector<std::string> all = Texts(*k7);
  auto fresh = Read(image);
  TEvenement* second = fresh->Events[1];
  fresh->Events.Delete(0);  // compact record out: the made one moves up
  EXPECT_EQ(fresh->Events[0], second);
  std::unique_ptr<TEvenement> out = fresh->Events.Extract(2);  // compact: made for its new owner
  EXPECT_EQ(out->Evt, all[3]);
  EXPECT_EQ(fresh->Events.IndexOf(second), 0);
  fresh->Events.RemoveIf([](int i) { return i == 1; });
  EXPECT_EQ(Texts(*fresh), (std::vector<std::string>{all[1], all[4]}));
  ASSERT_TRUE(fresh->RebuildData());
  EXPECT_EQ(fresh->Data, k7::K7Image(Block(), {Nsu(2007, 3, 25, 12, 1, 0), Tmp(2007, 3, 25, 12, 4, 0)}));

  // The download appends objects after records read from the file.
  auto appended = std::make_unique<TEvenement>(k7.get());
  appended->SetEvt(k7::FrameText(Tmp(2007, 3, 26, 0, 0, 0)));
  k7->Events.Add(std::move(appended));
  EXPECT_EQ(k7->Events.Info(5).Date, DateTimeOf(2007, 3, 26, 0, 0, 0));
  k7->RemoveInvalid();
  EXPECT_EQ(k7->Events.Count(), 5);
  EXPECT_EQ(k7->NbEvt(), 5);
  ASSERT_TRUE(k7->RebuildData());
  auto again = Parse(k7->Data);
  EXPECT_EQ(Texts(*again), Texts(*k7));
}

// Arbitrary bytes ---------------------------------------------------------------------

// Whatever a file holds, reading it stays inside the image (the sanitizers watch).
TEST_F(K7File, ArbitraryImagesParseWithoutReadingOutside) {
  std::mt19937 random(1899);
  const std::string blocks[] = {Block(), Block("SP800001"), Block("SP500001"), std::string(256, '\xFF')};
  int records = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string image;
    if (round % 10 == 0) {
      image.resize(random() % 300);
      for (char& b : image) b = static_cast<char>(random());
    } else {
      image = blocks[random() % std::size(blocks)];
      for (int i = 0; i < 4; ++i) image[random() % 256] = static_cast<char>(random());
      const size_t extra = random() % 400;
      for (size_t i = 0; i < extra; ++i) {
        // Small bytes make plausible lengths more often.
        image += static_cast<char>(random() % 3 == 0 ? random() % 40 : random());
        if (random() % 25 == 0) image += k7::TRecordBuilder(0x40, 18).Date(7, 3, 25, 1, 2, 3).Bytes();
      }
    }
    auto k7 = Parse(image);
    records += k7->Events.Count();
    for (const auto& event : k7->Events.Items) {
      (void)event->GetAsciiString();
      (void)event->GetAsciiHeader();
    }
    k7->RemoveOneDuplicate();
    if (k7->RebuildData()) {
      EXPECT_EQ(k7->Size, static_cast<int32_t>(k7->Data.size()));
      k7->ParseData();
    }
    k7->SetParamBloc(image.substr(0, random() % (image.size() + 1)));
  }
  EXPECT_GT(records, 1000);
}

}  // namespace
