/*
 * Wraps operating-system services behind one set of functions, with a Windows and a POSIX body
 * chosen at compile time: child processes with captured output and a time limit, environment and
 * PATH lookup, private temporary files, and a few desktop services. Failures to start, create,
 * write or open are thrown as KorvaneError, while lookups that find nothing return an empty value.
 * On Windows, text is UTF-8 at the interface, and widen and narrow convert it around the wide API
 * calls. The path normalisation at the end works on text alone and is compiled on both platforms.
 */
#include "engine/core/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record.hpp"

#ifdef _WIN32
#include "engine/core/windows_api.hpp"
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>
#pragma comment(lib, "shell32.lib")
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace korvane::platform {

#ifdef _WIN32

namespace {

// The first call has no buffer and only measures, the second fills. The length is passed
// explicitly, so no terminator is counted: the two UTF-8 bytes of "é" give n = 1. Empty input
// returns early because the API rejects a length of zero.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// The inverse of widen, with the same measure-then-fill pair of calls; here n counts bytes, so one
// L"é" gives 2.
std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// FormatMessageW allocates the buffer itself, so it must be released with LocalFree. A code the
// system has no text for is shown as its number.
std::string last_error_text(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buf, n)) : "код " + std::to_string(code);
    if (buf) LocalFree(buf);
    // System messages end in a line break, which would split the one-line error text they are
    // appended to.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it back
// unchanged.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line and shift
    // the ones after it.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (std::size_t i = 0;; ++i) {
        // Backslashes are special only when a quote follows them, so each run is counted first and
        // written once the next character is known.
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++slashes;
            ++i;
        }
        if (i == arg.size()) {
            // The closing quote comes next, so trailing backslashes are doubled to keep them from
            // escaping it: two become four.
            cmd.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Doubling keeps the backslashes literal and one more escapes the quote, so one
            // backslash before a quote becomes three.
            cmd.append(slashes * 2 + 1, L'\\');
        } else {
            cmd.append(slashes, L'\\');
        }
        cmd += arg[i];
    }
    cmd += L'"';
}

// Owns one kernel handle and closes it on scope exit, so the throws in run_process leak nothing.
// Copying is deleted because two owners would close the same handle twice.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        // Both null and INVALID_HANDLE_VALUE count as "no handle", since Windows calls differ in
        // which one they return on failure.
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// Reads what the pipe holds now without blocking. Returns false once the pipe
// is closed and empty.
bool read_available(HANDLE h, std::string& out) {
    char buf[65536];
    for (;;) {
        DWORD avail = 0;
        // Peeking fails once the write ends are closed and the data is drained, which is how the
        // end of output shows up.
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return false;
        if (avail == 0) return true;
        DWORD n = 0;
        // Asking for no more than the peeked amount keeps ReadFile from blocking on a pipe that is
        // still open.
        if (!ReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr)) return false;
        out.append(buf, n);
    }
}

}  // namespace

