/*
 * Turns the decoded K7 records held in memory into the radiometer's data set, and runs a whole
 * load from either source. LoadDataSet clears the data, lets one import object fill it, then reads
 * the calibrations and shows the warnings. The K7 import registers the filters first, then appends
 * sequences, and sets the section name last. That name selects the calibrations, so they can only
 * be read after the import.
 */
#include "UImportData.h"

#include <cmath>

#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UPlugUtils.h"
#include "UUtils.h"
#include "UZoltUtils.h"

namespace zplug {

namespace {

// A value of the record that the plug-in reads: a measurement with a valid status. An
// absent count still carries its placeholder and an absent temperature 0, so any other
// status is a missing value.
const TScnElement* FindValid(const TEvenement& event, const char* name) {
  // The first element with the name decides: if its status is not valid, a later valid one is not
  // looked for.
  for (const auto& e : event.Items)
    if (e->Item && e->Item->ValueDesc && e->Item->ValueDesc->Name == name) return e->Status == ST_VALID ? e.get() : nullptr;
  return nullptr;
}

// The measurement value of a value object of either measurement class.
std::optional<float> MeasurementOf(const TScnElement* e) {
  // A null element fails both casts, so the result of FindValid can be passed in unchecked.
  if (auto* f = dynamic_cast<const TScnElement_MesFilter*>(e)) return f->Value;
  if (auto* m = dynamic_cast<const TScnElement_Mes*>(e)) return m->Value;
  return std::nullopt;
}

bool IsRad(const TScnElement& e) { return e.Item && e.Item->ValueDesc && e.Item->ValueDesc->Name == "EL_RAD"; }

// The first mirror element of that number settles the result: its count cut to a whole number, or
// NoValue when it is no count.
float FindMirrorCN(const TEvenement& event, int32_t number) {
  for (const auto& e : event.Items) {
    if (!IsRad(*e)) continue;
    auto* f = dynamic_cast<const TScnElement_MesFilter*>(e.get());
    if (!f || !f->Filter || f->Filter->FilterType != "MIR" || f->Filter->Number != number) continue;
    return IsCount(*f) ? std::trunc(f->Value) : NoValue;
  }
  return NoValue;
}

}  // namespace

TImportData::TImportData(TBgrData& data, const TK7File* k7, const TParamsList* staParams) : data_(data) {
  if (!k7 || !k7->Instrument) {
    Status = ImportUnknownInstrument;
    return;
  }
  for (int32_t number = 0; number <= 19; ++number)
    if (const TFilterDef* def = k7->Instrument->FindFilter(number, "IR"))
      if (data_.Filters.size() < static_cast<size_t>(MaxFilters)) data_.AddFilter(def);
  if (data_.Filters.empty()) {
    Status = ImportUnknownInstrument;
    return;
  }
  for (int i = k7->Events.Count() - 1; i >= 0; --i)
    if (k7->Events[i]->Decoded) AddSequenceFromEvent(*k7->Events[i]);
  // The site and section name are still set after this status, so a record without infrared data
  // keeps its calibration section.
  if (data_.NbTotalCN() == 0) Status = ImportNoIRData;
  if (staParams) ApplyStationParams(data_.Site, staParams);
  data_.SectionName = data_.Site.KeyText();
}

void TImportData::AddSequenceFromEvent(const TEvenement& event) {
  if (event.Count() == 0) return;
  // Written as a negation so that a NaN date is counted as undated too.
  if (!(event.Date > 0)) {
    ++data_.Undated;
    return;
  }
  auto serie = std::make_unique<TCNSerie>();
  auto temperature = [&](const char* name) {
    const auto v = MeasurementOf(FindValid(event, name));
    return v && std::isfinite(*v) ? *v : NoValue;
  };
  serie->HeadTemp = temperature("EL_TEMPHEAD");
  serie->BlackTemp = temperature("EL_TEMPBLACK");
  const auto position = MeasurementOf(FindValid(event, "EL_POSITION"));
  // The bound keeps the cast within 32 bits; a missing, NaN or larger position becomes 0, and 12.7
  // becomes 12.
  serie->Position = position && std::fabs(*position) < 2e9f ? static_cast<int32_t>(std::trunc(*position)) : 0;
  serie->AcqTime = event.Date;
  // The raw pointer stays good after the move, since the vector owns the same object even when it
  // grows.
  TCNSerie* s = serie.get();
  data_.Sequences.push_back(std::move(serie));
  for (const auto& e : event.Items) {
    if (!IsRad(*e)) continue;
    auto* f = dynamic_cast<const TScnElement_MesFilter*>(e.get());
    if (!f || !f->Filter || f->Filter->FilterType != "IR") continue;
    if (!IsCount(*f)) continue;
    const int32_t number = f->Filter->Number;
    data_.InitCN(s, number, FindMirrorCN(event, number), f->Value);
  }
}

int32_t LoadDataSet(TBgrData& data, TDataImports& imports, const std::string& path, const TK7File* k7,
                    const TParamsList* staParams) {
  data.Clear();
  data.SectionName.clear();
  int32_t status;
  std::string error;
  if (path.empty()) {
    imports.K7 = std::make_unique<TImportData>(data, k7, staParams);
    status = imports.K7->Status;
  } else {
    imports.Xml = std::make_unique<TImportDataXml>(data, path);
    status = imports.Xml->Status;
    error = imports.Xml->Error;
  }
  std::string calibrationError;
  if (!LoadCalibrations(data, &calibrationError)) ShowWarning(calibrationError + ": no calibration is used.");
  if (status == ImportUnknownInstrument) ShowWarning("Unknown instrument");
  if (status == ImportNoIRData) ShowWarning("K7 file don't have IR data");
  if (status == ImportBadFile) ShowWarning("The file is not a radiometer data file:\n" + error);
  return status;
}

}  // namespace zplug
