// The download engine of the link: what the instrument sends while no communication task
// holds the line. It starts a transmission, reads the parameter block and the instrument's
// clock, asks for the records one by one into the K7 file, decides when the memory is
// exhausted and hands over to the clock procedure and the end of the transmission.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "INotifier.h"
#include "UK7File.h"
#include "UUtils.h"
#include "ZOLTLink.h"

namespace {

constexpr char kSTX = '\x02';
constexpr char kETB = '\x17';

// On a cable the instrument opens a transmission with its parameter block, STX "S": a
// record or time reply that arrives late, after a transmission was stopped, starts none.
// An STX at the very end of a block may still be that frame.
bool StartsParameterFrame(const std::string& text) {
  for (size_t at = text.find(kSTX); at != std::string::npos; at = text.find(kSTX, at + 1))
    if (at + 1 == text.size() || text[at + 1] == 'S') return true;
  return false;
}

// The pieces of a text cut at CR (a run of CR counts as one), every LF removed; empty
// pieces stay so the caller can tell lines apart.
std::vector<std::string> CutLines(const std::string& text) {
  std::vector<std::string> lines = SplitString(text, '\r', soIgnoreRuns, false);
  for (auto& line : lines) line = RemoveChar(line, '\n');
  return lines;
}

bool IsFramePhase(int32_t phase) {
  return phase == tpWaitParams || phase == tpWaitInstrumentDate || phase == tpWaitClock ||
         phase == tpWaitTimeEcho || phase == tpTimeSync || phase == tpReadNewDate;
}

// Empty records in a row that end the download even when the file holds nothing else.
constexpr int kMaxEmptyRecords = 3;

}  // namespace

void TZOLTLink::DefaultReceiveHandler(void* Sender, const unsigned char* Buffer, int Count) {
  (void)Sender;
  // 1. The bytes as a text, up to a NUL byte.
  std::string text;
  if (Buffer && Count > 0) {
    const auto* begin = reinterpret_cast<const char*>(Buffer);
    text.assign(begin, std::find(begin, begin + Count, '\0'));
  }

  // 2. No transmission yet: a modem's "CONNECT" or, on a cable, the instrument's first frame
  //    starts one.
  if (!Connected) {
    if (TypeCom == 0) {
      if (ModemLines) ModemLines(text);
    } else if (StartsParameterFrame(text)) {
      // Noise ahead of the first STX (a cable being plugged in) does not hide the frame.
      // Records that only memory holds and that no folder takes refuse the call: nothing is
      // sent, so the instrument is not told that anything was read and keeps its memory.
      std::string savedAside;
      if (!SaveRecordsBeforeCall(savedAside)) return;
      StopRequest = ForcedStop = false;
      SetConnected(true);
      StartTransmission(savedAside);
      AddCommMessage("Communication established.");
    }
    if (!Connected) return;
  }

  // 3.1 Frame phases.
  if (IsFramePhase(phase)) {
    for (const std::string& piece : CutLines(text))
      if (!piece.empty()) ReplyBuffer += piece;
    ProcessReplyFrame();
    if (SimulatedErrorInForce() && ErrorNumber == 1) SimulatedEnd();
    if (!Connected) return;
  }

  // 3.2 Parameter block and instrument time known: the scripts may run first.
  if (phase == tpParamsReady) {
    if (view_) view_->UpdateK7InfoPanel();
    AddCommMessage("Parameters OK.");
    AddCommMessage("Instrument: " + K7()->InstruName());
    phase = tpStartData;
    // The scripts run as tasks; the queue wakes this handler again once they are done.
    if (StartScripts && StartScripts() > 0) return;
  }

  // 3.3 The record phase.
  if (phase == tpReceiveRecord) {
    ProcessRecordLines(text);
    // A simulated end leaves the line without commands.
    if (!Connected) return;
  }

  // 3.4 End of the records: the clock procedure when an option asks for it.
  if (phase == tpEndOfData) {
    RetriesLeft = 0;
    if (HardSetTime || SmartSetTime) {
      phase = tpWaitClock;
      SendTimeRequest();
    } else {
      StopRequest = true;
    }
  }

  // 3.5 The parameter block came: ask the instrument time.
  if (phase == tpAskInstrumentDate && !StopRequest) {
    phase = tpWaitInstrumentDate;
    SendTimeRequest();
  }

  // 3.6 The gauge: 53248 hexadecimal digits (26624 record bytes) fill it.
  if (Connected && view_) {
    const int64_t size = K7() ? K7()->DataSize() : 0;
    view_->SetProgress(static_cast<int>(std::min<int64_t>(100, (size * 100 + 51200) / 53248)));
  }

  // 3.7 Ask for a record.
  if ((phase == tpStartData || phase == tpNextRecord || phase == tpRepeatRecord) && !StopRequest) {
    const bool noParams = K7()->ParamBloc.empty();
    // The reply to "uT" is the record the instrument last sent, whatever it is: only the
    // reply to "aT" or "jT" can tell that the memory wrapped.
    repeatAsked_ = phase == tpRepeatRecord && !noParams;
    if (phase == tpStartData) {
      SendToInstrument("aT");
    } else if (phase == tpNextRecord) {
      SendToInstrument("jT");
    } else if (noParams) {
      ReplyBuffer.clear();
      SendToInstrument("IBA7ST");
    } else {
      SendToInstrument("uT");
    }
    if (noParams) {
      phase = tpWaitParams;
    } else {
      phase = tpReceiveRecord;
      // A record object that never reached the K7 file goes with this one.
      pendingEvent_ = std::make_unique<TEvenement>(K7());
      CurrentEvent = pendingEvent_.get();
    }
  }

  // 3.8 A stop was asked: the end waits for a half-received record unless it is forced.
  if (StopRequest) {
    if (CurrentEvent && !CurrentEvent->Complete && !ForcedStop) return;
    EndOfTransmission();
  }
}

