// Instrument definitions: for each group of instrument ids the instrument's name and its
// filters, read once from "InsList.dat" and shared read-only by the data model and the plug-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One filter of an instrument. The plug-ins read these fields in place (and build objects of
// this very declaration themselves), so their order and widths do not change.
class TFilterDef {
 public:
  TFilterDef() = default;
  // Parses the content of an F line: "position,wavelength,type,number[,KEY=value...]".
  // A line of fewer than four fields leaves every field at its default. The wavelength uses
  // "." whatever the decimal separator; when it is not a number the object keeps the fields
  // read so far and *wavelengthValid (when given) is set false, else true. Never throws.
  explicit TFilterDef(std::string_view content, bool* wavelengthValid = nullptr);

  int32_t Number = 0;       // the key by which the scenario definitions refer to the filter
  int32_t Physic = 0;       // physical position of the filter
  double Wavelength = 0;    // centre wavelength in nm; 0 means none
  std::string FilterType;   // "SUN", "SUNI", "IR", "MIR", ...; compared by its text, with case
  std::string Detector;     // option DETECT; empty when not given
  bool Polar = false;       // option POLAR given
  int32_t PolarNumber = 0;  // the number given with POLAR

  // "870 P2" for a polarised filter, "1020 nm" otherwise; empty for a wavelength of 0.
  std::string WavelengthLabel() const;
  // Type, blank, wavelength label, then blank and detector when there is one.
  std::string Caption() const;
};

// One instrument definition: its name, the ids it covers and its filters in file order.
class TInstrument {
 public:
  std::string InstruName;
  std::vector<std::string> Ids;  // in the order of the T line; duplicates and empty ids stay
  std::vector<std::unique_ptr<TFilterDef>> Filters;

  void AddId(const std::string& id) { Ids.push_back(id); }
  // Ids and filter types come from other files than the definitions (a K7 file, the scenario
  // definitions), each in its own bytes: they are the same when they show the same text, with
  // case (SameShownText).
  bool HasId(std::string_view id) const;
  // The first filter of that type and number; null when there is none.
  TFilterDef* FindFilter(int32_t number, std::string_view filterType) const;
};

// The instrument definitions in file order; owns its items.
class TInstrumentList {
 public:
  // Appends the definitions of the file. False, with the list unchanged and LastError empty,
  // when the file does not exist. A wavelength that is not a number stops the load at that
  // line: the definitions completed before it stay, the definition that holds the bad line is
  // dropped, the result is false and LastError names the text and the line. Never throws.
  bool LoadFromFile(const std::string& fileName);
  // Same rules on the text of a file; `fileName` only names it in LastError.
  bool LoadFromText(std::string_view text, const std::string& fileName);

  // The first definition, in list order, whose ids contain `id` (HasId).
  TInstrument* FindById(std::string_view id) const;
  // Its name, or "Inconnu (" + id + ")" when no definition lists the id.
  std::string NameOf(std::string_view id) const;

  int Count() const { return static_cast<int>(Items.size()); }
  TInstrument* operator[](int index) const { return Items[static_cast<size_t>(index)].get(); }
  void Add(std::unique_ptr<TInstrument> instrument) { Items.push_back(std::move(instrument)); }

  std::vector<std::unique_ptr<TInstrument>> Items;
  // Why the last load failed, for the application to show; empty after a good load or a
  // missing file.
  std::string LastError;
};

// The definitions of the run; the application context creates, loads and frees them.
extern TInstrumentList* InsList;
