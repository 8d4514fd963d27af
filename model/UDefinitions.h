// The global definition lists of the data model (instruments, value descriptions,
// scenario types), loaded together from one PAR folder and freed together.
#pragma once

#include <string>

// Replaces InsList, ScnElList and ScnList (freeing lists already loaded) with new lists and loads "InsList.dat", "ScnElList.dat", then
// "ScnList.dat" followed by "ExtraScn.dat" from `parDirectory` (a folder text ending with
// "/", or empty for the current folder). Missing files leave their lists empty. Returns
// the instrument list's error text when "InsList.dat" is damaged, else "".
std::string LoadDefinitionLists(const std::string& parDirectory);

// Frees the lists (scenario types first) and clears the globals.
void FreeDefinitionLists();
