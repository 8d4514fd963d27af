// zolt_sim: a simulated sun photometer on a pseudo-terminal, for trying the workstation
// without an instrument. It prints the path to give ZOLT as its port ("PortNum"), then
// answers the instrument's commands until it is interrupted, listing them on stderr.
//
//   zolt_sim [options]
//
// --k7 FILE        the memory holds the records of this K7 file (default: generated records)
// --records N      generated sun records in the memory (default 40)
// --id ID          the instrument id in the parameter block (default SP000123)
// --announce MS    send the parameter block MS milliseconds after start, as the instrument
//                  does when the operator starts its PC scenario on a direct cable (default
//                  500; a negative value: never)
// --repeat S       announce again S seconds after each finished download (default 20; 0: never)
// --offset S       the instrument's clock minus UTC in seconds (default 5)
// --no-seconds     the clock answers without seconds ("H": it cannot be set remotely)
// --code CODE      the access code of the hard clock setting (default 0000)
// --no-pace        bytes go as fast as the terminal takes them (default: paced at the speed
//                  the workstation sets on its port)
// --wrap           after the oldest record the memory starts again with the newest (default:
//                  empty records)
// --bad-checksum N the first N record replies have a wrong checksum
// --split, --crlf, --noise, --silent   line faults: replies split into random blocks, CR LF
//                  inside frames, stray bytes before STX, no reply at all
// --seed N         seed of the random faults
// --handheld FILE  also serve a simulated handheld on a second pseudo-terminal (its path is the
//                  second line printed) holding this K7 file as a record (repeatable)
// --handheld-fault NAME  silent, late, duplicate, badsum, lowercase, noise, short, shortdata
// --script-reply TEXT=REPLY   a framed command (STX TEXT ETB checksum, as a user script sends
//                  it) is answered with the frame of REPLY; TEXT "*" answers any other one
//                  (repeatable)
// --modem          a Hayes modem stands in front of the instrument: the printed path is the
//                  modem's; each announcement becomes a call (rings until the workstation or
//                  the modem answers) and the instrument sends its parameter block once connected
// --modem-speed N  the speed of the modem's "CONNECT" and of the instrument's line (9600)
//
// Every announcement waits until the workstation has read the previous one, so a port that
// is closed finds at most one waiting parameter block when it opens.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "K7Builder.h"
#include "SimHandheld.h"
#include "SimModem.h"
#include "SimPhotometer.h"

