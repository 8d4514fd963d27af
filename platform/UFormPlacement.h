// A window's placement in a window-state store: name + "_Left", "_Top", "_Height",
// "_Width" (kept while maximised, so the normal placement survives) and "_WindowState"
// (0 normal, 1 minimised, 2 maximised). The stores differ (the workstation's and the
// plug-ins'), so the values go through the caller's read and write.
#pragma once

#include <functional>
#include <string>

class QWidget;

using TPlacementWrite = std::function<void(const std::string& name, int value)>;
// The stored integer, or -1 when there is none.
using TPlacementRead = std::function<int(const std::string& name)>;

void SaveFormPlacement(QWidget* form, const std::string& name, const TPlacementWrite& write);
// False, changing nothing, when no placement is stored ("_Left" absent or -1).
bool LoadFormPlacement(QWidget* form, const std::string& name, const TPlacementRead& read);
