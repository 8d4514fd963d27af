// A K7 file from outside through the Langley plug-in: the import of its sun counts (the
// instrument of its id in data/Par, the site from its station parameters), the spreading of
// equal times, the three views, the fit of every series and the deletion of what a view
// plots. Nothing stored or plotted is a number that is not finite; every count is in the
// series of its filter and the series in their order; a fit that succeeds gives finite
// coefficients; deleting a view's whole plotted range takes out exactly the measurements it
// plots, and nothing of the hidden filters.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "UAnalyseBgr.h"
#include "UDefinitions.h"
#include "UHolbrinViews.h"
#include "UImportData.h"
#include "UK7File.h"
#include "UStaPar.h"
#include "ZOLTPlugIn.h"

namespace {

using fuzz::Fail;

void Finite(double v, const char* what) {
  if (!std::isfinite(v)) Fail(std::string(what) + " is no finite number");
}

void CheckData(const TBgrData& data) {
  int total = 0;
  for (size_t i = 0; i < data.Series.Items.size(); ++i) {
    const TCNSerie& s = *data.Series.Items[i];
    if (!s.Filter()) Fail("a series without its filter");
    if (i > 0 && CompareSeries(data.Series.Items[i - 1].get(), &s) > 0) Fail("the series out of order");
    for (const auto& cn : s.Items) {
      ++total;
      if (cn->Serie != &s) Fail("a count in another series");
      Finite(cn->DC, "a count");
      Finite(cn->Temp, "a temperature");
      Finite(cn->Time, "a time");
    }
  }
  if (total != data.NbTotalCN()) Fail("the count of counts differs");
  Finite(data.Site->Latitude, "the latitude");
  Finite(data.Site->Longitude, "the longitude");
}

int Points(const TViewContent& view) {
  int n = 0;
  for (const TPlotSeries& s : view.Series) {
    for (const TPlotPoint& p : s.Points) {
      Finite(p.X, "a plotted x");
      Finite(p.Y, "a plotted y");
    }
    if (!s.Temperature) n += static_cast<int>(s.Points.size());
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::LoadStandardDefinitions();
  const std::string path = fuzz::WriteScratch("langley.k7", fuzz::AsText(data + 1, size - 1));
  TK7File k7(path);
  k7.SetInstrument(InsList ? InsList->FindById(k7.InstrumentId) : nullptr);
  std::unique_ptr<TParamsList> params;
  if (!k7.ParamBloc.empty()) params = TDecodQuarn(std::string(ZOLT_SOURCE_DIR) + "/data/Par/").Decode(k7.ParamBloc, k7.InstrumentId);
  TK7File* ref = &k7;
  TPlugInContext context{};
  context.K7FileRef = &ref;
  context.StaParams = params.get();

  TBgrData set;
  TImportData import(set, context);
  if (import.Status < 0 || import.Status > 2) Fail("an unknown status");
  if ((import.Status == 0) != (set.NbTotalCN() > 0 && set.Filters.Count() > 0)) Fail("a status that tells otherwise");
  CheckData(set);
  if (import.Status == 1) return 0;

  // Byte 0 hides filters (bit i: the i-th), as the filter dialog may.
  for (int i = 0; i < set.Filters.Count() && i < 8; ++i) set.Filters.Items[static_cast<size_t>(i)]->Visible = !(data[0] >> i & 1);
  SpreadEqualTimes(set);
  CheckData(set);
  for (const auto& s : set.Series.Items) {
    double slope = 0, intercept = 0, r2 = 0;
    if (s->ComputeLangley(slope, intercept, r2)) {
      Finite(slope, "a slope");
      Finite(intercept, "an intercept");
      Finite(r2, "a determination coefficient");
      Finite(s->Temp, "a series temperature");
      Finite(s->Date, "a series date");
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (ENumChartKind kind : {ViewCN, ViewTriplet, ViewBgr}) {
    TDataValueWaveLst dispersions;
    const TViewContent view = BuildView(set, kind, dispersions);
    const int plotted = Points(view);
    if (kind == ViewTriplet) continue;  // a triplet point stands for a group
    int hidden = 0;
    for (const auto& s : set.Series.Items)
      if (!s->Filter()->Visible) hidden += s->Count();
    const int before = set.NbTotalCN();
    const int deleted = DeleteValuesInRect(set, kind, dispersions, -inf, inf, -inf, inf);
    if (deleted != plotted || set.NbTotalCN() != before - deleted) Fail("the deletion took other than what is plotted");
    int hiddenAfter = 0;
    for (const auto& s : set.Series.Items)
      if (!s->Filter()->Visible) hiddenAfter += s->Count();
    if (hiddenAfter != hidden) Fail("a hidden filter lost measurements");
    CheckData(set);
  }
  return 0;
}
