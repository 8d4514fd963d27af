// The radiometer's data set: the instrument's infrared filters, the acquisition sequences
// with their digital counts, and the calibrations of the instrument by day; radiance from
// the counts and the brightness temperature that gives it back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UDateTime.h"
#include "USite.h"

class TFilterDef;

namespace zplug {

// A missing measurement of the plug-ins.
constexpr float NoValue = -9999;

class TCNSerie;
class TReferenceIndex;

// One infrared filter of the data set.
class TFilter {
 public:
  TFilter(const TFilterDef* def, uint32_t color) : Def(def), Color(color) {}
  const TFilterDef* Def;  // not owned: the instrument's, or the XML import's
  uint32_t Color;         // 0xRRGGBB
  int32_t Number() const;
  std::string GetName() const;  // the plug-ins' filter label
};

// The colours of the filters, in import order; at most this many filters are imported.
constexpr int MaxFilters = 9;
extern const uint32_t FilterColors[MaxFilters];

// One digital count of a sequence.
struct TCN {
  TCNSerie* Serie = nullptr;
  TFilter* Filter = nullptr;  // the data set's filter of that number, or null
  int32_t FilterNumber = 0;
  float CN = 0;                // the count of the scene
  float MirrorCN = NoValue;    // the mirror's count of the same filter in the sequence
};

// One acquisition sequence and its counts.
class TCNSerie {
 public:
  int32_t Position = 0;
  float HeadTemp = NoValue;   // degrees Celsius
  float BlackTemp = NoValue;  // degrees Celsius
  TDateTime AcqTime = 0;
  bool Cautioned = false;     // a caution line was issued for the sequence
  std::vector<std::unique_ptr<TCN>> Items;

  int Count() const { return static_cast<int>(Items.size()); }
  TCN* operator[](int index) const { return Items[static_cast<size_t>(index)].get(); }
};

// The coefficients of one filter in one calibration.
class TCalibr;
struct TCoef {
  TCalibr* Calibr = nullptr;
  int32_t FilterNumber = 0;
  double A = 0, B = 0, N = 0, D = 0, S = 0, TempCoef = 0;
};

// The calibration of one day.
class TCalibr {
 public:
  double Day = 0;      // a whole date value
  double Temp = 0;     // calibration temperature, degrees Celsius
  bool UseTemp = false;
  std::vector<std::unique_ptr<TCoef>> Items;

  TCoef* FindCoef(int32_t filterNumber) const;
  TCoef* AddCoef(int32_t filterNumber);
};

class TBgrData {
 public:
  TBgrData();

  std::vector<std::unique_ptr<TFilter>> Filters;
  std::vector<std::unique_ptr<TCNSerie>> Sequences;
  std::vector<std::unique_ptr<TCalibr>> Calibrations;
  TSite Site;
  std::string SectionName;  // the calibrations' section of "ravidozizo.ini"
  // Records of the last import left out for want of a valid date (a date of 0 or before):
  // at 30/12/1899 they would stretch the time axis over a century.
  int Undated = 0;
  // Receives the caution lines of the radiance computation (the caution window).
  std::function<void(const std::string&)> OnCaution;

  void Clear();
  int NbTotalCN() const;
  TFilter* FindFilter(int32_t filterNumber) const;
  TFilter* AddFilter(const TFilterDef* def);  // with the next colour; null past MaxFilters
  TCalibr* FindOrAddCalibr(double day);
  // Appends a calibration of that day without looking for one (a reader that keeps its own
  // index of the days it made).
  TCalibr* AddCalibr(double day);
  // The calibration in force at the time: the greatest day with 0 < day <= time (the first
  // of equal days), or null. Inside a TReferenceScope the answer comes from its sorted index.
  TCalibr* CalibrAt(TDateTime time) const;
  // Appends a count to the sequence.
  TCN* InitCN(TCNSerie* serie, int32_t filterNumber, float mirrorCN, float cn);
  // Removes the sequence (with its counts) from the data set.
  void DeleteSequence(const TCNSerie* serie);

  // The nearest other sequence's reference and its acquisition time (0 without one).
  struct TReference {
    float Value = NoValue;
    TDateTime Time = 0;
  };
  // The rule: the other sequence nearest in time, the first in list order of equal
  // distances. Inside a TReferenceScope the answer comes from its sorted index.
  TReference NearestMirrorCN(const TCN& cn) const;
  TReference NearestHeadTemp(const TCNSerie& serie) const;
  TReference NearestBlackTemp(const TCNSerie& serie) const;

  // Radiance of a count with the calibration in force, or none: no calibration or
  // coefficients, no mirror or head reference, or a computation that fails (a division
  // by zero, an overflow, a result that is no finite number).
  std::optional<double> ComputeRadiance(const TCN& cn);
  // Brightness temperature in degrees Celsius that gives the count's radiance, or none.
  std::optional<double> ComputeTemperature(const TCN& cn);

 private:
  friend class TReferenceScope;
  const TReferenceIndex* index_ = nullptr;
};

// The sequences ordered by acquisition time, for the nearest references of many counts
// at once, and the calibrations ordered by day, for the calibration in force of each: a
// lookup is a binary search in place of a scan of every sequence or every day. It answers
// for the data set as it was built; the data set must not change while it is in use.
class TReferenceIndex {
 public:
  explicit TReferenceIndex(const TBgrData& data);
  TBgrData::TReference NearestMirrorCN(const TCN& cn) const;
  TBgrData::TReference NearestHeadTemp(const TCNSerie& serie) const;
  TBgrData::TReference NearestBlackTemp(const TCNSerie& serie) const;
  TCalibr* CalibrAt(TDateTime time) const;

 private:
  struct TDay {
    double Day;
    size_t Order;  // place in the data set's list
    TCalibr* Calibr;
  };
  std::vector<TDay> days_;  // the days above 0, by day and then list order
  struct TEntry {
    double Time;
    size_t Order;  // place in the data set's list
    const TCNSerie* Serie;
    float Value;  // the mirror count (mirror lists only)
  };
  // The entry nearest to `time` other than `self`'s, first in list order of equal distances.
  static const TEntry* Nearest(const std::vector<TEntry>& entries, const TCNSerie* self, double time);
  std::vector<TEntry> all_;                              // every sequence
  std::vector<std::pair<int32_t, std::vector<TEntry>>> mirrors_;  // by filter number, sorted
};

// While it lives, the data set's nearest references and calibrations in force come from an
// index built at its start (a view computes every value of an unchanging data set in one pass).
class TReferenceScope {
 public:
  explicit TReferenceScope(TBgrData& data);
  ~TReferenceScope();
  TReferenceScope(const TReferenceScope&) = delete;
  TReferenceScope& operator=(const TReferenceScope&) = delete;

 private:
  TBgrData& data_;
  TReferenceIndex index_;
  const TReferenceIndex* previous_;
};

// The k-th count (from 1) of the sequence with that filter number, or null.
TCN* FindCN(const TCNSerie& serie, int32_t filterNumber, int k);

// The class library's default text of a date-time: the date alone at midnight, the time
// alone below one day, else both in the short date and long time formats.
std::string DateTimeText(TDateTime value);

// The radiance formula and its inverse on their own, for the coefficients and the head
// temperature T in degrees Celsius; none when the arithmetic fails.
std::optional<double> RadianceOf(const TCoef& k, const TCalibr& c, double headTemp, double cn, double mirror);
std::optional<double> TemperatureOf(const TCoef& k, double radiance);

}  // namespace zplug
