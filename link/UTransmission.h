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
  // The scenarios received, in reception order, while the record is filled. The list of the
  // run takes them over with the record (see TTransmissionList::Add) and keeps each scenario
  // once for all its transmissions: a station downloading the same memory again and again
  // would otherwise hold one more copy of it per download.
  std::vector<TDateTime> ScnDates;
  std::vector<int32_t> ScnNumbers;
  // The first scenario received with a date and a number above 0 (number 0: none); it stays
  // when the list takes the arrays.
  int32_t FirstDatedScn = 0;
  TDateTime FirstDatedScnDate = 0;
  // The downloaded K7 file of this transmission could not be saved automatically: its
  // scenarios are not on disk, so they count neither as the last one kept between runs nor
  // as already received.
  bool NotSaved = false;
  // The download folder refused the K7 file and the home folder took it: that file's name.
  std::string SavedInstead;
  // Records that were in memory when this transmission started (a file edited and not saved,
  // or a download whose folder refused it) and that were saved where the user did not choose:
  // the name of that file, given at the end of the report line.
  std::string SavedAside;

  // Kind 1 is a bad record copy, kind 2 a time-out; every kind counts in ErrorCount.
  void AddTransmissionError(int kind);

  TDateTime GetDuration() const;
  double GetTransmissionSpeed() const;
  std::string GetTransmissionSpeedStr() const;
  std::string GetMaxTransmissionSpeedStr() const;
  // "Ok", "Canceled", "Timeout", "Bad"; "Not saved" for a transmission that ended well but
  // whose records no folder took.
  std::string GetEndTransmissionText() const;
  TDateTime Duration() const { return GetDuration(); }
  double TransmissionSpeed() const { return GetTransmissionSpeed(); }
  std::string TransmissionSpeedStr() const { return GetTransmissionSpeedStr(); }
  std::string MaxTransmissionSpeedStr() const { return GetMaxTransmissionSpeedStr(); }
  std::string EndTransmissionText() const { return GetEndTransmissionText(); }

  // The report line, without its line end: a download that was not saved, or saved in the
  // home folder, says so after the speed; a file saved aside at the start is named last.
  std::string ReportLine() const;
  // Appends the report line (CR LF) to the file, creating it when missing; false when it
  // could not be written.
  bool AppendToTransmissionLog(const std::string& fileName) const;

  // Its scenarios count as received: it ended well and its K7 file was kept.
  bool Counts() const { return EndStatus == esOk && !NotSaved; }
  // The scenario with exactly this date is in the arrays of this transmission, which ended
  // well (once the list holds the transmission, the list answers: AlreadyReceived).
  bool HasScenario(const TScnType* scnType, TDateTime date) const;
  // Appends one received scenario.
  void AddScenario(TDateTime date, int32_t number);
  // Empties the arrays (and their storage); ScnCount and the first dated scenario go too.
  void ClearScenarios();
};

// The finished transmissions of this program run, in the order in which they ended.
class TTransmissionList {
 public:
  int32_t LastScn = -1;  // -1: none
  TDateTime LastDate = 0;

  const std::vector<std::unique_ptr<TTransmission>>& Items() const { return items_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TTransmission* operator[](int index) const { return items_[static_cast<size_t>(index)].get(); }
  // Takes a finished transmission, whose end status and save state are final: the scenarios
  // of one that counts join the run's received scenarios, and its arrays are let go (its
  // scenario count and first dated scenario stay).
  TTransmission* Add(std::unique_ptr<TTransmission> transmission);
  void Clear();

  // The last scenario kept between runs, or a scenario that a transmission of this run that
  // counts received.
  bool AlreadyReceived(const TScnType* scnType, TDateTime date) const;
  // Refreshes the last scenario from the newest good transmission, then gives it as
  // "<number> dd mm yyyy hh nn ss" (empty when there is none).
  std::string GetLastScenarioStr();
  // Reads the stored value; an unreadable text changes nothing, an impossible date gives none.
  void SetLastScenarioStr(const std::string& text);
  // The records of a transmission of the list were lost after all (they were kept in memory
  // for the user, and the program ended without a place to save them): it counts no more,
  // and the last scenario is worked out again from the stored value and the transmissions
  // that still count. Its scenarios stay among this run's received ones (the run is ending).
  void Uncount(TTransmission* transmission);

 private:
  struct TScnKey {
    int32_t Number;
    TDateTime Date;
  };
  static bool KeyLess(const TScnKey& a, const TScnKey& b) {
    return a.Number != b.Number ? a.Number < b.Number : a.Date < b.Date;
  }
  bool Received(int32_t number, TDateTime date) const;

  std::vector<std::unique_ptr<TTransmission>> items_;
  // The last scenario as the stored value gave it.
  int32_t storedScn_ = -1;
  TDateTime storedDate_ = 0;
  // The scenarios received by this run's transmissions that count, each once, in KeyLess order.
  std::vector<TScnKey> received_;
};
