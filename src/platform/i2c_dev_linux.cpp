/*
 * Finds the i2c-dev adapters by reading the sysfs class folder, then opens, drives and closes one
 * adapter node through the i2c-dev ioctls. OpenI2cBus checks the path with stat and opens it. It
 * then confirms with fstat that the same file was opened, and with I2C_FUNCS that the adapter does
 * plain I2C. The descriptor it returns is the I2cBus that I2cTransfer, I2cAddressBusy and
 * CloseI2cBus take.
 */
#include "platform/i2c_dev.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// The character devices of i2c-dev (Documentation/admin-guide/devices.txt).
constexpr unsigned i2cDevMajor = 89;

// A short sysfs attribute, its line end removed; empty when it cannot be read.
std::string ReadAttribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    char text[256];
    // At most 255 bytes are read, so a longer attribute is cut; a failed read (-1) or an empty
    // file gives an empty text.
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    std::string value(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return value;
}

} // namespace

std::vector<I2cAdapter> ListI2cAdapters() {
    const char* const classFolder = "/sys/class/i2c-dev";
    std::vector<std::pair<unsigned long, I2cAdapter>> found;
    DIR* folder = opendir(classFolder);
    if (folder == nullptr) {
        return {};
    }
    while (const dirent* entry = readdir(folder)) {
        // Only names made of "i2c-" and one to six decimal digits pass, so "." and ".." are
        // skipped and stoul below can neither throw nor overflow: "i2c-12" gives bus 12, while
        // "i2c-1a" is left out.
        const char* digits = entry->d_name + 4;
        if (std::strncmp(entry->d_name, "i2c-", 4) != 0 || *digits == '\0' ||
            std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 6) {
            continue;
        }
        I2cAdapter adapter{std::string("/dev/") + entry->d_name,
                           ReadAttribute(std::string(classFolder) + "/" + entry->d_name + "/name")};
        found.emplace_back(std::stoul(digits), adapter);
    }
    closedir(folder);
    // Sorting by bus number rather than by name puts i2c-10 after i2c-2; readdir itself promises
    // no order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<I2cAdapter> adapters;
    for (auto& entry : found) {
        adapters.push_back(entry.second);
    }
    return adapters;
}

const char* const i2cDevMissing = nullptr;

I2cBus OpenI2cBus(const std::string& node, std::string& reason) {
    struct stat status {};
    // stat follows a link, so a link to a node is accepted; the device and inode found here are
    // what the fstat after the open must match.
    if (stat(node.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return noI2cBus;
    }
    if (!S_ISCHR(status.st_mode) || major(status.st_rdev) != i2cDevMajor) {
        reason = "not an i2c-dev node";
        return noI2cBus;
    }
    // Non-blocking and never our controlling terminal: a node swapped after the check (a serial port)
    // must not act on the open alone.
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        reason = std::strerror(error);
        if (error == EACCES || error == EPERM) {
            reason += " (the i2c group, or a udev rule for the adapter, gives access)";
        }
        return noI2cBus;
    }
    // Only the node that was checked is kept: nothing is sent to another file put in its place.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        reason = "the node changed while it was opened";
        close(fd);
        return noI2cBus;
    }
    unsigned long functions = 0;
    // I2C_FUNCS fills the adapter's bitmask of supported transfer kinds; an adapter that only does
    // SMBus lacks I2C_FUNC_I2C.
    if (ioctl(fd, I2C_FUNCS, &functions) != 0) {
        reason = std::string("I2C_FUNCS: ") + std::strerror(errno);
        close(fd);
        return noI2cBus;
    }
    if ((functions & I2C_FUNC_I2C) == 0) {
        reason = "the adapter offers no plain I2C transfers (I2C_FUNC_I2C), only SMBus";
        close(fd);
        return noI2cBus;
    }
    // A valid descriptor is never negative, so it cannot equal noI2cBus (-1).
    return fd;
}

bool I2cTransfer(I2cBus bus, uint16_t slave, bool read, uint8_t* buffer, uint16_t size) {
    i2c_msg message{};
    message.addr = slave;
    message.flags = read ? I2C_M_RD : 0;
    message.len = size;
    message.buf = buffer;
    i2c_rdwr_ioctl_data transfer{&message, 1};
    // I2C_RDWR returns how many messages it carried out, so with one message success is exactly 1;
    // a failure returns -1.
    return ioctl(static_cast<int>(bus), I2C_RDWR, &transfer) == 1;
}

bool I2cAddressBusy(I2cBus bus, uint16_t slave) {
    // Plain I2C_SLAVE answers EBUSY for an address a driver has claimed; any other failure, such
    // as an address out of range, gives false.
    return ioctl(static_cast<int>(bus), I2C_SLAVE, static_cast<unsigned long>(slave)) != 0 && errno == EBUSY;
}

void CloseI2cBus(I2cBus bus) {
    if (bus != noI2cBus) {
        close(static_cast<int>(bus));
    }
}

} // namespace platform
