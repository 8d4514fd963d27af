/*
 * Holds the sun counts as series per filter and fits a Langley line to a series: the logarithm of
 * the corrected count against airmass. A series finds its filter through its owning data set, and
 * its points find the site the same way, so both back pointers must stay valid. Filters have to be
 * added before the series that use them.
 */
#include "UAnalyseBgr.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "UMathematic.h"
#include "UPhysics.h"
#include "UPlugUtils.h"
#include "UTextCodec.h"

std::string TFilter::Name() const { return Def ? zplug::FilterLabel(*Def) : std::string(); }

TFilter* TCNSerie::Filter() const { return Owner ? Owner->FindFilter(FilterNumber, FilterType) : nullptr; }

// The line is fitted to logarithms, so its value at airmass 0 is turned back into a count: an
// intercept of 9.21034 gives about 10000.
double TCNSerie::GetCN0() const { return std::exp(Intercept); }

TCN* TCNSerie::AddCN(double dc, double temp, TDateTime time) {
  auto item = std::make_unique<TCN>();
  item->Serie = this;
  item->DC = dc;
  item->Temp = temp;
  item->Time = time;
  item->OrigTime = time;
  return Add(std::move(item));
}

// The fit goes from filtering the points, through the regression, to checks on its result. On
// false the three outputs are 0, while the series keeps the Slope, Intercept and R2 of its last
// successful fit.
bool TCNSerie::ComputeLangley(double& slope, double& intercept, double& determination) {
  slope = intercept = determination = 0;
  if (Count() < 2) return false;
  std::vector<double> x, y;
  for (const auto& item : Items) {
    double airmass = 0;
    // The count is tested first because its logarithm needs a positive value; disabled points and
    // those without an airmass are left out as well.
    if (item->DC > 0 && item->Enabled && ComputeAirmassOfItem(*item, airmass)) {
      x.push_back(airmass);
      y.push_back(std::log(CorrectedSignal(*item)));
    }
  }
  const int n = static_cast<int>(x.size());
  if (n < 2) return false;
  const auto [lowest, highest] = std::minmax_element(x.begin(), x.end());
  // Points at nearly the same airmass do not determine a slope. Written with a negation, the test
  // also rejects a NaN spread.
  if (!(*highest - *lowest >= MinAirmassSpread)) return false;
  double a = 0, b = 0;
  if (LinearRegression(x.data(), y.data(), n, a, b) != 0) return false;
  // A count that overflows (or underflows to nothing) is no extraterrestrial count.
  if (!std::isfinite(a) || !std::isnormal(std::exp(b))) return false;
  // From here on nothing can fail, so the members and the outputs are set together.
  Slope = slope = a;
  Intercept = intercept = b;
  std::vector<double> f(x.size());
  for (size_t i = 0; i < x.size(); ++i) f[i] = a * x[i] + b;
  R2 = determination = DeterminationCoef(f.data(), y.data(), n);
  double sumTemp = 0, sumTime = 0;
  for (const auto& item : Items) {
    sumTemp += item->Temp;
    sumTime += item->Time;
  }
  // The means run over the whole series, including points left out of the fit; Count() is at least
  // 2 here. Date drops the time of day.
  Temp = sumTemp / Count();
  Date = std::trunc(sumTime / Count());
  return true;
}

// Longer wavelengths come first: 870 against 1020 gives 150, so 870 goes after. Differences below
// 1 truncate to a tie, then unpolarized filters precede polarized ones, which follow their
// PolarNumber. A series without a filter definition ties with everything.
int CompareSeries(const TCNSerie* s1, const TCNSerie* s2) {
  const TFilter* f1 = s1->Filter();
  const TFilter* f2 = s2->Filter();
  if (!f1 || !f2 || !f1->Def || !f2->Def) return 0;
  const int d = static_cast<int>(std::trunc(f2->Def->Wavelength - f1->Def->Wavelength));
  if (d != 0) return d;
  const bool p1 = f1->Def->Polar, p2 = f2->Def->Polar;
  if (!p1 && !p2) return 0;
  if (!p1) return -1;
  if (!p2) return 1;
  return f1->Def->PolarNumber - f2->Def->PolarNumber;
}

TBgrData::TBgrData() : Site(std::make_unique<TSite>()) {}
TBgrData::~TBgrData() = default;

int TBgrData::NbTotalCN() const {
  int n = 0;
  for (const auto& serie : Series.Items) n += serie->Count();
  return n;
}

TFilter* TBgrData::FindFilter(int32_t filterNumber, const std::string& filterType) const {
  for (const auto& filter : Filters.Items)
    if (filter->Def && filter->Def->Number == filterNumber &&
        SameShownText(filter->Def->FilterType, filterType))
      return filter.get();
  return nullptr;
}

TFilter* TBgrData::AddFilter(TFilterDef* def, uint32_t color) {
  return Filters.Add(std::make_unique<TFilter>(def, color));
}

TCNSerie* TBgrData::FindOrAddSerie(int32_t filterNumber, const std::string& filterType) {
  for (const auto& serie : Series.Items)
    if (serie->FilterNumber == filterNumber && SameShownText(serie->FilterType, filterType))
      return serie.get();
  // A series is not created for an unknown filter, so callers must expect null.
  if (!FindFilter(filterNumber, filterType)) return nullptr;
  auto serie = std::make_unique<TCNSerie>(this, filterNumber, filterType);
  // The comparison is no strict weak ordering (870.0 and 870.9 tie, 870.9 and 871.5 tie,
  // 870.0 and 871.5 do not), so the list is never sorted as a whole: each new series goes
  // before the first one it must precede, and the order of the others stays as it is.
  size_t at = 0;
  while (at < Series.Items.size() && CompareSeries(serie.get(), Series.Items[at].get()) >= 0) ++at;
  Series.Items.insert(Series.Items.begin() + static_cast<std::ptrdiff_t>(at), std::move(serie));
  // The pointer is fetched again by index because the local one was moved into the list.
  return Series.Items[at].get();
}

bool ComputeAirmassOfItem(const TCN& item, double& airmass) {
  airmass = 0;
  const TSite* site = item.Serie && item.Serie->Owner ? item.Serie->Owner->Site.get() : nullptr;
  // Without an owner or a site, the position keeps its default values.
  UPhysics::TPosition position;
  if (site) {
    position.Longitude = site->Longitude;
    position.Latitude = site->Latitude;
    position.Altitude = site->Altitude;
  }
  airmass = UPhysics::Airmass(UPhysics::Zenith(UPhysics::SplitDateTime(item.Time), position));
  // An airmass of 0 means there is none to use, and the fit skips the point.
  return airmass != 0;
}

// Dividing by the factor for the point's own time makes counts from different dates comparable.
double CorrectedSignal(const TCN& item) { return item.DC / UPhysics::EarthSunFactor(item.Time); }
