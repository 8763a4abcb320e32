/*
 * Routes program text to the terminal and answers questions about it; most of the work is for
 * Windows. There ConsoleText swaps the buffers of std::cout and std::cerr for two HandleBuffer
 * objects, which collect text in pending_ and pass it either to write_console_text or back through
 * the replaced buffer. The handle is examined again at each flush. The replaced buffers must
 * outlive the new ones, whose destructors may still write through them. The crash filter writes
 * straight to the error handle, past these buffers.
 */
#include "engine/core/platform_console.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "engine/core/windows_api.hpp"
// after windows.h
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace korvane::platform {

#ifdef _WIN32

bool is_terminal(StdStream stream) {
    return _isatty(stream == StdStream::Out ? _fileno(stdout) : _fileno(stderr)) != 0;
}

bool enable_terminal_sequences() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Redirected output has no console mode, so GetConsoleMode fails and the answer is false.
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // srWindow is the visible part, not the whole scroll buffer, and both edges are inclusive:
    // Left 0 and Right 119 give 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void set_binary_stdout() {
    // Text already buffered must leave under the old mode, because line ends are translated when
    // the C runtime writes the buffer out.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

std::string utf8_of(std::wstring_view w) {
    // The conversion call rejects a length of zero, so empty text returns early. The first call
    // measures, the second fills: the single character Ж gives n = 2.
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

std::wstring utf16_of(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Bytes of `text` up to the last whole UTF-8 character (a character cut by a
// flush waits for its remaining bytes).
std::size_t whole_characters(std::string_view text) {
    std::size_t i = text.size();
    std::size_t back = 0;
    // Steps back over continuation bytes to the lead byte, which tells the character's length. For
    // "a" and D0 (the first half of Ж) back is 0 and need is 2, so the result is 1 and D0 waits;
    // with D0 96 back is 1 and all the text counts.
    while (i > 0 && back < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return text.size();
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    std::size_t need = 1;
    if (lead >= 0xF0)
        need = 4;
    else if (lead >= 0xE0)
        need = 3;
    else if (lead >= 0xC0)
        need = 2;
    if (need == 1) return text.size();
    return back + 1 >= need ? text.size() : i - 1;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A stream buffer in front of a standard handle: a console gets the text
// through WriteConsoleW, anything else the bytes through the C runtime's
// buffer as before (its text or binary mode included).
class HandleBuffer : public std::streambuf {
  public:
    HandleBuffer(DWORD which, std::streambuf* runtime) : which_(which), runtime_(runtime) {}
    ~HandleBuffer() override { flush(true); }

  private:
    int_type overflow(int_type c) override {
        // A call with eof brings no character to store, and returning eof itself would report a
        // failure.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending_.push_back(static_cast<char>(c));
        if (c == '\n' || pending_.size() >= 4096) flush(false);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        if (pending_.size() >= 4096 || pending_.find('\n') != std::string::npos) flush(false);
        return n;
    }
    int sync() override { return flush(false) ? 0 : -1; }

    bool flush(bool all) {
        const HANDLE handle = GetStdHandle(which_);
        if (!is_console(handle)) {
            const auto n = static_cast<std::streamsize>(pending_.size());
            // No conversion happens on this path, so a character cut in half may pass; its other
            // bytes follow later. pending_ is emptied even after a failure, so the same bytes are
            // not sent twice.
            const bool ok = runtime_->sputn(pending_.data(), n) == n && runtime_->pubsync() == 0;
            pending_.clear();
            return ok;
        }
        // Only the last flush, from the destructor, sends an incomplete character, since nothing
        // can complete it any more.
        const std::size_t n = all ? pending_.size() : whole_characters(pending_);
        if (n == 0) return true;
        const bool ok = write_console_text(handle, std::string_view(pending_).substr(0, n));
        pending_.erase(0, n);
        return ok;
    }

    DWORD which_;
    std::streambuf* runtime_;
    std::string pending_;
};

}  // namespace

bool write_console_text(void* handle, std::string_view utf8) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    if (is_console(handle)) {
        const std::wstring wide = utf16_of(utf8);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            // Zero units written counts as a failure, or the loop would not end. When each call
            // takes its full share, 20000 units go out as 8192, 8192 and 3616.
            if (!WriteConsoleW(handle, wide.data() + done, n, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - done, 1u << 20));
        if (!WriteFile(handle, utf8.data() + done, n, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

std::vector<std::string> program_arguments(int, char**) {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    if (!wide) return args;
    for (int i = 1; i < n; ++i)
        args.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return args;
}

struct ConsoleText::Streams {
    // The member order matters: old_out and old_err are set first because the two buffers below
    // receive them.
    std::streambuf* old_out = std::cout.rdbuf();
    std::streambuf* old_err = std::cerr.rdbuf();
    HandleBuffer out{STD_OUTPUT_HANDLE, old_out};
    HandleBuffer err{STD_ERROR_HANDLE, old_err};
};

ConsoleText::ConsoleText() {
    // Earlier text has to go out through the old buffers first, so that it stays ahead of what
    // follows.
    std::cout.flush();
    std::cerr.flush();
    streams_ = new Streams;
    std::cout.rdbuf(&streams_->out);
    std::cerr.rdbuf(&streams_->err);
}

ConsoleText::~ConsoleText() {
    std::cout.flush();
    std::cerr.flush();
    // The streams get their old buffers back before the delete, so they do not point at destroyed
    // ones.
    std::cout.rdbuf(streams_->old_out);
    std::cerr.rdbuf(streams_->old_err);
    delete streams_;  // its buffers hand over what they still hold
}

namespace {

// Ends the process with status 1 after one line on the error stream (runs on
// the crashed thread).
LONG WINAPI end_crashed_process(EXCEPTION_POINTERS* info) {
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "Аварийное завершение: исключение 0x%08lX по адресу %p\n",
                      static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                      info->ExceptionRecord->ExceptionAddress);
    // snprintf returns the full length even when it cut the text, hence the limit of 159 bytes.
    if (n > 0)
        write_console_text(GetStdHandle(STD_ERROR_HANDLE),
                           std::string_view(line, std::min<std::size_t>(n, sizeof line - 1)));
    // Ends the process without running destructors or exit handlers, which could stumble over the
    // state the crash left.
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void end_crashes_with_failure() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_crashed_process);
}

#else

bool is_terminal(StdStream stream) {
    return isatty(stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

bool enable_terminal_sequences() {
    // True for redirected output too; whether a terminal is there is a separate question for
    // is_terminal.
    return true;
}

int terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void set_binary_stdout() {}

void end_crashes_with_failure() {}

std::vector<std::string> program_arguments(int argc, char** argv) {
    // With argc 0 the range is empty; a fixed offset of 1 would start past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

struct ConsoleText::Streams {};

ConsoleText::ConsoleText() = default;

ConsoleText::~ConsoleText() = default;

#endif

std::string local_time_text(std::time_t when, const char* format) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit into buf, so the result is
    // then empty, not cut.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

}  // namespace korvane::platform
