// The computer the program runs on.
#pragma once

#include <string>

namespace platform {

// The computer's name as the network knows it (UTF-8); empty when it cannot be had.
std::string ComputerName();

} // namespace platform
