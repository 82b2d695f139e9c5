/*
 * Starts, reads, signals and reaps child processes through posix_spawn. Each child leads a process
 * group of its own, so a signal sent to the negative pid reaches everything the run started.
 * StartChild builds the environment and argument arrays and a close-on-exec pipe whose writing end
 * becomes the child's standard output and error; the reading end goes into ChildProcess.output. A
 * caller reads with ReadChildOutput until it returns 0, may call InterruptChild or KillChild, may
 * call AwaitChildEnd, and ends with WaitChild, which reaps the child and closes the pipe.
 */
#include "platform/station/child_processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace platform {

extern "C" char** environ;

bool StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, const std::vector<EnvironmentChange>& environment,
                ChildProcess& child, std::string& reason) {
    std::vector<std::string> variables;
    // An inherited variable is dropped when any change names it, whether that change sets or
    // removes it. The match needs the whole name followed by '=': for "PATH=/bin" and the name
    // "PATH", 9 > 4, the prefix matches and character 4 is '=', so it is dropped, while "PATHX=1"
    // is kept.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const bool changed =
            std::any_of(environment.begin(), environment.end(), [&](const EnvironmentChange& c) {
                return variable.size() > c.name.size() && variable.compare(0, c.name.size(), c.name) == 0 &&
                       variable[c.name.size()] == '=';
            });
        if (!changed) {
            variables.push_back(variable);
        }
    }
    // Set values come after the kept ones, so an inherited name that is also set appears only with
    // its new value.
    for (const EnvironmentChange& change : environment) {
        if (!change.remove) {
            variables.push_back(change.name + "=" + change.value);
        }
    }
    // These pointers point into `variables` and `args`, which must neither grow nor be destroyed
    // until posix_spawn has run.
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // argv[0] is the program path, which is also the path posix_spawn runs, with no PATH search.
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : args) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int ends[2];
    // With O_CLOEXEC on both ends, the pipe stays out of every other child; the dup2 copies made
    // below for the child's descriptors 1 and 2 do not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that reads it gets end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    // Whatever a library opened without O_CLOEXEC (the HTTP server's sockets) stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signals we ignore (nohup, SIGPIPE) stay ignored in a child unless reset, and the tool keeps an
    // ignored interruption ignored: Stop would not reach it.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the child's own pid its group id, which the negative pids in InterruptChild
    // and KillChild rely on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our writing end is closed in every case: while it stays open, reading the pipe never reaches
    // end of file.
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        reason = std::strerror(failed);
        return false;
    }
    child.process = pid;
    child.output = ends[0];
    child.id = static_cast<uint32_t>(pid);
    return true;
}

size_t ReadChildOutput(const ChildProcess& child, char* buffer, size_t size) {
    for (;;) {
        // read gives 0 once every writer has closed the pipe. EINTR retries, and any other error
        // also returns 0, so callers take it as the end.
        const ssize_t got = read(static_cast<int>(child.output), buffer, size);
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

// To its process group, as a terminal sends Ctrl-C: whatever the run started goes too, and no process
// of its keeps the output pipe open.
void InterruptChild(const ChildProcess& child) {
    // The check keeps a released child (-1) or 0 from turning into kill(1, ...) or kill(0, ...).
    if (child.process > 0) {
        kill(-static_cast<pid_t>(child.process), SIGINT);
    }
}

void KillChild(const ChildProcess& child) {
    if (child.process > 0) {
        kill(-static_cast<pid_t>(child.process), SIGKILL);
    }
}

void AwaitChildEnd(const ChildProcess& child) {
    // WNOWAIT leaves the ended child unreaped, so its pid and group id cannot be reused until
    // WaitChild.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child.process), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

int WaitChild(ChildProcess& child) {
    int status = 0;
    // On a failure other than EINTR, status stays 0, and the result is then 0.
    while (waitpid(static_cast<pid_t>(child.process), &status, 0) < 0 && errno == EINTR) {
    }
    if (child.output >= 0) {
        close(static_cast<int>(child.output));
    }
    child = ChildProcess{};
    // Example: ended by SIGKILL (9) gives 137; exit(3) gives 3.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

std::filesystem::path ProgramFolder() {
    std::error_code failure;
    // /proc/self/exe links to the running executable; when it can't be read, the result is an
    // empty path.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::filesystem::path{} : self.parent_path();
}

const char* const toolProgramName = "korv47xx";
const char* const simProgramName = "korv47xx-sim";

} // namespace platform