namespace {

volatile std::sig_atomic_t stopAsked = 0;

void OnSignal(int) {
  stopAsked = 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: zolt_sim [--k7 FILE] [--records N] [--id ID] [--announce MS] [--repeat S]\n"
               "                [--offset S] [--no-seconds] [--code CODE] [--no-pace] [--wrap]\n"
               "                [--bad-checksum N] [--split] [--crlf] [--noise] [--silent] [--seed N]\n"
               "                [--script-reply TEXT=REPLY]... [--handheld FILE]... [--handheld-fault NAME]...\n"
               "                [--modem] [--modem-speed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int announceMs = 500;
  int repeatS = 20;
  int records = 40;
  double offsetS = 5;
  bool withSeconds = true;
  bool pace = true;
  bool wrap = false;
  int badChecksum = 0;
  unsigned seed = 1;
  std::string k7File, id = "SP000123", code = "0000";
  sim::TLineFaults faults;
  std::vector<std::pair<std::string, std::string>> scriptReplies;
  std::vector<std::string> handheldFiles;
  sim::THandheldFaults handheldFaults;
  bool withModem = false;
  int modemSpeed = 9600;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--k7" && hasValue)
      k7File = argv[++i];
    else if (arg == "--records" && hasValue)
      records = std::atoi(argv[++i]);
    else if (arg == "--id" && hasValue)
      id = argv[++i];
    else if (arg == "--announce" && hasValue)
      announceMs = std::atoi(argv[++i]);
    else if (arg == "--repeat" && hasValue)
      repeatS = std::atoi(argv[++i]);
    else if (arg == "--offset" && hasValue)
      offsetS = std::atof(argv[++i]);
    else if (arg == "--code" && hasValue)
      code = argv[++i];
    else if (arg == "--bad-checksum" && hasValue)
      badChecksum = std::atoi(argv[++i]);
    else if (arg == "--seed" && hasValue)
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (arg == "--script-reply" && hasValue && std::strchr(argv[i + 1], '=')) {
      const std::string pair = argv[++i];
      scriptReplies.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    } else if (arg == "--handheld" && hasValue) {
      handheldFiles.push_back(argv[++i]);
    } else if (arg == "--handheld-fault" && hasValue) {
      const std::string f = argv[++i];
      if (f == "silent") handheldFaults.silent = true;
      else if (f == "late") handheldFaults.lateMs = 1500;
      else if (f == "duplicate") handheldFaults.duplicate = true;
      else if (f == "badsum") handheldFaults.badChecksum = true;
      else if (f == "lowercase") handheldFaults.lowerCase = true;
      else if (f == "noise") handheldFaults.noise = true;
      else if (f == "short") handheldFaults.shortBlocks = true;
      else if (f == "shortdata") handheldFaults.shortData = true;
      else return Usage();
    } else if (arg == "--no-seconds")
      withSeconds = false;
    else if (arg == "--no-pace")
      pace = false;
    else if (arg == "--wrap")
      wrap = true;
    else if (arg == "--split")
      faults.splitRandom = true;
    else if (arg == "--crlf")
      faults.crlfInside = true;
    else if (arg == "--noise")
      faults.noiseBeforeStx = true;
    else if (arg == "--silent")
      faults.silent = true;
    else if (arg == "--modem")
      withModem = true;
    else if (arg == "--modem-speed" && hasValue)
      modemSpeed = std::atoi(argv[++i]);
    else
      return Usage();
  }

