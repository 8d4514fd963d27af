// Texts of the serial line: trace lines, caret escapes, masking of the access code.
#include <gtest/gtest.h>

#include <string>

#include "ISerialPort.h"
#include "TestSupport.h"
#include "URS232Trace.h"

namespace {

struct TDataCase {
  std::string bytes;
  std::string text;
};

TEST(RS232LogData, PrintableBytesStandAndOthersAreHexInAngleBrackets) {
  const TDataCase cases[] = {
      {std::string("\x02S12\x17"), "<02>S12<17>"},
      {std::string(1, '\0'), "<00>"},
      {"\x1f", "<1f>"},
      {" ", " "},
      {"~", "~"},
      {"\x7f", "\x7f"},  // DEL is below the limit and stands for itself
      {"\x80", "<80>"},
      {"\xb0", "<b0>"},  // the degree sign
      {"\xff", "<ff>"},
      {"\r\n", "<0d><0a>"},
      {"<x>", "<x>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RS232LogData(c.bytes), c.text) << "bytes of " << c.text;
}

TEST(RS232LogLine, DateTimeTagAndDataSeparatedByCommas) {
  TFakeClock clock;  // 15/03/2023 12:00 UTC, one hour ahead locally
  EXPECT_EQ(RS232LogLine(Now(), "-REC-", "\x02S12\x17"), "15/03/2023,13:00:00,-REC-,<02>S12<17>");
  clock.Advance((5 * 60 + 7) * 1000);
  EXPECT_EQ(RS232LogLine(Now(), "-SND-", "HT"), "15/03/2023,13:05:07,-SND-,HT");
}

TEST(CaretTextToBytes, CaretEscapes) {
  const TDataCase cases[] = {
      {"^B1^W", std::string("\x02"
                            "1"
                            "\x17")},
      {"^M^J", "\r\n"},
      {"^^", "^"},
      {"^^B", "^B"},
      {"^^^", "^^"},  // two carets, then a caret at the end
      {"abc^", "abc^"},
      {"^@x", std::string("\0x", 2)},
      {"^a", "!"},     // 0x61 - 0x40
      {"^1", "\xf1"},  // below 0x40 the code wraps round as a byte
      {"\xe9", "\xe9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CaretTextToBytes(c.bytes), c.text) << "text " << c.bytes;
}

TEST(CaretTextToBytes, NoLengthLimit) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "^B";
  EXPECT_EQ(CaretTextToBytes(text), std::string(400, '\x02'));
}

TEST(MaskAccessCode, HidesTheCodeOfTheSettingCommandOnly) {
  const std::string code = "4321";
  const TDataCase cases[] = {
      {"R4321120000150324T", "R****120000150324T"},
      {"-SND- R4321120000150324T", "-SND- R****120000150324T"},
      {"R4321120000150324TR4321130000150324T", "R****120000150324TR****130000150324T"},
      {"R4321T", "R4321T"},                                // no time after it: not the command
      {"\x02R432112000015\x17", "\x02R432112000015\x17"},  // the echo: time only
      {"X4321120000150324T", "X4321120000150324T"},
      {"R1234120000150324T", "R1234120000150324T"},  // another code
  };
  for (const auto& c : cases) EXPECT_EQ(MaskAccessCode(c.bytes, code), c.text) << c.bytes;
  EXPECT_EQ(MaskAccessCode("R4321120000150324T", ""), "R4321120000150324T");
}

}  // namespace

namespace {

TEST(SerialPortNames, BaudCodesOfTheSpeedSetting) {
  EXPECT_EQ(BaudRateFromCode(4), 1200);
  EXPECT_EQ(BaudRateFromCode(7), 9600);
  EXPECT_EQ(BaudRateFromCode(9), 19200);
  EXPECT_EQ(BaudRateFromCode(0), 0);
  EXPECT_EQ(BaudRateFromCode(16), 0);
  EXPECT_EQ(BaudRateFromCode(-1), 0);
  EXPECT_EQ(BaudCodeFromRate(1200), 4);
  EXPECT_EQ(BaudCodeFromRate(19200), 9);
  EXPECT_EQ(BaudCodeFromRate(1000), -1);
}

TEST(SerialPortNames, NamesAndPaths) {
  const auto names = FallbackComPortNames();
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "ttyS0");
  EXPECT_EQ(names.back(), "ttyS15");
  EXPECT_EQ(PortDevicePath("ttyS0"), "/dev/ttyS0");
  EXPECT_EQ(PortDevicePath("pts/3"), "/dev/pts/3");
  EXPECT_EQ(PortDevicePath("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(PortDevicePath("./ttyFAKE"), "./ttyFAKE");
}

}  // namespace
