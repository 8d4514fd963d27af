/*
 * Checks that calendar fields survive the trip into a TDateTime and back, and that a TDateTime
 * prints as its format string asks. The whole part counts days from 30 December 1899 and the
 * fraction is the time of day.
 */
#include "UDateTime.h"

#include <gtest/gtest.h>

namespace {

TEST(DateTime, EncodeDecodeRoundTrip) {
  TDateTime d;
  ASSERT_TRUE(TryEncodeDate(1899, 12, 30, d));
  EXPECT_EQ(d, 0.0);
  ASSERT_TRUE(TryEncodeDate(2007, 3, 25, d));
  EXPECT_EQ(d, 39166.0);
  // The last millisecond of a leap day: 2000 is a leap year because 400 divides it, and decoding
  // must not round up into March.
  ASSERT_TRUE(TryEncodeDateTime(2000, 2, 29, 23, 59, 59, 999, d));
  TDateTimeParts p = DecodeDateTime(d);
  EXPECT_EQ(p.Year, 2000);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.Minute, 59);
  EXPECT_EQ(p.Second, 59);
  EXPECT_EQ(p.MSec, 999);
  EXPECT_EQ(DecodeDateTime(39166.0).DayOfWeek, 1);  // a Sunday
}

TEST(DateTime, RefusesFieldsOutOfRange) {
  TDateTime d = 0;
  EXPECT_FALSE(TryEncodeDate(2007, 13, 1, d));
  EXPECT_FALSE(TryEncodeDate(2007, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, d));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, d));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, d));
  EXPECT_EQ(d, 0);
}

TEST(DateTime, DecodingRoundsToTheMillisecond) {
  TDateTime d;
  ASSERT_TRUE(TryEncodeDate(2007, 3, 25, d));
  // 0.4 ms before midnight rounds into the next day.
  TDateTimeParts p = DecodeDateTime(d + 1.0 - 0.4 / MSecsPerDay);
  EXPECT_EQ(p.Day, 26);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.MSec, 0);
  // 8:05:09.250 survives the binary fraction.
  TDateTime t;
  ASSERT_TRUE(TryEncodeTime(8, 5, 9, 250, t));
  p = DecodeDateTime(d + t);
  // Packs the fields into one number: 80000000 + 500000 + 9000 + 250.
  EXPECT_EQ(p.Hour * 10000000 + p.Minute * 100000 + p.Second * 1000 + p.MSec, 80509250);
}

TEST(DateTime, BeforeTheEpochTheTimeIsTheAbsoluteFraction) {
  TDateTime d;
  ASSERT_TRUE(TryEncodeDateTime(1899, 12, 29, 6, 0, 0, 0, d));
  // Day -1 with 6 h as 0.25 further from zero; a plain sum would give -0.75.
  EXPECT_DOUBLE_EQ(d, -1.25);
  TDateTimeParts p = DecodeDateTime(d);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
}

TEST(FormatDateTime, Letters) {
  TDateTime d;
  ASSERT_TRUE(TryEncodeDateTime(2007, 3, 5, 8, 5, 9, 42, d));
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy,hh:nn:ss", d), "05/03/2007,08:05:09");
  EXPECT_EQ(FormatDateTime("d/m/yy h:n:s.zzz", d), "5/3/07 8:5:9.042");
  EXPECT_EQ(FormatDateTime("hh:mm", d), "08:05");  // minutes after an hour
  EXPECT_EQ(FormatDateTime("yyyymmdd'T'hhnnss", d), "20070305T080509");
  EXPECT_EQ(FormatDateTime("ddddd tt", d), "05/03/2007 08:05:09");
  // The separators are globals that replace "/" and ":" in the format. EXPECT, unlike ASSERT,
  // carries on after a mismatch, so they are still restored for later tests.
  const char savedDate = DateSeparator, savedTime = TimeSeparator;
  DateSeparator = '-';
  TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", d), "05-03-2007 08.05");
  DateSeparator = savedDate;
  TimeSeparator = savedTime;
}

}  // namespace
