// The probe of the test plug-ins: what the test asks a module to do, and what the module
// saw of the host. Each module keeps one probe and exports it as ZoltTest_Probe.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "ZOLTPlugIn.h"

class TK7File;

// One extra command an extended module hands out (code 2) for the index it is kept at.
struct TTestCommand {
  char FormName[32];
  char ControlName[32];
  char Caption[64];
  char InsertBefore[32];
  uint8_t SkipCommand;
  uint8_t NoClick;
  uint8_t NoClick2;
};

constexpr int TestCommandSlots = 16;

// The context block as a plug-in reads it: raw bytes at the fixed offsets.
struct TRawContext {
  int32_t Version = -1;
  uint8_t ModeExpert = 0xFF;
  uint8_t ConfirmWrite = 0xFF;
  void* RS232 = nullptr;
  void* K7FileRef = nullptr;
  void* ScnList = nullptr;
  void* InstrumentList = nullptr;
  char PlugInFileName[512] = {};
  void* Application = nullptr;
  void* StaParams = nullptr;
  bool PaddingAndReservedZero = false;
};

struct TTestProbe {
  // Set by the test.
  bool InitResult = true;
  int32_t ExecResult = 0;
  void (*OnExecute)(void* data) = nullptr;  // called inside `_Execute`
  void* OnExecuteData = nullptr;
  TPlugInExtHeader Header = {};                  // what code 1 writes
  TTestCommand Commands[TestCommandSlots] = {};  // what code 2 writes for these indexes

  // Recorded by the module.
  int InitCalls = 0;
  int ExecCalls = 0;
  int HeaderCalls = 0;
  int CommandCalls = 0;
  bool CaptionBufferWasZero = false;
  bool HeadersWereZero = true;          // every header arrived zero-filled
  bool CommandRecordsWereClean = true;  // every record arrived zero but its index, texts empty
  bool IndexesInOrder = true;
  TRawContext AtInitialize;
  TK7File* K7AtExecute = nullptr;
  int StaParamsCountAtExecute = -1;  // -1: no station parameters
};

inline bool AllZero(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i)
    if (p[i] != 0) return false;
  return true;
}

template <class T>
T ReadAt(const TPlugInContext* context, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(context) + offset, sizeof value);
  return value;
}

// Reads the block by its documented offsets, not through the declaration.
inline void RecordRawContext(TRawContext& raw, const TPlugInContext* context) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(context);
  raw.Version = ReadAt<int32_t>(context, 0);
  raw.ModeExpert = bytes[4];
  raw.RS232 = ReadAt<void*>(context, 8);
  raw.K7FileRef = ReadAt<void*>(context, 16);
  raw.ScnList = ReadAt<void*>(context, 24);
  raw.InstrumentList = ReadAt<void*>(context, 32);
  if (auto* name = ReadAt<const std::string*>(context, 40))
    std::strncpy(raw.PlugInFileName, name->c_str(), sizeof raw.PlugInFileName - 1);
  raw.ConfirmWrite = bytes[48];
  raw.Application = ReadAt<void*>(context, 56);
  raw.StaParams = ReadAt<void*>(context, 64);
  raw.PaddingAndReservedZero = AllZero(bytes + 5, 3) && AllZero(bytes + 49, 7) && AllZero(bytes + 72, 512);
}

inline unsigned char* ProbeCaption(TTestProbe& probe, unsigned char* buffer, const std::string& caption) {
  probe.CaptionBufferWasZero = AllZero(buffer, PlugInCaptionBufferSize);
  return StrToShortString(caption, buffer);
}

inline void ProbeHeader(TTestProbe& probe, TPlugInExtHeader* header) {
  ++probe.HeaderCalls;
  if (!AllZero(header, sizeof *header)) probe.HeadersWereZero = false;
  *header = probe.Header;
}

inline void ProbeCommand(TTestProbe& probe, WherePlug_ExtraCommand_str* record) {
  if (record->Index != probe.CommandCalls) probe.IndexesInOrder = false;
  ++probe.CommandCalls;
  const bool textsEmpty = record->FormName && record->FormName->empty() && record->ControlName &&
                          record->ControlName->empty() && record->Caption && record->Caption->empty() &&
                          record->InsertBefore && record->InsertBefore->empty();
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  if (!textsEmpty || !AllZero(bytes + 4, 4) || !AllZero(bytes + 40, 8)) probe.CommandRecordsWereClean = false;
  if (!textsEmpty || record->Index < 0 || record->Index >= TestCommandSlots) return;
  const TTestCommand& command = probe.Commands[record->Index];
  *record->FormName = command.FormName;
  *record->ControlName = command.ControlName;
  *record->Caption = command.Caption;
  *record->InsertBefore = command.InsertBefore;
  record->SkipCommand = command.SkipCommand;
  record->NoClick = command.NoClick;
  record->NoClick2 = command.NoClick2;
}

// Name of the probe export of every test module.
constexpr const char* TestProbeName = "ZoltTest_Probe";
using TTestProbeProc = TTestProbe* (*)();
