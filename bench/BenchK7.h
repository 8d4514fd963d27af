// The large K7 files of the benchmarks: sun and temperature records of a year, written as
// they are made so that making them adds nothing to the peak memory.
#pragma once

#include <fstream>
#include <string>

#include "K7Builder.h"

inline std::string MakeLargeK7(const std::string& folder, size_t targetBytes, const std::string& fileName = "large.k7") {
  const std::string name = folder + "/" + fileName;
  std::ofstream out(name, std::ios::binary);
  out << k7::ParamBlock(1, "SP000123");
  size_t size = 256;
  for (int i = 0; size < targetBytes; ++i) {
    const int day = 1 + (i / 2000) % 28, month = 1 + (i / 56000) % 12;
    const int seconds = (i % 2000) * 40;
    k7::TRecordBuilder nsu(0x10, 36);
    nsu.Date(2007, month, day, seconds / 3600, seconds / 60 % 60, seconds % 60).U16(10, 520);
    for (int f = 0; f < 11; ++f) nsu.U16(12 + 2 * f, static_cast<uint16_t>(1000 + (i * 7 + f * 13) % 30000));
    out << nsu.Bytes();
    k7::TRecordBuilder tmp(0x40, 18);
    tmp.Date(2007, month, day, seconds / 3600, seconds / 60 % 60, seconds % 60).U16(10, 500).U16(12, 410).U16(14, 4096);
    out << tmp.Bytes();
    size += 36 + 18;
  }
  return name;
}

