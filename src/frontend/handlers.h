// One handler per command code. Each returns the run's exit status.
#pragma once

// The read commands: -TEST, -DF, -RS, -RM and -DBG_RM, -RMR.
int HandleTest();
int HandleDumpFull();
int HandleReadSingle();
int HandleReadMultiple();
int HandleReadRegisters();

// -SWCRC: the CRC-16 of a CFG file's values over crcStart .. crcStop, without the chip.
int HandleSoftwareCrc();

// The write, CRC and debug sequence commands.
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