// Starts the child with both outputs on pipes and input from NUL, then alternates between draining
// the pipes and checking for exit until the child ends or the timeout passes. Failure to start
// throws; a timeout is reported in the result together with the output read so far.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
    std::string exe = program;
    // CreateProcessW does not search PATH when given an application name, so a bare name is
    // resolved here, first as it stands and then with ".exe". If neither is found the name is
    // passed on unchanged.
    if (exe.find_first_of("\\/") == std::string::npos) {
        std::string found = find_on_path(exe);
        if (found.empty()) found = find_on_path(exe + ".exe");
        if (!found.empty()) exe = found;
    }
    std::wstring wexe = widen(exe);
    std::wstring cmd;
    // By convention the first item of the command line is the program itself; the arguments follow
    // it.
    append_quoted(cmd, wexe);
    for (const auto& a : args) {
        cmd += L' ';
        append_quoted(cmd, widen(a));
    }

    // TRUE makes the handles created with this structure inheritable, which the child's ends need.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_r, out_w, err_r, err_w, in;
    if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0) || !CreatePipe(&err_r.h, &err_w.h, &sa, 0))
        throw KorvaneError("Не удалось запустить " + exe + ": " + last_error_text(GetLastError()));
    // The read ends belong to this process alone, so the inheritance they got from the shared
    // attributes is taken away again.
    SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
    in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       0, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) {
        in.h = nullptr;
        throw KorvaneError("Не удалось запустить " + exe + ": " + last_error_text(GetLastError()));
    }

    // Only these three handles are inherited, so that a process started by
    // another thread at the same time does not keep our pipes open.
    HANDLE inherit[3] = {in.h, out_w.h, err_w.h};
    SIZE_T attr_size = 0;
    // This call is expected to fail; it only reports how large the list must be.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
        throw KorvaneError("Не удалось запустить " + exe + ": " + last_error_text(GetLastError()));
    // Declared after attr_buf and therefore destroyed before it, so the list is deleted while its
    // memory still exists.
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } attr_guard{attrs};
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr))
        throw KorvaneError("Не удалось запустить " + exe + ": " + last_error_text(GetLastError()));

    STARTUPINFOEXW si{};
    // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT
    // below; otherwise the handle list is not taken into account.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.h;
    si.StartupInfo.hStdOutput = out_w.h;
    si.StartupInfo.hStdError = err_w.h;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    // Inheritance must be TRUE even with a handle list, which only narrows it. The command line
    // goes in as a writable buffer because CreateProcessW may modify it.
    if (!CreateProcessW(
            wexe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
            nullptr, &si.StartupInfo, &pi))
        throw KorvaneError("Не удалось запустить " + exe + ": " + last_error_text(GetLastError()));
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    // Our copies of the child's ends must be closed, or the reads never end.
    out_w.reset();
    err_w.reset();
    in.reset();

    // Both pipes are polled from this thread; a blocking read on one of them
    // could otherwise stall while the child fills the other.
    ProcessResult result;
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true;
    bool err_open = true;
    for (;;) {
        std::size_t before = result.out.size() + result.err.size();
        if (out_open) out_open = read_available(out_r.h, result.out);
        if (err_open) err_open = read_available(err_r.h, result.err);
        // Exit is tested before the deadline, so a child that has already ended is not reported as
        // timed out.
        if (WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            TerminateProcess(process.h, 1);
            // Termination is asynchronous; waiting for it makes the exit code final before it is
            // read below. That code is then 1, and timed_out tells it from a child that returned 1
            // itself.
            WaitForSingleObject(process.h, INFINITE);
            result.timed_out = true;
            break;
        }
        // The pause applies only to a round that brought no new bytes, so a busy child is drained
        // at full speed and an idle one costs little.
        if (result.out.size() + result.err.size() == before) Sleep(10);
    }
    // Whatever the child wrote before it ended is in the pipes now.
    if (out_open) read_available(out_r.h, result.out);
    if (err_open) read_available(err_r.h, result.err);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

std::optional<std::string> environment_value(std::string_view name) {
    const std::wstring wname = widen(name);
    // A zero length can mean empty or missing, so the error code decides; clearing it first keeps
    // an older error from being mistaken for this call's.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        // An empty value is set; a missing one reports ERROR_ENVVAR_NOT_FOUND.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // The measuring call counts the terminator and the filling call does not: "abc" gives 4, then
    // 3, and the resize drops the extra character.
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

// Tests the exact name in each PATH folder in order and returns the first regular file as UTF-8,
// or empty text. No extension is tried here; run_process does that.
std::string find_on_path(std::string_view name) {
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
    std::wstring wname = widen(name);
    std::size_t start = 0;
    // The comparison includes the end so that the last entry needs no semicolon: for "a;b" start
    // goes 0, 2, 4 and the loop ends as 4 exceeds 3.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        // Entries may be wrapped in quotes, which are not part of the folder name.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
            dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) {
            std::error_code ec;
            fs::path candidate = fs::path(dir) / wname;
            // With the error_code overload an unreachable folder counts as "not here" instead of
            // throwing and ending the search.
            if (fs::is_regular_file(candidate, ec)) return path_text(candidate);
        }
        start = end + 1;
    }
    return {};
}

