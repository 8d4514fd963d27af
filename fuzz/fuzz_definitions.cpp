// The definition files from outside: the first byte chooses the file ("InsList.dat",
// "ScnElList.dat", "ScnList.dat", "ExtraScn.dat"), the rest is its text. The other files are
// our own; the sample records are then decoded against what was loaded.
#include <memory>
#include <vector>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "UInstrument.h"
#include "UK7File.h"

namespace {

const std::vector<std::string>& SampleFrames() {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> all;
    for (const char* name : {"SP000123_20070325.k7", "SP800001_20070324.k7"}) {
      std::string image;
      if (ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/samples/" + name, image))
        TK7File::ForEachRecordFrame(image, [&](const std::string& frame) { all.push_back(frame); });
    }
    return all;
  }();
  return frames;
}

// Decodes the samples with the lists in force and writes their table lines.
void DecodeSamples() {
  TK7File owner;
  owner.SetParamBloc(std::string(512, '0'));
  for (const std::string& frame : SampleFrames()) {
    TEvenement event(&owner);
    event.SetEvt(frame);
    if (event.Decoded && event.ScnType) {
      (void)event.GetAsciiString();
      (void)event.GetAsciiHeader();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::LoadStandardDefinitions();
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  const std::string par = std::string(ZOLT_SOURCE_DIR) + "/data/Par/";
  switch (data[0] % 4) {
    case 0: {
      TInstrumentList list;
      list.LoadFromText(text, "InsList.dat");
      for (const auto& id : {"SP000123", "SP800001", ""}) (void)list.NameOf(id);
      if (TInstrument* i = list.FindById("SP000123")) (void)i->Filters.size();
      break;
    }
    case 1: {
      // Fuzzed value descriptions, our scenario types on top of them.
      TListElScn elements;
      elements.LoadFromFile(fuzz::WriteScratch("ScnElList.dat", text));
      TListElScn* savedElements = ScnElList;
      TListScn* savedTypes = ScnList;
      ScnElList = &elements;
      TListScn types;
      types.LoadFromFile(par + "ScnList.dat");
      ScnList = &types;
      DecodeSamples();
      ScnList = savedTypes;
      ScnElList = savedElements;
      break;
    }
    default: {
      // Fuzzed scenario types (alone, or our list followed by a fuzzed extra file).
      TListScn types;
      if (data[0] % 4 == 3) types.LoadFromFile(par + "ScnList.dat");
      types.LoadFromFile(fuzz::WriteScratch("ScnList.dat", text));
      TListScn* savedTypes = ScnList;
      ScnList = &types;
      DecodeSamples();
      ScnList = savedTypes;
      break;
    }
  }
  return 0;
}
