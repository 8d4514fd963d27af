// The life of a transmission beside the protocol: its start and end on `Connected`, its
// record in the transmission list and the report, the Stop button, the end with the end
// commands and the automatic save of the K7 file and its tables, the end sound and the
// simulated connection errors of the expert mode.
#include <cstdlib>
#include <exception>
#include <string>

#include "AtomicFile.h"
#include "INotifier.h"
#include "UInstrument.h"
#include "UK7File.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

const char* const kMonthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "hh:mm:ss (dd mmm)" of the start label.
std::string StartLabel(TDateTime t) {
  const TDateTimeParts p = DecodeDateTime(t);
  const int month = p.Month >= 1 && p.Month <= 12 ? p.Month : 1;
  return FormatDateTime("hh:nn:ss (dd ", t) + kMonthShort[month - 1] + ")";
}

}  // namespace

void TZOLTLink::SetConnected(bool Value) {
  TransferStart = Now();
  Connected = Value;
  if (Value) {
    if (view_) {
      view_->SetStartTransLabel(StartLabel(TransferStart));
      view_->SetProgress(0);
    }
    Transmission = std::make_unique<TTransmission>();
    Transmission->StartTime = TransferStart;
    if (MakeCnxErrors) {
      if (Random() % 2 == 0) {
        ErrorMode = false;
        AddCommMessage("Error mode: No error during that transmission.");
      } else {
        ErrorMode = true;
        ErrorNumber = Random() % 4;
        AddCommMessage("Error mode: Error " + std::to_string(ErrorNumber));
      }
    }
  } else if (Transmission) {
    // Only the end of a transmission gives the end time: a record without one ended
    // because the port closed or a simulated error cut it, and its records must not count
    // as received.
    if (Transmission->EndTime == 0) {
      if (Transmission->EndStatus == TTransmission::esOk) Transmission->EndStatus = TTransmission::esCanceled;
      Transmission->EndTime = TransferStart;
    }
    CollectTransmissionScenarios();
    TTransmission* record = Transmissions.Add(std::move(Transmission));
    // Neither store may keep the window from learning that the transmission ended: the
    // buttons, the list, the sound and the next call come whatever they do.
    if (view_) WriteWindowState({[this] { view_->StoreLastTransScnStr(Transmissions.GetLastScenarioStr()); }});
    if (WriteTransReport) {
      if (record->AppendToTransmissionLog(TransmissionLogFileName))
        StoreWritten(TransmissionLogFileName);
      else
        StoreNotWritten(TransmissionLogFileName, TransmissionLogFileName +
                                                     ": the transmission report cannot be written; the "
                                                     "transmissions go on without it.");
    }
  }
  if (view_) view_->ConnectedChanged(Value);
}

void TZOLTLink::CollectTransmissionScenarios() {
  if (!Transmission) return;
  Transmission->Bytes = StatChars;
  TK7File* k7 = K7();
  if (!k7 || k7->NbEvt() == 0) return;
  Transmission->ClearScenarios();
  Transmission->ScnDates.reserve(static_cast<size_t>(k7->NbEvt()));
  Transmission->ScnNumbers.reserve(static_cast<size_t>(k7->NbEvt()));
  for (const auto& event : k7->Events.Items)
    if (event->Decoded && !event->Empty && event->ScnType)
      Transmission->AddScenario(event->Date, event->ScnType->Number);
}

void TZOLTLink::StopTransBtnClick() {
  if (!Connected) return;
  if (StopRequest)
    ForcedStop = true;
  else
    StopRequest = true;
  if (Transmission && Transmission->EndStatus == TTransmission::esOk)
    Transmission->EndStatus = TTransmission::esCanceled;
  RS232ReceiveData(this, nullptr, 0);
}

void TZOLTLink::SimulatedEnd() {
  AddCommMessage("Error mode: End of the connection");
  SetConnected(false);
}

std::string TZOLTLink::AutoRecordFileName(const std::string& folder) const {
  const TDateTimeParts p = DecodeDateTime(Now());
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d", p.Month % 100, p.Day % 100, p.Hour % 100,
                p.Minute % 100);
  const std::string base = folder + BaseASCIIName + stamp;
  // The name repeats after a year (or within the same minute): an earlier file stays.
  std::string name = base + ".K7";
  for (int n = 1; FileExists(name) || DirectoryExists(name); ++n)
    name = base + "_" + std::to_string(n) + ".K7";
  return name;
}

