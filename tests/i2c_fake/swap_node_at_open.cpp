// korv_swap_node: a preload library of the fake adapters (korv_fake_i2c --swap-node-at-open). The first
// open of an i2c-dev node puts a new file in the place of the test bed's node just before it, as another
// user swapping a link between the tool's check of the node and its open would: what the program then
// opens is not what it checked.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace {

bool swapped = false;

void SwapIfNode(const char* path) {
    const char* root = std::getenv("UMOCKDEV_DIR");
    if (swapped || root == nullptr || path == nullptr || std::strncmp(path, "/dev/i2c-", 9) != 0) {
        return;
    }
    swapped = true;
    // The test bed's own files lie outside /dev: umockdev passes these calls through.
    const std::string node = std::string(root) + path;
    const std::string other = node + ".swapped";
    if (FILE* file = std::fopen(other.c_str(), "w")) {
        std::fclose(file);
        std::rename(other.c_str(), node.c_str());
    }
}

using OpenFunction = int (*)(const char*, int, ...);

int Open(const char* name, const char* path, int flags, va_list rest) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
    SwapIfNode(path);
    return reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name))(path, flags, mode);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = Open("open", path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = Open("open64", path, flags, rest);
    va_end(rest);
    return fd;
}