  sim::TSimInstrument line;
  if (!line.Ok()) {
    std::fprintf(stderr, "zolt_sim: %s\n", line.Error().c_str());
    return 1;
  }
  sim::TSimPhotometer instrument(line);
  if (!k7File.empty()) {
    std::ifstream in(k7File, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "zolt_sim: cannot read %s\n", k7File.c_str());
      return 1;
    }
    if (image.size() < 256) {
      std::fprintf(stderr, "zolt_sim: %s is not a K7 file\n", k7File.c_str());
      return 1;
    }
    instrument.SetParamBlock(image.substr(0, 256));
    instrument.SetRecords(sim::RecordsOfK7Image(image));
  } else {
    instrument.SetParamBlock(k7::ParamBlock(1, id));
    const std::time_t now = std::time(nullptr) - static_cast<std::time_t>(records) * 120;
    std::tm u{};
    gmtime_r(&now, &u);
    instrument.SetRecords(
        sim::MakeSunRecords(records, u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min));
  }
  instrument.SetClockOffsetMs(static_cast<int64_t>(offsetS * 1000));
  instrument.SetClockWithSeconds(withSeconds);
  instrument.SetAccessCode(code);
  instrument.SetEndOfMemory(wrap ? sim::TSimPhotometer::emWrapAround : sim::TSimPhotometer::emEmptyRecords);
  instrument.BadChecksumNext(badChecksum);
  for (const auto& [text, reply] : scriptReplies) instrument.SetScriptReply(text, reply);
  line.SetSeed(seed);
  line.SetFaults(faults);
  line.SetPacing(pace);

  std::unique_ptr<sim::TSimModem> modem;
  if (withModem) {
    modem = std::make_unique<sim::TSimModem>(line.PortPath());
    if (!modem->Ok()) {
      std::fprintf(stderr, "zolt_sim: modem: %s\n", modem->Error().c_str());
      return 1;
    }
    modem->SetConnectSpeed(modemSpeed);
    modem->SetOnConnect([&instrument] { instrument.Announce(); });
  }
  const std::string portPath = modem ? modem->PortPath() : line.PortPath();

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // The handheld, on its own line.
  std::unique_ptr<sim::TSimInstrument> handheldLine;
  std::unique_ptr<sim::TSimHandheld> handheld;
  if (!handheldFiles.empty()) {
    std::vector<std::string> images;
    for (const std::string& file : handheldFiles) {
      std::ifstream in(file, std::ios::binary);
      images.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (images.back().size() < 256) {
        std::fprintf(stderr, "zolt_sim: %s is not a K7 file\n", file.c_str());
        return 1;
      }
    }
    handheldLine = std::make_unique<sim::TSimInstrument>();
    handheld = std::make_unique<sim::TSimHandheld>(*handheldLine);
    handheld->SetRecords(std::move(images));
    handheld->SetFaults(handheldFaults);
  }
  std::printf("%s\n", portPath.c_str());
  if (handheld) {
    std::printf("%s\n", handheldLine->PortPath().c_str());
    std::fprintf(stderr, "zolt_sim: handheld with %zu records on %s\n", handheldFiles.size(),
                 handheldLine->PortPath().c_str());
  }
  std::fflush(stdout);
  std::fprintf(stderr, "zolt_sim: %zu records in memory; set the port (PortNum) to %s%s\n",
               instrument.Records().size(), portPath.c_str(), modem ? " (a modem link, TypeCom 0)" : "");

  const int64_t start = sim::SteadyMs();
  int64_t announceAt = announceMs >= 0 ? start + announceMs : -1;
  int sessions = 0;
  size_t shown = 0;
  size_t modemShown = 0;
  int64_t callAt = -1;  // a call that rings, not yet answered
  int callConnections = 0;
  while (!stopAsked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t now = sim::SteadyMs();
    if (announceAt >= 0 && now >= announceAt && line.PendingForWorkstation() == 0) {
      if (modem && modem->State() != sim::TSimModem::msCommand) {
        announceAt = now + 1000;  // the previous call is not hung up yet
      } else if (modem) {
        modem->Call();
        callAt = now;
        callConnections = modem->Connections();
        std::fprintf(stderr, "%8lld ms  (calling the modem)\n", static_cast<long long>(now - start));
        announceAt = -1;
      } else {
        instrument.Announce();
        std::fprintf(stderr, "%8lld ms  (parameter block sent)\n", static_cast<long long>(now - start));
        announceAt = -1;
      }
    }
    if (instrument.SessionsEnded() != sessions) {
      sessions = instrument.SessionsEnded();
      if (repeatS > 0) announceAt = now + static_cast<int64_t>(repeatS) * 1000;
    }
    // A call nobody answered (the port was closed) is made again later.
    if (modem && callAt >= 0 && now - callAt > 1000 && modem->State() == sim::TSimModem::msCommand) {
      if (modem->Connections() == callConnections && announceAt < 0)
        announceAt = now + static_cast<int64_t>(std::max(repeatS, 1)) * 1000;
      callAt = -1;
    }
    if (modem) {
      const auto modemLines = modem->CommandLines();
      for (; modemShown < modemLines.size(); ++modemShown)
        std::fprintf(stderr, "%8lld ms  modem: %s\n", static_cast<long long>(modemLines[modemShown].atMs - start),
                     modemLines[modemShown].text.c_str());
    }
    const auto commands = line.Commands();
    for (; shown < commands.size(); ++shown) {
      std::string text = commands[shown].text;
      // The access code of the clock setting is not shown.
      if (text.size() == 18 && text[0] == 'R') text.replace(1, 4, "****");
      std::fprintf(stderr, "%8lld ms  %s\n", static_cast<long long>(commands[shown].atMs - start),
                   text.c_str());
    }
  }
  return 0;
}
