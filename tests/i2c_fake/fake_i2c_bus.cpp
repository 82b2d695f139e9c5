// korv_fake_i2c: runs one program with Linux i2c-dev adapters that exist for it alone, answered by the
// simulated board of KORV47XX_SIM_BOARD, without hardware or a kernel module. umockdev's test bed holds
// the adapters' sysfs entries and nodes; its preload library, in the program, sends their ioctls here,
// where the board's chips answer each I2C_RDWR message as they answer the FT4222's transfers.
//
//   korv_fake_i2c [--adapter N=NAME ...] [--smbus-only] [--busy ADDRESS ...] [--swap-node-at-open]
//                 -- PROGRAM ARGUMENTS...
//
// --adapter adds /dev/i2c-N named NAME (default: one, /dev/i2c-3 "KORV47xx simulated board"); every
// adapter reaches the one board. --smbus-only: the adapters offer SMBus transfers only, no plain I2C.
// --busy: a kernel driver holds the device at ADDRESS (0x00 to 0x7F): I2C_SLAVE answers EBUSY, while
// I2C_SLAVE_FORCE and I2C_RDWR reach it, as the kernel's i2c-dev does. --swap-node-at-open: the
// program's first open of a node opens a new file put in its place just before (korv_swap_node.so,
// beside the fake), as a link swapped after a check would.
// The exit status is the program's (128 + the signal when one ended it); the board file is saved after
// it, as the simulator program saves it.
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/board_file.h"
#include "sim/boards.h"
#include "sim/ft4222_model.h"

#include <umockdev.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// The most messages one I2C_RDWR call may carry, and the longest message, as the kernel allows them.
constexpr uint32_t maxMessages = I2C_RDWR_IOCTL_MAX_MSGS;
constexpr uint16_t maxMessageBytes = 8192;

struct Bench {
    sim::Board board;
    bool smbusOnly = false;
    std::vector<unsigned long> busy;
    uint16_t slave = 0; // I2C_SLAVE, for the SMBus calls
};

// Writes `value` into the client's memory the argument points to, on completion.
template <typename Value> void Answer(UMockdevIoctlData* argument, const Value& value) {
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(argument, 0, sizeof value, nullptr);
    std::memcpy(target->data, &value, sizeof value);
}

// Each message one transfer on the bus, in order; the first that fails ends the call, as an adapter
// stops at a missing acknowledge. The number of messages done, or -1 with errno's value in `error`.
int ReadWrite(Bench& bench, UMockdevIoctlData* argument, int& error) {
    UMockdevIoctlData* request =
        umockdev_ioctl_data_resolve(argument, 0, sizeof(i2c_rdwr_ioctl_data), nullptr);
    i2c_rdwr_ioctl_data call{};
    std::memcpy(&call, request->data, sizeof call);
    if (call.nmsgs == 0 || call.nmsgs > maxMessages) {
        error = EINVAL;
        return -1;
    }
    UMockdevIoctlData* messages = umockdev_ioctl_data_resolve(request, offsetof(i2c_rdwr_ioctl_data, msgs),
                                                              call.nmsgs * sizeof(i2c_msg), nullptr);
    for (uint32_t i = 0; i < call.nmsgs; ++i) {
        i2c_msg message{};
        std::memcpy(&message, messages->data + i * sizeof message, sizeof message);
        if (message.len > maxMessageBytes || (message.flags & I2C_M_TEN) != 0) {
            error = EINVAL;
            return -1;
        }
        UMockdevIoctlData* bytes = umockdev_ioctl_data_resolve(
            messages, i * sizeof message + offsetof(i2c_msg, buf), message.len, nullptr);
        const bool read = (message.flags & I2C_M_RD) != 0;
        if (sim::BusTransfer(bench.board, !read, message.addr, bytes->data, message.len) != sim::statusOk) {
            error = ENXIO; // no acknowledge
            return -1;
        }
    }
    return static_cast<int>(call.nmsgs);
}

