// The process starter on Windows: the game starts suspended with its standard handles on three
// pipes, joins a job object without limits (so the job holds it and everything it starts, and
// closing the client's handles stops nothing), then resumes. Two threads read its output.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "lib/files.hpp"
#include "os/utf16_win32.hpp"
#include "process/game_process.hpp"
#include "process/output_readers.hpp"

namespace brenmoor {

struct GameProcessOs {
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    HANDLE stop = nullptr;  // manual-reset event: set to tell the readers to stop
    OutputReaders readers;
};

namespace {

// STILL_ACTIVE: what GetExitCodeProcess reports for a process that has not ended.
constexpr DWORD kStillActive = 259;
// How long a reader waits for the stop request before it looks at its pipe again.
constexpr DWORD kReaderPollMs = 10;

// "{call}: {system message}" for the error code the call left.
Error system_error(const char* call, DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0 && message != nullptr) text = to_utf8(std::wstring_view(message, length));
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return make_error(std::string(call) + ": " + text);
}

struct OwnedHandle {
    HANDLE h = nullptr;
    OwnedHandle() = default;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
    HANDLE release() { return std::exchange(h, nullptr); }
};

struct PipeEnds {
    OwnedHandle read;
    OwnedHandle write;
};

// An inheritable pipe whose client end (`client_reads` tells which) is not inherited.
Status make_pipe(PipeEnds& pipe, bool client_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&pipe.read.h, &pipe.write.h, &inherit, 0)) return system_error("CreatePipe", GetLastError());
    HANDLE client_end = client_reads ? pipe.read.h : pipe.write.h;
    if (!SetHandleInformation(client_end, HANDLE_FLAG_INHERIT, 0)) {
        return system_error("SetHandleInformation", GetLastError());
    }
    return Ok{};
}

void read_output(GameProcessOs& os, HANDLE pipe) {
    char buffer[kOutputChunk];
    auto read_available = [&](DWORD available) {
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(sizeof buffer));
        if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return false;
        deliver_output(os.readers, std::string_view(buffer, got));
        return true;
    };
    // Anonymous pipes have no overlapped reads; waiting on the stop event between looks at the
    // pipe keeps the reader joinable while the game is silent.
    bool stopping = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            if (WaitForSingleObject(os.stop, kReaderPollMs) == WAIT_OBJECT_0) {
                stopping = true;
                break;
            }
            continue;
        }
        if (!read_available(available)) break;
    }
    // Asked to stop: pass on what the pipe already holds, without waiting for more.
    for (std::size_t drained = 0; stopping && drained < kOutputDrainLimit;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        if (!read_available(available)) break;
        drained += std::min<std::size_t>(available, sizeof buffer);
    }
    CloseHandle(pipe);
    mark_reader_done(os.readers);
}

}  // namespace

namespace {

// A process attribute list that names the only handles a new process inherits.
struct InheritList {
    std::vector<unsigned char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

    InheritList() = default;
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList() {
        if (list != nullptr) DeleteProcThreadAttributeList(list);
    }
};

template <std::size_t N>
Result<std::unique_ptr<InheritList>> inherit_only(HANDLE (&handles)[N]) {
    auto attributes = std::make_unique<InheritList>();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes->storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes->storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        return system_error("InitializeProcThreadAttributeList", GetLastError());
    }
    attributes->list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                   nullptr)) {
        return system_error("UpdateProcThreadAttribute", GetLastError());
    }
    return attributes;
}

}  // namespace

void GameProcessOsDeleter::operator()(GameProcessOs* os) const {
    if (os->stop != nullptr) SetEvent(os->stop);
    join_readers(os->readers);
    for (HANDLE h : {os->stop, os->process, os->job}) {
        if (h != nullptr) CloseHandle(h);
    }
    delete os;
}

Result<StartedProcess> start_game_process(const std::vector<std::string>& words,
                                          const std::filesystem::path& playtest_dir, bool maximize,
                                          ConsoleSink sink) {
    if (words.empty()) return make_error("no program to start");
    auto program = resolve_program(words.front(), playtest_dir);
    if (!program) return program.error();
    std::vector<std::string> command = words;
    if (*program) command.front() = path_text(**program);
    std::wstring command_line = to_wide(windows_command_line(command));
    const std::wstring application = *program ? (*program)->native() : std::wstring();
    const std::wstring directory = playtest_dir.native();

    PipeEnds in, out, err;
    if (auto made = make_pipe(in, false); !made) return made.error();
    if (auto made = make_pipe(out, true); !made) return made.error();
    if (auto made = make_pipe(err, true); !made) return made.error();

    STARTUPINFOEXW extended{};
    STARTUPINFOW& startup = extended.StartupInfo;
    startup.cb = sizeof extended;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read.h;
    startup.hStdOutput = out.write.h;
    startup.hStdError = err.write.h;
    if (maximize) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWMAXIMIZED;
    }
    // The game inherits its three pipe ends and nothing else the client holds open.
    HANDLE inherited[] = {in.read.h, out.write.h, err.write.h};
    auto attributes = inherit_only(inherited);
    if (!attributes) return attributes.error();
    extended.lpAttributeList = (*attributes)->list;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                        nullptr, TRUE, CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, directory.c_str(),
                        &startup, &info)) {
        return system_error("CreateProcessW", GetLastError());
    }
    OwnedHandle process, thread;
    process.h = info.hProcess;
    thread.h = info.hThread;
    // The game's ends now belong to the game; closing the client's end of standard input puts
    // the game's standard input at end-of-file.
    in.read.reset();
    in.write.reset();
    out.write.reset();
    err.write.reset();

    auto fail = [&](const char* call, DWORD code) {
        TerminateProcess(process.h, 1);
        return system_error(call, code);
    };
    OwnedHandle job;
    job.h = CreateJobObjectW(nullptr, nullptr);
    if (job.h == nullptr) return fail("CreateJobObjectW", GetLastError());
    if (!AssignProcessToJobObject(job.h, process.h)) return fail("AssignProcessToJobObject", GetLastError());
    OwnedHandle stop;
    stop.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop.h == nullptr) return fail("CreateEventW", GetLastError());

    GameProcess game;
    game.os.reset(new GameProcessOs);
    GameProcessOs& os = *game.os;
    os.job = job.release();
    os.process = process.release();
    os.stop = stop.release();
    os.readers.sink = std::move(sink);
    os.readers.reading = 2;
    os.readers.out = std::thread(read_output, std::ref(os), out.read.release());
    os.readers.err = std::thread(read_output, std::ref(os), err.read.release());

    if (ResumeThread(thread.h) == static_cast<DWORD>(-1)) {
        const DWORD code = GetLastError();
        TerminateJobObject(os.job, 1);
        return system_error("ResumeThread", code);
    }
    return StartedProcess{program_name(words.front()), std::move(game)};
}

bool game_is_running(GameProcess& game) {
    if (!game.os) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(game.os->job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
        return false;
    }
    return accounting.ActiveProcesses != 0;
}

void terminate_game(GameProcess& game) {
    if (game.os) TerminateJobObject(game.os->job, 1);
}

std::optional<std::uint32_t> game_exit_code(GameProcess& game) {
    if (!game.os) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(game.os->process, &code) || code == kStillActive) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

std::optional<int> game_exit_signal(GameProcess&) { return std::nullopt; }

bool wait_for_output_end(GameProcess& game, std::chrono::milliseconds timeout) {
    if (!game.os) return true;
    return wait_readers_done(game.os->readers, timeout);
}

}  // namespace brenmoor
