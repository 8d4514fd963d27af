/*
 * Keeps user-interface state as named texts in one ini-style store. Integers, booleans and column
 * widths are converted to text and pass through ReadString and WriteString, so absence is detected
 * in a single place. Window placement is left to free functions, which get the integer methods as
 * callbacks.
 */
#include "UStatusConfig.h"

#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include "UFormPlacement.h"
#include "UNumbers.h"
#include "UUtils.h"

namespace {
const std::string kAbsent = ":-(";
}

TStatusConfig::TStatusConfig(const std::string& settingsKey)
    : RegIniFile(std::make_unique<TRegistryIniFile>(settingsKey + "\\Status")) {}

// Takes ownership of the store, which must not be null because the other methods dereference it
// unchecked.
TStatusConfig::TStatusConfig(std::unique_ptr<TCustomIniFile> store) : RegIniFile(std::move(store)) {}

TStatusConfig::~TStatusConfig() = default;

bool TStatusConfig::ReadString(const std::string& name, std::string& text) {
  // The marker is passed as the default, so getting it back means nothing was stored.
  const std::string value = RegIniFile->ReadString("", name, kAbsent);
  if (value == kAbsent) return false;
  text = value;
  return true;
}

void TStatusConfig::WriteString(const std::string& name, const std::string& text) {
  RegIniFile->WriteString("", name, text);
}

int TStatusConfig::ReadInteger(const std::string& name, int def) {
  std::string text;
  int32_t value = 0;
  if (!ReadString(name, text) || !TryStrToInt(Trim(text), value)) return def;
  return value;
}

void TStatusConfig::WriteInteger(const std::string& name, int value) {
  WriteString(name, std::to_string(value));
}

// Any number other than 0 counts as true, so "2" reads as true, while a word such as "yes" gives
// the default.
bool TStatusConfig::ReadBool(const std::string& name, bool def) {
  return ReadInteger(name, def ? 1 : 0) != 0;
}

void TStatusConfig::WriteBool(const std::string& name, bool value) {
  WriteString(name, value ? "1" : "0");
}

std::string TStatusConfig::ColumnsText(const std::vector<int>& widths) {
  std::string text;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(widths[i]);
  }
  return text;
}

// Widths {100, 50, 70} with the text "80,x,60,40" become {80, 50, 60}: the bad field keeps its old
// width and the fourth has no column.
void TStatusConfig::ApplyColumnsText(const std::string& text, std::vector<int>& widths) {
  const TStringList fields = SplitString(text, ',', 0, false);
  for (size_t i = 0; i < fields.size() && i < widths.size(); ++i) {
    int32_t width = 0;
    if (TryStrToInt(fields[i], width)) widths[i] = width;
  }
}

namespace {

// The column header of a tree or table view.
QHeaderView* ColumnHeader(QAbstractItemView* view) {
  if (auto* tree = qobject_cast<QTreeView*>(view)) return tree->header();
  if (auto* table = qobject_cast<QTableView*>(view)) return table->horizontalHeader();
  return nullptr;
}

}  // namespace

bool TStatusConfig::LoadColumns(QAbstractItemView* listView, const std::string& name) {
  std::string text;
  QHeaderView* header = ColumnHeader(listView);
  if (!header || !ReadString(name, text) || text.empty()) return false;
  std::vector<int> widths;
  // Starting from the current sizes lets columns without a usable stored field keep their width.
  // Sections are taken by logical index, so columns the user has moved still match their fields.
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
  const std::vector<int> before = widths;
  ApplyColumnsText(text, widths);
  for (size_t i = 0; i < widths.size(); ++i)
    if (widths[i] != before[i]) header->resizeSection(static_cast<int>(i), widths[i]);
  return true;
}

void TStatusConfig::SaveColumns(QAbstractItemView* listView, const std::string& name) {
  QHeaderView* header = ColumnHeader(listView);
  if (!header) return;
  std::vector<int> widths;
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
  WriteString(name, ColumnsText(widths));
}

void TStatusConfig::SaveFormPlacement(QWidget* form, const std::string& name) {
  ::SaveFormPlacement(form, name, [this](const std::string& n, int value) { WriteInteger(n, value); });
}

// The default of -1 makes a missing or non-numeric value look the same as a stored -1.
bool TStatusConfig::LoadFormPlacement(QWidget* form, const std::string& name) {
  return ::LoadFormPlacement(form, name, [this](const std::string& n) { return ReadInteger(n, -1); });
}
