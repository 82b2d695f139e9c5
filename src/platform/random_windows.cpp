/*
 * Fills a buffer from rand_s, one unsigned int per step.
 */
#include "platform/random.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace platform {

bool RandomBytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < size; i += sizeof(unsigned int)) {
        unsigned int word = 0;
        if (rand_s(&word) != 0) {
            return false;
        }
        // The last word is cut short: size 6 copies 4 bytes, then 2.
        std::memcpy(bytes + i, &word, std::min(sizeof word, size - i));
    }
    return true;
}

} // namespace platform
