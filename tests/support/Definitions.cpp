#include "Definitions.h"

#include "UInstrument.h"
#include "UK7File.h"

TDefinitions::TDefinitions(const std::string& parFolder) {
  InsList = new TInstrumentList();
  InsList->LoadFromFile(parFolder + "InsList.dat");
  ScnElList = new TListElScn();
  ScnElList->LoadFromFile(parFolder + "ScnElList.dat");
  ScnList = new TListScn();
  ScnList->LoadFromFile(parFolder + "ScnList.dat");
  ScnList->LoadFromFile(parFolder + "ExtraScn.dat");
}

TDefinitions::~TDefinitions() {
  delete ScnList;
  ScnList = nullptr;
  delete ScnElList;
  ScnElList = nullptr;
  delete InsList;
  InsList = nullptr;
}
