// korv_fake_i2c: runs one program with Linux i2c-dev adapters that exist for it alone, answered by the
// simulated board of KORV47XX_SIM_BOARD, without hardware or a kernel module. umockdev's test bed holds
// the adapters' sysfs entries and nodes; its preload library, in the program, sends their ioctls here,
// where the board's chips answer each I2C_RDWR message as they answer the FT4222's transfers.
//
//   korv_fake_i2c [--adapter N=NAME ...] [--smbus-only] [--busy ADDRESS ...] [--swap-node-at-open]
//                 -- PROGRAM ARGUMENTS...
//   korv_fake_i2c [--adapter N=NAME ...] [--smbus-only] [--busy ADDRESS ...] --serve
//
// --adapter adds /dev/i2c-N named NAME (default: one, /dev/i2c-3 "KORV47xx simulated board"); every
// adapter reaches the one board. --smbus-only: the adapters offer SMBus transfers only, no plain I2C.
// --busy: a kernel driver holds the device at ADDRESS (0x00 to 0x7F): I2C_SLAVE answers EBUSY, while
// I2C_SLAVE_FORCE and I2C_RDWR reach it, as the kernel's i2c-dev does. --swap-node-at-open: the
// program's first open of a node opens a new file put in its place just before (korv_swap_node.so,
// beside the fake), as a link swapped after a check would.
// The exit status is the program's (128 + the signal when one ended it); the board file is saved after
// it, as the simulator program saves it.
//
// --serve keeps one test bed for many runs, since setting one up costs more than most runs: it prints
// the environment a program needs to reach the adapters (NAME=value lines, then an empty line) and
// reads requests from standard input, answering each with "ok" or "error <why>":
//   begin NODE<TAB>BOARD<TAB>CALL-LOG   the adapter NODE (/dev/i2c-N) answers from this board file,
//                                       logging its transfers (an empty CALL-LOG: none) until
//   end NODE                            the board file is saved, as after a run of its own.
// Each adapter has a board of its own, so runs on different adapters go side by side. It ends with
// its input.
#include "platform/files.h"
#include "platform/locks.h"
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
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// The most messages one I2C_RDWR call may carry, and the longest message, as the kernel allows them.
constexpr uint32_t maxMessages = I2C_RDWR_IOCTL_MAX_MSGS;
constexpr uint16_t maxMessageBytes = 8192;

struct Bench {
    sim::Board board;
    bool loaded = false; // between a begin and an end when serving
    uint16_t slave = 0;  // I2C_SLAVE, for the SMBus calls
};

struct Bus {
    bool smbusOnly = false;
    std::vector<unsigned long> busy;
    std::vector<std::string> nodes; // /dev/i2c-N, one per adapter
    std::vector<Bench> benches;     // one for all adapters, or one each when serving
    GMainLoop* loop = nullptr;
};

Bench* BenchOf(Bus& bus, const std::string& node) {
    for (size_t i = 0; i < bus.nodes.size(); ++i) {
        if (bus.nodes[i] == node) {
            return &bus.benches[bus.benches.size() == 1 ? 0 : i];
        }
    }
    return nullptr;
}

// The board file's state on the bench, its clock running in real time, its call log opened. 1: loaded.
int LoadBench(Bench& bench, const std::filesystem::path& board, const std::filesystem::path& log) {
    bench.board = sim::Board{};
    bench.slave = 0;
    if (sim::LoadBoardFile(board, bench.board) == 0) {
        return 0;
    }
    // The program really waits through its pauses: the chip keeps time with it.
    bench.board.realtime = true;
    bench.board.clock.Start(true);
    std::string unopened;
    bench.board.lock = platform::TryLockFile(sim::LockFilePath(bench.board), unopened);
    if (bench.board.lock != platform::noFileLock && sim::ReloadBoardChips(bench.board) == 0) {
        return 0;
    }
    if (!log.empty()) {
        bench.board.callLog = platform::CreateRegularTextFile(log);
    }
    bench.loaded = true;
    return 1;
}

