#include "UDefinitions.h"

#include "UInstrument.h"
#include "UK7File.h"

std::string LoadDefinitionLists(const std::string& parDirectory) {
  FreeDefinitionLists();  // lists of an earlier load go first
  InsList = new TInstrumentList();
  std::string error;
  if (!InsList->LoadFromFile(parDirectory + "InsList.dat")) error = InsList->LastError;
  // The value descriptions first: the scenario definitions look them up by name.
  ScnElList = new TListElScn();
  ScnElList->LoadFromFile(parDirectory + "ScnElList.dat");
  ScnList = new TListScn();
  ScnList->LoadFromFile(parDirectory + "ScnList.dat");
  ScnList->LoadFromFile(parDirectory + "ExtraScn.dat");
  return error;
}

void FreeDefinitionLists() {
  delete ScnList;
  ScnList = nullptr;
  delete ScnElList;
  ScnElList = nullptr;
  delete InsList;
  InsList = nullptr;
}
