// The measurement site of the calibration data set.
// Stand-in until the plug-ins' shared site unit is in the tree; same fields.
#pragma once

#include <cstdint>
#include <string>

class TSite {
 public:
  std::string Name;
  double Latitude = 0;
  double Longitude = 0;
  double Altitude = 0;
  int32_t IdA = 0;
  int32_t IdB = 0;
  int32_t Number = 0;
};
