#include "platform/station/browser.h"
#include "platform/station/child_processes.h"

#include <string>
#include <thread>

namespace platform {

bool OpenInBrowser(const std::filesystem::path& file) {
    ChildProcess browser;
    std::string reason;
    if (!StartChild("/usr/bin/xdg-open", {file.string()}, {}, {}, browser, reason)) {
        return false;
    }
    // xdg-open ends once the browser runs; nobody waits for it but this thread.
    std::thread([browser]() mutable {
        char buffer[256];
        while (ReadChildOutput(browser, buffer, sizeof buffer) > 0) {
        }
        WaitChild(browser);
    }).detach();
    return true;
}

} // namespace platform
