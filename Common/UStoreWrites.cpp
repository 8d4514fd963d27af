/*
 * Runs the writes in list order, catching whatever each raises so that the next one still runs.
 */
#include "UStoreWrites.h"

#include <exception>

std::string WriteEach(std::initializer_list<std::function<void()>> writes) {
  std::string failure;
  for (const auto& write : writes) {
    try {
      write();
    } catch (const std::exception& e) {
      // An exception with an empty text must not read as success.
      if (failure.empty()) failure = *e.what() ? e.what() : "unknown error";
    } catch (...) {
      if (failure.empty()) failure = "unknown error";
    }
  }
  return failure;
}
