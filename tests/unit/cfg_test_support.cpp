/*
 * Supports the CFG reader tests: it makes scratch folders, writes and reads files, matches text
 * against digit patterns, and runs a call with standard input fed from a file while both output
 * streams are captured. Capture keeps its input file in a TempFolder, and Load runs LoadCfgFile
 * through Capture. Registers are built either as CFG text for the loader to parse or directly as a
 * CfgFile, and Table flattens a CfgFile back into pairs for comparison. One counter, shared by
 * every TempFolder in the process, numbers the folders.
 */
#include "cfg_test_support.h"

#include "device/crc16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace cfgtest {

namespace {
// Atomic, so folders made at the same time from different threads still get distinct numbers.
std::atomic<int> folderNumber{0};
} // namespace

TempFolder::TempFolder(const std::filesystem::path& base) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = "korv-cfg-test";
    if (info != nullptr) {
        stem += std::string("-") + info->name();
    }
    // Turns characters other than letters, digits and '-' into '_', so the test name is usable in
    // a folder name; for example "Reads/2" becomes "Reads_2".
    for (char& c : stem) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
            c = '_';
        }
    }
    std::error_code error;
    // create_directory returns false when the folder already exists, so the loop moves on to the
    // next number.
    do {
        folder = base / (stem + "-" + std::to_string(folderNumber++));
    } while (!std::filesystem::create_directory(folder, error));
}

TempFolder::~TempFolder() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder, error);
}

std::string TempFolder::Name(const std::string& name) const {
    return (folder / name).generic_string();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadTextFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool HasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        // For example, "3f-07" fits "xx-99", but "3F-07" does not, because 'x' accepts only
        // lowercase hexadecimal digits.
        const bool fits = shape[i] == '9'   ? digit
                          : shape[i] == 'x' ? digit || (c >= 'a' && c <= 'f')
                                            : c == shape[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

Outcome Capture(const std::function<int()>& call, const std::string& input) {
    TempFolder inputFolder;
    const auto inputPath = inputFolder.path() / "stdin.txt";
    WriteFile(inputPath, input);
    EXPECT_NE(std::freopen(inputPath.string().c_str(), "r", stdin), nullptr);
    // Flushing first keeps output that is already buffered out of this capture.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome outcome{};
    outcome.result = call();
    // Flushed again so that buffered C stdio output reaches the capture before it is read.
    std::fflush(stdout);
    std::fflush(stderr);
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.out = testing::internal::GetCapturedStdout();
#ifdef _WIN32
    const char* nullDevice = "NUL";
#else
    const char* nullDevice = "/dev/null";
#endif
    // Lets the input file go; later reads see the end of input.
    EXPECT_NE(std::freopen(nullDevice, "r", stdin), nullptr);
    return outcome;
}

Outcome Load(const std::string& cfgName, CfgFile& cfg, CfgLoad* load) {
    return Capture([&] {
        const CfgLoad loaded = LoadCfgFile(cfgName.c_str(), cfg);
        if (load != nullptr) {
            *load = loaded;
        }
        // The call's result becomes Outcome.result, so tests can check success without a CfgLoad.
        return loaded.loaded ? 1 : 0;
    });
}

std::vector<uint8_t> DefaultImage() {
    // 0x40 .. 0x58; 0x59 .. 0x74 hold 0x00.
    static const uint8_t head[] = {0x06, 0x06, 0x02, 0x05, 0x01, 0x04, 0x00, 0x2A, 0x29,
                                   0x1E, 0x1E, 0x1D, 0x25, 0x21, 0xCF, 0x7E, 0x15, 0x01,
                                   0x06, 0x65, 0x99, 0x3A, 0x00, 0x67, 0x58};
    // 0x35 (53) bytes for 0x40 through 0x74; only the first 25 come from head.
    std::vector<uint8_t> image(0x75 - 0x40, 0x00);
    std::copy(std::begin(head), std::end(head), image.begin());
    return image;
}

std::string CfgText(const std::vector<uint8_t>& values, const std::string& model) {
    std::string text = "[Registers]\n";
    char line[32];
    for (size_t k = 0; k < values.size(); ++k) {
        // For example, k = 0 with value 0x06 gives "0x40=0x06".
        std::snprintf(line, sizeof line, "0x%02X=0x%02X\n", static_cast<unsigned>(0x40 + k), values[k]);
        text += line;
    }
    text += "[Options]\n";
    // An empty model writes no Chip line, leaving the file without a model.
    if (!model.empty()) {
        text += "Chip=" + model + "\n";
    }
    return text;
}

std::string RegisterLines(int first, int last) {
    std::string text;
    char line[32];
    for (int a = first; a <= last; ++a) {
        std::snprintf(line, sizeof line, "0x%02X=0x01\n", static_cast<unsigned>(a));
        text += line;
    }
    return text;
}

CfgFile MakeTable(const std::vector<uint8_t>& values, const std::string& model) {
    CfgFile cfg;
    cfg.cfgFileName = "table.cfg";
    for (size_t k = 0; k < values.size(); ++k) {
        // Entry k gets address 0x40 + k; values must fit in cfgPairs.
        cfg.cfgPairs[k] = CfgPair{static_cast<uint8_t>(0x40 + k), values[k]};
    }
    cfg.cfgPairCount = static_cast<uint16_t>(values.size());
    // A name that matches none of these leaves cfg.model at its default.
    const ChipModel models[] = {ChipModel::TQ4700, ChipModel::TQ4701, ChipModel::TQ4702, ChipModel::TQ4703};
    for (ChipModel m : models) {
        if (model == ChipModelName(m)) {
            cfg.model = m;
        }
    }
    return cfg;
}

std::vector<std::pair<int, int>> Table(const CfgFile& cfg) {
    std::vector<std::pair<int, int>> table;
    for (int k = 0; k < cfg.cfgPairCount; ++k) {
        table.emplace_back(cfg.cfgPairs[k].address, cfg.cfgPairs[k].value);
    }
    return table;
}

uint16_t Crc(const std::vector<uint8_t>& bytes) {
    // With no bytes, the result stays 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc = Crc16Update(crc, b);
    }
    return crc;
}

} // namespace cfgtest
