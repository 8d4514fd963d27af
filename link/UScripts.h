// User scripts: named lists of commands sent to the instrument and of replies awaited, kept
// in the script list file "Scripts.lst" and exchanged as "*.sca" files, and run as
// communication tasks at the start of every download.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UDateTime.h"

class TCustomIniFile;
class TScript;
class TZOLTLink;

enum : int32_t { ctSend = 1, ctReceive = 2 };
// The most scripts a list, and commands a script, reads from a file: far beyond any real
// list, so that a count in a file can never make a load run on for long.
constexpr int kMaxScriptItems = 10000;
enum : uint8_t { saActive = 0, saOnce = 1, saInactive = 2 };
// States of a reply being judged.
enum : uint8_t { rsBadChecksum = 0, rsComplete = 1, rsWaiting = 2 };

// One command of a script.
class TScriptCommand {
 public:
  explicit TScriptCommand(int32_t type) : TypeCmd(type) {}
  virtual ~TScriptCommand() = default;
  TScriptCommand(const TScriptCommand&) = default;
  TScriptCommand& operator=(const TScriptCommand&) = delete;

  // The text shown in the editor's tree and in the memo.
  virtual std::string GetCaption() const { return {}; }
  // Writes "TypeCmd", then the keys of the command's kind.
  virtual void SaveToIni(TCustomIniFile& ini, const std::string& section) const;
  // Reads the keys of the command's kind (the type was read by the script).
  virtual void LoadFromIni(TCustomIniFile& ini, const std::string& section) {
    (void)ini;
    (void)section;
  }
  virtual std::unique_ptr<TScriptCommand> Clone() const = 0;

  TScript* Script = nullptr;  // the owning script, set by AddCommand
  const int32_t TypeCmd;      // ctSend or ctReceive
};

class TScriptSendCommand : public TScriptCommand {
 public:
  TScriptSendCommand() : TScriptCommand(ctSend) {}
  std::string GetCaption() const override;
  void SaveToIni(TCustomIniFile& ini, const std::string& section) const override;
  void LoadFromIni(TCustomIniFile& ini, const std::string& section) override;
  std::unique_ptr<TScriptCommand> Clone() const override;

  bool IsCheckSum = true;  // two checksum digits appended
  bool IsSTXETB = true;    // framed with STX and ETB
  std::string Cmd;         // the text, with optional "%" sub-commands
};

class TScriptGetCommand : public TScriptCommand {
 public:
  TScriptGetCommand() : TScriptCommand(ctReceive) {}
  std::string GetCaption() const override { return "Reception"; }
  void SaveToIni(TCustomIniFile& ini, const std::string& section) const override;
  void LoadFromIni(TCustomIniFile& ini, const std::string& section) override;
  std::unique_ptr<TScriptCommand> Clone() const override;
  // The time-out the wait uses: one of 0 or less would never run out, and the download
  // would wait behind the script for good, so it counts as ten seconds.
  int32_t EffectiveTimeOut() const { return TimeOut > 0 ? TimeOut : kNoTimeOutWait; }

  static constexpr int32_t kDefaultTimeOut = 10;
  static constexpr int32_t kNoTimeOutWait = 100;  // tenths of a second
  int32_t TimeOut = kDefaultTimeOut;  // tenths of a second
  bool ETXETBTrame = true;            // the reply is a frame STX .. ETB
  bool AnalyseChecksum = true;        // two checksum characters follow the frame
  bool WaitEndOfTimeout = false;      // the reply is judged once the time-out has run out
};

class TScript {
 public:
  TScript();
  ~TScript();
  TScript(const TScript&) = delete;
  TScript& operator=(const TScript&) = delete;

  int Count() const { return static_cast<int>(commands_.size()); }
  TScriptCommand* Items(int index) const { return commands_[static_cast<size_t>(index)].get(); }
  int IndexOf(const TScriptCommand* command) const;
  // Sets the command's script and appends it.
  TScriptCommand* AddCommand(std::unique_ptr<TScriptCommand> command);
  // Removes and frees the command; false when it is not one of this script's.
  bool RemoveCommand(const TScriptCommand* command);

  void SaveToIni(TCustomIniFile& ini, const std::string& section) const;
  void LoadFromIni(TCustomIniFile& ini, const std::string& section);
  // The same with the names of the file's sections that look like command sections of this
  // one (section + "Cmd" + a number), found once for the whole file.
  void LoadFromIni(TCustomIniFile& ini, const std::string& section, const std::vector<std::string>& commandSections);
  // A copy with copies of the commands: what a run works on.
  std::unique_ptr<TScript> Clone() const;

