// User scripts from outside: the first byte chooses what the rest is.
//   0: a script list "Scripts.lst" as the program loads it at start-up;
//   1: an exported script "*.sca" as the editor imports it;
//   2: a script run: a script made from the next bytes (see Run below), then the bytes the
//      instrument sends while it runs.
// Whatever a file holds, what was read is written (no value refused), and read again gives
// the same scripts, save after save, byte for byte; a file that gave no script, yet holds
// something, is never deleted by the save of the empty list read from it; the writes leave
// nothing but the written file in their folder. A run
// sends every send command once, in order, judges every receive command once and ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "LinkFakes.h"
#include "UScripts.h"
#include "ZOLTLink.h"

namespace {

using fuzz::Fail;

namespace fs = std::filesystem;

// Everything a script is made of, as one text.
std::string Describe(const TScript& s) {
  std::string text = s.Name + "|" + std::to_string(s.ScriptActivation) + "|" + std::to_string(s.SaveTransaction) +
                     "|" + s.SaveTransactionFile;
  for (int j = 0; j < s.Count(); ++j) {
    if (const auto* send = dynamic_cast<const TScriptSendCommand*>(s.Items(j)))
      text += "|S" + std::to_string(send->IsCheckSum) + std::to_string(send->IsSTXETB) + send->Cmd;
    else if (const auto* get = dynamic_cast<const TScriptGetCommand*>(s.Items(j)))
      text += "|G" + std::to_string(get->TimeOut) + std::to_string(get->ETXETBTrame) +
              std::to_string(get->AnalyseChecksum) + std::to_string(get->WaitEndOfTimeout);
    if (s.Items(j)->Script != &s) Fail("a command does not point at its script");
  }
  return text;
}

std::vector<std::string> Describe(const TScriptsList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(Describe(*list.Items(i)));
  return out;
}

// An empty folder of the scratch folder for one input's files.
fs::path FreshFolder(const std::string& name) {
  const fs::path folder = fs::path(fuzz::ScratchDir()) / name;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  return folder;
}

// The folder holds exactly these files: a save leaves no temporary file, and writes nothing else.
void ExpectOnly(const fs::path& folder, std::vector<std::string> names) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  if (found != names) Fail("unexpected files in " + folder.string());
}

void CheckBounds(const TScriptsList& list) {
  if (list.Count() > kMaxScriptItems) Fail("more scripts than the bound");
  for (int i = 0; i < list.Count(); ++i)
    if (list.Items(i)->Count() > kMaxScriptItems) Fail("more commands than the bound");
}

void FuzzList(std::string_view text) {
  const fs::path folder = FreshFolder("list");
  const std::string path = (folder / "Scripts.lst").string();
  fuzz::WriteScratch("list/Scripts.lst", text);
  TScriptsList list;
  if (!list.LoadFromFile(path)) Fail("a readable list failed to load");
  CheckBounds(list);
  if (list.Undecoded() && list.Count() != 0) Fail("a list that gave scripts counts as undecoded");
  const std::vector<std::string> read = Describe(list);
  list.Modified = true;
  std::string error;
  if (!list.SaveToFile(&error)) Fail("what was read cannot be written: " + error);
  const bool kept = list.Count() > 0 || list.Undecoded();
  ExpectOnly(folder, kept ? std::vector<std::string>{"Scripts.lst"} : std::vector<std::string>{});
  std::string first;
  if (kept && !ReadFileBytes(path, first)) Fail("the saved list cannot be read");
  if (list.Undecoded() && first != text)
    Fail("a file that gave no script was changed by the empty list's save");
  // Saved again and again, the list reads back the same, and the file keeps its bytes.
  for (int save = 0; save < 2; ++save) {
    TScriptsList again;
    if (!again.LoadFromFile(path) || Describe(again) != read) Fail("the list read back differs");
    again.Modified = true;
    if (!again.SaveToFile(&error)) Fail("a list read back cannot be written: " + error);
    std::string bytes;
    if (kept && (!ReadFileBytes(path, bytes) || bytes != first)) Fail("a second save wrote other bytes");
  }
}

