// The system's source of random numbers.
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer from the system's source of random numbers. False when it cannot.
bool RandomBytes(void* buffer, size_t size);

} // namespace platform