// The SMBus calls i2cget and i2cdetect make, as the kernel emulates them on a plain I2C adapter.
int Smbus(Bench& bench, UMockdevIoctlData* argument, int& error) {
    UMockdevIoctlData* request =
        umockdev_ioctl_data_resolve(argument, 0, sizeof(i2c_smbus_ioctl_data), nullptr);
    i2c_smbus_ioctl_data call{};
    std::memcpy(&call, request->data, sizeof call);
    const bool read = call.read_write == I2C_SMBUS_READ;
    uint8_t bytes[2] = {call.command, 0};
    bool done = false;
    if (call.size == I2C_SMBUS_QUICK) {
        done = sim::BusTransfer(bench.board, !read, bench.slave, bytes, 0) == sim::statusOk;
    } else if (call.size == I2C_SMBUS_BYTE || call.size == I2C_SMBUS_BYTE_DATA) {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(request, offsetof(i2c_smbus_ioctl_data, data),
                                                              sizeof(i2c_smbus_data), nullptr);
        if (call.size == I2C_SMBUS_BYTE && read) {
            done = sim::BusTransfer(bench.board, false, bench.slave, data->data, 1) == sim::statusOk;
        } else if (call.size == I2C_SMBUS_BYTE) {
            done = sim::BusTransfer(bench.board, true, bench.slave, bytes, 1) == sim::statusOk;
        } else if (read) {
            done = sim::BusTransfer(bench.board, true, bench.slave, bytes, 1) == sim::statusOk &&
                   sim::BusTransfer(bench.board, false, bench.slave, data->data, 1) == sim::statusOk;
        } else {
            bytes[1] = data->data[0];
            done = sim::BusTransfer(bench.board, true, bench.slave, bytes, 2) == sim::statusOk;
        }
    } else {
        error = EOPNOTSUPP;
        return -1;
    }
    if (!done) {
        error = ENXIO;
        return -1;
    }
    return 0;
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    Bench& bench = *static_cast<Bench*>(data);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    int result = 0;
    int error = 0;
    switch (umockdev_ioctl_client_get_request(client)) {
    case I2C_FUNCS: {
        const unsigned long functions =
            bench.smbusOnly ? I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA
                            : I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        Answer(argument, functions);
        break;
    }
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        // The argument is the address itself, not a pointer to it.
        unsigned long address = 0;
        std::memcpy(&address, argument->data,
                    std::min(sizeof address, static_cast<size_t>(argument->data_len)));
        const bool held = std::find(bench.busy.begin(), bench.busy.end(), address) != bench.busy.end();
        if (address > 0x7F) {
            result = -1;
            error = EINVAL;
        } else if (held && umockdev_ioctl_client_get_request(client) == I2C_SLAVE) {
            result = -1;
            error = EBUSY;
        } else {
            bench.slave = static_cast<uint16_t>(address);
        }
        break;
    }
    case I2C_RDWR:
        result = bench.smbusOnly ? (error = EOPNOTSUPP, -1) : ReadWrite(bench, argument, error);
        break;
    case I2C_SMBUS:
        result = Smbus(bench, argument, error);
        break;
    default:
        result = -1;
        error = ENOTTY;
    }
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

struct Child {
    GMainLoop* loop = nullptr;
    int status = 0;
};

void OnChildEnd(GPid pid, gint status, gpointer data) {
    Child& child = *static_cast<Child*>(data);
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    g_spawn_close_pid(pid);
    g_main_loop_quit(child.loop);
}

