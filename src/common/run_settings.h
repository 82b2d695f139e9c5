// What the environment asks of a run, read once before the command runs and handed to what uses it.
#pragma once

#include <filesystem>
#include <string>

inline constexpr const char* bridgeChoiceVariable = "KORV47XX_BRIDGE";
// KORV47XX_BRIDGE=serial:<serial> takes the serial literally, whatever it looks like.
inline constexpr const char* bridgeSerialForm = "serial:";
inline constexpr const char* bridgeLocationForm = "loc:";
inline constexpr const char* i2cAdapterVariable = "KORV47XX_I2C";
inline constexpr const char* runLogVariable = "KORV47XX_LOG";
inline constexpr const char* partVariable = "KORV47XX_PART";
inline constexpr const char* channelVariable = "KORV47XX_CHANNEL";
inline constexpr const char* stationVariable = "KORV47XX_STATION";
// KORV47XX_REWORK=1: the part was programmed before and is programmed again on purpose.
inline constexpr const char* reworkVariable = "KORV47XX_REWORK";

// An unset variable reads as an empty one.
struct RunSettings {
    std::string bridgeChoice;         // which FT4222: [serial:]<serial number>, or loc:<location>
    std::string i2cAdapter;           // an i2c-dev adapter in place of the FT4222: its node or name
    std::string runLog;               // a CSV file or a database URI
    std::filesystem::path runLogPath; // the CSV file's name as a path (wide on Windows)
    std::string partSerial;
    std::string station;               // KORV47XX_STATION, else the computer's name
    bool rework = false;               // a program job's record says "rework"
    std::filesystem::path channelPath; // the file the run's channel is to be (frontend/run_channel.h)
};
