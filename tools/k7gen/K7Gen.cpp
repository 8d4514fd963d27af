// Writes the sample K7 files of data/samples: a day of measurements of our sun
// photometer model at its station, with counts that follow the Bouguer-Langley law for
// the sun's real path over the site, sky sequences, temperatures, battery and status
// records, and a few empty records as the instrument leaves them.
//
//   zolt_k7gen <output folder> [station block as 512 hexadecimal digits in a file]
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "K7Builder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double d) { return d * kPi / 180.0; }
double Deg(double r) { return r * 180.0 / kPi; }

struct Site {
  double lat, lon;  // degrees, east positive
};

// Solar elevation in degrees from a simple almanac (declination and equation of time
// series), good to a few tenths of a degree: plenty for sample data.
double SolarElevation(const Site& site, int dayOfYear, double utcHours) {
  const double g = 2 * kPi / 365.0 * (dayOfYear - 1 + (utcHours - 12) / 24);
  const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                      0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
  const double eqTime = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                  0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
  const double solarMinutes = utcHours * 60 + eqTime + 4 * site.lon;
  const double hourAngle = Rad(solarMinutes / 4 - 180);
  const double sinEl = std::sin(Rad(site.lat)) * std::sin(decl) +
                       std::cos(Rad(site.lat)) * std::cos(decl) * std::cos(hourAngle);
  return Deg(std::asin(sinEl));
}

double AirMass(double elevationDeg) {  // Kasten and Young
  return 1.0 / (std::sin(Rad(elevationDeg)) + 0.50572 * std::pow(elevationDeg + 6.07995, -1.6364));
}

// Rayleigh optical depth at a wavelength in nm (sea level).
double Rayleigh(double nm) {
  const double um = nm / 1000.0;
  return 0.008569 * std::pow(um, -4) * (1 + 0.0113 * std::pow(um, -2) + 0.00013 * std::pow(um, -4));
}

// Spectral radiance of a black body at 10 um, in W / (m2 sr um).
double Planck10um(double celsius) { return 1191.042972 / (std::exp(1438.7769 / (celsius + 273.15)) - 1); }

uint16_t Count(double v) { return static_cast<uint16_t>(std::lround(std::min(std::max(v, 0.0), 65000.0))); }
uint16_t Temp(double celsius) { return static_cast<uint16_t>(std::lround(celsius * 10 + 400)); }
uint16_t Temp2(double celsius) { return static_cast<uint16_t>(std::lround(celsius / 0.0125 + 3200)); }

struct Day {
  int year, month, day, dayOfYear;
};

class SampleWriter {
 public:
  SampleWriter(Site site, Day day, uint32_t seed) : site_(site), day_(day), rng_(seed) {}

  void Add(k7::TRecordBuilder& r) {
    ++number_;
    r.U16(2, number_);
    records_.push_back(r.Bytes());
  }
  void AddEmpty() { records_.push_back(k7::EmptyRecord(16)); }

  k7::TRecordBuilder Start(uint8_t code, int length, double utcHours) {
    k7::TRecordBuilder r(code, length);
    const int total = static_cast<int>(std::lround(utcHours * 3600));
    r.Date(day_.year, day_.month, day_.day, total / 3600, total / 60 % 60, total % 60);
    return r;
  }

  double Noise(double sigma) { return std::normal_distribution<double>(0, sigma)(rng_); }
  double Elevation(double utcHours) const { return SolarElevation(site_, day_.dayOfYear, utcHours); }
  double AirTemp(double utcHours) const { return 8 + 7 * std::sin((utcHours - 9) / 24 * 2 * kPi); }
  const std::vector<std::string>& Records() const { return records_; }

 private:
  Site site_;
  Day day_;
  std::mt19937 rng_;
  uint16_t number_ = 0;
  std::vector<std::string> records_;
};

// Sun filters 1..9 of the standard model, with their calibration counts V0.
const double kWavelengths[9] = {340, 380, 440, 500, 670, 870, 936, 1020, 1640};
const double kV0[9] = {9200, 15800, 21400, 24800, 30100, 27600, 25200, 29300, 18700};

double AerosolDepth(double nm, double utcHours) {
  const double tau500 = 0.12 + 0.03 * std::sin(utcHours / 24 * 2 * kPi);
  return tau500 * std::pow(nm / 500.0, -1.3);
}

double SunCount(int filter, double m, double utcHours, double noise) {
  const double nm = kWavelengths[filter];
  double tau = Rayleigh(nm) + AerosolDepth(nm, utcHours);
  if (nm == 936) tau += 0.35;  // water vapour band
  return kV0[filter] * std::exp(-m * tau) * (1 + noise);
}

