/*
 * Prints the state lines of a link and maps each opening step to a LinkOpened value. OpenLink runs
 * find, in-use check, connect and start in that order and stops at the first failure it acts on.
 * Only an opening with OpenSteps::Checked looks at the connect result and at a failed reset. Any
 * other opening goes on to start and returns Ready unless initialisation fails.
 */
#include "frontend/link_lines.h"

#include "common/console.h"

#include <cstdio>

namespace {

void SayInUse(const LinkFound& found) {
    console::RedErr("KORV47xx Configuration Tool State: %s is in use by another run\n", found.named.c_str());
}

} // namespace

LinkOpened OpenLink(I2cLink& link, const BridgeOpening& opening) {
    const bool checked = opening.steps == OpenSteps::Checked;
    const LinkFound found = link.Find(opening.choice);
    // Any outcome other than Chosen returns NoneChosen. Only NoneListed prints the not-found line.
    if (found.outcome != LinkFound::Outcome::Chosen) {
        if (found.outcome == LinkFound::Outcome::NoneListed) {
            SayNotFound();
        }
        return LinkOpened::NoneChosen;
    }
    // With verbose 1, the adapter's start line and parameters are shown before the in-use check.
    if (opening.verbose == 1) {
        PrintLinkParameters(found);
    }
    // A link already in use is refused before Connect is called, so another run's connection is
    // not touched.
    if (found.inUse) {
        SayInUse(found);
        return LinkOpened::Failed;
    }
    // The default configuration does not look at the connection: a failure shows in the steps after it.
    const Connected connected = link.Connect();
    // When Connect reports InUse, the in-use line is printed after the red connection-failure
    // line.
    if (checked) {
        std::printf("\n");
        if (connected != Connected::Yes) {
            console::Red("KORV47xx Configuration Tool State:  Connection failed\n");
            if (connected == Connected::InUse) {
                SayInUse(found);
            }
            return LinkOpened::Failed;
        }
    }
    std::printf("KORV47xx Configuration Tool State: Initialized \n");
    const Started started = link.Start(opening.kbps);
    // InitFailed fails every opening. ResetFailed counts only for a checked opening, which alone
    // reaches the Ready line.
    if (started == Started::InitFailed) {
        console::Red("KORV47xx Configuration Tool State: Initialization failed\n");
        return LinkOpened::Failed;
    }
    if (!checked) {
        return LinkOpened::Ready;
    }
    if (started == Started::ResetFailed) {
        console::Red("KORV47xx Configuration Tool State: Reset failed\n");
        return LinkOpened::Failed;
    }
    std::printf("KORV47xx Configuration Tool State: Ready  \n");
    return LinkOpened::Ready;
}

void PrintLinkParameters(const LinkFound& found) {
    std::printf("\n");
    std::printf("KORV47xx Configuration Tool State: Start %s \n", found.start);
    std::printf("\n");
    std::printf("KORV47xx Configuration Tool Communication Parameters:\n");
    for (const LinkParameter& parameter : found.parameters) {
        std::printf("  %s= %s\n", parameter.name, parameter.value.c_str());
    }
}

void SayNotFound() {
    console::Red("KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n");
}

// Returns 1 whatever Close did, and it prints the goodbye line before closing.
int CloseCommunication(I2cLink& link) {
    std::printf("\n");
    std::printf("Close KORV47xx Configuration Tool communication ... Bye \n");
    link.Close();
    return 1;
}
