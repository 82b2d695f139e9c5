// What a handler prints around its own lines when the link opens on a TQ4702 at address 0 (the first
// probe answers, so discovery prints no errors), and the closing lines.
#pragma once

inline const char* const openedLines =
    "\n"
    "KORV47xx Configuration Tool State: Initialized \n"
    "KORV47xx Configuration Tool State: Ready  \n"
    "KORV47xx Configuration Tool State: TQ4702 device found at I2C slave address 0 \n";
inline const char* const closingLines = "\nClose KORV47xx Configuration Tool communication ... Bye \n";
