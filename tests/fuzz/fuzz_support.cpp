/*
 * Keeps one scratch folder per process, made on the first ScratchFolder call and removed when that
 * static is destroyed at exit. WriteBytes fills files there, SetStandardInput points stdin at one
 * of them, and Fail aborts.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fuzz {

namespace {

struct Scratch {
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korv-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it made.
        if (mkdtemp(pattern.data()) == nullptr) {
            Fail("no scratch folder");
        }
        folder = pattern;
        // The last argument 1 replaces any XDG_DATA_HOME already set.
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

} // namespace

const std::filesystem::path& ScratchFolder() {
    static Scratch scratch;
    return scratch.folder;
}

void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) {
        Fail("cannot write a scratch file");
    }
}

void SetStandardInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = ScratchFolder() / "stdin";
    WriteBytes(path, data, size);
    // Each call rewrites the same "stdin" file and reopens it, dropping bytes an earlier input
    // left unread.
    if (std::freopen(path.c_str(), "rb", stdin) == nullptr) {
        Fail("cannot reopen standard input");
    }
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz target check failed: %s\n", what);
    std::abort();
}

} // namespace fuzz
