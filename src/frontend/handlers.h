// One handler per command code. Each returns the run's exit status.
#pragma once

// Until a command's handler is built it says so and fails.
int CommandNotAvailable();

int HandleConfigFull();      // -CF
int HandleConfigSingle();    // -CS
int HandleConfigMultiple();  // -CM, -DBG_CM
int HandleDebugConfigRegs(); // -DBG_CMR
int HandleWriteRegsRaw();    // -WMR
int HandleHardwareCrc();     // -HWCRC
int HandleCheckCrc();        // -CRC
int HandleDefaultConfig();   // -DBG_FDC
int HandleSoftReset();       // -SR
int HandleBackdoor();        // -BDM
