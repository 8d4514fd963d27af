/*
 * Turns the Langley data set into plot points, deletes measurements picked by a rectangle on a
 * plot, and formats the plotted points as export text. BuildView copies values out of the data
 * set, so its points do not follow later deletions or time shifts until it runs again. In the
 * triplet view it also records each group's dispersion, and DeleteValuesInRect needs those records
 * to find the groups again. The two therefore have to derive a measurement's coordinates in the
 * same way. ExportLines works on the built series alone and never goes back to the measurements.
 */
#include "UHolbrinViews.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "UK7File.h"
#include "UNumbers.h"
#include "UTextCodec.h"

void TDataValueLst::SetValue(double value, double time) {
  // The exact comparison of doubles works because BuildView passes OrigTime as stored, without
  // arithmetic on it.
  for (const auto& record : Items)
    if (record->Time == time) {
      record->Value = value;
      return;
    }
  auto record = std::make_unique<TDateValue>();
  record->Value = value;
  record->Time = time;
  Add(std::move(record));
}

TDataValueLst* TDataValueWaveLst::FindDataValueLst(int32_t filterNumber, const std::string& filterType) const {
  for (const auto& list : Items)
    if (list->FilterNumber == filterNumber && SameShownText(list->FilterType, filterType)) return list.get();
  return nullptr;
}

// The dispersion is the range divided by the mean: counts 98, 100 and 102 give 100 * 4 * 3 / 300 =
// 4 per cent. A single nonzero count gives 0 and is still plotted.
bool TripletDispersion(const std::vector<double>& counts, double& dispersion) {
  dispersion = 0;
  if (counts.empty()) return false;
  const auto [mn, mx] = std::minmax_element(counts.begin(), counts.end());
  double sum = 0;
  for (double c : counts) sum += c;
  // A group of zero counts has no mean to refer to: it is not plotted.
  if (sum == 0) return false;
  dispersion = 100 * (*mx - *mn) * static_cast<double>(counts.size()) / sum;
  return true;
}

TViewContent BuildView(const TBgrData& data, ENumChartKind kind, TDataValueWaveLst& dispersions) {
  TViewContent view;
  dispersions.Clear();
  if (kind != ViewTriplet) {
    TPlotSeries temperature;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the C
    // would become part of the escape.
    temperature.Title = "Temperature (\xB0" "C)";
    temperature.Temperature = true;
    temperature.DateTimeX = kind == ViewCN;
    // It has to go in before any filter series, since the loops below reach it as Series[0].
    view.Series.push_back(std::move(temperature));
  }
  for (const auto& serie : data.Series.Items) {
    // Added before the visibility test, so a hidden filter has a list too, though an empty one. In
    // the other two views all the lists stay empty.
    auto* list = dispersions.Add(std::make_unique<TDataValueLst>(serie->FilterNumber, serie->FilterType));
    const TFilter* filter = serie->Filter();
    if (!filter || !filter->Visible) continue;
    ++view.VisibleSeriesCount;
    TPlotSeries plot;
    plot.Title = filter->Name();
    plot.Color = filter->Color;
    plot.Serie = serie.get();
    plot.DateTimeX = kind != ViewBgr;
    switch (kind) {
      case ViewCN:
        for (const auto& item : serie->Items) {
          plot.Points.push_back({item->Time, CorrectedSignal(*item)});
          view.Series[0].Points.push_back({item->Time, item->Temp});
        }
        break;
      case ViewTriplet: {
        const auto& items = serie->Items;
        // A group is a run of neighbouring measurements with the same OrigTime; Time would not do,
        // as SpreadEqualTimes moves it. With times a, a, a, b, the first pass takes indexes 0 to 2
        // and i jumps to 3.
        for (size_t i = 0; i < items.size();) {
          size_t j = i;
          std::vector<double> counts;
          while (j < items.size() && items[j]->OrigTime == items[i]->OrigTime) counts.push_back(CorrectedSignal(*items[j++]));
          double dispersion = 0;
          if (TripletDispersion(counts, dispersion)) {
            plot.Points.push_back({items[i]->OrigTime, dispersion});
            list->SetValue(dispersion, items[i]->OrigTime);
          }
          i = j;
        }
        break;
      }
      case ViewBgr:
        for (const auto& item : serie->Items) {
          const double c = CorrectedSignal(*item);
          double airmass = 0;
          // The logarithm needs a positive count, and a sun too low for an air mass gives no
          // point.
          if (c > 0 && ComputeAirmassOfItem(*item, airmass)) {
            plot.Points.push_back({airmass, std::log(c)});
            view.Series[0].Points.push_back({airmass, item->Temp});
          }
        }
        break;
    }
    view.Series.push_back(std::move(plot));
  }
  return view;
}

namespace {

bool Inside(double v, double lo, double hi) { return lo <= v && v <= hi; }

template <class Pred>
int DeleteWhere(TCNSerie& serie, Pred pred) {
  int deleted = 0;
  // Runs from the end so that a deletion does not shift the items still to be tested.
  for (int i = serie.Count() - 1; i >= 0; --i)
    if (pred(*serie[i])) {
      serie.Delete(i);
      ++deleted;
    }
  return deleted;
}

}  // namespace

