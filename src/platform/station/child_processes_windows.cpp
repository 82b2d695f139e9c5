#include "platform/files.h"
#include "platform/interruptions.h"
#include "platform/station/child_processes.h"

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace platform {

namespace {

std::wstring WideOf(const std::string& text) {
    return NarrowPath(text.c_str()).wstring();
}

// One argument as the C runtime's parser reads it back: quoted when it holds a blank or a quote,
// backslashes doubled only before a quote.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool SameName(const std::wstring& variable, const std::wstring& name) {
    return variable.size() > name.size() && variable[name.size()] == L'=' &&
           CompareStringOrdinal(variable.c_str(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// Only one child at a time is created while its pipe's end is inheritable, so that no other child
// inherits it and holds the pipe open after this one ended.
std::mutex childCreation;

// Ctrl-Break reaches a run only through a console both share: a console program started without one
// (by a service, or from a pipe under wine) makes its own, hidden, and keeps its standard handles.
void ShareConsoleWithRuns() {
    static std::once_flag made;
    std::call_once(made, [] {
        if (GetConsoleCP() != 0) {
            return;
        }
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (AllocConsole() != 0) {
            ShowWindow(GetConsoleWindow(), SW_HIDE);
            SetStdHandle(STD_INPUT_HANDLE, input);
            SetStdHandle(STD_OUTPUT_HANDLE, output);
            SetStdHandle(STD_ERROR_HANDLE, error);
        }
    });
}

} // namespace

bool StartChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& folder, const std::vector<EnvironmentChange>& environment,
                ChildProcess& child, std::string& reason) {
    // Set here alone: a value in our own environment names no handle the child has.
    std::vector<std::wstring> changes{WideOf(stopEventVariable)};
    for (const EnvironmentChange& change : environment) {
        changes.push_back(WideOf(change.name));
    }
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        const std::wstring variable = entry;
        bool changed = false;
        for (const std::wstring& name : changes) {
            changed = changed || SameName(variable, name);
        }
        if (!changed) {
            block += variable;
            block += L'\0';
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const EnvironmentChange& change : environment) {
        if (!change.remove) {
            block += WideOf(change.name) + L"=" + WideOf(change.value);
            block += L'\0';
        }
    }
    std::wstring line;
    AppendArgument(line, program.wstring());
    for (const std::string& argument : arguments) {
        AppendArgument(line, WideOf(argument));
    }

    ShareConsoleWithRuns();
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (CreatePipe(&reading, &writing, nullptr, 0) == 0) {
        reason = "CreatePipe failed, error " + std::to_string(GetLastError());
        return false;
    }
    // Unnamed: no other program can set it, or make one of the same name first.
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        reason = "CreateEvent failed, error " + std::to_string(GetLastError());
        CloseHandle(reading);
        CloseHandle(writing);
        return false;
    }
    // Sockets are inheritable from their creation: the list names the handles the child may have.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) == 0) {
        reason = "InitializeProcThreadAttributeList failed, error " + std::to_string(GetLastError());
        CloseHandle(reading);
        CloseHandle(writing);
        CloseHandle(stop);
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION created{};
    BOOL started = FALSE;
    DWORD error = 0;
    {
        // Where the handle list is not honoured (older wine), one inheritable pipe end at a time.
        std::lock_guard<std::mutex> hold(childCreation);
        HANDLE inherited[2] = {nullptr, nullptr}; // the pipe's end, the stop event
        if (DuplicateHandle(GetCurrentProcess(), writing, GetCurrentProcess(), &inherited[0], 0, TRUE,
                            DUPLICATE_SAME_ACCESS) != 0 &&
            DuplicateHandle(GetCurrentProcess(), stop, GetCurrentProcess(), &inherited[1], SYNCHRONIZE, TRUE,
                            0) != 0 &&
            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr) != 0) {
            // An inherited handle keeps its value in the child.
            block +=
                WideOf(stopEventVariable) + L"=" +
                std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(inherited[1])));
            block += L'\0';
            block += L'\0';
            startup.lpAttributeList = attributes;
            startup.StartupInfo.hStdInput = nullptr;
            startup.StartupInfo.hStdOutput = inherited[0];
            startup.StartupInfo.hStdError = inherited[0];
            started = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                                         EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                                     block.data(), folder.empty() ? nullptr : folder.wstring().c_str(),
                                     &startup.StartupInfo, &created);
            error = GetLastError();
        } else {
            error = GetLastError();
        }
        for (HANDLE handle : inherited) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
    }
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(writing);
    if (started == 0) {
        CloseHandle(reading);
        CloseHandle(stop);
        reason = "CreateProcess failed, error " + std::to_string(error);
        return false;
    }
    // In a job of its own before it runs, so that whatever it starts ends with it; and with us, should
    // we end without ending it.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (AssignProcessToJobObject(job, created.hProcess) == 0) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    child.group = job == nullptr ? -1 : reinterpret_cast<intptr_t>(job);
    child.process = reinterpret_cast<intptr_t>(created.hProcess);
    child.output = reinterpret_cast<intptr_t>(reading);
    child.id = created.dwProcessId;
    child.stop = reinterpret_cast<intptr_t>(stop);
    return true;
}

size_t ReadChildOutput(const ChildProcess& child, char* buffer, size_t size) {
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(child.output), buffer, static_cast<DWORD>(size), &got, nullptr) ==
        0) {
        return 0;
    }
    return got;
}

void InterruptChild(const ChildProcess& child) {
    if (child.stop != -1) {
        SetEvent(reinterpret_cast<HANDLE>(child.stop));
    }
    // For a run that shares our console: a new process group has Ctrl-C disabled; Ctrl-Break reaches
    // it, and the tool takes it as Ctrl-C.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id);
}

void KillChild(const ChildProcess& child) {
    if (child.group != -1) {
        TerminateJobObject(reinterpret_cast<HANDLE>(child.group), 1);
    }
    TerminateProcess(reinterpret_cast<HANDLE>(child.process), 1);
}

void AwaitChildEnd(const ChildProcess& child) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(child.process), INFINITE);
}

int WaitChild(ChildProcess& child) {
    HANDLE process = reinterpret_cast<HANDLE>(child.process);
    WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    CloseHandle(reinterpret_cast<HANDLE>(child.output));
    if (child.group != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(child.group));
    }
    if (child.stop != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(child.stop));
    }
    child = ChildProcess{};
    return static_cast<int>(status);
}

std::filesystem::path ProgramFolder() {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
        return {};
    }
    name.resize(length);
    return std::filesystem::path(name).parent_path();
}

const char* const toolProgramName = "KORV47xx.exe";
const char* const simProgramName = "KORV47xx-sim.exe";

} // namespace platform
