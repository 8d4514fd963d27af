#include "UScripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"
#include "IniFiles.h"

namespace {

const char kGeneral[] = "General";
const char kExportSection[] = "Def";

std::string CommandSection(const std::string& section, int index) {
  return section + "Cmd" + std::to_string(index);
}

// Writes an INI document through `write` into a new file beside `fileName`, then renames it
// over the old one: a reader never sees half a list, and a failed write leaves the old file.
template <class Write>
bool ReplaceIniFile(const std::string& fileName, Write write, std::string* error) {
  const std::string folder = ExtractFilePath(fileName);
  std::string pattern = (folder.empty() ? std::string() : folder) + "." + ExtractFileName(fileName) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (error) *error = "Unable to write to " + fileName + " (" + std::strerror(errno) + ")";
    return false;
  }
  ::close(fd);
  const std::string temp(name.data());
  try {
    TIniFile ini(temp);
    write(ini);
  } catch (const std::exception& e) {
    ::unlink(temp.c_str());
    if (error) *error = e.what();
    return false;
  }
  // mkstemp makes the file private; the list is an ordinary document.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp.c_str(), 0666 & ~mask);
  if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
    if (error) *error = "Unable to write to " + fileName + " (" + std::strerror(errno) + ")";
    ::unlink(temp.c_str());
    return false;
  }
  return true;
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
  const int n = ini.ReadInteger(section, "Count", 0);
  Name = ini.ReadString(section, "Name", "");
  SaveTransactionFile = ini.ReadString(section, "SaveTransactionFile", "ScriptResult.txt");
  SaveTransaction = ini.ReadBool(section, "SaveTransaction", false);
  ScriptActivation = static_cast<uint8_t>(ini.ReadInteger(section, "ScriptActivation", saActive) & 0xFF);
  for (int j = 0; j < n; ++j) {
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
  loadFailed_ = false;
  if (::access(fileName.c_str(), F_OK) != 0) return true;
  if (Unreadable(fileName)) {
    loadFailed_ = true;
    return false;
  }
  TIniFile ini(fileName);
  const int count = ini.ReadInteger(kGeneral, "Count", 0);
  for (int i = 0; i < count; ++i) {
    auto script = std::make_unique<TScript>();
    script->LoadFromIni(ini, "Scr" + std::to_string(i));
    scripts_.push_back(std::move(script));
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
  bool written;
  if (scripts_.empty()) {
    written = std::remove(FileName.c_str()) == 0 || errno == ENOENT;
    if (!written && error) *error = "Unable to delete " + FileName + " (" + std::strerror(errno) + ")";
  } else {
    written = ReplaceIniFile(
        FileName,
        [this](TIniFile& ini) {
          ini.WriteInteger(kGeneral, "Count", Count());
          for (int i = 0; i < Count(); ++i) Items(i)->SaveToIni(ini, "Scr" + std::to_string(i));
        },
        error);
  }
  if (written) {
    Modified = false;
    loadFailed_ = false;
  }
  return written;
}

bool TScriptsList::SaveOnExit(std::string* error) {
  // An unchanged list is the file as it stands; a list that could not be read is unchanged
  // unless the user made new scripts, and even then its file is left alone (SaveToFile).
  if (!Modified) return true;
  return SaveToFile(error);
}

// Exchange files -------------------------------------------------------------------------

bool ExportScript(const TScript& script, const std::string& fileName, std::string* error) {
  return ReplaceIniFile(fileName, [&script](TIniFile& ini) { script.SaveToIni(ini, kExportSection); }, error);
}

std::unique_ptr<TScript> ImportScript(const std::string& fileName) {
  if (!FileExists(fileName)) return nullptr;
  TIniFile ini(fileName);
  auto script = std::make_unique<TScript>();
  script->LoadFromIni(ini, kExportSection);
  return script;
}
