// The import of the calibration plug-in: the sun filters of the host's instrument in their
// canonical order, and every sun count of the sun scenarios with its time and the
// instrument's temperature, one series per filter.
#pragma once

#include <cstdint>

#include "UAnalyseBgr.h"

struct TPlugInContext;

class TImportData {
 public:
  // Imports the host's current K7 data into `data` (whose lists are empty).
  TImportData(TBgrData& data, const TPlugInContext& context);

  int32_t Status = 0;  // 0 imported, 1 no instrument or no sun filter, 2 no sun count

  void SortFilters(const int* codes, int length);
  void AddSunEvent(TEvenement& event);
  void AddSunValue(TScnElement& value, TDateTime time, double temperature);
  void AddFilter(TFilterDef* def, uint32_t color);

  // Filter colours, 0xRRGGBB, by the order in which the sun filters are found.
  static uint32_t FilterColor(int index);

 private:
  // Takes the site from the station parameters of the run, then from the site file.
  void ReadSite(const TPlugInContext& context, const TK7File& k7);

  TBgrData& Data;
};

// True when the filter answers the code of a canonical order table.
bool FilterMatchesCode(const TFilterDef& def, int code);
