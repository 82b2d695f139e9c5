// How a transfer, the chip search or a command's step ended.
#pragma once

// Interrupted: an interruption was noted (platform::InterruptRequested) and the work stopped before its
// next transaction, printing nothing; the caller reports it.
enum class Result { Done, Failed, Interrupted };
