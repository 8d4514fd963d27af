// The settings of the main window of ZOLT: every configuration field under the name of its
// key, its default, the setters that pass the values on to the scenario list and the
// process-wide decimal separator, and the load and save over a settings store.
#pragma once

#include <string>

class TCustomIniFile;

// Codes of the port's baud-rate list (4 = 1200, 7 = 9600, 9 = 19200 baud).
constexpr int kBaudRateCodeCount = 16;
int BaudRateOfCode(int code);  // 0 for a code outside the list

class TZOLTSettings {
 public:
  virtual ~TZOLTSettings() = default;

  // Serial port: name under /dev ("ttyS0") or a full path, and the baud-rate code. The
  // link applies them to its port before opening it.
  std::string PortNum = "ttyS0";
  int Speed = 4;
  int TypeCom = 1;  // 0 modem, any other value direct cable
  bool AutoRecord = false;
  std::string AutoRecordPath;  // ends with "/" unless empty
  bool AutoConnect = false;
  bool ShowINIEvt = false;
  bool ShowScnError = false;
  bool ConfirmWrite = true;
  // Debug options (section "Debug"): read only when expert mode is switched on.
  bool MakeTransLogFile = false;
  bool DebugModemEchoOn = false;
  bool MakeCnxErrors = false;
  bool SeeRS232DebugPanel = false;
  // ASCII format options: read here, written through their setters.
  bool QuotedDateTime = false;
  bool Year4Digits = true;
  bool ShowZeroDate = true;
  bool ForceDisplayDecimalValue = false;
  std::string SepList = ",";
  std::string SepDec = ".";
  std::string SepTime = ":";
  std::string SepDate = "/";
  bool StopAfter2FF = true;
  bool OptimizeTransmission = false;
  bool SmartSetTime = true;
  bool HardSetTime = false;
  bool CreateASCIIFiles = false;
  int ASCIIPeriod = 0;  // 0..5
  std::string BaseASCIIName;
  bool AddASCIIHeader = false;
  std::string MODEMInitStr;
  int MODEMNbRings = 2;
  bool AutoRing = false;
  bool WriteTransReport = false;
  bool SoundEndTrans = false;
  std::string SoundEndTransFile;
  // The instrument's four-digit access code of the hard clock setting. A secret: stored
  // only protected for the current user (a plain value typed into the settings by hand is
  // taken and stored protected at the next save), never shown or logged.
  std::string TimeAccessCode;

  // Setters of the published ASCII options: store and copy into the global ScnList.
  void SetQuotedDateTime(bool value);
  void SetYear4Digits(bool value);
  void SetShowZeroDate(bool value);
  void SetForceDisplayDecimalValue(bool value);
  // index 0 SepList, 1 SepDec, 2 SepTime, 3 SepDate. An empty text takes the default of its
  // index; index 1 also sets the process-wide decimal separator.
  void SetSeparator(int index, const std::string& text);
  // The modem object takes these over when it exists (the link side overrides them).
  virtual void SetMODEMInitStr(const std::string& text) { MODEMInitStr = text; }
  virtual void SetMODEMNbRings(int value) { MODEMNbRings = value; }

  // Reads every key of the section in the settings' order. A value that cannot be read
  // (the store fails, or it is out of its range) takes its default and the reading goes
  // on with the next key. Then the record path gets its trailing "/", and a sound file
  // that does not exist becomes `programDir` + "ROOSTER.WAV". Always true.
  bool LoadSettingsFrom(TCustomIniFile& store, const std::string& section, const std::string& programDir);
  // Writes every key in the settings' order (with the PAR and plug-ins folders). Raises
  // EIniFileError when the store cannot be written. Always true.
  // The access code from its stored form (protected, or four plain digits); "" otherwise.
  static std::string ReadAccessCode(const std::string& stored);
  // True for a text the instrument takes as its access code: four decimal digits.
  static bool IsAccessCode(const std::string& text);
  bool SaveSettingsTo(TCustomIniFile& store, const std::string& section, const std::string& parDirectory,
                      const std::string& plugInsDirectory);

  // The four debug options of the section "Debug": an option that cannot be read takes its
  // default; false when any failed (the caller then writes them back as they stand).
  bool LoadDebugSettingsFrom(TCustomIniFile& store);
  void SaveDebugSettingsTo(TCustomIniFile& store);

  // Default of the automatic record folder: the user's home folder.
  static std::string DefaultAutoRecordPath();
};
