// Radiance and brightness temperature against Planck's law, the calibration in force,
// the nearest references and their caution lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "TestSupport.h"
#include "UAnalyseBgr.h"
#include "UInstrument.h"

using namespace zplug;

namespace {

// Planck's law at 10 micrometres from the physical constants (SI 2019 exact values), in
// W / (m2 sr um): independent of the coefficients the model is given.
long double Planck10um(long double celsius) {
  const long double h = 6.62607015e-34L, c = 299792458.0L, k = 1.380649e-23L;
  const long double lambda = 10e-6L;
  const long double t = celsius + 273.15L;
  const long double perMetre = 2 * h * c * c / std::pow(lambda, 5.0L) / (std::exp(h * c / (lambda * k * t)) - 1);
  return perMetre * 1e-6L;
}

constexpr double Day = 39000;  // the calibration's day
constexpr double Minute = 1.0 / 1440;

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() : def(std::make_unique<TFilterDef>()) {
    def->Number = 1;
    def->Wavelength = 10000;
    def->FilterType = "IR";
    data.AddFilter(def.get());
    calibr = data.FindOrAddCalibr(Day);
    k = calibr->AddCoef(1);
    k->A = 1191.042972;
    k->B = 1438.7769;
    k->N = 1;
    k->D = 1;
    k->S = 1000;
    data.OnCaution = [this](const std::string& line) { cautions.push_back(line); };
  }

  TCNSerie* Sequence(double time, float head, float black = NoValue) {
    auto s = std::make_unique<TCNSerie>();
    s->AcqTime = time;
    s->HeadTemp = head;
    s->BlackTemp = black;
    data.Sequences.push_back(std::move(s));
    return data.Sequences.back().get();
  }

  std::unique_ptr<TFilterDef> def;
  TBgrData data;
  TCalibr* calibr;
  TCoef* k;
  std::vector<std::string> cautions;
};

}  // namespace

TEST_F(ModelTest, RadianceIsPlancksLawAtTheHeadTemperature) {
  // Scene count equal to the mirror count: the radiance is the head's black-body radiance.
  for (double celsius : {0.0, 20.0, -20.0, 27.0}) {
    TCNSerie* s = Sequence(Day + 0.5, static_cast<float>(celsius));
    const TCN* cn = data.InitCN(s, 1, 30000, 30000);
    const auto radiance = data.ComputeRadiance(*cn);
    ASSERT_TRUE(radiance) << celsius;
    const long double expected = Planck10um(celsius);
    EXPECT_NEAR(*radiance / expected, 1.0, 1e-6) << celsius << " C: " << *radiance << " vs " << expected;
  }
  // The textbook value: about 9.92 W / (m2 sr um) at 300 K.
  EXPECT_NEAR(static_cast<double>(Planck10um(26.85)), 9.924, 0.001);
}

TEST_F(ModelTest, BrightnessTemperatureRoundTripsFromMinus40To40) {
  const float head = 20;
  const double mirror = 30000;
  for (int tenth = -400; tenth <= 400; tenth += 25) {
    const double scene = tenth / 10.0;
    TCNSerie* s = Sequence(Day + 0.5, head);
    // The count that the scene's radiance gives against the head's.
    const double count = mirror + k->S * static_cast<double>(Planck10um(scene) - Planck10um(head));
    const TCN* cn = data.InitCN(s, 1, static_cast<float>(mirror), static_cast<float>(count));
    const auto temperature = data.ComputeTemperature(*cn);
    ASSERT_TRUE(temperature) << scene;
    EXPECT_NEAR(*temperature, scene, 0.001) << scene;
  }
}

TEST_F(ModelTest, ArithmeticFailuresGiveNoValueAndNeverThrow) {
  struct Case {
    const char* what;
    double A, B, N, D, S;
    float head, cn, mirror;
    bool radiance;  // a radiance exists (the temperature must still fail)
  } cases[] = {
      {"S = 0", 1191, 1438.8, 1, 1, 0, 20, 30100, 30000, false},
      {"exp overflow", 1191, 1e6, 1, 1, 1000, 20, 30000, 30000, false},
      {"exp equal to D", 1191, 0, 1, 1, 1000, 20, 30000, 30000, false},
      {"negative kelvin to a fractional power", 1191, 1438.8, 0.5, 1, 1000, -300, 30000, 30000, false},
      {"A/L + D <= 0", 1191, 1438.8, 1, -0.5, 1, 20, 40000, 30000, true},
      {"radiance <= 0", 1191, 1438.8, 1, 1, 1, 20, 0, 30000, true},
      {"N = 0", 1191, 1, 0, 1, 1000, 20, 30000, 30000, true},
  };
  for (const Case& c : cases) {
    k->A = c.A, k->B = c.B, k->N = c.N, k->D = c.D, k->S = c.S;
    TCNSerie* s = Sequence(Day + 0.5, c.head);
    const TCN* cn = data.InitCN(s, 1, c.mirror, c.cn);
    std::optional<double> radiance, temperature;
    EXPECT_NO_THROW(radiance = data.ComputeRadiance(*cn)) << c.what;
    EXPECT_NO_THROW(temperature = data.ComputeTemperature(*cn)) << c.what;
    EXPECT_EQ(radiance.has_value(), c.radiance) << c.what;
    if (radiance) {
      EXPECT_TRUE(std::isfinite(*radiance)) << c.what;
    }
    EXPECT_FALSE(temperature) << c.what;
  }
}

