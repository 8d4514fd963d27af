// The application context of ZOLT: where the settings live (the per-user registry or an
// alternate INI file named on the command line), the PAR and plug-ins folders, and the
// definition lists that the whole data model reads, loaded once at start-up.
#pragma once

#include <memory>
#include <string>

#include "IniFiles.h"
#include "UScripts.h"

class TZOLT {
 public:
  // Reads the command line ("-CONFIG="), the folders, and loads the definition lists.
  // `programDir` is the folder of the executable (with a trailing "/"): the alternate INI
  // file is always taken there.
  explicit TZOLT(std::string programDir = DefaultProgramDir());
  ~TZOLT();
  TZOLT(const TZOLT&) = delete;
  TZOLT& operator=(const TZOLT&) = delete;

  std::string RegKey;
  std::string AltConfigFile;
  std::string PARDirectory;
  std::string PlugInsDirectory;
  // The user scripts, loaded from "Scripts.lst" in the PAR folder and saved at the end.
  std::unique_ptr<TScriptsList> ScriptsList;

  // "General" when an alternate INI file holds the settings, else "" (values under the key).
  std::string GetRegBaseSecName() const;
  std::string RegBaseSecName() const { return GetRegBaseSecName(); }

  // A new store on the alternate INI file, or on the registry key; the caller owns it.
  std::unique_ptr<TCustomIniFile> GetIniFile() const;
  bool ReadDirectories();

  const std::string& ProgramDirectory() const { return programDir_; }
  static std::string DefaultProgramDir();

 private:
  void ChooseAltConfigFile();
  void LoadDefinitionLists();
  void LoadScriptsList();
  std::string programDir_;
};

extern TZOLT* AppContext;