fs::path make_private_temp_dir(std::string_view prefix) {
    // The user's temporary folder carries an ACL for that user alone; the folder
    // inherits it.
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) throw KorvaneError("Не удалось определить временную папку: " + ec.message());
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path dir = base / path_from_text(std::string(prefix) + random_hex(8));
        // Creation fails if the name exists, so a returned folder is always new. Only a name
        // collision is retried, with a fresh random suffix; another error would just repeat.
        if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw KorvaneError("Не удалось создать временную папку: " + last_error_text(GetLastError()));
}

void write_private_file(const fs::path& path, std::string_view bytes) {
    Handle f;
    // CREATE_NEW refuses an existing file, so nothing is overwritten, and a share mode of 0 keeps
    // others from opening it until it is closed.
    f.h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        f.h = nullptr;
        throw KorvaneError("Не удалось записать файл " + path_text(path) + ": " +
                           last_error_text(GetLastError()));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so the data goes in pieces of at most 1 MiB; done
        // advances by what was actually written.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(f.h, bytes.data() + done, chunk, &written, nullptr))
            throw KorvaneError("Не удалось записать файл " + path_text(path) + ": " +
                               last_error_text(GetLastError()));
        done += written;
    }
}

// Returns empty text when the program cannot be loaded or has no such resource, so callers cannot
// tell the two apart.
std::string embedded_manifest(const fs::path& program) {
    // Loaded as data, so none of the program's code runs.
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) return {};
    std::string text;
    if (HRSRC res = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const DWORD size = SizeofResource(image, res);
        HGLOBAL loaded = LoadResource(image, res);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        // The resource bytes belong to the loaded image, so they are copied before FreeLibrary.
        if (bytes) text.assign(static_cast<const char*>(bytes), size);
    }
    FreeLibrary(image);
    return text;
}

// Reads under HKEY_CURRENT_USER only. A key or value that cannot be read gives nullopt; a value of
// an unhandled type gives a RegistryValue with its default fields.
std::optional<RegistryValue> read_user_registry_value(std::string_view key_path,
                                                      std::string_view name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(key_path).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    struct KeyGuard {
        HKEY k;
        ~KeyGuard() { RegCloseKey(k); }
    } guard{key};
    std::wstring wname = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this call reports only type and size.
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The spare character keeps the buffer non-empty even for a value of zero bytes.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    RegistryValue value;
    if (type == REG_DWORD && size >= sizeof(DWORD)) {
        DWORD v = 0;
        // memcpy avoids reading a number through a byte pointer of another type.
        std::memcpy(&v, data.data(), sizeof v);
        value.kind = RegistryValue::Kind::Number;
        value.number = v;
    } else if (type == REG_QWORD && size >= sizeof(std::uint64_t)) {
        std::memcpy(&value.number, data.data(), sizeof value.number);
        value.kind = RegistryValue::Kind::Number;
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
        // The stored size usually includes the terminator: "ab" takes 6 bytes, thus 3 characters,
        // and the last is removed. Variables in REG_EXPAND_SZ text are left unexpanded.
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        value.kind = RegistryValue::Kind::Text;
        value.text = narrow(text);
    }
    return value;
}

void open_with_default_handler(const fs::path& path) {
    // ShellExecuteW reports failures as values up to 32.
    auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32)
        throw KorvaneError("Не удалось открыть " + path_text(path) + ": " +
                           last_error_text(GetLastError()));
}