void TZOLTLink::StartModemTransmission(int speed) {
  if (Connected) return;
  ConnectSpeed = speed;
  // What the modem said before the call is no part of the transmission.
  if (ClearModemPending) ClearModemPending();
  std::string savedAside;
  if (!SaveRecordsBeforeCall(savedAside)) {
    // Refused: the line is hung up without the end commands, so the instrument is not told
    // that its records were read, and the modem made ready for the next call.
    RingCount = 0;
    if (!DebugModemEchoOn) {
      if (QueueModemDisconnect) QueueModemDisconnect();
      if (QueueModemInitialize) QueueModemInitialize();
    }
    return;
  }
  SetConnected(true);
  StopRequest = ForcedStop = false;
  AddCommMessage("Connected to " + std::to_string(speed) + " bauds.");
  StartTransmission(savedAside);
  if (view_) view_->FillScnListView();
}

void TZOLTLink::StartTransmission(const std::string& savedAside) {
  phase = tpWaitParams;
  RingCount = 0;
  ReplyBuffer.clear();
  CurrentEvent = nullptr;
  pendingEvent_.reset();
  receivedTexts_.clear();
  // Every transmission starts with its own counters, whatever the previous one left.
  BadRecordCount = 0;
  StatChars = 0;
  // The timer's last count goes with it, or the first second would take the previous
  // transmission's characters off this one's.
  StatLastChars = 0;
  StatTicks = 0;
  StatTaskFreeTicks = 0;
  EmptyRecordCount = 0;
  AdjacentCopyCount = 0;
  repeatAsked_ = false;
  RetriesLeft = 3;
  InactivityCount = 0;
  refusalNoticed_ = false;
  // The records that were in memory are on disk (SaveRecordsBeforeCall): a file saved where
  // the user did not choose is named in this transmission's report.
  if (Transmission && !savedAside.empty()) Transmission->SavedAside = savedAside;
  unsavedDownload_.clear();
  delete *K7Ref;
  *K7Ref = nullptr;
  *K7Ref = new TK7File;
  downloadedK7_ = *K7Ref;
  *K7ModifiedRef = true;
  // The new records are no longer those of the file that was open: a plain "Save" must not
  // write them over it.
  if (view_) view_->SetK7FileName("");
}

bool TZOLTLink::SaveRecordsBeforeCall(std::string& savedAside) {
  // Records still in memory and never saved (a previous download, or a file opened and
  // edited) would go with the new K7 object: they are written under the automatic name first.
  TK7File* k7 = K7();
  if (!k7 || !*K7ModifiedRef || k7->NbEvt() == 0) return true;
  const bool download = k7 == downloadedK7_;
  k7->RebuildData();
  std::string name = AutoRecordFileName(AutoRecordPath);
  std::string reason;
  bool saved = SaveDownloadedK7(name, &reason);
  bool inHome = false;
  std::string homeReason;
  if (!saved) {
    // The records are about to be replaced: the user's home folder is the last place left.
    saved = inHome = SaveInHomeFolder(name, homeReason);
  }
  if (!saved) {
    // Records exist nowhere else: the call is refused rather than let a new download take
    // their place. The instrument keeps its memory and may call again once a folder takes
    // them (the next call, the 1 s timer or the user's own save).
    const std::string what =
        download ? "the records of the previous transmission" : "the modified K7 file in memory";
    const std::string text =
        "An instrument call was refused: " + what +
        " could not be saved, and a new download would replace them (download folder " + AutoRecordPath +
        ": " + reason + "; home folder: " + homeReason +
        "). The instrument keeps its records. Save them or free some room, then let it call "
        "again.";
    AddCommError(text);
    if (!refusalNoticed_) Notifier().Notice(text);
    refusalNoticed_ = true;
    return false;
  }
  std::string text = download ? "The K7 file of the previous transmission was not saved"
                              : "The K7 file in memory was modified but not saved";
  if (inHome) text += " and the download folder " + AutoRecordPath + " refused it";
  text += ": it is saved as " + name;
  AddCommMessage(text);
  // A file saved where nobody chose (an edited file under the automatic name, anything in the
  // home folder) is said where it stays in sight until seen, without holding the link back,
  // and in the transmission's report; a download saved into the download folder is not news.
  if (!download || inHome) {
    savedAside = name;
    Notifier().Notice(text);
  }
  return true;
}