bool TZOLTLink::SaveDownloadedK7(const std::string& fileName, std::string* reason, bool sayFailure) {
  TK7File* k7 = K7();
  std::string error;
  bool saved = false;
  try {
    saved = k7->SaveToFile(fileName, &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!saved) {
    if (sayFailure)
      AddCommError("K7 file creation failed: " + fileName + (error.empty() ? "" : ": " + error));
    if (reason) *reason = error.empty() ? "it cannot be written" : error;
    return false;
  }
  *K7ModifiedRef = false;
  unsavedDownload_.clear();
  refusalNoticed_ = false;
  // Named only once written: a refused save leaves the download without a name (the memo
  // says why), never with the name of a file that does not exist.
  if (view_) view_->SetK7FileName(fileName);
  AddCommMessage("K7 file creation");
  return true;
}

std::string TZOLTLink::HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? AddBackslash(home) : std::string();
}

bool TZOLTLink::SaveInHomeFolder(std::string& name, std::string& reason, bool sayFailure) {
  const std::string home = HomeFolder();
  if (home.empty()) {
    reason = "there is no home folder (HOME is not set)";
    return false;
  }
  name = AutoRecordFileName(home);
  return SaveDownloadedK7(name, &reason, sayFailure);
}

void TZOLTLink::RetryUnsavedDownload() {
  TK7File* k7 = K7();
  if (Connected || unsavedDownload_.empty() || !k7 || !*K7ModifiedRef) {
    unsavedRetryTicks_ = 0;
    return;
  }
  if (++unsavedRetryTicks_ < kUnsavedRetryTicks) return;
  unsavedRetryTicks_ = 0;
  // The name it was meant to have while it is free, else a new automatic one; then the home
  // folder. A folder that still refuses is not said again: the first notice stands.
  const std::string unsaved = unsavedDownload_;
  std::string name =
      FileExists(unsaved) || DirectoryExists(unsaved) ? AutoRecordFileName(AutoRecordPath) : unsaved;
  std::string reason;
  k7->RebuildData();
  if (!SaveDownloadedK7(name, &reason, false) && !SaveInHomeFolder(name, reason, false)) return;
  const std::string text = "The K7 file that could not be saved (" + unsaved + ") is now saved as " + name;
  AddCommMessage(text);
  Notifier().Notice(text);
}

bool TZOLTLink::SaveRefusedDownload(const std::string& name, const std::string& reason) {
  // The records exist nowhere else (the instrument may clear its memory): the home folder
  // takes them at once, and the operator is told where they went.
  std::string homeName, homeReason;
  if (SaveInHomeFolder(homeName, homeReason)) {
    const std::string text = "The download folder " + AutoRecordPath +
                             " refused the K7 file of this transmission (" + reason + "): it is saved as " +
                             homeName;
    AddCommMessage(text);
    Notifier().Notice(text);
    if (Transmission) Transmission->SavedInstead = homeName;
    return true;
  }
  // No folder takes them: they stay in memory, modified, under the name they were meant to
  // have, so that Save tries it again, closing asks about them, and the end of the program
  // tries the home folder once more.
  if (Transmission) Transmission->NotSaved = true;
  unsavedDownload_ = name;
  if (view_) view_->SetK7FileName(name);
  const std::string text = "The K7 file of this transmission could not be saved as " + name + " (" + reason +
                           ") nor in the home folder (" + homeReason +
                           "): its records are only in memory, under that name. Save them before ZOLT ends.";
  AddCommError(text);
  Notifier().Notice(text);
  return false;
}

