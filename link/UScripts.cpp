#include "UScripts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "UUtils.h"

namespace {

const char kGeneral[] = "General";
const char kExportSection[] = "Def";

std::string CommandSection(const std::string& section, int index) {
  return section + "Cmd" + std::to_string(index);
}

// The number of a section named `prefix` + a decimal number as the writer spells it (no
// sign, no leading zero), below `bound`; -1 for any other name.
int NumberAfter(std::string_view name, std::string_view prefix, int bound) {
  if (name.size() <= prefix.size() || !SameText(name.substr(0, prefix.size()), prefix)) return -1;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value < bound ? value : -1;
}

// The numbers of the sections `prefix` + i (i below `count` and the bound) that the file
// holds, ascending: a count is never trusted beyond the sections that are there.
std::vector<int> NumberedSections(const std::vector<std::string>& sections, const std::string& prefix, int count) {
  std::vector<int> numbers;
  const int bound = std::min(count, kMaxScriptItems);
  for (const std::string& name : sections)
    if (const int n = NumberAfter(name, prefix, bound); n >= 0) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// The command sections of every script section of a file, found in one pass over the
// section names: "<script section>Cmd<j>" by the lower-cased script section.
using TCommandSections = std::map<std::string, std::vector<std::string>>;
TCommandSections CommandSectionsOf(const std::vector<std::string>& sections) {
  TCommandSections bySection;
  for (const std::string& name : sections) {
    const std::string lower = LowerCase(name);
    const size_t cmd = lower.rfind("cmd");
    if (cmd != std::string::npos && NumberAfter(name.substr(cmd), "Cmd", kMaxScriptItems) >= 0)
      bySection[lower.substr(0, cmd)].push_back(name);
  }
  return bySection;
}

// Writes a script list or an exported script in one step; false, and why in `error`, when
// the file could not be written. Every value the file can hold is written: one it cannot
// hold (a line break typed into a name or a command) is left out and listed in `refused`,
// so that it never costs the user the rest of the list.
template <class Write>
bool WriteScriptFile(const std::string& fileName, Write write, std::vector<std::string>& refused,
                     std::string* error) {
  TMemIniFile ini(fileName);
  ini.Clear();
  ini.RefusedWrites = &refused;
  write(ini);
  return ini.UpdateFile(error);
}

std::string RefusedMessage(const std::string& fileName, const std::vector<std::string>& refused) {
  std::string text = "The file " + fileName + " was written without these values, which hold a line break: ";
  for (size_t i = 0; i < refused.size(); ++i) text += (i ? ", " : "") + refused[i];
  return text;
}

// The position of an owned item, or -1.
template <class T>
int IndexOfOwned(const std::vector<std::unique_ptr<T>>& items, const T* item) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == item) return static_cast<int>(i);
  return -1;
}

// A file that is there but whose bytes cannot be read.
bool Unreadable(const std::string& fileName) {
  if (::access(fileName.c_str(), F_OK) != 0) return false;
  std::string bytes;
  return !FileExists(fileName) || !ReadFileBytes(fileName, bytes);
}

}  // namespace

// Commands -------------------------------------------------------------------------------

void TScriptCommand::SaveToIni(TCustomIniFile& ini, const std::string& section) const {
  ini.WriteInteger(section, "TypeCmd", TypeCmd);
}

std::string TScriptSendCommand::GetCaption() const {
  return "Send " + (Cmd.empty() ? std::string("<empty>") : Cmd);
}

void TScriptSendCommand::SaveToIni(TCustomIniFile& ini, const std::string& section) const {
  TScriptCommand::SaveToIni(ini, section);
  ini.WriteBool(section, "IsCheckSum", IsCheckSum);
  ini.WriteBool(section, "IsSTXETB", IsSTXETB);
  ini.WriteString(section, "Cmd", Cmd);
}

void TScriptSendCommand::LoadFromIni(TCustomIniFile& ini, const std::string& section) {
  IsCheckSum = ini.ReadBool(section, "IsCheckSum", true);
  IsSTXETB = ini.ReadBool(section, "IsSTXETB", true);
  Cmd = ini.ReadString(section, "Cmd", "");
}

std::unique_ptr<TScriptCommand> TScriptSendCommand::Clone() const {
  return std::make_unique<TScriptSendCommand>(*this);
}

