// The simulator build's binding of the bridge library interface: the board's calls and clock.
#pragma once

void BindSimulatedBoard();
