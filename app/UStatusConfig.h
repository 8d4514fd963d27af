// What the workstation remembers about its user interface from one run to the next:
// window placements, list-column widths and a few remembered values. Always in the
// per-user registry, under the settings key + "\Status", whatever store holds the settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IniFiles.h"

class QWidget;
class QAbstractItemView;

class TStatusConfig {
 public:
  // Opens the store on `settingsKey` + "\Status" of the current user's registry.
  explicit TStatusConfig(const std::string& settingsKey);
  // Works on a store given by the caller (all values lie in its section "").
  explicit TStatusConfig(std::unique_ptr<TCustomIniFile> store);
  ~TStatusConfig();
  TStatusConfig(const TStatusConfig&) = delete;
  TStatusConfig& operator=(const TStatusConfig&) = delete;

  // Every value is kept as text: integers in decimal, booleans "1" and "0". Reads never
  // raise; writes raise EIniFileError when the store cannot be written.

  // False, with `text` unchanged, when the value is absent or is exactly ":-(".
  bool ReadString(const std::string& name, std::string& text);
  void WriteString(const std::string& name, const std::string& text);
  // A value that is not a decimal number gives the default.
  int ReadInteger(const std::string& name, int def);
  void WriteInteger(const std::string& name, int value);
  bool ReadBool(const std::string& name, bool def);
  void WriteBool(const std::string& name, bool value);

  // Column widths as decimal numbers joined by "," (no blanks).
  // Column widths of a tree or table view.
  bool LoadColumns(QAbstractItemView* listView, const std::string& name);
  void SaveColumns(QAbstractItemView* listView, const std::string& name);
  // The widget-free halves of the two above: the stored text for a list of widths, and
  // the widths after applying a stored text (fields that are not numbers, and fields
  // beyond the last column, change nothing).
  static std::string ColumnsText(const std::vector<int>& widths);
  static void ApplyColumnsText(const std::string& text, std::vector<int>& widths);

  // Placement: name + "_Left", "_Top", "_Height", "_Width" (kept while maximised, so the
  // normal placement survives) and "_WindowState" (0 normal, 1 minimised, 2 maximised).
  void SaveFormPlacement(QWidget* form, const std::string& name);
  // False, changing nothing, when no placement is stored ("_Left" absent or -1).
  bool LoadFormPlacement(QWidget* form, const std::string& name);

  TCustomIniFile& Store() { return *RegIniFile; }

 private:
  std::unique_ptr<TCustomIniFile> RegIniFile;
};
