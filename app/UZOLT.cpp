#include "UZOLT.h"

#include <unistd.h>

#include "AtomicFile.h"
#include "CommandLine.h"
#include "UDefinitions.h"
#include "UK7File.h"
#include "UUtils.h"

TZOLT* AppContext = nullptr;

std::string TZOLT::DefaultProgramDir() { return ProgramDir(); }

TZOLT::TZOLT(std::string programDir) : programDir_(AddBackslash(programDir)) {
  RegKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win";
  AppContext = this;
  ChooseAltConfigFile();
  ReadDirectories();
  LoadDefinitionLists();
  LoadScriptsList();
}

TZOLT::~TZOLT() {
  // The globals are cleared so that nothing points at freed lists once the context is
  // gone (a new context loads them anew).
  if (ScriptsList) {
    // The once scripts that ran are saved inactive; a list that could not be read and was
    // not changed is left as it is.
    std::string error;
    if (!ScriptsList->SaveOnExit(&error)) ShowWarning(error);
  }
  if (AppContext != this) return;  // a later context has replaced this one and its lists
  FreeDefinitionLists();
  AppContext = nullptr;
}

void TZOLT::ChooseAltConfigFile() {
  for (int i = 0; i <= ParamCount(); ++i) {
    const std::string param = ParamStr(i);
    if (param.size() < 8 || UpperCase(param.substr(0, 8)) != "-CONFIG=") continue;
    AltConfigFile = programDir_ + param.substr(8);
    if (FileExists(AltConfigFile)) continue;
    // Prove the file can be made, then remove it again: the first settings write
    // creates it anew. A link of the user's to a missing file leads the probe to the file it
    // names, and that file, not the link, is what is removed, from the folder that was judged.
    std::string made;
    if (AppendLineToFile(AltConfigFile, "TEST", false) && ResolveReplaceTarget(AltConfigFile, made) &&
        FileExists(made)) {
      DeleteFile(made);
    } else {
      ShowWarning("Bad alternate config file " + AltConfigFile);
      AltConfigFile.clear();
    }
  }
}

std::string TZOLT::GetRegBaseSecName() const { return AltConfigFile.empty() ? std::string() : "General"; }

std::unique_ptr<TCustomIniFile> TZOLT::GetIniFile() const {
  if (!AltConfigFile.empty()) return std::make_unique<TIniFile>(AltConfigFile);
  return std::make_unique<TRegistryIniFile>(RegKey);
}

bool TZOLT::ReadDirectories() {
  const std::string cwd = GetCurrentDir();
  // Plug-ins are code: by default they are loaded only from the program's own folder,
  // never from whatever the current directory happens to be.
  PlugInsDirectory = programDir_ + "PlugIns/";
  const std::string defaultPar = AddBackslash(cwd) + "Par/";
  PARDirectory = defaultPar;
  try {
    auto store = GetIniFile();
    const std::string section = GetRegBaseSecName();
    PlugInsDirectory = store->ReadString(section, "PlugInsDirectory", PlugInsDirectory);
    PARDirectory = store->ReadString(section, "PARDirectory", PARDirectory);
  } catch (...) {
    // Unreadable settings leave the defaults.
  }
  PlugInsDirectory = AddBackslash(PlugInsDirectory);
  PARDirectory = AddBackslash(PARDirectory);
  // Started elsewhere than in its own folder (a K7 file opened from the file manager), the
  // program would find no "Par" folder in the current directory: unless the settings name
  // one, the definition files installed beside the program serve.
  const std::string programPar = programDir_ + "Par/";
  if (PARDirectory == defaultPar && !HasDefinitionFiles(defaultPar) && HasDefinitionFiles(programPar))
    PARDirectory = programPar;
  return true;
}

bool TZOLT::HasDefinitionFiles(const std::string& folder) {
  return !FindFileNoCase(folder, "ScnList.dat").empty();
}

void TZOLT::LoadDefinitionLists() {
  // A missing file is no error; a damaged instrument list is said, and start-up goes on
  // with the instruments read before the damage.
  const std::string error = ::LoadDefinitionLists(PARDirectory);
  if (!error.empty()) ShowWarning(error);
  // Without scenario definitions every record stays undecoded and no table can be written:
  // said once, with the folder that was searched, rather than by an empty list later.
  if (!ScnList || ScnList->Count() == 0)
    ShowWarning("No definition files were found in the PAR folder " + PARDirectory +
                "\nThe records cannot be decoded and no ASCII table can be written.\n"
                "Set \"PARDirectory\" in the settings to the folder that holds ScnList.dat.");
}

void TZOLT::LoadScriptsList() {
  ScriptsList = std::make_unique<TScriptsList>();
  // A list copied from a Windows workstation keeps its own spelling of the name.
  if (!ScriptsList->LoadFromFile(ResolveFileNoCase(PARDirectory + "Scripts.lst")))
    ShowWarning("Unable to read the scripts file " + ScriptsList->FileName +
                "\nThe scripts are not run and the file is left as it is.");
  else if (ScriptsList->Undecoded())
    ShowWarning("No script could be read from the scripts file " + ScriptsList->FileName +
                "\nThe file is left as it is until scripts are saved in its place.");
}