void TScriptGetCommand::SaveToIni(TCustomIniFile& ini, const std::string& section) const {
  TScriptCommand::SaveToIni(ini, section);
  ini.WriteInteger(section, "TimeOut", TimeOut);
  ini.WriteBool(section, "ETXETBTrame", ETXETBTrame);
  ini.WriteBool(section, "AnalyseChecksum", AnalyseChecksum);
  ini.WriteBool(section, "WaitEndOfTimeout", WaitEndOfTimeout);
}

void TScriptGetCommand::LoadFromIni(TCustomIniFile& ini, const std::string& section) {
  TimeOut = ini.ReadInteger(section, "TimeOut", kDefaultTimeOut);
  ETXETBTrame = ini.ReadBool(section, "ETXETBTrame", true);
  AnalyseChecksum = ini.ReadBool(section, "AnalyseChecksum", true);
  WaitEndOfTimeout = ini.ReadBool(section, "WaitEndOfTimeout", false);
}

std::unique_ptr<TScriptCommand> TScriptGetCommand::Clone() const {
  return std::make_unique<TScriptGetCommand>(*this);
}

// Script ---------------------------------------------------------------------------------

TScript::TScript() : token_(std::make_shared<int>(0)) {}
TScript::~TScript() = default;

int TScript::IndexOf(const TScriptCommand* command) const {
  return IndexOfOwned(commands_, command);
}

TScriptCommand* TScript::AddCommand(std::unique_ptr<TScriptCommand> command) {
  command->Script = this;
  commands_.push_back(std::move(command));
  return commands_.back().get();
}

bool TScript::RemoveCommand(const TScriptCommand* command) {
  const int index = IndexOf(command);
  if (index < 0) return false;
  commands_.erase(commands_.begin() + index);
  return true;
}

void TScript::SaveToIni(TCustomIniFile& ini, const std::string& section) const {
  ini.WriteInteger(section, "Count", Count());
  ini.WriteString(section, "Name", Name);
  ini.WriteInteger(section, "ScriptActivation", ScriptActivation);
  ini.WriteString(section, "SaveTransactionFile", SaveTransactionFile);
  ini.WriteBool(section, "SaveTransaction", SaveTransaction);
  for (int j = 0; j < Count(); ++j) Items(j)->SaveToIni(ini, CommandSection(section, j));
}

void TScript::LoadFromIni(TCustomIniFile& ini, const std::string& section) {
  const TCommandSections commands = CommandSectionsOf(ini.ReadSections());
  const auto found = commands.find(LowerCase(section));
  LoadFromIni(ini, section, found == commands.end() ? std::vector<std::string>() : found->second);
}

void TScript::LoadFromIni(TCustomIniFile& ini, const std::string& section,
                          const std::vector<std::string>& commandSections) {
  const int n = ini.ReadInteger(section, "Count", 0);
  Name = ini.ReadString(section, "Name", "");
  SaveTransactionFile = ini.ReadString(section, "SaveTransactionFile", "ScriptResult.txt");
  SaveTransaction = ini.ReadBool(section, "SaveTransaction", false);
  ScriptActivation = static_cast<uint8_t>(ini.ReadInteger(section, "ScriptActivation", saActive) & 0xFF);
  // The commands 0 .. n - 1 whose sections are there, in order; a missing one is skipped
  // as one without a type would be.
  for (int j : NumberedSections(commandSections, section + "Cmd", n)) {
    const std::string commandSection = CommandSection(section, j);
    std::unique_ptr<TScriptCommand> command;
    switch (ini.ReadInteger(commandSection, "TypeCmd", 0)) {
      case ctSend:
        command = std::make_unique<TScriptSendCommand>();
        break;
      case ctReceive:
        command = std::make_unique<TScriptGetCommand>();
        break;
      default:
        continue;  // an unknown kind is skipped; the others keep their order
    }
    command->LoadFromIni(ini, commandSection);
    AddCommand(std::move(command));
  }
}

std::unique_ptr<TScript> TScript::Clone() const {
  auto copy = std::make_unique<TScript>();
  copy->Name = Name;
  copy->ScriptActivation = ScriptActivation;
  copy->SaveTransaction = SaveTransaction;
  copy->SaveTransactionFile = SaveTransactionFile;
  for (const auto& command : commands_) copy->AddCommand(command->Clone());
  return copy;
}

// Script list ----------------------------------------------------------------------------

TScriptsList::TScriptsList() = default;
TScriptsList::~TScriptsList() = default;

int TScriptsList::IndexOf(const TScript* script) const {
  return IndexOfOwned(scripts_, script);
}