void lower_current_thread_priority() noexcept {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

#else  // POSIX

namespace {

// Owns one descriptor. The empty state is -1, not 0, because 0 is a valid descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

}  // namespace

// Reads both outputs through poll until they close or time runs out, then waits for the exit
// within the same deadline. The two phases are separate because a child may close its outputs and
// keep running.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps a process started by another thread from inheriting the pipe ends and
    // holding them open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw KorvaneError("Не удалось запустить " + program + ": " + errno_text(errno));
    Fd out_r, out_w, err_r, err_w;
    out_r.fd = out_pipe[0];
    out_w.fd = out_pipe[1];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw KorvaneError("Не удалось запустить " + program + ": " + errno_text(errno));
    err_r.fd = err_pipe[0];
    err_w.fd = err_pipe[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input from /dev/null ends at once, so a child that reads it does not wait for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates at 1 and 2 do not carry the close-on-exec flag, so they survive into the
    // program while the originals are closed.
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);

    // The array holds pointers into program and args, which outlive the spawn call, and must end
    // in a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // A name without a slash is searched on PATH. The error comes back as the return value, not in
    // errno, hence errno_text(rc).
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw KorvaneError("Не удалось запустить " + program + ": " + errno_text(rc));
    // While this process held a write end, the reads would never see end of file.
    out_w.reset();
    err_w.reset();

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Clamped at zero, so a deadline passed by 5 ms gives 0 and not -5; callers test for exactly
    // 0.
    auto remaining_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0LL : static_cast<long long>(left.count());
    };

    // Read both outputs until they are closed or the time is up.
    char buf[65536];
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        long long left = remaining_ms();
        if (left == 0) break;
        // Only open pipes are listed, packed from slot 0, so owners and sinks map each slot back:
        // with stdout closed, slot 0 is stderr.
        pollfd fds[2];
        int n = 0;
        Fd* owners[2];
        std::string* sinks[2];
        if (out_r.fd >= 0) {
            fds[n] = {out_r.fd, POLLIN, 0};
            owners[n] = &out_r;
            sinks[n++] = &result.out;
        }
        if (err_r.fd >= 0) {
            fds[n] = {err_r.fd, POLLIN, 0};
            owners[n] = &err_r;
            sinks[n++] = &result.err;
        }
        // The cap of 1000 ms keeps the value within int however long the timeout is; the loop then
        // checks the deadline again.
        int ready =
            ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up also leads to a read, because data may remain in the pipe; a read of 0
            // then marks the real end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The reset sets the descriptor to -1, which drops this pipe from the next round
                // and ends the loop once both are gone.
                owners[i]->reset();
            }
        }
    }

    // Wait for the exit within the time left; stop the process after that.
    int status = 0;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (remaining_ms() == 0) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so a blocking wait is fine here, and it reaps
            // the child.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Death by a signal is reported as its negative number, so a child stopped by SIGKILL gives
    // -9, apart from ordinary codes 0 to 255.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = -WTERMSIG(status);
    return result;
}

std::optional<std::string> environment_value(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Returns the first regular file this user may execute. Empty PATH entries are skipped, so the
// current folder is not searched through them.
std::string find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty()) return {};
    std::string_view rest(path);
    while (true) {
        std::size_t colon = rest.find(':');
        // Without a colon the count is npos and the last entry is taken whole; the loop ends after
        // testing it.
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + std::string(name);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

fs::path make_private_temp_dir(std::string_view prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) throw KorvaneError("Не удалось определить временную папку: " + ec.message());
    std::string pattern = path_text(base / (std::string(prefix) + "XXXXXX"));
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated buffer,
    // from which the final name is then read.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp creates the folder with mode 0700.
    if (!::mkdtemp(buf.data()))
        throw KorvaneError("Не удалось создать временную папку: " + errno_text(errno));
    return fs::path(buf.data());
}

