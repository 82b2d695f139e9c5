// What the environment asks of a run, read once before the command runs and handed to what uses it.
#pragma once

#include <filesystem>
#include <string>

inline constexpr const char* bridgeChoiceVariable = "KORV47XX_BRIDGE";
inline constexpr const char* i2cAdapterVariable = "KORV47XX_I2C";
inline constexpr const char* runLogVariable = "KORV47XX_LOG";
inline constexpr const char* partVariable = "KORV47XX_PART";
inline constexpr const char* channelVariable = "KORV47XX_CHANNEL";

// An unset variable reads as an empty one.
struct RunSettings {
    std::string bridgeChoice;         // which FT4222: its serial number, or loc: and its location
    std::string i2cAdapter;           // an i2c-dev adapter in place of the FT4222: its node or name
    std::string runLog;               // a CSV file or a database URI
    std::filesystem::path runLogPath; // the CSV file's name as a path (wide on Windows)
    std::string partSerial;
    std::filesystem::path channelPath; // the file the run's channel is to be (frontend/run_channel.h)
};
