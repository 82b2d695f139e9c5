#pragma once

// Shown in the banner and by -TEST; the trailing blank belongs to it.
inline constexpr const char* toolVersion = "2.2 Date 4th June 2021 ";
