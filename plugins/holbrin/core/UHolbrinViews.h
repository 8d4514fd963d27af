// What the Langley window plots, deletes and exports, without widgets: the points of the
// three views (counts against time, triplet dispersion, Langley plot), the deletion of
// the measurements inside a rectangle of a view, the spreading of equal times, and the
// text of the value export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UAnalyseBgr.h"

class TListScn;

enum ENumChartKind : int32_t { ViewCN = 0, ViewTriplet = 1, ViewBgr = 2 };

// One dispersion of a triplet view at the time of its group.
struct TDateValue {
  double Value = 0;
  double Time = 0;
};

// The dispersions of one filter series.
class TDataValueLst : public TOwnedList<TDateValue> {
 public:
  TDataValueLst(int32_t filterNumber, std::string filterType)
      : FilterNumber(filterNumber), FilterType(std::move(filterType)) {}
  ~TDataValueLst() { Clear(); }
  int32_t FilterNumber;
  std::string FilterType;
  // The record of exactly that time takes the value; a new record otherwise.
  void SetValue(double value, double time);
};

class TDataValueWaveLst : public TOwnedList<TDataValueLst> {
 public:
  // The first list of the filter; types compare as TBgrData::FindFilter does.
  TDataValueLst* FindDataValueLst(int32_t filterNumber, const std::string& filterType) const;
};

struct TPlotPoint {
  double X = 0;
  double Y = 0;
};

// One series of a view, in chart order: the temperature series first (except in the
// triplet view), then one series per visible filter.
struct TPlotSeries {
  std::string Title;
  uint32_t Color = 0;
  bool Temperature = false;
  bool DateTimeX = false;
  const TCNSerie* Serie = nullptr;  // null for the temperature series
  std::vector<TPlotPoint> Points;
};

struct TViewContent {
  std::vector<TPlotSeries> Series;
  int32_t VisibleSeriesCount = 0;
};

// The series of a view; the triplet view also fills `dispersions` (cleared first) with
// one list per series of the data set.
TViewContent BuildView(const TBgrData& data, ENumChartKind kind, TDataValueWaveLst& dispersions);

// The dispersion of a group of counts in per cent of its mean; false when the counts sum
// to 0 (nothing to plot).
bool TripletDispersion(const std::vector<double>& counts, double& dispersion);

// Deletes the measurements of visible filters plotted inside the rectangle (bounds
// included) of the view; the triplet view deletes whole groups through `dispersions`
// (the lists of the last triplet view). Returns how many measurements went.
int DeleteValuesInRect(TBgrData& data, ENumChartKind kind, TDataValueWaveLst& dispersions, double x1, double x2,
                       double y1, double y2);

// Measurements of a series that share one time are moved 0, 30, 60 ... seconds apart,
// once: a spread measurement is never moved again.
void SpreadEqualTimes(TBgrData& data);

// The date and time of an export line with the host's ASCII options.
std::string ExportDateTimeText(TDateTime value, const TListScn& options);

// The lines of the value export: one line per abscissa, its x (the air mass, or the date
// and time), then for each series its value at that abscissa, or an empty cell when the
// series has no point there.
std::vector<std::string> ExportLines(const std::vector<TPlotSeries>& series, ENumChartKind kind,
                                     const TListScn& options);

// Default file name of the export of a view.
std::string ExportFileName(ENumChartKind kind);
