// The record of each transmission with the instrument (start, end, how it ended, errors,
// bytes, speed, the scenarios received), the list of this run's transmissions, the one-line
// report of "Transmission.log" and the last scenario kept between runs ("LastTransScnStr").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UDateTime.h"

class TScnType;

class TTransmission {
 public:
  // End statuses.
  static constexpr uint8_t esOk = 0;
  static constexpr uint8_t esCanceled = 1;
  static constexpr uint8_t esTimeOut = 2;
  static constexpr uint8_t esBad = 3;

  int32_t ErrorCount = 0;
  int32_t FrameErrors = 0;    // kind 1: bad record copies
  int32_t TimeOutErrors = 0;  // kind 2: inactivity time-outs
  int32_t Bytes = 0;
  uint8_t EndStatus = esOk;
  TDateTime StartTime = 0;  // local
  TDateTime EndTime = 0;    // local; 0 while it runs
  double MaxSpeed = 0;      // characters per second
  int32_t ScnCount = 0;
  std::vector<TDateTime> ScnDates;
  std::vector<int32_t> ScnNumbers;
  // The downloaded K7 file of this transmission could not be saved automatically: its
  // scenarios are not on disk, so they count neither as the last one kept between runs nor
  // as already received.
  bool NotSaved = false;

  // Kind 1 is a bad record copy, kind 2 a time-out; every kind counts in ErrorCount.
  void AddTransmissionError(int kind);

  TDateTime GetDuration() const;
  double GetTransmissionSpeed() const;
  std::string GetTransmissionSpeedStr() const;
  std::string GetMaxTransmissionSpeedStr() const;
  std::string GetEndTransmissionText() const;
  TDateTime Duration() const { return GetDuration(); }
  double TransmissionSpeed() const { return GetTransmissionSpeed(); }
  std::string TransmissionSpeedStr() const { return GetTransmissionSpeedStr(); }
  std::string MaxTransmissionSpeedStr() const { return GetMaxTransmissionSpeedStr(); }
  std::string EndTransmissionText() const { return GetEndTransmissionText(); }

  // The report line, without its line end.
  std::string ReportLine() const;
  // Appends the report line (CR LF) to the file, creating it when missing; false when it
  // could not be written.
  bool AppendToTransmissionLog(const std::string& fileName) const;

  // The scenario with exactly this date was received by this transmission, which ended well.
  bool HasScenario(const TScnType* scnType, TDateTime date) const;
  // Appends one received scenario.
  void AddScenario(TDateTime date, int32_t number);
};

// The finished transmissions of this program run, in the order in which they ended.
class TTransmissionList {
 public:
  std::vector<std::unique_ptr<TTransmission>> Items;
  int32_t LastScn = -1;  // -1: none
  TDateTime LastDate = 0;

  int Count() const { return static_cast<int>(Items.size()); }
  TTransmission* operator[](int index) const { return Items[static_cast<size_t>(index)].get(); }
  TTransmission* Add(std::unique_ptr<TTransmission> transmission);

  bool AlreadyReceived(const TScnType* scnType, TDateTime date) const;
  // Refreshes the last scenario from the newest good transmission, then gives it as
  // "<number> dd mm yyyy hh nn ss" (empty when there is none).
  std::string GetLastScenarioStr();
  // Reads the stored value; an unreadable text changes nothing, an impossible date gives none.
  void SetLastScenarioStr(const std::string& text);
};
