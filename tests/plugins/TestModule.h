// What the test plug-in modules share: their probe, and `_Initialize` and `_Execute` that
// do what a plug-in of the suite does with the context (keep it, take the decimal
// separator of the scenario list) and record what they saw. Included once per module.
#pragma once

#include "TestProbe.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "UStaPar.h"

namespace {

TTestProbe probe;
TPlugInContext* context = nullptr;

[[maybe_unused]] bool ProbeInitialize(TPlugInContext* block) {
  ++probe.InitCalls;
  context = block;
  RecordRawContext(probe.AtInitialize, block);
  // As the plug-ins of the suite do: the host's separator for every number text, shared
  // with the host through libzolt_core.
  if (block->ScnList && !block->ScnList->SepDec.empty()) DecimalSeparator = block->ScnList->SepDec[0];
  return probe.InitResult;
}

[[maybe_unused]] int32_t ProbeExecute() {
  ++probe.ExecCalls;
  if (context) {
    probe.K7AtExecute = context->K7FileRef ? *context->K7FileRef : nullptr;
    probe.StaParamsCountAtExecute = context->StaParams ? context->StaParams->Count() : -1;
  }
  if (probe.OnExecute) probe.OnExecute(probe.OnExecuteData);
  return probe.ExecResult;
}

}  // namespace

ZOLT_PLUGIN_EXPORT TTestProbe* ZoltTest_Probe() {
  return &probe;
}
