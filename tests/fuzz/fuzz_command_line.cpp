// The command line: recognition, checks and dispatch, on a bridge binding without any device, so a
// run never reaches hardware and ends quickly. The first byte of the input is what the operator
// types; the rest, split at NUL bytes, are the arguments after the program name.
#include "frontend/korv_main.h"
#include "fuzz_support.h"
#include "link/empty_binding.h"
#include "link/ft4222_link.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t maxArguments = 300; // past the 254 values a list command can hold

// The fuzzer's file names stay in the scratch folder: a CFG file may be named only there, and the
// extraction file is written beside it.
std::string Contained(std::string argument) {
    for (char& c : argument) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return argument;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path& folder = fuzz::ScratchFolder();
    std::filesystem::copy_file(std::filesystem::path(KORV_SOURCE_DIR) / "examples" / "TQ4702.cfg",
                               folder / "a.cfg", std::filesystem::copy_options::overwrite_existing);
    const std::string noOptions = "[Registers]\n0x40=0x06\n";
    fuzz::WriteBytes(folder / "b.cfg", reinterpret_cast<const uint8_t*>(noOptions.data()), noOptions.size());
    if (chdir(folder.c_str()) != 0) {
        fuzz::Fail("cannot enter the scratch folder");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SetStandardInput(data, size == 0 ? 0 : 1);
    std::vector<std::string> arguments{"korv47xx"};
    if (size > 1) {
        std::string current;
        for (size_t i = 1; i < size; ++i) {
            if (data[i] == 0) {
                arguments.push_back(Contained(current));
                current.clear();
            } else {
                current.push_back(static_cast<char>(data[i]));
            }
        }
        arguments.push_back(Contained(current));
    }
    if (arguments.size() > maxArguments) {
        return -1; // not kept in the corpus
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // No device is ever attached: the commands that use the bridge end at its search.
    EmptyBridge bridge;
    const RunLinks links = OneLink(std::make_unique<Ft4222Link>(bridge));
    const int status = KorvMain(static_cast<int>(arguments.size()), argv.data(), links, RunSettings{});
    if (status != 0 && status != 1) {
        fuzz::Fail("exit status neither 0 nor 1");
    }
    return 0;
}
