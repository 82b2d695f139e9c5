// Helpers for the in-process tests of the CFG reader, the value checks and the software CRC.
#pragma once

#include "cfg/cfg_load.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cfgtest {

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempFolder {
  public:
    TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
    // Under `base`: the system's temporary folder, where another user's processes must reach it
    // whatever TMPDIR says.
    explicit TempFolder(const std::filesystem::path& base);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return folder; }
    // The generic (forward slash) text of folder / name, as a command line would give it.
    std::string Name(const std::string& name) const;

  private:
    std::filesystem::path folder;
};

// Writes the bytes as they are (binary).
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a text file (Windows: CR LF read as LF); "<missing>" when it cannot be opened.
std::string ReadTextFile(const std::filesystem::path& path);

// Whether the text has the shape: in `shape`, '9' stands for a decimal digit, 'x' for a lowercase
// hexadecimal one, any other character for itself. (std::regex would double these tests' compile time.)
bool HasShape(const std::string& text, const std::string& shape);

struct Outcome {
    int result;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the call with standard input reading `input` (empty: at its end at once) and captures both
// output streams.
Outcome Capture(const std::function<int()>& call, const std::string& input = "");

// Runs LoadCfgFile of the name into cfg; the result is 1 when the file is loaded. `load`, when given,
// gets the whole answer.
Outcome Load(const std::string& cfgName, CfgFile& cfg, CfgLoad* load = nullptr);

// The values 0x40 .. 0x74 of the default EEPROM image.
std::vector<uint8_t> DefaultImage();

// A CFG file holding the values for 0x40, 0x41, ... as "0xAA=0xVV" lines, and a model line.
std::string CfgText(const std::vector<uint8_t>& values, const std::string& model);

// Register lines "0xAA=0x01" for the addresses first .. last.
std::string RegisterLines(int first, int last);

// A loaded file made directly: entry k is address 0x40 + k; the model by its name ("" for none).
CfgFile MakeTable(const std::vector<uint8_t>& values, const std::string& model);

// The pair table, as {address, value} pairs.
std::vector<std::pair<int, int>> Table(const CfgFile& cfg);

// The CRC-16 of the bytes, called as every caller of the update does: start at 0xFFFF, store each
// result back.
uint16_t Crc(const std::vector<uint8_t>& bytes);

} // namespace cfgtest