void TZOLTLink::ProcessRecordLines(const std::string& text) {
  // Simulated errors 2 and 3 end the connection in one block out of 75 or 150.
  if (SimulatedErrorInForce() && ErrorNumber >= 2) {
    const int range = 75 * ErrorNumber - 75;
    if (Random() % range == 0) SimulatedEnd();
  }

  for (const std::string& line : CutLines(text)) {
    bool recordDone = false;
    bool maybeCopy = false;
    if (CurrentEvent && !line.empty()) CurrentEvent->SetEvt(CurrentEvent->Evt + line);

    if (CurrentEvent && CurrentEvent->Complete && CurrentEvent == pendingEvent_.get()) {
      RetriesLeft = 3;
      AddCommMessage(CurrentEvent->DescString());
      if (CurrentEvent->ErrorCode == 0) {
        // Only a decoded record can be a copy (a bad one never reaches the file).
        if (CurrentEvent->Decoded) maybeCopy = !receivedTexts_.insert(CurrentEvent->Evt).second;
        K7()->Events.Add(std::move(pendingEvent_));
        if (view_) view_->UpdateK7InfoPanel();
        phase = tpNextRecord;
        BadRecordCount = 0;
        EmptyRecordCount = CurrentEvent->Empty ? EmptyRecordCount + 1 : 0;
        recordDone = true;
      } else {
        pendingEvent_.reset();
        CurrentEvent = nullptr;
        if (Transmission) Transmission->AddTransmissionError(1);
        ++BadRecordCount;
        if (BadRecordCount > 3) {
          // Asked four times: the record is skipped.
          phase = tpNextRecord;
          BadRecordCount = 0;
        } else {
          phase = tpRepeatRecord;
        }
        return;
      }
    }

    TK7File* k7 = K7();
    const int count = k7->Events.Count();
    if (StopAfter2FF && count > 2 && k7->Events[count - 1]->ScnCode == 0xFF &&
        k7->Events[count - 2]->ScnCode == 0xFF)
      phase = tpEndOfData;
    // An instrument that answers nothing but empty records is not read for ever.
    if (StopAfter2FF && EmptyRecordCount >= kMaxEmptyRecords) phase = tpEndOfData;
    // The file changes only by the records appended here: a copy can only be the one just
    // appended, and the search (over the whole file) runs only when its text came before.
    if (maybeCopy) {
      // A copy of an older record: the memory wrapped. A copy of the record just before is
      // dropped (a repeated reply). When "jT" brings the record just before a second time in
      // a row, the memory holds one record and wraps, and would otherwise be asked for ever;
      // a copy that answers "uT" (asked after a silence, when "jT" may never have reached
      // the instrument) says nothing of the memory and never counts. Empty records are all
      // alike and follow their own rule.
      const bool empty = CurrentEvent && CurrentEvent->Empty;
      if (k7->RemoveOneDuplicate() || (!empty && !repeatAsked_ && ++AdjacentCopyCount >= 2))
        phase = tpEndOfData;
    } else if (recordDone) {
      AdjacentCopyCount = 0;
    }
    if (OptimizeTransmission && CurrentEvent && CurrentEvent->Decoded && !CurrentEvent->Empty &&
        Transmissions.AlreadyReceived(CurrentEvent->ScnType, CurrentEvent->Date)) {
      AddCommMessage("Optimization : The last scenario was already received.");
      phase = tpEndOfData;
    }
    // What follows a whole record in its block (line ends, check digits sent twice) is not
    // part of it.
    if (recordDone) return;
  }
}

void TZOLTLink::ProcessReplyFrame() {
  // 1. and 2. Text before the first STX goes; without STX everything goes.
  const size_t firstStx = ReplyBuffer.find(kSTX);
  if (firstStx == std::string::npos) {
    ReplyBuffer.clear();
    return;
  }
  if (firstStx > 0) ReplyBuffer.erase(0, firstStx);
  // 3. Wait for the ETB.
  const size_t etb = ReplyBuffer.find(kETB);
  if (etb == std::string::npos) return;
  // 4. The reply starts at the last STX before its ETB: a frame cut short by the line is
  //    followed by the next one whole.
  const size_t stx = ReplyBuffer.rfind(kSTX, etb);
  const std::string content = ReplyBuffer.substr(stx + 1, etb - stx - 1);
  // What follows the ETB (check digits, line ends) is not read.
  ReplyBuffer.clear();

  const char letter = content.empty() ? '\0' : content[0];
  const std::string letterText = content.substr(0, 1);
  if (phase == tpWaitTimeEcho) {
    HandleTimeEcho(content);
  } else if (letter == 'S') {
    // The reply is not tested: instrument models differ, and whatever it holds is the
    // instrument's own (the file drops "S" and the ten characters before the block).
    K7()->SetParamBloc(content);
    phase = tpAskInstrumentDate;
  } else if (letter == 'H' || letter == 'h') {
    HandleTimeReply(content);
  } else {
    AddCommMessage("Sequence\xB7'" + letterText + "' not understood" + "ZOLT_Win" + ":" + "662");
    phase = tpTimeDone;
  }
  if (phase == tpTimeDone) StopRequest = true;
}