bool TZOLTLink::SaveUnsavedDownloadAtEnd(std::string& text) {
  TK7File* k7 = K7();
  if (!k7 || !*K7ModifiedRef || k7->NbEvt() == 0) return false;
  k7->RebuildData();
  const std::string unsaved = unsavedDownload_;
  std::string name, reason;
  const bool saved = SaveInHomeFolder(name, reason);
  if (!unsaved.empty()) {
    text = saved ? "The K7 file that could not be saved (" + unsaved + ") is saved as " + name
                 : "The K7 file that could not be saved (" + unsaved +
                       ") is lost: the home folder refused it too (" + reason + ").";
  } else if (k7 == downloadedK7_) {
    // A download kept for the user to save (no automatic save). Lost, its scenarios must not
    // be remembered as received: the next run's download would stop before them.
    if (!saved && Transmissions.Count() > 0) {
      Transmissions.Uncount(Transmissions[Transmissions.Count() - 1]);
      if (view_)
        WriteWindowState({[this] { view_->StoreLastTransScnStr(Transmissions.GetLastScenarioStr()); }});
    }
    text = saved
               ? "The records of the last transmission were not saved: they are saved as " + name
               : "The records of the last transmission were not saved and are lost: the home folder refused "
                 "them (" +
                     reason + ").";
  } else {
    text =
        saved ? "The K7 file in memory was modified but not saved: it is saved as " + name
              : "The K7 file in memory was modified but not saved, and its changes are lost: the home folder "
                "refused it (" +
                    reason + ").";
  }
  return saved;
}

void TZOLTLink::EndOfTransmission() {
  StopRequest = ForcedStop = false;
  SendEndCommands();
  if (TypeCom == 0 && !DebugModemEchoOn) {
    if (QueueModemDisconnect) QueueModemDisconnect();
    if (QueueModemInitialize) QueueModemInitialize();
  }
  if (Transmission) Transmission->EndTime = Now();
  phase = tpWaitParams;
  RingCount = 0;
  // A reply line the transmission cut short must not start the modem's next line.
  if (ClearModemPending) ClearModemPending();
  KeepReceivedRecords();
  // A transmission that ran to its end read the whole memory: the gauge says so, whatever
  // share of its scale the records filled.
  if (view_ && Transmission && Transmission->EndStatus == TTransmission::esOk) view_->SetProgress(100);
  SetConnected(false);
  PlayEndTransSound();
  FinishTransmission();
}

void TZOLTLink::EndInterruptedTransmission() {
  // The line is gone (or was closed under the download): no end commands, but the records
  // received so far are kept as at any end.
  if (!Connected) return;
  phase = tpWaitParams;
  RingCount = 0;
  StopRequest = ForcedStop = false;
  if (ClearModemPending) ClearModemPending();
  KeepReceivedRecords();
  SetConnected(false);
  FinishTransmission();
}

void TZOLTLink::KeepReceivedRecords() {
  TK7File* k7 = K7();
  if (!k7) return;
  k7->RebuildData();
  // Bound before the save: the tables' captions name the instrument's filters.
  if (InsList) k7->SetInstrument(InsList->FindById(k7->InstrumentId));
  if (!AutoRecord || k7->NbEvt() == 0) return;
  const std::string name = AutoRecordFileName(AutoRecordPath);
  std::string reason;
  if (!SaveDownloadedK7(name, &reason)) {
    // Tables beside a K7 file that is nowhere would be the only trace of the download.
    if (!SaveRefusedDownload(name, reason)) return;
  }
  if (!CreateASCIIFiles) return;
  std::string error;
  bool written = false;
  try {
    written = k7->ExportASCIIByPeriod(AutoRecordPath + BaseASCIIName, ASCIIPeriod, AddASCIIHeader, &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (written)
    AddCommMessage("ASCII files creation");
  else
    AddCommError("ASCII files creation failed" + (error.empty() ? std::string() : ": " + error));
}

void TZOLTLink::FinishTransmission() {
  StatTicks = 0;
  StatChars = 0;
  // The transmission is over: the record being received belongs to nobody any more.
  CurrentEvent = nullptr;
  pendingEvent_.reset();
  if (view_) view_->FillScnListView();
}

void TZOLTLink::PlayEndTransSound() {
  if (!SoundEndTrans || !FileExists(SoundEndTransFile)) return;
  try {
    if (view_) view_->PlaySound(SoundEndTransFile);
  } catch (...) {
    // The sound is a courtesy: its failures are ignored.
  }
}
