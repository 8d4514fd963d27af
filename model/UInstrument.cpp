#include "UInstrument.h"

#include "AtomicFile.h"
#include "UNumbers.h"
#include "UTextCodec.h"
#include "UUtils.h"

TInstrumentList* InsList = nullptr;

// TFilterDef --------------------------------------------------------------------------

TFilterDef::TFilterDef(std::string_view content, bool* wavelengthValid) {
  if (wavelengthValid) *wavelengthValid = true;
  const TStringList fields = SplitString(content, ',', 0, false);
  // A short line still makes a filter, with nothing read at all.
  if (fields.size() < 4) return;

  Physic = StrToIntDef(fields[0], 0);
  // The file is written with "." whatever the workstation's decimal separator.
  if (!TryStrToFloat(fields[1], Wavelength, '.')) {
    Wavelength = 0;
    if (wavelengthValid) *wavelengthValid = false;
  }
  FilterType = fields[2];
  Number = StrToIntDef(fields[3], 0);

  for (size_t i = 4; i < fields.size(); ++i) {
    const TStringList option = SplitString(fields[i], '=', 0, false);
    if (option.size() != 2) continue;
    if (SameText(option[0], "POLAR")) {
      Polar = true;
      PolarNumber = StrToIntDef(option[1], 0);
    } else if (SameText(option[0], "DETECT")) {
      Detector = option[1];
    }
  }
}

std::string TFilterDef::WavelengthLabel() const {
  if (Wavelength == 0) return std::string();
  std::string label = FormatFixed(Wavelength, 6, 0);
  if (Polar) return label + " P" + std::to_string(PolarNumber);
  return label + " nm";
}

std::string TFilterDef::Caption() const {
  std::string caption = FilterType + " " + WavelengthLabel();
  if (!Detector.empty()) caption += " " + Detector;
  return caption;
}

// TInstrument -------------------------------------------------------------------------

bool TInstrument::HasId(std::string_view id) const {
  for (const std::string& own : Ids)
    if (SameShownText(own, id)) return true;
  return false;
}

TFilterDef* TInstrument::FindFilter(int32_t number, std::string_view filterType) const {
  for (const auto& filter : Filters)
    if (filter->Number == number && SameShownText(filter->FilterType, filterType)) return filter.get();
  return nullptr;
}

// TInstrumentList ---------------------------------------------------------------------

bool TInstrumentList::LoadFromFile(const std::string& requestedName) {
  LastError.clear();
  // Looked up without case, like every definition file.
  const std::string fileName = ResolveFileNoCase(requestedName);
  if (!FileExists(fileName)) return false;
  std::string bytes, error;
  if (!ReadFileBytes(fileName, bytes, &error)) {
    LastError = "Cannot read " + fileName + (error.empty() ? std::string() : ": " + error);
    return false;
  }
  return LoadFromText(bytes, fileName);
}

bool TInstrumentList::LoadFromText(std::string_view text, const std::string& fileName) {
  LastError.clear();
  std::unique_ptr<TInstrument> open;
  int lineNumber = 0;
  for (const std::string& stored : TextToLines(text)) {
    const std::string_view line = stored;
    ++lineNumber;
    if (line.empty()) continue;

    // The first character is the kind; the second is a separator by convention and is
    // not read.
    const char kind = line[0];
    const std::string_view content = line.size() > 2 ? line.substr(2) : std::string_view();
    if (kind == 'T') {
      if (open) Add(std::move(open));
      open = std::make_unique<TInstrument>();
      for (const std::string& id : SplitString(content, ',', 0, false)) open->AddId(id);
    } else if (kind == 'N') {
      if (open) open->InstruName = RemoveChar(content, '"');
    } else if (kind == 'F') {
      if (!open) continue;
      bool valid = true;
      auto filter = std::make_unique<TFilterDef>(content, &valid);
      if (!valid) {
        // One bad line must not end the program: the load stops here and the definition
        // it belongs to is left out whole, so no instrument is bound with part of its
        // filters missing.
        const TStringList fields = SplitString(content, ',', 0, false);
        LastError = "Invalid wavelength \"" + fields[1] + "\" in " + ExtractFileName(fileName) + " line " +
                    std::to_string(lineNumber);
        return false;
      }
      open->Filters.push_back(std::move(filter));
    }
  }
  if (open) Add(std::move(open));
  return true;
}

TInstrument* TInstrumentList::FindById(std::string_view id) const {
  for (const auto& instrument : Items)
    if (instrument->HasId(id)) return instrument.get();
  return nullptr;
}

std::string TInstrumentList::NameOf(std::string_view id) const {
  if (const TInstrument* instrument = FindById(id)) return instrument->InstruName;
  return "Inconnu (" + std::string(id) + ")";
}
