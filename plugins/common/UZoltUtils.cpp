/*
 * Turns the station parameters of a K7 file into a position and three ids, then lays them over an
 * existing site. Absent or non-finite parameters become empty optionals or -1, which the last step
 * reads as "keep what the site has".
 */
#include "UZoltUtils.h"

#include <cmath>

#include "UPlugUtils.h"
#include "USite.h"
#include "UStaPar.h"

namespace zplug {

namespace {

double Round5(double value) { return std::round(value * 1e5) / 1e5; }

std::optional<double> Param(const TParamsList* params, const char* nameID) {
  const TParValue* value = FindParam(params, nameID);
  if (!value || !std::isfinite(value->Value)) return std::nullopt;
  return value->Value;
}

int32_t Truncated(std::optional<double> value) {
  // The bounds lie just outside int32 because truncation comes after: -2147483648.5 still fits.
  // The test must precede the cast, which is undefined for values out of range.
  if (!value || *value <= -2147483649.0 || *value >= 2147483648.0) return -1;
  return static_cast<int32_t>(std::trunc(*value));
}

}  // namespace

TSitePosition GetSitePosition(const TParamsList* params) {
  TSitePosition position;
  // NLAT is divided by 60: 2700 gives 45 degrees.
  if (auto lat = Param(params, "NLAT")) position.Latitude = Round5(*lat / 60);
  const auto heu = Param(params, "NHEU");
  const auto min = Param(params, "NMIN");
  const auto sec = Param(params, "NSEC");
  if (heu && min && sec) {
    // The time becomes a fraction of a day, then of a turn: NHEU 2, NMIN 30, NSEC 0 give 2.5 / 24
    // * 360 = 37.5 degrees.
    double r = *sec / 60;
    r = (*min + r) / 60;
    if (*heu < 0) r = 1 - r;
    r = (*heu + r) / 24;
    position.Longitude = Round5(r * 360);
  }
  return position;
}

TSiteIds GetSiteIds(const TParamsList* params) {
  TSiteIds ids;
  ids.Number = Truncated(Param(params, "NNUM"));
  auto a = Param(params, "NCOU");
  ids.IdA = Truncated(a ? a : Param(params, "NDEP"));
  auto b = Param(params, "NDIS");
  ids.IdB = Truncated(b ? b : Param(params, "NCOM"));
  return ids;
}

void ApplyStationParams(TSite& site, const TParamsList* params) {
  if (!params) return;
  const TSitePosition position = GetSitePosition(params);
  const TSiteIds ids = GetSiteIds(params);
  // This must come before the assignments below, since it resets the ids, name and coordinates.
  if (ids.Number != site.Number) site.ReadSiteFromRegistry(ids.Number);
  if (ids.Number >= 0) site.Number = ids.Number;
  if (ids.IdA >= 0) site.IdA = ids.IdA;
  if (ids.IdB >= 0) site.IdB = ids.IdB;
  if (position.Longitude) site.Longitude = *position.Longitude;
  if (position.Latitude) site.Latitude = *position.Latitude;
  if (position.Altitude >= -100) site.Altitude = position.Altitude;
}

}  // namespace zplug
