// A radiometer data file (".k7x") from outside, through the window's load: the XML import,
// then the calibrations of the file's instrument from a store that holds some (section
// "Radiometer one"). Byte 0: bit 0 the decimal separator ("," or "."); the rest is the
// file. The data set holds what the status says, no number that is not finite, every count
// points at the filter of its number, and every radiance and temperature computed from it
// is a finite number or none. The values are computed as the window computes a view: with
// the nearest references of one index over the whole data set, each sequence's caution
// flag reset after its values.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UImportData.h"
#include "UInstrument.h"
#include "UNumbers.h"

namespace {

using namespace zplug;
using fuzz::Fail;

// Calibrations of two days, one using its temperature, for filters 1 to 4 (the third with
// coefficients that make the formula fail).
const char kStore[] =
    "[Radiometer one]\r\n"
    "38900-1=1.5;1200;1;0.5;2;0.01\r\n38900-2=2;1300;1.1;0;1.5;0\r\n38900-TEMP=25\r\n38900-USETEMP=1\r\n"
    "38912-1=1;1250;1;0.2;3;0\r\n38912-3=0;0;0;0;0;0\r\n38912-4=1e300;1e-300;300;-1e300;1e-300;1e300\r\n"
    "38912-TEMP=abc\r\n";

void CheckFinite(float v, const char* what) {
  if (!std::isfinite(v)) Fail(std::string(what) + " is no finite number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string store = fuzz::WriteScratch("ravidozizo.ini", kStore);
  SetCalibrationStorePath(store);
  DecimalSeparator = (data[0] & 1) ? ',' : '.';
  const std::string path = fuzz::WriteScratch("data.k7x", fuzz::AsText(data + 1, size - 1));

  TBgrData set;
  TDataImports imports;
  const int32_t status = LoadDataSet(set, imports, path, nullptr, nullptr);
  if (status < ImportOk || status > ImportBadFile) Fail("an unknown status");
  if ((status == ImportBadFile || status == ImportUnknownInstrument) && (!set.Sequences.empty() || set.NbTotalCN() != 0))
    Fail("a refused file left data behind");
  if (status == ImportBadFile && (!set.SectionName.empty() || !set.Filters.empty())) Fail("a refused file left its instrument");
  if (status == ImportOk && set.NbTotalCN() == 0) Fail("imported without a count");
  if (status == ImportNoIRData && set.NbTotalCN() != 0) Fail("counts, yet no infrared data");
  if (set.Filters.size() > static_cast<size_t>(MaxFilters)) Fail("more filters than the colours");
  if (!set.SectionName.empty() && !IsValidSectionName(set.SectionName)) Fail("a section name that names no section");
  for (const auto& f : set.Filters)
    if (!f->Def || !std::isfinite(f->Def->Wavelength)) Fail("a filter without a finite definition");

  int counts = 0;
  const TReferenceScope references(set);
  for (const auto& s : set.Sequences) {
    if (!std::isfinite(s->AcqTime)) Fail("an acquisition time that is no finite number");
    CheckFinite(s->HeadTemp, "a head temperature");
    CheckFinite(s->BlackTemp, "a black-body temperature");
    for (const auto& cn : s->Items) {
      ++counts;
      CheckFinite(cn->CN, "a count");
      CheckFinite(cn->MirrorCN, "a mirror count");
      if (cn->Serie != s.get() || cn->Filter != set.FindFilter(cn->FilterNumber)) Fail("a count points elsewhere");
      for (const auto& value : {set.ComputeRadiance(*cn), set.ComputeTemperature(*cn)})
        if (value && !std::isfinite(*value)) Fail("a radiance or temperature that is no finite number");
    }
    s->Cautioned = false;
  }
  if (counts != set.NbTotalCN()) Fail("the count of counts differs");
  for (const auto& c : set.Calibrations)
    if (!std::isfinite(c->Temp)) Fail("a calibration temperature that is no finite number");
  DecimalSeparator = '.';
  return 0;
}