void write_private_file(const fs::path& path, std::string_view bytes) {
    Fd f;
    // O_EXCL refuses an existing file, and giving mode 0600 at creation leaves no moment when
    // others could open it.
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f.fd < 0)
        throw KorvaneError("Не удалось записать файл " + path_text(path) + ": " +
                           errno_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked, so the loop continues from done, and an
        // interrupted call is repeated.
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw KorvaneError("Не удалось записать файл " + path_text(path) + ": " +
                               errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string embedded_manifest(const fs::path&) {
    return {};
}

std::optional<RegistryValue> read_user_registry_value(std::string_view, std::string_view) {
    return std::nullopt;
}

void open_with_default_handler(const fs::path& path) {
#ifdef __APPLE__
    const std::string command = "open";
#else
    const std::string command = "xdg-open";
#endif
    // Looking the opener up first allows a message of its own that names the path to open by hand.
    const std::string program = find_on_path(command);
    if (program.empty())
        throw KorvaneError("Не найдена программа «" + command +
                           "», которая открывает файлы и "
                           "папки в программе по умолчанию. Откройте вручную: " +
                           path_text(path));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The opener's messages are discarded so that they do not mix with this program's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string target = path.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw KorvaneError("Не удалось запустить " + program + ": " + errno_text(rc) +
                           ". Откройте вручную: " + path_text(path));
    // Reaped on a thread of its own so that no zombie is left and nobody waits.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Has an effect on Linux only; elsewhere in this branch the priority stays as it is.
void lower_current_thread_priority() noexcept {
#ifdef __linux__
    // A thread's nice value is its own on Linux and is inherited by the
    // threads it creates, so the engine's reading pools follow it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

#endif

namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The components of `rest` joined by backslashes, with "." dropped and ".."
// taking back the component before it (never the root).
std::wstring normal_components(std::wstring_view rest) {
    // The parts are views into rest, copied only when joined. For "a/./b/../c" the list goes a,
    // then a b, then a, then a c, giving "a\c".
    std::vector<std::wstring_view> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !is_separator(rest[j]))
            ++j;
        const std::wstring_view part = rest.substr(i, j - i);
        if (part == L"..") {
            // With nothing left to take back, ".." is dropped, which keeps the result below the
            // root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::wstring out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back(L'\\');
        out.append(parts[k]);
    }
    return out;
}

}  // namespace

// Builds the extended-length form, for which Windows lifts the usual path limit but also skips its
// own clean-up; separators and dots must therefore be settled here. Works on text only and touches
// no file.
std::wstring long_path_form(std::wstring_view path) {
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
        (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]))
        return std::wstring(path);
    const bool letter = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                                             (path[0] >= L'a' && path[0] <= L'z'));
    if (letter && path[1] == L':' && is_separator(path[2])) {
        // The drive and its backslash are written apart from the components, so ".." cannot remove
        // them: C:/a/../b.txt becomes \\?\C:\b.txt.
        std::wstring out = L"\\\\?\\";
        out.append(path.substr(0, 2));
        out.push_back(L'\\');
        return out + normal_components(path.substr(3));
    }
    if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
        !is_separator(path[2])) {
        // \\server\share: the two first components are the root.
        std::size_t server_end = 2;
        while (server_end < path.size() && !is_separator(path[server_end]))
            ++server_end;
        std::size_t share_end = server_end + 1;
        while (share_end < path.size() && !is_separator(path[share_end]))
            ++share_end;
        // Without a share name there is no complete root to build on, so the path is left as it
        // was.
        if (server_end >= path.size() || share_end == server_end + 1) return std::wstring(path);
        std::wstring out = L"\\\\?\\UNC\\";
        out.append(path.substr(2, server_end - 2));
        out.push_back(L'\\');
        out.append(path.substr(server_end + 1, share_end - server_end - 1));
        // Only the part after the share is normalised: \\srv\share\a\..\b becomes
        // \\?\UNC\srv\share\b.
        const std::wstring tail = share_end < path.size()
                                      ? normal_components(path.substr(share_end + 1))
                                      : std::wstring();
        if (!tail.empty()) out.push_back(L'\\');
        return out + tail;
    }
    // Relative paths, and drive-relative ones such as C:a, depend on a current folder and stay
    // unchanged.
    return std::wstring(path);
}

std::filesystem::path long_path(const std::filesystem::path& path) {
#ifdef _WIN32
    std::error_code ec;
    // The extended form exists only for full paths, so the path is made absolute first; if that
    // fails, the original text is used.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return std::filesystem::path(long_path_form(ec ? path.wstring() : absolute.wstring()));
#else
    return path;
#endif
}

std::filesystem::path user_path(std::string_view utf8) {
    // Building from char8_t makes the library read the bytes as UTF-8 and not in the system's
    // narrow encoding.
    std::filesystem::path path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
    // Turns "/" into "\" on Windows and changes nothing on POSIX.
    return path.make_preferred();
}

}  // namespace korvane::platform
