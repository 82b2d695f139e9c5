/*
 * The messages every link shares: the not-found state line, and the closing message, which closes
 * the link and returns 1.
 */
#include "link/i2c_link.h"

#include "common/console.h"

#include <cstdio>

void SayNotFound() {
    console::Red("KORV47xx Configuration Tool State: KORV47xx Configuration Tool not found\n");
}

int CloseCommunication(I2cLink& link) {
    std::printf("\n");
    std::printf("Close KORV47xx Configuration Tool communication ... Bye \n");
    link.Close();
    return 1;
}
