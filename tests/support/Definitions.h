// Loads a definition set (by default our data/Par) into the global lists for the life of
// the object, and frees them again after.
#pragma once

#include <string>

class TDefinitions {
 public:
  explicit TDefinitions(const std::string& parFolder = std::string(ZOLT_SOURCE_DIR) + "/data/Par/");
  ~TDefinitions();
  TDefinitions(const TDefinitions&) = delete;
  TDefinitions& operator=(const TDefinitions&) = delete;
};
