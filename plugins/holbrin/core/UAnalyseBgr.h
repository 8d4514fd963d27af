// The Langley data set of the calibration plug-in: the instrument's sun filters, one series
// of sun measurements per filter, the site, and the fit of a series (logarithm of the
// count at the mean Earth-Sun distance against the air mass).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UDateTime.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "USite.h"

using zplug::TSite;

class TBgrData;
class TCNSerie;

// One sun measurement.
struct TCN {
  TCNSerie* Serie = nullptr;
  double DC = 0;          // digital count, temperature-corrected at 1020 nm
  double Temp = 0;        // instrument temperature, degrees Celsius
  TDateTime Time = 0;     // plotted and fitted time (equal times of a series are spread)
  TDateTime OrigTime = 0; // the record's time as imported
  bool Enabled = true;
  bool Spread = false;
};

// One sun filter of the instrument.
class TFilter {
 public:
  TFilter(TFilterDef* def, uint32_t color) : Def(def), Color(color) {}
  TFilterDef* Def;  // the host's definition, not owned
  uint32_t Color;   // 0xRRGGBB
  bool Visible = true;
  // "870 nm", "870 P2", or "Large" for a band filter.
  std::string Name() const;
};

// The Langley series of one filter. A filter is known by its number and its type: a
// "SUN" and a "SUNI" filter may carry the same number.
class TCNSerie : public TOwnedList<TCN> {
 public:
  TCNSerie(TBgrData* owner, int32_t filterNumber, std::string filterType)
      : Owner(owner), FilterNumber(filterNumber), FilterType(std::move(filterType)) {}

  TBgrData* Owner;
  double Slope = 0;
  double Intercept = 0;
  double Temp = 0;
  double Date = 0;
  int32_t FilterNumber;
  std::string FilterType;
  double FitDC0 = -1;
  double R2 = 0;

  TFilter* Filter() const;
  double GetCN0() const;
  double CN0() const { return GetCN0(); }
  double LineValue(double x) const { return Slope * x + Intercept; }
  // Fits the enabled measurements that have a positive count and an air mass. False (the
  // previous fit kept) when there is no usable fit: fewer than two such points, air masses
  // spanning less than MinAirmassSpread, or an extraterrestrial count that is no finite
  // positive number.
  bool ComputeLangley(double& slope, double& intercept, double& determination);
  TCN* AddCN(double dc, double temp, TDateTime time);
};

// The smallest span of air mass a Langley line is fitted over. Below it the extrapolation
// to air mass 0 multiplies the rounding of the counts by hundreds or more (two points a
// second apart span a few thousandths at most), and the count it gives means nothing.
constexpr double MinAirmassSpread = 0.01;

// Sort order of the series: longer wavelengths first; on the same whole wavelength the
// unpolarised filter first, then ascending polarisation numbers.
int CompareSeries(const TCNSerie* s1, const TCNSerie* s2);

class TBgrData {
 public:
  TBgrData();
  ~TBgrData();
  TBgrData(const TBgrData&) = delete;
  TBgrData& operator=(const TBgrData&) = delete;

  TOwnedList<TFilter> Filters;
  TOwnedList<TCNSerie> Series;  // kept in CompareSeries order
  std::unique_ptr<TSite> Site;
  bool LinesComputed = false;

  int NbTotalCN() const;
  // Filter types, as the definition files spell them, are the same when they show the same
  // text, with case (SameShownText).
  TFilter* FindFilter(int32_t filterNumber, const std::string& filterType) const;
  // The series of the filter; a new one, inserted at its place, when the data set has the
  // filter and no series for it yet; null when the filter is not in the data set.
  TCNSerie* FindOrAddSerie(int32_t filterNumber, const std::string& filterType);
  TFilter* AddFilter(TFilterDef* def, uint32_t color);
};

// The air mass of the sun at the site for the measurement's time (milliseconds
// dropped); false when the sun is 85 degrees or more from the zenith.
bool ComputeAirmassOfItem(const TCN& item, double& airmass);
// The count referred to the mean Earth-Sun distance.
double CorrectedSignal(const TCN& item);
