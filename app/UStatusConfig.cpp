#include "UStatusConfig.h"

#include <QHeaderView>
#include <QTreeView>
#include <QWidget>

#include "UNumbers.h"
#include "UUtils.h"

namespace {
const std::string kAbsent = ":-(";
}

TStatusConfig::TStatusConfig(const std::string& settingsKey)
    : RegIniFile(std::make_unique<TRegistryIniFile>(settingsKey + "\\Status")) {}

TStatusConfig::TStatusConfig(std::unique_ptr<TCustomIniFile> store) : RegIniFile(std::move(store)) {}

TStatusConfig::~TStatusConfig() = default;

bool TStatusConfig::ReadString(const std::string& name, std::string& text) {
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

void TStatusConfig::ApplyColumnsText(const std::string& text, std::vector<int>& widths) {
  const TStringList fields = SplitString(text, ',', 0, false);
  for (size_t i = 0; i < fields.size() && i < widths.size(); ++i) {
    int32_t width = 0;
    if (TryStrToInt(fields[i], width)) widths[i] = width;
  }
}

bool TStatusConfig::LoadColumns(QTreeView* listView, const std::string& name) {
  std::string text;
  if (!ReadString(name, text) || text.empty()) return false;
  QHeaderView* header = listView->header();
  std::vector<int> widths;
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
  const std::vector<int> before = widths;
  ApplyColumnsText(text, widths);
  for (size_t i = 0; i < widths.size(); ++i)
    if (widths[i] != before[i]) listView->setColumnWidth(static_cast<int>(i), widths[i]);
  return true;
}

void TStatusConfig::SaveColumns(QTreeView* listView, const std::string& name) {
  QHeaderView* header = listView->header();
  std::vector<int> widths;
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
  WriteString(name, ColumnsText(widths));
}

void TStatusConfig::SaveFormPlacement(QWidget* form, const std::string& name) {
  const Qt::WindowStates state = form->windowState();
  if (!(state & Qt::WindowMaximized)) {
    // A minimised window still knows its normal placement; its position is stored, like a
    // shown window's, as the frame's corner, which is where the placement puts it back.
    QRect r(form->pos(), form->size());
    if (state & Qt::WindowMinimized) {
      const QPoint frame = form->geometry().topLeft() - form->frameGeometry().topLeft();
      r = form->normalGeometry().translated(-frame);
    }
    WriteInteger(name + "_Left", r.x());
    WriteInteger(name + "_Top", r.y());
    WriteInteger(name + "_Height", r.height());
    WriteInteger(name + "_Width", r.width());
  }
  const int windowState = (state & Qt::WindowMaximized) ? 2 : (state & Qt::WindowMinimized) ? 1 : 0;
  WriteInteger(name + "_WindowState", windowState);
}

bool TStatusConfig::LoadFormPlacement(QWidget* form, const std::string& name) {
  const int left = ReadInteger(name + "_Left", -1);
  if (left == -1) return false;
  const int top = ReadInteger(name + "_Top", -1);
  const int height = ReadInteger(name + "_Height", -1);
  const int width = ReadInteger(name + "_Width", -1);
  const int windowState = ReadInteger(name + "_WindowState", -1);
  form->move(left, top);
  // A size that was never stored keeps the designed one.
  if (height > 0 && width > 0) form->resize(width, height);
  switch (windowState) {
    case 0:
      form->setWindowState(Qt::WindowNoState);
      break;
    case 1:
      form->setWindowState(Qt::WindowMinimized);
      break;
    case 2:
      form->setWindowState(Qt::WindowMaximized);
      break;
    default:
      break;
  }
  return true;
}
