// Data sets of the calibration plug-in's tests: filter definitions, and series made from
// the Langley law itself for a site.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "UAnalyseBgr.h"
#include "UPhysics.h"

// Owns the filter definitions that the data set's filters point at.
struct TFilterDefs {
  std::vector<std::unique_ptr<TFilterDef>> Defs;
  TFilterDef* Add(double wavelength, const std::string& type, int number, int polar = -1) {
    auto def = std::make_unique<TFilterDef>();
    def->Wavelength = wavelength;
    def->FilterType = type;
    def->Number = number;
    def->Physic = number;
    if (polar >= 0) {
      def->Polar = true;
      def->PolarNumber = polar;
    }
    Defs.push_back(std::move(def));
    return Defs.back().get();
  }
};

// Counts at the top of the atmosphere v0, optical thickness tau, measured from `first`
// every `stepMinutes` for `count` measurements at the data set's site, at the actual
// Earth-Sun distance of the date.
inline void AddLangleySerie(TBgrData& data, TCNSerie& serie, double v0, double tau, TDateTime first,
                            int stepMinutes, int count, double temperature = 20) {
  (void)data;
  for (int i = 0; i < count; ++i) {
    const TDateTime t = first + i * stepMinutes / 1440.0;
    TCN probe;
    probe.Serie = &serie;
    probe.Time = t;
    double m = 0;
    if (!ComputeAirmassOfItem(probe, m)) continue;
    serie.AddCN(v0 * UPhysics::EarthSunFactor(t) * std::exp(-tau * m), temperature, t);
  }
}

// A data set at the site of the synthetic mornings: 43.55 N, 5 E.
class TLangleySite : public ::testing::Test {
 protected:
  TLangleySite() {
    data.Site->Latitude = 43.55;
    data.Site->Longitude = 5;
  }
  TFilterDefs defs;
  TBgrData data;
};
