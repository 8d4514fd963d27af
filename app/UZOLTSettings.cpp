/*
 * Moves the program's settings between a key/value store and the fields of one object, and keeps a
 * bad stored value from spoiling the rest. On loading, a key's text or number passes through
 * ReadOne, which settles on the stored value or the default, and then lands in a plain field or
 * goes through a setter. The setters of the ASCII options also copy the value into the global
 * ScnList, so a load reaches that list only if it already exists. Saving writes the fields
 * straight back, except for the access code, which is compared with its stored form first. The
 * debug options have their own load and save, under a fixed section.
 */
#include "UZOLTSettings.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "UK7File.h"
#include "UProtectedText.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {

// Same order as the index of SetSeparator: list, decimal, time, date.
const char* const kSeparatorDefaults[4] = {",", ".", ":", "/"};

// One value: read it, fall back on the default when the store fails or the value is
// outside its range, and hand it on. A bad value never costs the values after it.
template <class T>
void ReadOne(const std::function<T()>& read, const T& def, const std::function<void(const T&)>& apply,
             const std::function<bool(const T&)>& valid = nullptr) {
  // The range test runs inside the try as well, so a test that throws also gives the default. The
  // default itself is not tested. A null `valid` accepts whatever was read.
  T value = def;
  try {
    value = read();
    if (valid && !valid(value)) value = def;
  } catch (...) {
    value = def;
  }
  // Outside the try: an exception from the setter is not taken for a read failure and reaches the
  // caller of the load.
  apply(value);
}

}  // namespace

int BaudRateOfCode(int code) {
  // The code is the index, so the order of the rates must not change: code 7 gives 9600. Code 0
  // gives 0, the same answer as a code outside the table.
  static const int rates[kBaudRateCodeCount] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                                14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
  return code >= 0 && code < kBaudRateCodeCount ? rates[code] : 0;
}

std::string TZOLTSettings::DefaultAutoRecordPath() {
  // getenv returns null when HOME is not set; an unset or empty HOME gives an empty path rather
  // than "/".
  const char* home = std::getenv("HOME");
  return home && *home ? AddBackslash(home) : std::string();
}

// The value is kept in two places, here for saving and in ScnList for use. Without a list only the
// field changes, and a list created later does not get the value from this call.
void TZOLTSettings::SetQuotedDateTime(bool value) {
  QuotedDateTime = value;
  if (ScnList) ScnList->QuotedDateTime = value;
}

void TZOLTSettings::SetYear4Digits(bool value) {
  Year4Digits = value;
  if (ScnList) ScnList->Year4Digits = value;
}

void TZOLTSettings::SetShowZeroDate(bool value) {
  ShowZeroDate = value;
  if (ScnList) ScnList->ShowZeroDate = value;
}

void TZOLTSettings::SetForceDisplayDecimalValue(bool value) {
  ForceDisplayDecimalValue = value;
  if (ScnList) ScnList->ForceDisplayDecimalValue = value;
}

void TZOLTSettings::SetSeparator(int index, const std::string& text) {
  if (index < 0 || index > 3) return;
  // From here on the text is never empty, which the value[0] below relies on.
  const std::string value = text.empty() ? kSeparatorDefaults[index] : text;
  // This array and listFields below must keep the index order of kSeparatorDefaults, or a
  // separator would land in another one's field.
  std::string* fields[4] = {&SepList, &SepDec, &SepTime, &SepDate};
  *fields[index] = value;
  if (ScnList) {
    std::string* listFields[4] = {&ScnList->SepList, &ScnList->SepDec, &ScnList->SepTime, &ScnList->SepDate};
    *listFields[index] = value;
  }
  // Only the first character counts here, while the fields keep the whole text: with ", " SepDec
  // holds both characters and DecimalSeparator is ','.
  if (index == 1) DecimalSeparator = value[0];
}

