// The station console's runs: child processes whose output it reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// A child process with its standard output and standard error on one pipe.
struct ChildProcess {
    intptr_t process = -1; // Linux: the process id; Windows: its handle
    intptr_t output = -1;  // the pipe's reading end
    uint32_t id = 0;
    intptr_t group = -1; // Windows: the job object holding it and whatever it starts; Linux: unused
    intptr_t stop = -1;  // Windows: the event that asks it to stop (stopEventVariable); Linux: unused
};

// A variable of a child's environment: set to `value`, or left out when `remove`.
struct EnvironmentChange {
    std::string name;
    std::string value;
    bool remove = false;
};

// Starts `program` (no shell: the arguments reach it as they are) in `folder` with this process's
// environment changed as given, no standard input, and its output on the child's pipe. A process group
// of its own, so that a Ctrl-C at the console reaches only us, and we decide how each run ends. The
// child inherits its standard streams alone: none of our sockets, files or other children's pipes
// (Linux: every other descriptor closed before exec; Windows: a handle list of the pipe alone).
// False, with the system's reason, when it could not be started.
bool StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, const std::vector<EnvironmentChange>& environment,
                ChildProcess& child, std::string& reason);
// Reads what the child wrote; 0 at the end of its output (or on a failure).
size_t ReadChildOutput(const ChildProcess& child, char* buffer, size_t size);
// Asks the child to stop as a Ctrl-C at its console would (Linux: SIGINT to its process group;
// Windows: its stop event, and Ctrl-Break to its process group), so that it ends through its own
// interruption path.
void InterruptChild(const ChildProcess& child);
// Ends the child at once, with whatever it started (Linux: its process group; Windows: its job).
void KillChild(const ChildProcess& child);
// Waits for the child's end without releasing it: until WaitChild, its id (Linux: its process group)
// stays its own, so InterruptChild and KillChild never reach another process meanwhile.
void AwaitChildEnd(const ChildProcess& child);
// Waits for the child's end and releases what it held: its exit status (128 + the signal that ended
// it, on Linux).
int WaitChild(ChildProcess& child);

// The folder of the running program; empty when it cannot be had.
std::filesystem::path ProgramFolder();
// The tool's and the simulator build's file names here.
extern const char* const toolProgramName;
extern const char* const simProgramName;

} // namespace platform
