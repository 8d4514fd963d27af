// The handheld's replies, through the request engine: a run of requests ("RC", then blocks
// "GR..."), each one sent from the result of the one before, as the import dialog does,
// while the handheld's bytes arrive in blocks with timer ticks in between. Every request
// gets exactly one result, in order, and a good block reply decodes to the bytes it spells.
//
// Byte 0 seeds the requests' record and block numbers. Then pieces: a control byte, a
// length (two bytes, low first) and that many bytes. Control bits 0-1: the bytes as they stand (0), or as the
// text of a reply frame with a good checksum (1), a wrong one (2), or the right one in
// lower-case digits (3); bits 2-4: timer ticks before the piece arrives; bit 5: the piece
// comes in two blocks; bit 6: it comes twice (the reply to a resent request).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "LinkFakes.h"
#include "PalmImportDlg.h"
#include "UComControl.h"
#include "UUtils.h"

namespace {

using fuzz::Fail;

constexpr int kRequests = 8;

std::string Frame(const std::string& text, int kind) {
  std::string frame = "\x02" + text + "\x03";
  std::string check = TComControl::ComputeFrameChecksum(frame);
  if (kind == 2) check[1] = check[1] == '0' ? '1' : '0';
  if (kind == 3) check = LowerCase(check);
  return frame + check;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A block reply decodes to the bytes its digits spell, and all 0xFF is told as such.
void CheckBlock(const std::string& reply) {
  unsigned char block[256];
  const bool allFF = HexToBlock(block, reply);
  bool ff = true;
  for (size_t i = 0; i < 256; ++i) {
    int value = 0;
    if (2 * i + 1 < reply.size() && HexDigit(reply[2 * i]) >= 0 && HexDigit(reply[2 * i + 1]) >= 0)
      value = HexDigit(reply[2 * i]) * 16 + HexDigit(reply[2 * i + 1]);
    if (block[i] != value) Fail("a block byte differs from its digits");
    ff &= value == 0xFF;
  }
  if (allFF != ff) Fail("an all-0xFF block told wrong");
  if (!IsBlockReply(reply)) return;
  std::string spelt;
  for (unsigned char b : block) spelt += ByteToHex(b);
  if (reply.size() != 512 || UpperCase(reply) != spelt) Fail("a block reply does not spell its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::ScratchDir();
  TFakePort port;
  std::string error;
  port.Open(error);
  TComControl engine(port);
  int sent = 0, results = 0;
  auto request = [&] {
    if (sent >= kRequests) return;
    char text[16];
    if (sent == 0)
      std::snprintf(text, sizeof text, "RC");
    else
      std::snprintf(text, sizeof text, "GR%04x%04x", data[0] >> 4, (sent - 1) * (data[0] & 15));
    engine.SetFrameCommand(text);
    if (!engine.SendFrame()) Fail("a request on an open port was not sent");
    ++sent;
  };
  engine.OnResult = [&](int32_t result) {
    ++results;
    if (results != sent) Fail("a result for no request, or two for one");
    if (engine.Pending) Fail("a result while the request is still pending");
    if (result != ccReplyOK && result != ccBadChecksum && result != ccNoReply) Fail("an unknown result");
    if (result == ccReplyOK) {
      if (engine.Reply.find('\x02') != std::string::npos) Fail("a reply holds an STX");
      CheckBlock(engine.Reply);
    }
    request();
  };
  request();

  for (size_t at = 1; at + 3 <= size;) {
    const uint8_t control = data[at];
    const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    const std::string payload(reinterpret_cast<const char*>(data + at + 3), length);
    at += 3 + length;
    const int kind = control & 3;
    const std::string bytes = kind == 0 ? payload : Frame(payload, kind);
    for (int t = (control >> 2) & 7; t > 0; --t) engine.TimerTick();
    for (int copy = 0; copy < ((control & 64) ? 2 : 1); ++copy) {
      if (control & 32) {
        const size_t half = bytes.size() / 2;
        engine.ReceiveFrameData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(half));
        engine.ReceiveFrameData(reinterpret_cast<const unsigned char*>(bytes.data() + half),
                                static_cast<int>(bytes.size() - half));
      } else {
        engine.ReceiveFrameData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      }
    }
  }
  // A silent handheld: every request still pending gets its result after its resend.
  for (int t = 0; t < 60 * kRequests && (engine.Pending || sent > results); ++t) engine.TimerTick();
  if (results != sent) Fail("a request never got its result");
  return 0;
}