bool TZOLTSettings::LoadSettingsFrom(TCustomIniFile& store, const std::string& section,
                                     const std::string& programDir) {
  using S = std::string;
  // These helpers bind the store and section, so that a line below needs only key, default and
  // destination. Text has no range test: an empty stored text is passed on as it is.
  auto str = [&](const char* key, const S& def, const std::function<void(const S&)>& apply) {
    ReadOne<S>([&] { return store.ReadString(section, key, def); }, def, apply);
  };
  auto integer = [&](const char* key, int def, const std::function<void(const int&)>& apply,
                     const std::function<bool(const int&)>& valid = nullptr) {
    ReadOne<int>([&] { return store.ReadInteger(section, key, def); }, def, apply, valid);
  };
  auto boolean = [&](const char* key, bool def, const std::function<void(const bool&)>& apply) {
    ReadOne<bool>([&] { return store.ReadBool(section, key, def); }, def, apply);
  };
  // Makes a setter that assigns to the given field. It holds a reference, so the field must
  // outlive it, as members of this object do.
  auto into = [](auto& field) { return [&field](const auto& v) { field = v; }; };

  str("PortNum", "ttyS0", into(PortNum));
  // Code 0 is no speed at all (the port component's custom rate): the default instead.
  integer("Speed", 4, into(Speed), [](int v) { return v >= 1 && v < kBaudRateCodeCount; });
  integer("TypeCom", 1, into(TypeCom));
  boolean("AutoRecord", false, into(AutoRecord));
  str("AutoRecordPath", DefaultAutoRecordPath(), into(AutoRecordPath));
  boolean("AutoConnect", false, into(AutoConnect));
  boolean("ShowINIEvt", false, into(ShowINIEvt));
  boolean("ShowScnError", false, into(ShowScnError));
  boolean("ConfirmWrite", true, into(ConfirmWrite));
  // Goes through the setter, not `into`, because a direct assignment would leave ScnList with its
  // old value.
  boolean("Year4Digits", true, [this](bool v) { SetYear4Digits(v); });
  boolean("QuotedDateTime", false, [this](bool v) { SetQuotedDateTime(v); });
  boolean("ShowZeroDate", true, [this](bool v) { SetShowZeroDate(v); });
  boolean("ForceDisplayDecimalValue", false, [this](bool v) { SetForceDisplayDecimalValue(v); });
  boolean("StopAfter2FF", true, into(StopAfter2FF));
  boolean("OptimizeTransmission", false, into(OptimizeTransmission));
  boolean("SmartSetTime", true, into(SmartSetTime));
  boolean("HardSetTime", false, into(HardSetTime));
  boolean("CreateASCIIFiles", false, into(CreateASCIIFiles));
  // An empty stored text is replaced in SetSeparator, not in ReadOne: an empty "SepDec" becomes
  // ".".
  str("SepDec", ".", [this](const S& v) { SetSeparator(1, v); });
  str("SepTime", ":", [this](const S& v) { SetSeparator(2, v); });
  str("SepDate", "/", [this](const S& v) { SetSeparator(3, v); });
  str("SepList", ",", [this](const S& v) { SetSeparator(0, v); });
  // A stored 6 is out of range and becomes 0, not the nearest limit 5.
  integer("ASCIIPeriod", 0, into(ASCIIPeriod), [](int v) { return v >= 0 && v <= 5; });
  str("BaseASCIIName", "", into(BaseASCIIName));
  // The modem setters are virtual, so a derived class that overrides them also receives the loaded
  // values.
  str("MODEMInitStr", "", [this](const S& v) { SetMODEMInitStr(v); });
  integer(
      "MODEMNbRings", 2, [this](int v) { SetMODEMNbRings(v); }, [](int v) { return v >= 0; });
  boolean("WriteTransReport", false, into(WriteTransReport));
  boolean("AddASCIIHeader", false, into(AddASCIIHeader));
  boolean("AutoRing", false, into(AutoRing));
  boolean("SoundEndTrans", false, into(SoundEndTrans));
  str("SoundEndTransFile", "", into(SoundEndTransFile));
  str("TimeAccessCode", "", [this](const S& v) { TimeAccessCode = ReadAccessCode(v); });

  AutoRecordPath = AddBackslash(AutoRecordPath);
  // Must follow the reading of the sound file's name. The replacement is not checked for
  // existence, and the next save stores it in place of the missing name.
  if (!FileExists(SoundEndTransFile)) SoundEndTransFile = AddBackslash(programDir) + "ROOSTER.WAV";
  return true;
}

std::string TZOLTSettings::ReadAccessCode(const std::string& stored) {
  std::string code;
  // A protected text that cannot be opened gives no code; it is not tried as a plain value. The
  // four-digit test applies to plain values only.
  if (IsProtectedText(stored)) return UnprotectText(stored, code) ? code : std::string();
  // A plain value set by hand: four decimal digits, or nothing.
  return IsAccessCode(stored) ? stored : std::string();
}

