// What the fuzz targets share: a scratch folder of their own and standard input from the fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// A fresh folder under the system's temporary folder, made once per process and removed at its end.
// The per-user data folder points into it, so a dump file lands there too.
const std::filesystem::path& ScratchFolder();

void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size);

// Standard input reads these bytes, then its end.
void SetStandardInput(const uint8_t* data, size_t size);

// Stops the process in a way libFuzzer reports, with the input that caused it.
[[noreturn]] void Fail(const char* what);

} // namespace fuzz
