// The entry points of the Bouguer-Langley calibration plug-in: one run imports the host's
// sun measurements and shows the Langley window modally.
#include <QApplication>

#include "HolbrinDlg.h"
#include "UImportData.h"
#include "UK7File.h"
#include "UPlugInEntry.h"
#include "UUtils.h"

namespace {

int32_t HolbrinExecute() {
  TK7File* k7 = zplug::HostK7File();
  if (!k7) {
    ShowWarning("No data in memory.");
    return -1;
  }
  TBgrData data;
  TImportData import(data, *zplug::PlugInContext());
  if (import.Status == 1) {
    ShowWarning("The instrument isn't recognized by the software or is unable to compute optical thickness.");
    return -1;
  }
  if (import.Status == 2) {
    ShowWarning("The K7 file data  doesn't contain SUN digital count.");
    return -2;
  }
  THolbrinRun run;
  run.Data = &data;
  run.K7 = k7;
  run.Options = zplug::PlugScnList();
  run.ExpertMode = zplug::PlugInContext()->ModeExpert != 0;
  run.ConfirmWrite = zplug::ConfirmWrite();
  THolbrinFrm window(nullptr, run);
  window.exec();
  return 0;
}

}  // namespace

ZOLT_PLUGIN_ENTRY_POINTS("Bouguer-Langley calibration", HolbrinExecute)