// The bounds must come in ascending order, x1 <= x2 and y1 <= y2, or nothing matches. They are in
// the units of the view: times and counts, times and per cent, or air mass and logarithm of the
// count.
int DeleteValuesInRect(TBgrData& data, ENumChartKind kind, TDataValueWaveLst& dispersions, double x1, double x2,
                       double y1, double y2) {
  int deleted = 0;
  for (const auto& serie : data.Series.Items) {
    const TFilter* filter = serie->Filter();
    if (!filter || !filter->Visible) continue;
    switch (kind) {
      case ViewTriplet: {
        TDataValueLst* list = dispersions.FindDataValueLst(serie->FilterNumber, serie->FilterType);
        if (!list) break;
        for (int r = list->Count() - 1; r >= 0; --r) {
          const TDateValue& record = *(*list)[r];
          if (!Inside(record.Time, x1, x2) || !Inside(record.Value, y1, y2)) continue;
          const double time = record.Time;
          // Takes every measurement of the series with that original time, wherever it stands. The
          // record then goes as well, so a second call cannot match a group already deleted.
          deleted += DeleteWhere(*serie, [time](const TCN& item) { return item.OrigTime == time; });
          list->Delete(r);
        }
        break;
      }
      case ViewCN:
        deleted += DeleteWhere(*serie, [&](const TCN& item) {
          return Inside(item.Time, x1, x2) && Inside(CorrectedSignal(item), y1, y2);
        });
        break;
      case ViewBgr:
        deleted += DeleteWhere(*serie, [&](const TCN& item) {
          const double c = CorrectedSignal(item);
          double airmass = 0;
          return c > 0 && ComputeAirmassOfItem(item, airmass) && Inside(airmass, x1, x2) &&
                 Inside(std::log(c), y1, y2);
        });
        break;
    }
  }
  return deleted;
}

void SpreadEqualTimes(TBgrData& data) {
  // Times count in days, so 30 seconds is 30 / 86400.
  constexpr double kStep = 30.0 / 86400.0;
  for (const auto& serie : data.Series.Items) {
    bool inGroup = false;
    TDateTime groupTime = 0;
    double offset = 0;
    for (const auto& item : serie->Items) {
      if (item->Spread) continue;
      // The item has not been moved yet and groupTime keeps the unshifted time, so the whole run
      // compares equal: three measurements at 10:00:00 end at 10:00:00, 10:00:30 and 10:01:00.
      // OrigTime stays as it was, which keeps triplets together.
      if (!inGroup || item->Time != groupTime) {
        inGroup = true;
        groupTime = item->Time;
        offset = 0;
      } else {
        offset += kStep;
      }
      item->Time += offset;
      item->Spread = true;
    }
  }
}

namespace {

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::string ExportDateTimeText(TDateTime value, const TListScn& options) {
  const TDateTimeParts p = DecodeDateTime(value);
  std::string date, time;
  if (options.ShowZeroDate) {
    const std::string year = options.Year4Digits ? std::to_string(p.Year) : Two(p.Year % 100);
    date = Two(p.Day) + options.SepDate + Two(p.Month) + options.SepDate + year;
    time = Two(p.Hour) + options.SepTime + Two(p.Minute) + options.SepTime + Two(p.Second);
  } else {
    // Without leading zeros the year is written in full, whatever Year4Digits says.
    date = std::to_string(p.Day) + options.SepDate + std::to_string(p.Month) + options.SepDate +
           std::to_string(p.Year);
    time = std::to_string(p.Hour) + options.SepTime + std::to_string(p.Minute) + options.SepTime +
           std::to_string(p.Second);
  }
  // Date and time are quoted separately because the list separator between them makes them two
  // columns.
  if (options.QuotedDateTime) {
    date = "\"" + date + "\"";
    time = "\"" + time + "\"";
  }
  return date + options.SepList + time;
}

std::vector<std::string> ExportLines(const std::vector<TPlotSeries>& series, ENumChartKind kind,
                                     const TListScn& options) {
  // A row per abscissa, in the order the abscissas first appear. The temperature series
  // repeats one record's temperature for every filter at that time: a point equal to one
  // already in its column adds no row. A series with two values at one abscissa gets a
  // second row for it.
  struct Row {
    double X;
    // An empty optional marks a missing point, which a plain 0 could not be told from.
    std::vector<std::optional<double>> Cells;
  };
  std::vector<Row> rows;
  // Holds row indexes, which stay valid when the vector of rows grows.
  std::unordered_map<double, std::vector<size_t>> byX;
  for (size_t k = 0; k < series.size(); ++k) {
    for (const TPlotPoint& p : series[k].Points) {
      auto& candidates = byX[p.X];
      bool placed = false;
      for (size_t r : candidates) {
        auto& cell = rows[r].Cells[k];
        // If a series has 5 and then 7 at one x, the 7 finds its cell taken and opens a second
        // row. A later series with one value there fills the first row and leaves the second
        // blank.
        if (cell && *cell == p.Y) {
          placed = true;
          break;
        }
        if (!cell) {
          cell = p.Y;
          placed = true;
          break;
        }
      }
      if (placed) continue;
      Row row{p.X, std::vector<std::optional<double>>(series.size())};
      row.Cells[k] = p.Y;
      candidates.push_back(rows.size());
      rows.push_back(std::move(row));
    }
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const Row& row : rows) {
    std::string line =
        kind == ViewBgr ? FormatFixed(row.X, 15, 5) : ExportDateTimeText(row.X, options);
    for (const auto& cell : row.Cells) {
      // The separator goes in before the empty test, so a blank cell still holds its column.
      line += options.SepList;
      if (!cell) continue;
      // Counts lose their decimals without rounding: 1234.9 is written as 1234.
      if (kind == ViewCN)
        line += std::to_string(static_cast<long long>(std::trunc(*cell)));
      else
        line += FormatFixed(*cell, 15, 5);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string ExportFileName(ENumChartKind kind) {
  switch (kind) {
    case ViewCN:
      return "CNData.txt";
    case ViewTriplet:
      return "Trip.txt";
    case ViewBgr:
      return "BgrData.txt";
  }
  // Reached only when kind holds a value that is none of the enumerators.
  return "CNData.txt";
}