void WriteSunDay(SampleWriter& w, bool withRadiometer) {
  for (int minute = 0; minute < 24 * 60; minute += 15) {
    const double h = minute / 60.0;
    const double elevation = w.Elevation(h);
    const double air = w.AirTemp(h);
    if (minute % 60 == 0) {
      auto t = w.Start(0x40, 18, h);
      t.U16(10, Temp(air + 6 + w.Noise(0.2))).U16(12, Temp(air + 12 + w.Noise(0.2))).U16(14, Temp2(air));
      w.Add(t);
    }
    if (minute % 180 == 0) {
      auto b = w.Start(0x50, 16, h);
      const double panel = elevation > 0 ? 13.5 + 4 * std::sin(Rad(elevation)) : 0.3;
      b.U8(10, static_cast<uint8_t>(std::lround((12.6 + w.Noise(0.05)) / 0.04)))
          .U16(11, static_cast<uint16_t>(std::lround(panel * 100)))
          .U8(13, static_cast<uint8_t>(std::lround((35 + 10 * std::cos(h / 24 * 2 * kPi)) * 2)));
      w.Add(b);
    }
    if (withRadiometer && minute % 30 == 0) {
      // Position 0 looks at the zenith, position 1 near the horizon. The mirror count is
      // the reference black body at the head's temperature; the scene count differs from it
      // by 1000 counts per unit of radiance at 10 um (W / (m2 sr um)).
      for (uint8_t position = 0; position <= 1; ++position) {
        auto r = w.Start(0x30, 21, h + (position + 1) / 3600.0);
        const double head = air + 3 + w.Noise(0.05);
        const double scene = air - (position == 0 ? 35 : 6) + w.Noise(0.3);
        const double mirror = 4200 + 35 * head + w.Noise(5);
        const int sky = static_cast<int>(std::lround(mirror + 1000 * (Planck10um(scene) - Planck10um(head))));
        const uint16_t scn = sky < 0 ? static_cast<uint16_t>(0x8000 | -sky) : static_cast<uint16_t>(sky);
        r.U8(10, position).U16(11, Temp2(head)).U16(13, Temp2(head + 0.4)).U16(15, scn)
            .U16(17, Count(mirror));
        w.Add(r);
      }
    }
    if (elevation < 5) continue;
    const double m = AirMass(elevation);
    auto s = w.Start(0x10, 36, h);
    s.U16(10, Temp(air + 6 + w.Noise(0.1)));
    for (int f = 0; f < 9; ++f) s.U16(12 + 2 * f, Count(SunCount(f, m, h, w.Noise(0.002))));
    s.U16(30, Count(SunCount(7, m, h, w.Noise(0.002)) * 0.62));
    s.U16(32, Count(12 + w.Noise(1.5)));
    w.Add(s);
    if (minute % 60 == 30 && elevation > 10) {
      // Almucantar through the 440 and 870 nm filters.
      const double angles[8] = {3, 6, 10, 20, 30, 60, 90, 180};
      for (int filter : {3, 6}) {
        auto k = w.Start(0x20, 34, h + filter / 600.0);
        const double sun = SunCount(filter - 1, m, h, 0);
        k.U8(10, 'A').U8(11, static_cast<uint8_t>(filter)).U16(12, Temp(air + 6)).U16(14, Count(sun));
        for (int a = 0; a < 8; ++a)
          k.U16(16 + 2 * a, Count(sun * 0.9 / std::pow(angles[a] + 2, 1.4) * (1 + w.Noise(0.01))));
        w.Add(k);
      }
    }
  }
  auto status = w.Start(0x60, 18, 23.99);
  status.U16(10, 0x0013).U8(12, 'A').U16(13, 0x0004).U8(15, 0x2A);
  w.Add(status);
}

std::string ReadStation(const char* path) {
  if (!path) return {};
  std::ifstream in(path);
  std::string hex((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return k7::FromHex(hex);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zolt_k7gen <output folder> [station.hex]\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  const std::string station = ReadStation(argc > 2 ? argv[2] : nullptr);
  const Site site{43.56, 1.47};

  {
    SampleWriter w(site, {2007, 3, 25, 84}, 7);
    WriteSunDay(w, false);
    std::vector<std::string> records = w.Records();
    // The instrument's memory ends with erased records.
    for (int i = 0; i < 3; ++i) records.push_back(k7::EmptyRecord(16));
    const std::string block = k7::ParamBlock(0x01, "SP000123", {2007, 3, 26, 6, 2, 41}, {2007, 3, 26, 6, 2, 39},
                                             station);
    if (!WriteFile(out + "SP000123_20070325.k7", k7::K7Image(block, records))) return 1;
  }
  {
    SampleWriter w(site, {2007, 3, 24, 83}, 11);
    WriteSunDay(w, true);
    const std::string block = k7::ParamBlock(0x08, "SP800001", {2007, 3, 25, 6, 15, 0}, {2007, 3, 25, 6, 14, 58},
                                             station);
    if (!WriteFile(out + "SP800001_20070324.k7", k7::K7Image(block, w.Records()))) return 1;
  }
  return 0;
}
