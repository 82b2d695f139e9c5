// One handler per command code. Each returns the run's exit status.
#pragma once

// Until a command's handler is built it says so and fails.
int CommandNotAvailable();

// The read commands: -TEST, -DF, -RS, -RM and -DBG_RM, -RMR.
int RunTest();
int RunDumpFull();
int RunReadSingle();
int RunReadMultiple();
int RunReadMultipleRegisters();
