// Writes to the program's stores (settings, window state, reports) that must never stop the
// work around them: each write is tried on its own, and a store that cannot be written is
// said once rather than at every write.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>

// Runs every write, one that raises not keeping the others from their store. Returns the
// first failure's text, empty when every write succeeded.
std::string WriteEach(std::initializer_list<std::function<void()>> writes);

// The stores said to be unwritable, by name: a failing store is news the first time, and again
// only after a write to it succeeded (the user mended it, then it failed anew). An unattended
// station thus says a lost store once, not at every call.
class TStoreFailures {
 public:
  // True when this failure of `store` is to be said.
  bool Failed(const std::string& store) { return said_.insert(store).second; }
  void Succeeded(const std::string& store) { said_.erase(store); }
  bool Said(const std::string& store) const { return said_.count(store) > 0; }

 private:
  std::set<std::string> said_;
};
