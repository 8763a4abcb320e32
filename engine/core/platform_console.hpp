#pragma once
// The console side of the platform layer: whether a standard stream is a
// terminal, its width, raw (binary) standard output, and local date-time text.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

enum class StdStream { Out, Err };

// The stream is an interactive terminal (isatty / _isatty).
bool is_terminal(StdStream stream);
// Makes the terminal behind standard output understand the erase-line escape
// sequence (Windows consoles need it switched on); false when it cannot.
bool enable_terminal_sequences();
// Columns of the terminal behind standard output; 0 when unknown.
int terminal_columns();
// Standard output writes bytes as they are (no CR LF translation on Windows).
void set_binary_stdout();

// On Windows a crash of any thread (an exception no code handles: an access
// violation, a stack overflow) ends the process with status 1 after a line on
// the error stream, never through the system's crash handler, which may end it
// with status 0 (Wine does). Elsewhere a signal already ends the process with
// a non-zero status, and nothing changes.
void end_crashes_with_failure();
// Local date and time in a strftime format (at most 63 bytes of text).
std::string local_time_text(std::time_t when, const char* format = "%Y-%m-%d %H:%M:%S");

// The program's arguments after its name, as UTF-8 text. On Windows they are
// read from the UTF-16 command line (CommandLineToArgvW), never through the
// ANSI code page; elsewhere they are argv as given.
std::vector<std::string> program_arguments(int argc, char** argv);

// While alive, std::cout and std::cerr reach a Windows console through
// WriteConsoleW (Russian reads right whatever the console's code page) and a
// redirected handle as UTF-8 bytes; the streams' buffers are restored after.
// Nothing changes on other systems.
class ConsoleText {
  public:
    ConsoleText();
    ~ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

  private:
    struct Streams;
    Streams* streams_ = nullptr;
};

#ifdef _WIN32
// Writes UTF-8 text to a handle: WriteConsoleW when the handle is a console,
// the bytes themselves otherwise. False when the write fails.
bool write_console_text(void* handle, std::string_view utf8);
#endif

}  // namespace korvane::platform
