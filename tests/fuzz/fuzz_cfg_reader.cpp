// The CFG reader as the commands load their file, with its question, against the parse of the same
// bytes. The first byte of the input: its low seven bits are the number of bytes after it that the
// operator types (capped to what there is), its high bit grows the file by a hole past the size limit.
// The rest is the CFG file.
#include "cfg/cfg_file.h"
#include "frontend/command_frame.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

bool SameTable(const CfgFile& a, const CfgFile& b) {
    if (a.cfgPairCount != b.cfgPairCount || a.model != b.model) {
        return false;
    }
    for (int k = 0; k < a.cfgPairCount; ++k) {
        if (a.cfgPairs[k].address != b.cfgPairs[k].address || a.cfgPairs[k].value != b.cfgPairs[k].value) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool grown = size != 0 && (data[0] & 0x80) != 0;
    const size_t answers = size == 0 ? 0 : std::min<size_t>(data[0] & 0x7F, size - 1);
    const uint8_t* file = size == 0 ? data : data + 1 + answers;
    const size_t fileSize = size == 0 ? 0 : size - 1 - answers;

    static const std::string cfgPath = (fuzz::ScratchFolder() / "fuzz.cfg").string();
    static const std::filesystem::path extractionPath = fuzz::ScratchFolder() / cfgExtractionFileName;
    fuzz::WriteBytes(cfgPath, file, fileSize);
    if (grown) {
        std::filesystem::resize_file(cfgPath, cfgMaxFileBytes + 1);
    }
    std::error_code ignored;
    std::filesystem::remove(extractionPath, ignored);
    fuzz::SetStandardInput(data + (size == 0 ? 0 : 1), answers);

    CfgFile cfg;
    RunRecord record;
    int status = -1;
    const bool goesOn = LoadCommandCfg(cfgPath.c_str(), OnBrokenRules::Ask, cfg, record, status);
    const bool extracted = std::filesystem::exists(extractionPath, ignored);
    if (!goesOn && status != 1) {
        fuzz::Fail("a load that stops ended with a status other than 1");
    }
    // Over the size limit, the file is refused before anything is written.
    if (grown) {
        if (goesOn || cfg.cfgPairCount != 0) {
            fuzz::Fail("a file over the size limit was read");
        }
        if (extracted) {
            fuzz::Fail("a file over the size limit left an extraction file");
        }
        return 0;
    }
    // Within them, the load does what the parse of the same bytes finds.
    const CfgParse parse = ParseCfgText(std::string_view(reinterpret_cast<const char*>(file), fileSize));
    if (extracted != Accepted(parse)) {
        fuzz::Fail("the extraction file and the parse disagree on whether the file is accepted");
    }
    if (goesOn && !Accepted(parse)) {
        fuzz::Fail("a file the parse refuses was loaded");
    }
    if (Accepted(parse) && parse.brokenRules.empty() && !goesOn) {
        fuzz::Fail("a clean file was not loaded");
    }
    if (goesOn && !SameTable(cfg, parse.cfg)) {
        fuzz::Fail("the loaded table is not the parse's");
    }
    if (goesOn) {
        // What every consumer relies on: entry k is the byte for 0x40 + k, within the EEPROM.
        if (cfg.cfgPairCount > cfgMaxRegisterLines) {
            fuzz::Fail("more entries than the EEPROM has bytes");
        }
        for (int k = 0; k < cfg.cfgPairCount; ++k) {
            if (cfg.cfgPairs[k].address != 0x40 + k) {
                fuzz::Fail("entry k is not the byte for 0x40 + k");
            }
        }
        if (cfg.model == ChipModel::Unknown) {
            fuzz::Fail("a file names a model outside the family");
        }
    }
    return 0;
}