TEST_F(ModelTest, CalibrationInForceByDay) {
  calibr->Day = 100;
  data.FindOrAddCalibr(105);
  data.FindOrAddCalibr(0);     // never applies
  data.FindOrAddCalibr(-3);    // never applies
  const struct {
    double time;
    double day;  // 0: none
  } cases[] = {{99.999, 0}, {100, 100}, {100.5, 100}, {104.999, 100}, {105, 105}, {300, 105}};
  for (const auto& c : cases) {
    const TCalibr* found = data.CalibrAt(c.time);
    EXPECT_EQ(found ? found->Day : 0, c.day) << c.time;
  }
  // Equal days: the first in list order.
  auto twin = std::make_unique<TCalibr>();
  twin->Day = 105;
  data.Calibrations.insert(data.Calibrations.begin(), std::move(twin));
  EXPECT_EQ(data.CalibrAt(200), data.Calibrations.front().get());
  // FindOrAddCalibr makes one calibration per day.
  const size_t count = data.Calibrations.size();
  data.FindOrAddCalibr(100);
  EXPECT_EQ(data.Calibrations.size(), count);
}

TEST_F(ModelTest, NearestMirrorTakesTheFirstOfEqualDistances) {
  TCNSerie* before = Sequence(Day + 0.5 - 2 * Minute, 20);
  data.InitCN(before, 1, 100, 120);
  TCNSerie* self = Sequence(Day + 0.5, 20);
  const TCN* cn = data.InitCN(self, 1, NoValue, 500);
  TCNSerie* after = Sequence(Day + 0.5 + 2 * Minute, 20);
  data.InitCN(after, 1, 200, 220);
  EXPECT_EQ(data.NearestMirrorCN(*cn).Value, 100);
  // A sequence whose count of the filter has no mirror count does not count.
  before->Items[0]->MirrorCN = NoValue;
  EXPECT_EQ(data.NearestMirrorCN(*cn).Value, 200);
  EXPECT_TRUE(cautions.empty());
}

TEST_F(ModelTest, OldReferencesGiveOneCautionPerSequenceUntilReset) {
  Sequence(Day + 0.5 - 10 * Minute, 15);  // the only neighbour, ten minutes older
  TCNSerie* s = Sequence(Day + 0.5, NoValue);
  const TCN* cn = data.InitCN(s, 1, 30000, 30000);
  const auto radiance = data.ComputeRadiance(*cn);
  ASSERT_TRUE(radiance);
  EXPECT_NEAR(*radiance / static_cast<double>(Planck10um(15)), 1, 1e-6);  // the neighbour's head temperature
  ASSERT_EQ(cautions.size(), 1u);
  EXPECT_EQ(cautions[0], "Caution : head temperature reference older than 5 minutes for acquisition of" +
                             DateTimeText(s->AcqTime));
  data.ComputeRadiance(*cn);
  EXPECT_EQ(cautions.size(), 1u);
  s->Cautioned = false;
  data.ComputeRadiance(*cn);
  EXPECT_EQ(cautions.size(), 2u);
}

TEST_F(ModelTest, ReferencesTakenLaterOrMissingGiveNoCaution) {
  TCNSerie* s = Sequence(Day + 0.5, NoValue);
  const TCN* cn = data.InitCN(s, 1, NoValue, 30000);
  EXPECT_FALSE(data.ComputeRadiance(*cn));  // no other sequence at all
  EXPECT_TRUE(cautions.empty());
  TCNSerie* later = Sequence(Day + 0.5 + 10 * Minute, 15);
  data.InitCN(later, 1, 29000, 29000);
  EXPECT_TRUE(data.ComputeRadiance(*cn));
  EXPECT_TRUE(cautions.empty());  // the difference is signed
  // A mirror ten minutes older: the mirror caution.
  later->AcqTime = Day + 0.5 - 10 * Minute;
  EXPECT_TRUE(data.ComputeRadiance(*cn));
  ASSERT_EQ(cautions.size(), 1u);
  EXPECT_EQ(cautions[0].rfind("Caution : mirror reference value older than 5 minutes for acquisition of ", 0), 0u);
}

