// What arrives on the serial line, through the link's receive path: a fake port hands the
// input to the download engine in blocks of varying size, with a still-standing clock at
// several PC dates (so the instrument time replies meet clocks decades apart), the clock
// procedures on, and the task timer ticking between blocks.
#include <filesystem>
#include <memory>

#include "FuzzSupport.h"
#include "LinkFakes.h"
#include "UK7File.h"
#include "ZOLTLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::LoadStandardDefinitions();
  fuzz::TFixedClock clock;
  // 1995, late 2021, 2026, 2060 (UTC).
  for (const TDateTime pc : {34700.25, 44530.5, 46373.75, 58990.0}) {
    clock.utc = pc;
    clock.ms = 0;
    TFakeView view;
    auto* port = new TFakePort;
    TZOLTLink link(std::unique_ptr<ISerialPort>(port), &view);
    link.SmartSetTime = true;
    link.HardSetTime = pc > 45000;
    link.TimeAccessCode = "1234";
    link.OptimizeTransmission = pc > 46000;
    link.RS232LogFileName = fuzz::ScratchDir() + "ZOLTWIN.LOG";
    link.TransmissionLogFileName = fuzz::ScratchDir() + "Transmission.log";
    // A second transmission in one input saves the first one's records: into the scratch
    // folder, emptied after every input.
    const std::string saves = fuzz::ScratchDir() + "saved/";
    link.AutoRecordPath = saves;
    std::filesystem::create_directories(saves);
    std::string error;
    port->Open(error);
    link.ComTasks.ProcessTasks();
    // Block sizes from a small generator seeded by the first byte.
    uint32_t state = size > 0 ? data[0] : 1;
    size_t at = 0;
    while (at < size) {
      state = state * 1103515245u + 12345u;
      const size_t length = 1 + (state >> 16) % 96;
      const size_t n = length < size - at ? length : size - at;
      port->Receive(std::string(reinterpret_cast<const char*>(data + at), n));
      at += n;
      clock.ms += 40;
      if ((state >> 8) % 3 == 0) link.ComTasksTimerTimer();
      if ((state >> 12) % 61 == 0) link.StopTransBtnClick();
    }
    // The port goes away at the end: what was received is kept as at any end.
    port->Lose("fuzz");
    if (link.Connected) std::abort();
    std::error_code ignored;
    std::filesystem::remove_all(saves, ignored);
  }
  return 0;
}
