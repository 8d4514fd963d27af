#include "UImportData.h"

#include <cmath>

#include "UPlugUtils.h"
#include "USite.h"
#include "UUtils.h"
#include "UZoltUtils.h"
#include "ZOLTPlugIn.h"

namespace {

const uint32_t kColors[11] = {0xFF0000, 0x0000FF, 0x000000, 0x00FF00, 0x8000FF, 0x008000,
                              0xFF8000, 0x000080, 0xFFFF00, 0x80FF00, 0x8000FF};

const int kOrder10[] = {1020, 1640, 870, 670, 440, 500, 1021, 936, 380, 340};
const int kOrderPolar[] = {1020, 871, 670, 440, 872, 870, 936, 873};
const int kOrderPlain[] = {1020, 870, 670, 440, 500, 936, 380, 340};

template <size_t N>
constexpr int Length(const int (&)[N]) {
  return static_cast<int>(N);
}

}  // namespace

uint32_t TImportData::FilterColor(int index) {
  // Entries 0 to 10, then round again from entry 1.
  if (index <= 10) return kColors[index];
  return kColors[1 + (index - 11) % 10];
}

bool FilterMatchesCode(const TFilterDef& def, int code) {
  int effective = code;
  switch (code) {
    case 870:
      if (def.PolarNumber != 0) return false;
      break;
    case 871:
    case 872:
    case 873:
      if (def.PolarNumber != code - 870) return false;
      effective = 870;
      break;
    case 1020:
      if (def.FilterType == "SUNI") return false;
      break;
    case 1021:
      if (def.FilterType != "SUNI") return false;
      effective = 1020;
      break;
    default:
      break;
  }
  const double whole = std::trunc(def.Wavelength);
  return std::fabs(whole - effective) < 10;
}

TImportData::TImportData(TBgrData& data, const TPlugInContext& context) : Data(data) {
  TK7File* k7 = context.K7FileRef ? *context.K7FileRef : nullptr;
  if (!k7 || !k7->Instrument) {
    Status = 1;
    return;
  }
  int index = 0;
  for (const auto& def : k7->Instrument->Filters)
    if (def->FilterType == "SUN" || def->FilterType == "SUNI") AddFilter(def.get(), FilterColor(index++));
  if (Data.Filters.Count() == 0) {
    Status = 1;
    return;
  }

  bool anyPolar = false;
  for (const auto& filter : Data.Filters.Items) anyPolar = anyPolar || filter->Def->Polar;
  if (Data.Filters.Count() == 10)
    SortFilters(kOrder10, Length(kOrder10));
  else if (anyPolar)
    SortFilters(kOrderPolar, Length(kOrderPolar));
  else
    SortFilters(kOrderPlain, Length(kOrderPlain));

  for (const auto& event : k7->Events.Items)
    if (event->Decoded) AddSunEvent(*event);
  if (Data.NbTotalCN() == 0) Status = 2;

  if (context.StaParams) ReadSite(context, *k7);
}

void TImportData::AddFilter(TFilterDef* def, uint32_t color) { Data.AddFilter(def, color); }

void TImportData::SortFilters(const int* codes, int length) {
  auto& items = Data.Filters.Items;
  const int count = static_cast<int>(items.size());
  for (int i = 0; i < length && i < count; ++i) {
    for (int j = i; j < count && j < length; ++j) {
      if (FilterMatchesCode(*items[static_cast<size_t>(j)]->Def, codes[i])) {
        auto moved = std::move(items[static_cast<size_t>(j)]);
        items.erase(items.begin() + j);
        items.insert(items.begin() + i, std::move(moved));
        break;
      }
    }
  }
}

void TImportData::AddSunEvent(TEvenement& event) {
  if (event.Count() == 0) return;
  // 10 degrees when the record has no temperature, or when its temperature is missing
  // (absent, out of range, invalid: such a value carries a placeholder, not degrees).
  double temperature = 10;
  for (const auto& value : event.Items) {
    if (value->Item && value->Item->ValueDesc && value->Item->ValueDesc->Name == "EL_TEMP") {
      if (auto* mes = dynamic_cast<TScnElement_Mes*>(value.get())) {
        if (mes->Status == ST_VALID && std::isfinite(mes->Value)) temperature = mes->Value;
      } else if (auto* filtered = dynamic_cast<TScnElement_MesFilter*>(value.get())) {
        if (zplug::IsCount(*filtered)) temperature = filtered->Value;
      }
      break;
    }
  }
  if (!event.ScnType || (event.ScnType->Name != "NSU" && event.ScnType->Name != "SSK")) return;
  // A record without a valid date has no time to find the sun's position at: it is no
  // measurement for a Langley plot (its date would read as 30/12/1899 00:00).
  if (event.Date <= 0) return;
  for (const auto& value : event.Items) AddSunValue(*value, event.Date, temperature);
}

void TImportData::AddSunValue(TScnElement& value, TDateTime time, double temperature) {
  if (!value.Item || !value.Item->ValueDesc) return;
  const std::string& name = value.Item->ValueDesc->Name;
  if (name != "EL_SUN" && name != "EL_SUNI") return;
  auto* mes = dynamic_cast<TScnElement_MesFilter*>(&value);
  if (!mes || !mes->Filter) return;
  // An absent or overflowed count is no measurement: as a point it would pull the line and
  // the extraterrestrial count far away.
  if (!zplug::IsCount(*mes)) return;
  TCNSerie* serie = Data.FindOrAddSerie(mes->Filter->Number, mes->Filter->FilterType);
  if (!serie) return;
  double dc = mes->Value;
  const TFilter* filter = serie->Filter();
  if (filter->Def->Wavelength == 1020 && filter->Def->FilterType == "SUN")
    dc = (1 + (25 - temperature) * 0.0025) * mes->Value;
  serie->AddCN(dc, temperature, time);
}

void TImportData::ReadSite(const TPlugInContext& context, const TK7File& k7) {
  zplug::ApplyStationParams(*Data.Site, context.StaParams);
  // A site file that cannot be read is said: the site is then that of the station
  // parameters, and a save of the site never replaces the file.
  std::string error;
  if (auto infos = zplug::SiteInfosFileName(&k7);
      infos && !Data.Site->LoadSiteInfos(*infos, &error) && !error.empty())
    ShowWarning(error);
}