TEST_F(ModelTest, CalibrationTemperatureOnlyWithUseTemp) {
  k->TempCoef = 0.01;
  calibr->Temp = 5;
  TCNSerie* s = Sequence(Day + 0.5, 20);
  const TCN* cn = data.InitCN(s, 1, 30000, 31000);
  const double plain = *data.ComputeRadiance(*cn);
  calibr->Temp = 40;
  EXPECT_EQ(*data.ComputeRadiance(*cn), plain);
  calibr->UseTemp = true;
  const double corrected = *data.ComputeRadiance(*cn);
  // Gain S * exp((20 - 40) * 0.01): the count term grows by exp(0.2).
  EXPECT_NEAR(corrected - static_cast<double>(Planck10um(20)), 1000.0 / (1000 * std::exp(-0.2)), 1e-5);
}

TEST_F(ModelTest, NoCalibrationOrCoefficientsGivesNoValue) {
  TCNSerie* s = Sequence(Day - 1, 20);  // before the calibration
  EXPECT_FALSE(data.ComputeRadiance(*data.InitCN(s, 1, 30000, 30000)));
  TCNSerie* t = Sequence(Day + 1, 20);
  EXPECT_FALSE(data.ComputeTemperature(*data.InitCN(t, 2, 30000, 30000)));  // no coefficients of filter 2
  EXPECT_EQ(data.NbTotalCN(), 2);
  EXPECT_EQ(FindCN(*t, 2, 1), t->Items[0].get());
  EXPECT_EQ(FindCN(*t, 2, 2), nullptr);
}

TEST(RadiometerTexts, DateTimeTextForms) {
  EXPECT_EQ(DateTimeText(DateTimeOf(2006, 7, 14)), "14/07/2006");
  EXPECT_EQ(DateTimeText(DateTimeOf(2006, 7, 14, 13, 45, 10)), "14/07/2006 13:45:10");
  EXPECT_EQ(DateTimeText(0.5), "12:00:00");
}

// The views take the nearest references from a sorted index: it must give what the rule's
// scan gives, for many equal times and equal distances on both sides, sequences without a
// mirror count or with a second count of a filter, and a time that is no number.
TEST_F(ModelTest, IndexedReferencesAreThoseOfTheScan) {
  std::mt19937 random(12345);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 20; ++round) {
    data.Sequences.clear();
    const int count = 1 + pick(60);
    for (int i = 0; i < count; ++i) {
      // Times on a coarse grid of minutes, so that equal times and distances are common.
      double time = Day + pick(12) * Minute;
      if (pick(40) == 0) time = NAN;
      TCNSerie* s = Sequence(time, pick(3) ? static_cast<float>(pick(30)) : NoValue,
                             pick(3) ? static_cast<float>(pick(30)) : NoValue);
      for (int filter = 1; filter <= 2; ++filter)
        if (pick(4)) data.InitCN(s, filter, pick(3) ? static_cast<float>(100 + pick(50)) : NoValue, 500);
      if (pick(5) == 0) data.InitCN(s, 1, 900, 600);  // a second count of filter 1
    }
    std::vector<std::array<TBgrData::TReference, 3>> scanned;
    auto all = [&] {
      std::vector<std::array<TBgrData::TReference, 3>> found;
      for (const auto& s : data.Sequences)
        for (const auto& cn : s->Items)
          found.push_back({data.NearestMirrorCN(*cn), data.NearestHeadTemp(*s), data.NearestBlackTemp(*s)});
      return found;
    };
    scanned = all();
    const TReferenceScope scope(data);
    const auto indexed = all();
    ASSERT_EQ(indexed.size(), scanned.size());
    for (size_t i = 0; i < scanned.size(); ++i)
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(indexed[i][k].Value, scanned[i][k].Value) << round << " " << i << " " << k;
        EXPECT_EQ(indexed[i][k].Time, scanned[i][k].Time) << round << " " << i << " " << k;
      }
  }
}

// A view takes each count's calibration from a sorted index of the days: it must give what
// the rule's scan gives, for equal days (the first in list order), days of 0 or below or
// no number, and times before every day, on a day, after every day or no number.
TEST_F(ModelTest, IndexedCalibrationInForceIsThatOfTheScan) {
  std::mt19937 random(4242);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const double odd[] = {0, -3, NAN, INFINITY, -INFINITY};
  for (int round = 0; round < 200; ++round) {
    data.Calibrations.clear();
    const int count = pick(40);
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<TCalibr>();
      c->Day = pick(15) ? 100 + pick(20) : odd[pick(5)];  // equal days are common
      data.Calibrations.insert(data.Calibrations.begin() + pick(static_cast<int>(data.Calibrations.size()) + 1),
                               std::move(c));
    }
    std::vector<double> times{NAN, INFINITY, -INFINITY, 0, 99.5, 120, 200};
    for (int i = 0; i < 40; ++i) times.push_back(100 + pick(22 * 4) / 4.0);  // on days and between them
    std::vector<const TCalibr*> scanned;
    for (double time : times) scanned.push_back(data.CalibrAt(time));
    const TReferenceScope scope(data);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(data.CalibrAt(times[i]), scanned[i]) << round << " " << times[i];
  }
}
