#pragma once
// The console side of the platform layer: whether a standard stream is a
// terminal, its width, raw (binary) standard output, and local date-time text.
#include <ctime>
#include <string>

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
// Local date and time in a strftime format (at most 63 bytes of text).
std::string local_time_text(std::time_t when, const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace korvane::platform
