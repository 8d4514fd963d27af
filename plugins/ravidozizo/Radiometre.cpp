// The radiometer plug-in's entry points and its one modal run.
#include <QApplication>

#include "Erreur.h"
#include "RavidozizoDlg.h"
#include "UAnalyseBgr.h"
#include "UImportData.h"
#include "UPlugInEntry.h"

namespace {

int32_t RadiometreExecute() {
  using namespace zplug;
  // Everything of the run lives in this function: nothing but files, the registry and the
  // decimal separator outlives it.
  TBgrData data;
  TDataImports imports;
  {
    TErreurFrm caution(QApplication::activeWindow());
    data.OnCaution = [&caution](const std::string& line) { caution.AddMessage(line); };
    TRavidozizoFrm window(QApplication::activeWindow(), data, imports, &caution);
    window.LoadInitialData();
    if (window.Loaded) window.exec();
    data.OnCaution = nullptr;
  }
  return 0;
}

}  // namespace

ZOLT_PLUGIN_ENTRY_POINTS("Radiometer", RadiometreExecute)