TScript* TScriptsList::Add(std::unique_ptr<TScript> script) {
  scripts_.push_back(std::move(script));
  Modified = true;
  return scripts_.back().get();
}

bool TScriptsList::Remove(const TScript* script) {
  const int index = IndexOf(script);
  if (index < 0 || script->Busy()) return false;
  scripts_.erase(scripts_.begin() + index);
  Modified = true;
  return true;
}

bool TScriptsList::LoadFromFile(const std::string& fileName) {
  FileName = fileName;
  loadFailed_ = undecoded_ = false;
  if (::access(fileName.c_str(), F_OK) != 0) return true;
  if (Unreadable(fileName)) {
    loadFailed_ = true;
    return false;
  }
  // The file is parsed once; every script and command is then found in memory.
  TMemIniFile ini(fileName);
  if (ini.ReadFailed()) {
    loadFailed_ = true;
    return false;
  }
  const std::vector<std::string> sections = ini.ReadSections();
  const TCommandSections commands = CommandSectionsOf(sections);
  const size_t before = scripts_.size();
  for (int i : NumberedSections(sections, "Scr", ini.ReadInteger(kGeneral, "Count", 0))) {
    const std::string section = "Scr" + std::to_string(i);
    const auto found = commands.find(LowerCase(section));
    auto script = std::make_unique<TScript>();
    script->LoadFromIni(ini, section, found == commands.end() ? std::vector<std::string>() : found->second);
    scripts_.push_back(std::move(script));
  }
  // No script from a file that holds more than blanks and does not say it holds none: what
  // it holds could not be read as a list, and is kept.
  if (scripts_.size() == before && ini.ReadInteger(kGeneral, "Count", -1) != 0) {
    std::string bytes;
    undecoded_ = ReadFileBytes(fileName, bytes) && !Trim(bytes).empty();
  }
  Modified = false;
  return true;
}

bool TScriptsList::SaveToFile(std::string* error) {
  if (FileName.empty()) {
    if (error) *error = "The script list has no file name";
    return false;
  }
  // A list that cannot be read is the user's data: it is never replaced (nor removed) by
  // what little this run knows of it.
  if (Unreadable(FileName)) {
    if (error) *error = "Unable to write to " + FileName + " (the file there cannot be read)";
    return false;
  }
  if (scripts_.empty() && undecoded_) {
    // The file gives no script, as the list holds none: nothing to write, nothing to delete.
    Modified = false;
    return true;
  }
  if (scripts_.empty()) {
    std::string why;
    const bool removed = DeleteFile(FileName, &why) || errno == ENOENT;
    if (!removed && error) *error = "Unable to delete " + FileName + " (" + why + ")";
    if (removed) Modified = loadFailed_ = false;
    return removed;
  }
  std::vector<std::string> refused;
  const bool written = WriteScriptFile(
      FileName,
      [this](TMemIniFile& ini) {
        ini.WriteInteger(kGeneral, "Count", Count());
        for (int i = 0; i < Count(); ++i) Items(i)->SaveToIni(ini, "Scr" + std::to_string(i));
      },
      refused, error);
  if (!written) return false;
  loadFailed_ = undecoded_ = false;
  if (!refused.empty()) {
    // Said now, and again at the next save: the list still holds what the file could not.
    if (error) *error = RefusedMessage(FileName, refused);
    return false;
  }
  Modified = false;
  return true;
}

bool TScriptsList::SaveOnExit(std::string* error) {
  // An unchanged list is the file as it stands; a list that could not be read is unchanged
  // unless the user made new scripts, and even then its file is left alone (SaveToFile).
  if (!Modified) return true;
  return SaveToFile(error);
}

// Exchange files -------------------------------------------------------------------------

bool ExportScript(const TScript& script, const std::string& fileName, std::string* error) {
  std::vector<std::string> refused;
  if (!WriteScriptFile(fileName, [&script](TMemIniFile& ini) { script.SaveToIni(ini, kExportSection); }, refused,
                       error))
    return false;
  if (refused.empty()) return true;
  if (error) *error = RefusedMessage(fileName, refused);
  return false;
}

std::unique_ptr<TScript> ImportScript(const std::string& fileName) {
  if (!FileExists(fileName)) return nullptr;
  TMemIniFile ini(fileName);
  auto script = std::make_unique<TScript>();
  script->LoadFromIni(ini, kExportSection);
  return script;
}
