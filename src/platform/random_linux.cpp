/*
 * Fills a buffer through getrandom, repeating calls until every byte is written.
 */
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

bool RandomBytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero or another error gives false, leaving the buffer partly filled.
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace platform