// After the run: the call log closed, the board file saved as the simulator saves it. 1: saved.
int SaveBench(Bench& bench) {
    bench.loaded = false;
    if (bench.board.callLog != nullptr) {
        std::fclose(bench.board.callLog);
        bench.board.callLog = nullptr;
    }
    std::vector<sim::Board> boards{bench.board};
    return sim::SaveBoards(boards);
}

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
    Bus& bus = *static_cast<Bus*>(data);
    Bench* found = BenchOf(bus, umockdev_ioctl_client_get_devnode(client));
    if (found == nullptr || !found->loaded) {
        // Served, but no run has begun on this adapter: as a bus with nothing behind it.
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    Bench& bench = *found;
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    int result = 0;
    int error = 0;
    switch (umockdev_ioctl_client_get_request(client)) {
    case I2C_FUNCS: {
        const unsigned long functions =
            bus.smbusOnly ? I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA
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
        const bool held = std::find(bus.busy.begin(), bus.busy.end(), address) != bus.busy.end();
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
        result = bus.smbusOnly ? (error = EOPNOTSUPP, -1) : ReadWrite(bench, argument, error);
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
    std::fprintf(stderr,
                 "usage: korv_fake_i2c [--adapter N=NAME ...] [--smbus-only] [--busy ADDRESS ...] "
                 "[--swap-node-at-open] -- PROGRAM ARGUMENTS...\n"
                 "       korv_fake_i2c [--adapter N=NAME ...] [--smbus-only] [--busy ADDRESS ...] --serve\n");
    return 2;
}

// What a program needs to reach the test bed's adapters: umockdev's preload library and folder.
gchar** ProgramEnvironment(gchar** environment, const gchar* root, bool swapNode) {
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
    return g_environ_setenv(environment, "ASAN_OPTIONS", asanOptions.c_str(), TRUE);
}

// One request of a serving fake; the answer line.
std::string Serve(Bus& bus, const std::string& request) {
    const size_t space = request.find(' ');
    const std::string verb = request.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : request.substr(space + 1);
    const size_t tab = rest.find('\t');
    Bench* bench = BenchOf(bus, rest.substr(0, tab));
    if (bench == nullptr || (verb != "begin" && verb != "end")) {
        return "error unknown request";
    }
    if (verb == "end") {
        return !bench->loaded           ? "error not begun"
               : SaveBench(*bench) == 1 ? "ok"
                                        : "error board file not saved";
    }
    const size_t logTab = tab == std::string::npos ? tab : rest.find('\t', tab + 1);
    if (logTab == std::string::npos || bench->loaded) {
        return bench->loaded ? "error already begun" : "error begin NODE<TAB>BOARD<TAB>CALL-LOG";
    }
    return LoadBench(*bench, rest.substr(tab + 1, logTab - tab - 1), rest.substr(logTab + 1)) == 1
               ? "ok"
               : "error no board file";
}

gboolean OnRequest(GIOChannel* channel, GIOCondition, gpointer data) {
    Bus& bus = *static_cast<Bus*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(bus.loop);
        return FALSE;
    }
    std::string request(line, length);
    g_free(line);
    while (!request.empty() && request.back() == '\n') {
        request.pop_back();
    }
    std::printf("%s\n", Serve(bus, request).c_str());
    std::fflush(stdout);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> adapters;
    Bus bus;
    bool serve = false;
    bool swapNode = false;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        const std::string option = argv[first];
        if (option == "--smbus-only") {
            bus.smbusOnly = true;
        } else if (option == "--serve") {
            serve = true;
        } else if (option == "--swap-node-at-open") {
            swapNode = true;
        } else if (option == "--busy" && first + 1 < argc) {
            char* end = nullptr;
            const unsigned long address = std::strtoul(argv[++first], &end, 0);
            if (*end != '\0' || address > 0x7F) {
                return Usage();
            }
            bus.busy.push_back(address);
        } else if (option == "--adapter" && first + 1 < argc) {
            const std::string value = argv[++first];
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                return Usage();
            }
            adapters.emplace_back("i2c-" + value.substr(0, equals), value.substr(equals + 1));
        } else {
            return Usage();
        }
    }
    if (serve == (first + 1 < argc)) {
        return Usage();
    }
    if (adapters.empty()) {
        adapters.emplace_back("i2c-3", "KORV47xx simulated board");
    }
    for (const auto& adapter : adapters) {
        bus.nodes.push_back("/dev/" + adapter.first);
    }
    bus.benches.resize(serve ? adapters.size() : 1);
    if (!serve) {
        const std::vector<std::filesystem::path> paths = sim::BoardFilePaths();
        if (paths.empty() ||
            LoadBench(bus.benches[0], paths.front(), platform::EnvironmentPath("KORV47XX_SIM_LOG")) == 0) {
            std::fprintf(stderr, "korv_fake_i2c: no board file (KORV47XX_SIM_BOARD)\n");
            return 2;
        }
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), &bus);
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    for (size_t i = 0; i < adapters.size(); ++i) {
        const std::string& name = adapters[i].first;
        const std::string number = std::to_string(89) + ":" + name.substr(4);
        gchar* syspath = umockdev_testbed_add_device(testbed, "i2c-dev", name.c_str(), nullptr, "name",
                                                     adapters[i].second.c_str(), "dev", number.c_str(),
                                                     nullptr, "DEVNAME", bus.nodes[i].c_str(), nullptr);
        g_free(syspath);
        // The test bed records the node's numbers; the node itself is ours to lay down.
        gchar* node = g_build_filename(root, "dev", name.c_str(), nullptr);
        g_file_set_contents(node, "", 0, nullptr);
        g_free(node);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed, bus.nodes[i].c_str(), handler, &error)) {
            std::fprintf(stderr, "korv_fake_i2c: %s\n", error->message);
            return 2;
        }
    }

    gchar** environment = ProgramEnvironment(g_get_environ(), root, swapNode);
    bus.loop = g_main_loop_new(nullptr, FALSE);
    Child child;
    child.loop = bus.loop;
    if (serve) {
        for (const char* name : {"LD_PRELOAD", "UMOCKDEV_DIR", "ASAN_OPTIONS"}) {
            std::printf("%s=%s\n", name, g_environ_getenv(environment, name));
        }
        std::printf("\n");
        std::fflush(stdout);
        GIOChannel* requests = g_io_channel_unix_new(0);
        g_io_add_watch(requests, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), OnRequest, &bus);
        g_io_channel_unref(requests);
    } else {
        GPid pid = 0;
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv + first + 1, environment,
                           static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                    G_SPAWN_CHILD_INHERITS_STDIN),
                           nullptr, nullptr, &pid, &error)) {
            std::fprintf(stderr, "korv_fake_i2c: %s\n", error->message);
            return 2;
        }
        g_child_watch_add(pid, OnChildEnd, &child);
    }
    g_main_loop_run(bus.loop);

    g_main_loop_unref(bus.loop);
    g_strfreev(environment);
    g_free(root);
    g_object_unref(handler);
    g_object_unref(testbed); // removes its folder
    int saved = 1;
    for (Bench& bench : bus.benches) {
        if (bench.loaded && SaveBench(bench) != 1) {
            saved = 0;
        }
    }
    return saved == 1 ? child.status : 2;
}