void FuzzExchange(std::string_view text) {
  const fs::path folder = FreshFolder("sca");
  fuzz::WriteScratch("sca/in.sca", text);
  std::unique_ptr<TScript> imported = ImportScript((folder / "in.sca").string());
  if (!imported) Fail("an existing file gave no script");
  if (imported->Count() > kMaxScriptItems) Fail("more commands than the bound");
  const std::string read = Describe(*imported);
  std::string error;
  if (!ExportScript(*imported, (folder / "out.sca").string(), &error)) Fail("an imported script cannot be exported: " + error);
  ExpectOnly(folder, {"in.sca", "out.sca"});
  std::unique_ptr<TScript> again = ImportScript((folder / "out.sca").string());
  if (!again || Describe(*again) != read) Fail("the exported script read back differs");

  // Imported into a list, it is saved with the list and read back the same.
  TScriptsList list;
  list.FileName = (folder / "Scripts.lst").string();
  list.Add(std::move(imported));
  for (int save = 0; save < 3; ++save) {
    if (!list.SaveToFile(&error)) Fail("a list with an imported script cannot be saved: " + error);
    TScriptsList reloaded;
    if (!reloaded.LoadFromFile(list.FileName) || Describe(reloaded) != Describe(list))
      Fail("the list with the imported script read back differs");
  }
}

// Texts of send commands: plain, framed sub-commands, an unknown one, a "%" at the end.
const char* const kCommands[] = {"VER", "%DATEPC", "T%DATEPCX", "%NOPE00", "A%", "", "%datepc", "\x02Q"};

// The run: byte 0 holds the number of commands (low 3 bits, plus 1) and whether the run
// records a transaction file (bit 3); each command is one byte: bit 0 receive; a send
// takes framing (bit 1), checksum (bit 2) and its text (bits 3-5); a receive takes the
// frame (bit 1), the checksum analysis (bit 2), waiting for the end of the time-out (bit 3)
// and a time-out of 1 to 16 ticks (bits 4-7). The rest reaches the port in blocks, with
// task timer ticks in between.
void FuzzRun(const uint8_t* data, size_t size) {
  if (size < 1) return;
  fuzz::TFixedClock clock;
  const fs::path folder = FreshFolder("run");
  const int commands = (data[0] & 7) + 1;
  if (size < 1 + static_cast<size_t>(commands)) return;
  TScript script;
  script.Name = "fuzz";
  script.SaveTransaction = data[0] & 8;
  script.SaveTransactionFile = (folder / "ScriptResult.txt").string();
  std::vector<std::string> expected;
  int receives = 0;
  for (int i = 0; i < commands; ++i) {
    const uint8_t b = data[1 + i];
    if (b & 1) {
      auto get = std::make_unique<TScriptGetCommand>();
      get->ETXETBTrame = b & 2;
      get->AnalyseChecksum = b & 4;
      get->WaitEndOfTimeout = b & 8;
      get->TimeOut = 1 + (b >> 4);
      script.AddCommand(std::move(get));
      ++receives;
    } else {
      auto send = std::make_unique<TScriptSendCommand>();
      send->IsSTXETB = b & 2;
      send->IsCheckSum = b & 4;
      send->Cmd = kCommands[(b >> 3) & 7];
      const TScriptCommandText built = BuildScriptCommand(*send, Now());
      // An unknown sub-command stops the command when a transaction file records the run;
      // without one the rest of the text is sent. An empty text without framing puts
      // nothing on the line.
      if ((!built.Unknown || !script.SaveTransaction) && !built.Bytes.empty()) expected.push_back(built.Bytes);
      script.AddCommand(std::move(send));
    }
  }
  TFakeView view;
  auto* port = new TFakePort;
  TZOLTLink link(std::unique_ptr<ISerialPort>(port), &view);
  UseQuietLink(link, folder.string());
  std::string error;
  port->Open(error);
  link.ComTasks.ProcessTasks();
  QueueScript(link, script);

  const uint8_t* bytes = data + 1 + commands;
  const size_t count = size - 1 - static_cast<size_t>(commands);
  uint32_t state = data[0];
  // Once the script has ended, what comes is the download's, not the script's.
  for (size_t at = 0; at < count && link.ComTasks.Count() > 0;) {
    state = state * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(1 + (state >> 16) % 24, count - at);
    port->Receive(std::string(reinterpret_cast<const char*>(bytes + at), n));
    at += n;
    for (uint32_t t = (state >> 8) % 4; t > 0; --t) link.ComTasksTimerTimer();
  }
  // Every wait runs out at the latest after its time-out.
  for (int t = 0; t < 17 * (receives + 1) && link.ComTasks.Count() > 0; ++t) link.ComTasksTimerTimer();
  if (link.ComTasks.Count() != 0) Fail("the script's task never ended");
  if (script.Busy()) Fail("the run still holds the script");
  if (port->writes != expected) Fail("the sends differ from the script's send commands, once each, in order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::ScratchDir();
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      FuzzList(text);
      break;
    case 1:
      FuzzExchange(text);
      break;
    default:
      FuzzRun(data + 1, size - 1);
      break;
  }
  return 0;
}