int Usage() {
    std::fprintf(stderr, "usage: korv_fake_i2c [--adapter N=NAME ...] [--smbus-only] [--busy ADDRESS ...] "
                         "[--swap-node-at-open] -- PROGRAM ARGUMENTS...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> adapters;
    Bench bench;
    bool swapNode = false;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        const std::string option = argv[first];
        if (option == "--smbus-only") {
            bench.smbusOnly = true;
        } else if (option == "--swap-node-at-open") {
            swapNode = true;
        } else if (option == "--adapter" && first + 1 < argc) {
            const std::string value = argv[++first];
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                return Usage();
            }
            adapters.emplace_back("i2c-" + value.substr(0, equals), value.substr(equals + 1));
        } else if (option == "--busy" && first + 1 < argc) {
            char* end = nullptr;
            const unsigned long address = std::strtoul(argv[++first], &end, 0);
            if (*end != '\0' || address > 0x7F) {
                return Usage();
            }
            bench.busy.push_back(address);
        } else {
            return Usage();
        }
    }
    if (first + 1 >= argc) {
        return Usage();
    }
    if (adapters.empty()) {
        adapters.emplace_back("i2c-3", "KORV47xx simulated board");
    }
    const std::vector<std::filesystem::path> paths = sim::BoardFilePaths();
    if (paths.empty() || sim::LoadBoardFile(paths.front(), bench.board) == 0) {
        std::fprintf(stderr, "korv_fake_i2c: no board file (KORV47XX_SIM_BOARD)\n");
        return 2;
    }
    // The program really waits through its pauses: the chip keeps time with it.
    bench.board.realtime = true;
    bench.board.clock.Start(true);
    std::string unopened;
    bench.board.lock = platform::TryLockFile(sim::LockFilePath(bench.board), unopened);
    if (bench.board.lock != platform::noFileLock && sim::ReloadBoardChips(bench.board) == 0) {
        return 2;
    }
    const std::filesystem::path logPath = platform::EnvironmentPath("KORV47XX_SIM_LOG");
    if (!logPath.empty()) {
        bench.board.callLog = platform::CreateRegularTextFile(logPath);
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), &bench);
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    for (size_t i = 0; i < adapters.size(); ++i) {
        const std::string& bus = adapters[i].first;
        const std::string number = std::to_string(89) + ":" + bus.substr(4);
        gchar* syspath = umockdev_testbed_add_device(testbed, "i2c-dev", bus.c_str(), nullptr, "name",
                                                     adapters[i].second.c_str(), "dev", number.c_str(),
                                                     nullptr, "DEVNAME", ("/dev/" + bus).c_str(), nullptr);
        g_free(syspath);
        // The test bed records the node's numbers; the node itself is ours to lay down.
        gchar* node = g_build_filename(root, "dev", bus.c_str(), nullptr);
        g_file_set_contents(node, "", 0, nullptr);
        g_free(node);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed, ("/dev/" + bus).c_str(), handler, &error)) {
            std::fprintf(stderr, "korv_fake_i2c: %s\n", error->message);
            return 2;
        }
    }

    gchar** environment = g_get_environ();
    const char* preload = g_environ_getenv(environment, "LD_PRELOAD");
    std::string preloads =
        std::string("libumockdev-preload.so.0") + (preload != nullptr ? std::string(" ") + preload : "");
    if (swapNode) {
        // Before umockdev's, so that its open comes first.
        gchar* self = g_file_read_link("/proc/self/exe", nullptr);
        gchar* folder = g_path_get_dirname(self != nullptr ? self : "");
        preloads = std::string(folder) + "/korv_swap_node.so " + preloads;
        g_free(folder);
        g_free(self);
    }
    environment = g_environ_setenv(environment, "LD_PRELOAD", preloads.c_str(), TRUE);
    environment = g_environ_setenv(environment, "UMOCKDEV_DIR", root, TRUE);
    // A sanitized program wants its runtime first among the libraries; umockdev's comes before it.
    const char* asan = g_environ_getenv(environment, "ASAN_OPTIONS");
    const std::string asanOptions =
        std::string(asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
        "verify_asan_link_order=0";
    environment = g_environ_setenv(environment, "ASAN_OPTIONS", asanOptions.c_str(), TRUE);

    Child child;
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv + first + 1, environment,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                G_SPAWN_CHILD_INHERITS_STDIN),
                       nullptr, nullptr, &pid, &error)) {
        std::fprintf(stderr, "korv_fake_i2c: %s\n", error->message);
        return 2;
    }
    child.loop = g_main_loop_new(nullptr, FALSE);
    g_child_watch_add(pid, OnChildEnd, &child);
    g_main_loop_run(child.loop);

    g_main_loop_unref(child.loop);
    g_strfreev(environment);
    g_free(root);
    g_object_unref(handler);
    g_object_unref(testbed); // removes its folder
    if (bench.board.callLog != nullptr) {
        std::fclose(bench.board.callLog);
        bench.board.callLog = nullptr;
    }
    std::vector<sim::Board> boards{bench.board};
    return sim::SaveBoards(boards) == 1 ? child.status : 2;
}
