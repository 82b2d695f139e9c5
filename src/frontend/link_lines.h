// The state lines of a link, the same for every link: its opening step by step, the adapter it found
// and its closing.
#pragma once

#include "link/i2c_link.h"

enum class LinkOpened { Ready, NoneChosen, Failed };

// Finds, connects and starts the link as `opening` says, with the state lines. NoneChosen: none listed,
// or none of those listed is the one the run names; Failed: chosen, but it could not be opened or set
// up. Every failure is printed.
LinkOpened OpenLink(I2cLink& link, const BridgeOpening& opening);
// The "Start" block and the parameters of the adapter found.
void PrintLinkParameters(const LinkFound& found);
// The red line of a run that finds no adapter to use.
void SayNotFound();
// Prints the goodbye line and closes the link.
int CloseCommunication(I2cLink& link);