// The text is tested, not a number, so leading zeros count: "0042" passes, while "42" and "12a4"
// do not.
bool TZOLTSettings::IsAccessCode(const std::string& text) {
  return text.size() == 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A write that raises ends the save at that key: the keys before it have been handed to the store,
// those after it have not.
bool TZOLTSettings::SaveSettingsTo(TCustomIniFile& store, const std::string& section,
                                   const std::string& parDirectory, const std::string& plugInsDirectory) {
  store.WriteString(section, "PortNum", PortNum);
  store.WriteInteger(section, "Speed", Speed);
  store.WriteInteger(section, "TypeCom", TypeCom);
  store.WriteBool(section, "AutoRecord", AutoRecord);
  store.WriteString(section, "AutoRecordPath", AutoRecordPath);
  store.WriteBool(section, "AutoConnect", AutoConnect);
  store.WriteBool(section, "ShowINIEvt", ShowINIEvt);
  store.WriteBool(section, "ShowScnError", ShowScnError);
  store.WriteBool(section, "ConfirmWrite", ConfirmWrite);
  store.WriteBool(section, "Year4Digits", Year4Digits);
  store.WriteBool(section, "QuotedDateTime", QuotedDateTime);
  store.WriteBool(section, "ShowZeroDate", ShowZeroDate);
  store.WriteBool(section, "ForceDisplayDecimalValue", ForceDisplayDecimalValue);
  store.WriteString(section, "SepDec", SepDec);
  store.WriteString(section, "SepTime", SepTime);
  store.WriteString(section, "SepDate", SepDate);
  store.WriteString(section, "SepList", SepList);
  store.WriteBool(section, "StopAfter2FF", StopAfter2FF);
  store.WriteBool(section, "CreateASCIIFiles", CreateASCIIFiles);
  store.WriteBool(section, "OptimizeTransmission", OptimizeTransmission);
  store.WriteBool(section, "HardSetTime", HardSetTime);
  store.WriteBool(section, "SmartSetTime", SmartSetTime);
  store.WriteInteger(section, "ASCIIPeriod", ASCIIPeriod);
  store.WriteString(section, "BaseASCIIName", BaseASCIIName);
  store.WriteString(section, "MODEMInitStr", MODEMInitStr);
  store.WriteInteger(section, "MODEMNbRings", MODEMNbRings);
  // The two folders come from the caller because they are not fields of this class; the main
  // window passes those of the application context.
  store.WriteString(section, "PARDirectory", parDirectory);
  store.WriteBool(section, "WriteTransReport", WriteTransReport);
  store.WriteString(section, "PlugInsDirectory", plugInsDirectory);
  store.WriteBool(section, "AddASCIIHeader", AddASCIIHeader);
  store.WriteBool(section, "AutoRing", AutoRing);
  store.WriteBool(section, "SoundEndTrans", SoundEndTrans);
  store.WriteString(section, "SoundEndTransFile", SoundEndTransFile);
  // An unchanged code keeps its stored form: protecting it again would give other bytes at
  // every save (a new nonce) although nothing changed. Without a code here, only a stored
  // value that reads as a code here goes: another user's code (a settings file the station's
  // users share, protected under that user's key), or a value set by hand that is no code,
  // stays as it was written. A code that cannot be protected here (this user's key cannot
  // be had) is not stored at all: what was stored stays.
  const std::string stored = store.ReadString(section, "TimeAccessCode", "");
  std::string plain, protectedCode, reason;
  // With no code here, the write happens only if the stored text reads as a code. With a code, it
  // happens if the stored text cannot be unprotected or holds another code: stored 1234 and
  // current 1234 writes nothing, current 5678 writes.
  if (TimeAccessCode.empty() ? !ReadAccessCode(stored).empty()
                             : !UnprotectText(stored, plain) || plain != TimeAccessCode) {
    if (ProtectText(TimeAccessCode, protectedCode, reason))
      store.WriteString(section, "TimeAccessCode", protectedCode);
  }
  return true;
}

bool TZOLTSettings::LoadDebugSettingsFrom(TCustomIniFile& store) {
  // Each option on its own: one that cannot be read takes its default and the others are
  // still read.
  bool allRead = true;
  // The flag only ever goes from true to false, so one failure is remembered whatever the later
  // reads give.
  auto read = [&](const char* key, bool def, bool& field) {
    try {
      field = store.ReadBool("Debug", key, def);
    } catch (...) {
      field = def;
      allRead = false;
    }
  };
  read("DebugModemEchoOn", false, DebugModemEchoOn);
  read("MakeTransLogFile", false, MakeTransLogFile);
  read("MakeCnxErrors", false, MakeCnxErrors);
  // The default here is true although the field starts as false: with no stored key, switching
  // expert mode on shows the panel.
  read("SeeRS232DebugPanel", true, SeeRS232DebugPanel);
  return allRead;
}

// Writes the fields as they stand. Leaving expert mode sets them all to false, so the main window
// calls this only in expert mode; otherwise the stored choices would be overwritten with false.
void TZOLTSettings::SaveDebugSettingsTo(TCustomIniFile& store) {
  store.WriteBool("Debug", "DebugModemEchoOn", DebugModemEchoOn);
  store.WriteBool("Debug", "MakeTransLogFile", MakeTransLogFile);
  store.WriteBool("Debug", "MakeCnxErrors", MakeCnxErrors);
  store.WriteBool("Debug", "SeeRS232DebugPanel", SeeRS232DebugPanel);
}
