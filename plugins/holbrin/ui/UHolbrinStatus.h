// The calibration plug-in's window-state store: its window placement and the coordinates
// window's state under the plug-in key + "\Status" of the current user's registry.
#pragma once

#include <memory>
#include <string>

#include "IniFiles.h"

class QWidget;

namespace holbrin {

// The plug-in's registry key (site values, tool-bar labels; the store is its "\Status").
inline constexpr const char* PlugInKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win\\Holbrin";

class TStatusConfig {
 public:
  explicit TStatusConfig(const std::string& key);
  ~TStatusConfig();
  TStatusConfig(const TStatusConfig&) = delete;
  TStatusConfig& operator=(const TStatusConfig&) = delete;

  // The stored integer, or -1 when the name is absent or holds no number.
  int ReadInteger(const std::string& name);
  void WriteInteger(const std::string& name, int value);
  void WriteBool(const std::string& name, bool value);

  // name + "_Left", "_Top", "_Height", "_Width" (not while maximised) and "_WindowState".
  void SaveFormPlacement(QWidget* form, const std::string& name);
  // False, changing nothing, when name + "_Left" reads -1.
  bool LoadFormPlacement(QWidget* form, const std::string& name);

 private:
  std::unique_ptr<TRegistryIniFile> RegIniFile;
};

}  // namespace holbrin
