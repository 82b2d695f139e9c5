// One handler per command code. Each returns the run's exit status.
#pragma once

// Until a command's handler is built it says so and fails.
int CommandNotAvailable();
