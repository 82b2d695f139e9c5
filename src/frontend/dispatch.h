#pragma once

// Runs the handler of commandState and returns the run's exit status.
int Dispatch();
