/*
 * Forwards construction and destruction to the functions that load and free the definition lists.
 */
#include "Definitions.h"

#include "UDefinitions.h"

TDefinitions::TDefinitions(const std::string& parFolder) { LoadDefinitionLists(parFolder); }

TDefinitions::~TDefinitions() { FreeDefinitionLists(); }