  // A run holds a copy of this token while its task is queued or running: the script must
  // then be neither changed nor removed.
  std::shared_ptr<void> RunToken() const { return token_; }
  bool Busy() const { return token_.use_count() > 1; }

  std::string Name;
  uint8_t ScriptActivation = saActive;
  bool SaveTransaction = false;
  std::string SaveTransactionFile = "ScriptResult.txt";  // relative: the current directory

 private:
  std::vector<std::unique_ptr<TScriptCommand>> commands_;
  std::shared_ptr<void> token_;
};

class TScriptsList {
 public:
  TScriptsList();
  ~TScriptsList();
  TScriptsList(const TScriptsList&) = delete;
  TScriptsList& operator=(const TScriptsList&) = delete;

  int Count() const { return static_cast<int>(scripts_.size()); }
  TScript* Items(int index) const { return scripts_[static_cast<size_t>(index)].get(); }
  int IndexOf(const TScript* script) const;
  TScript* Add(std::unique_ptr<TScript> script);
  // Removes and frees the script; false when it is not in the list or a run holds it.
  bool Remove(const TScript* script);

  // Remembers the name and appends the file's scripts: those of the sections "Scr" + i that
  // the file holds, i below its count (and kMaxScriptItems), in order. A missing file
  // leaves the list as it was. False when the file is there but cannot be read: it is then
  // never replaced.
  bool LoadFromFile(const std::string& fileName);
  // Replaces the file with the list as it stands (an empty list removes it, unless the list
  // was read empty from a file that gave no script: that file is left as it is). False, with
  // the reason, when it could not be written (the old file then stays), or when a value
  // could not be held by the file (a line break): the file then holds everything else.
  bool SaveToFile(std::string* error = nullptr);
  // The save at the end of the program: only when the list was changed since it was loaded
  // or saved (a once script that ran counts). True when nothing had to be written.
  bool SaveOnExit(std::string* error = nullptr);
  bool LoadFailed() const { return loadFailed_; }
  // The file was read and holds something, yet gave no script, nor says it holds none (bytes
  // of another kind, a count without its scripts): it is the user's, and an empty list
  // leaves it as it stands. Cleared once a list is written in its place.
  bool Undecoded() const { return undecoded_; }

  // Queues every active and once script (a once script turns inactive), then lets the queue
  // start the first. The number of scripts queued.
  int StartScripts(TZOLTLink& link);

  std::string FileName;
  bool Modified = false;  // changed since it was loaded or saved

 private:
  std::vector<std::unique_ptr<TScript>> scripts_;
  bool loadFailed_ = false;
  bool undecoded_ = false;
};

// "*.sca": one script in the section "Def". The export replaces the file as a whole; like
// the list's save, it leaves out a value that holds a line break and says so (false).
bool ExportScript(const TScript& script, const std::string& fileName, std::string* error = nullptr);
// A new script from the file's section "Def"; null when the file does not exist.
std::unique_ptr<TScript> ImportScript(const std::string& fileName);

// Running --------------------------------------------------------------------------------

// What a receive command has received in one run, and how it was judged.
struct TScriptReception {
  std::string Received;   // every byte since the command started
  bool TimedOut = false;  // the time-out has run out for this wait
  std::string Reply;      // the reply as judged
  uint8_t State = rsWaiting;
};

// Judges what arrived; the new state (also stored in `reception.State`).
uint8_t AnalyseReply(const TScriptGetCommand& command, TScriptReception& reception);
// Appends a received block and judges anew; Count 0 leaves the state as it was.
uint8_t AppendReceived(const TScriptGetCommand& command, TScriptReception& reception, const unsigned char* Buffer,
                       int Count);

// The bytes of a send command, with its sub-commands replaced ("%DATEPC": the PC's local
// date and time "yymmddhhnnss") and unknown ones left out. Whether a command with an
// unknown one is sent is the run's choice: not when the script keeps a transaction file.
struct TScriptCommandText {
  std::string Text;             // after the sub-commands, before framing
  std::string Bytes;            // what goes on the line
  bool HadSubCommand = false;
  bool Unknown = false;           // a sub-command is unknown (and left out)
  std::string UnknownSubCommand;  // the first unknown name (empty for a "%" at the end)
};
TScriptCommandText BuildScriptCommand(const TScriptSendCommand& command, TDateTime localNow);

// Queues one script's task (a run on a copy of the script); with `process`, the queue
// starts the next task at once.
void QueueScript(TZOLTLink& link, TScript& script, bool process = true);
