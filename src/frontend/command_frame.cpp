#include "frontend/command_frame.h"

#include "bridge/link.h"
#include "common/console.h"
#include "platform/platform.h"

#include <cstdio>

void Announce(const char* header, const char* headerEnd) {
    std::printf("\n");
    std::printf("%s", header);
    std::printf("%s", headerEnd);
    std::printf("\n");
}

int OpenOrClose() {
    if (OpenCommunication(0) == 0) {
        CloseCommunication();
        return 0;
    }
    return 1;
}

int AnnounceAndOpen(const char* header, const char* headerEnd) {
    Announce(header, headerEnd);
    return OpenOrClose();
}

int ReportCrcComparison(const CrcVerdictLines& lines, uint16_t softwareCrc, uint16_t hardwareCrc) {
    if (softwareCrc == hardwareCrc) {
        std::printf("\n");
        std::printf("%s", lines.ok);
        std::printf(" CRC value is %#04x ", softwareCrc);
        std::printf("\n");
        return 1;
    }
    console::SetColour(platform::colourError);
    std::printf("\n");
    std::printf("%s", lines.mismatch);
    std::printf("%s", lines.mismatchEnd);
    std::printf("Software CRC value is %#04x ", softwareCrc);
    std::printf("\n");
    std::printf("Hardware CRC value is %#04x ", hardwareCrc);
    std::printf("\n");
    console::Normal();
    return 0;
}
