#pragma once

// The whole run of one command: banner, recognition, checks, dispatch. Returns the exit status.
int KorvMain(int argc, char** argv);
