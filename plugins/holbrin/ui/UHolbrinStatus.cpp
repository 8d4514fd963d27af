#include "UHolbrinStatus.h"

#include <QWidget>

#include "UNumbers.h"
#include "UUtils.h"

namespace holbrin {

TStatusConfig::TStatusConfig(const std::string& key)
    : RegIniFile(std::make_unique<TRegistryIniFile>(key + "\\Status")) {}

TStatusConfig::~TStatusConfig() = default;

int TStatusConfig::ReadInteger(const std::string& name) {
  if (!RegIniFile->ValueExists("", name)) return -1;
  int32_t value = 0;
  if (!TryStrToInt(Trim(RegIniFile->ReadString("", name, "")), value)) return -1;
  return value;
}

void TStatusConfig::WriteInteger(const std::string& name, int value) {
  RegIniFile->WriteString("", name, std::to_string(value));
}

void TStatusConfig::WriteBool(const std::string& name, bool value) { RegIniFile->WriteString("", name, value ? "1" : "0"); }

void TStatusConfig::SaveFormPlacement(QWidget* form, const std::string& name) {
  const Qt::WindowStates state = form->windowState();
  if (!(state & Qt::WindowMaximized)) {
    const QRect r(form->pos(), form->size());
    WriteInteger(name + "_Left", r.x());
    WriteInteger(name + "_Top", r.y());
    WriteInteger(name + "_Height", r.height());
    WriteInteger(name + "_Width", r.width());
  }
  WriteInteger(name + "_WindowState", (state & Qt::WindowMaximized) ? 2 : (state & Qt::WindowMinimized) ? 1 : 0);
}

bool TStatusConfig::LoadFormPlacement(QWidget* form, const std::string& name) {
  const int left = ReadInteger(name + "_Left");
  if (left == -1) return false;
  const int top = ReadInteger(name + "_Top");
  const int height = ReadInteger(name + "_Height");
  const int width = ReadInteger(name + "_Width");
  form->move(left, top);
  if (height > 0 && width > 0) form->resize(width, height);
  switch (ReadInteger(name + "_WindowState")) {
    case 1:
      form->setWindowState(Qt::WindowMinimized);
      break;
    case 2:
      form->setWindowState(Qt::WindowMaximized);
      break;
    default:
      form->setWindowState(Qt::WindowNoState);
      break;
  }
  return true;
}

}  // namespace holbrin
