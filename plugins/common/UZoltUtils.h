// The measurement site from the station parameters of the host's K7 file: position from
// NLAT, NHEU, NMIN and NSEC, identifiers from NNUM, NCOU/NDEP and NDIS/NCOM.
#pragma once

#include <cstdint>
#include <optional>

class TParamsList;

namespace zplug {

class TSite;

struct TSitePosition {
  std::optional<double> Longitude;  // degrees; none without NHEU, NMIN and NSEC
  std::optional<double> Latitude;   // degrees; none without NLAT
  float Altitude = -999;            // never given by the station parameters
};

struct TSiteIds {
  int32_t Number = -1;  // NNUM; -1 when the station parameters do not give it
  int32_t IdB = -1;     // NDIS, or NCOM
  int32_t IdA = -1;     // NCOU, or NDEP
};

TSitePosition GetSitePosition(const TParamsList* params);
TSiteIds GetSiteIds(const TParamsList* params);

// Takes the site from the station parameters: a site number other than the site's
// re-reads the site of that number from the registry; then every id that is given, and the
// latitude and longitude when given (the site keeps its own otherwise). Nothing without
// parameters.
void ApplyStationParams(TSite& site, const TParamsList* params);

}  // namespace zplug
