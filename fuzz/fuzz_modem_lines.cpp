// What a Hayes modem says, in blocks of varying size: the cutting of its replies into lines
// (no byte but the LFs is ever lost or made up, whatever the blocks hold), the lines while no
// transmission runs (rings, pick-up, "CONNECT"), and the initialisation and hang-up tasks,
// which send each of their commands once, in order, and end with one result line.
//
// Byte 0: bits 0-1 what the modem answers: 0 (and 3) the lines while no transmission runs,
// 1 the initialisation, 2 the hang-up; bit 2 the workstation answers the rings itself; bits 3-4
// the rings before the modem answers; bit 5 two user commands in the initialisation.
// Byte 1 seeds the block sizes. The rest is the modem's text.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "LinkFakes.h"
#include "UModem.h"
#include "ZOLTLink.h"

namespace {

using fuzz::Fail;

// The blocks of the text, their sizes drawn from a small generator.
std::vector<std::string> Blocks(std::string_view text, uint8_t seed) {
  std::vector<std::string> blocks;
  uint32_t state = seed;
  for (size_t at = 0; at < text.size();) {
    state = state * 1103515245u + 12345u;
    // Now and then a block of LF alone, or an empty one, between the pieces.
    if ((state >> 24) % 7 == 0) blocks.emplace_back((state >> 20) % 2 ? "\n" : "");
    const size_t n = std::min<size_t>(1 + (state >> 16) % 16, text.size() - at);
    blocks.emplace_back(text.substr(at, n));
    at += n;
  }
  return blocks;
}

std::string WithoutLineFeeds(const std::vector<std::string>& blocks) {
  std::string out;
  for (const std::string& b : blocks)
    for (char c : b)
      if (c != '\n') out += c;
  return out;
}

void Splitting(const std::vector<std::string>& blocks) {
  TZOLTLink link(std::make_unique<TFakePort>());
  TModem modem(link);
  std::string lines;
  for (const std::string& block : blocks)
    for (const std::string& line : modem.SplitReplyLines(block)) {
      if (line.find('\n') != std::string::npos) Fail("a line holds an LF");
      lines += line;
    }
  if (lines + modem.Pending != WithoutLineFeeds(blocks)) Fail("the lines lost or made up bytes");
}

std::vector<std::string> Expected(const TModem& modem, const TZOLTLink& link) {
  std::vector<std::string> commands = {"ATZ\r", "AT&F0\r", "ATE0\r",
                                       "ATS0=" + std::to_string(link.AutoRing ? 0 : modem.NbRings) + "\r"};
  for (const std::string& user : modem.InitList) commands.push_back(user + "\r");
  return commands;
}

int Count(const TFakeView& view, const std::vector<std::string>& lines) {
  int n = 0;
  for (const std::string& memo : view.memo)
    for (const std::string& line : lines) n += memo == line;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::ScratchDir();
  fuzz::TFixedClock clock;
  const std::vector<std::string> blocks = Blocks(fuzz::AsText(data + 2, size - 2), data[1]);
  Splitting(blocks);

  TFakeView view;
  auto* port = new TFakePort;
  TZOLTLink link(std::unique_ptr<ISerialPort>(port), &view);
  UseQuietLink(link, fuzz::ScratchDir());
  link.TypeCom = 0;
  link.ModeExpert = true;
  link.AutoRing = data[0] & 4;
  TModem modem(link);
  modem.NbRings = (data[0] >> 3) & 3;
  link.MODEMNbRings = modem.NbRings;
  if (data[0] & 32) modem.SetInitStr("ATL0;;");
  std::string error;
  port->Open(error);
  link.ComTasks.ProcessTasks();

  const int mode = (data[0] & 3) % 3;
  if (mode == 1) modem.QueueModemInitialize();
  if (mode == 2) modem.QueueModemDisconnect();
  uint32_t state = data[1];
  for (const std::string& block : blocks) {
    // A task's replies go to the task; once it has ended, or a call has connected, the text
    // belongs to the download.
    if (mode != 0 && link.ComTasks.Count() == 0) break;
    if (link.Connected) break;
    port->Receive(block);
    state = state * 1103515245u + 12345u;
    for (uint32_t t = (state >> 16) % 8; t > 0; --t) {
      clock.ms += 100;
      link.ComTasksTimerTimer();
    }
    if (link.RingCount < 0 || link.ConnectSpeed < 0) Fail("a negative ring count or speed");
  }
  if (mode == 0) {
    // Without a task the workstation writes nothing but its pick-ups.
    for (const std::string& w : port->writes)
      if (w != "ATA\r") Fail("an unexpected write: " + w);
    return 0;
  }
  // Every countdown runs out: 3 s per command at most.
  for (int t = 0; t < 400 && link.ComTasks.Count() > 0; ++t) {
    clock.ms += 100;
    link.ComTasksTimerTimer();
  }
  if (link.ComTasks.Count() != 0) Fail("the modem task never ended");
  if (mode == 1) {
    if (port->writes != Expected(modem, link)) Fail("the initialisation did not send each command once, in order");
    if (Count(view, {"Initialized MODEM", "Unable to initialize the MODEM!"}) != 1)
      Fail("the initialisation did not end with one result");
    return 0;
  }
  const size_t tries = port->writes.size() / 2;
  if (tries < 1 || tries > 3 || port->writes.size() % 2 != 0) Fail("not one to three hang-up tries");
  for (size_t i = 0; i < port->writes.size(); ++i)
    if (port->writes[i] != (i % 2 ? "ATH\r" : "+++")) Fail("a hang-up try is not \"+++\" then \"ATH\"");
  if (Count(view, {"Deconnected MODEM", "Unable to disconnect the MODEM!"}) != 1)
    Fail("the hang-up did not end with one result");
  return 0;
}
