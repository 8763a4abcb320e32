#pragma once
// The small layer over the calls that differ between Windows and the other
// systems: starting an external program with captured output and a time-out,
// finding a program on the search path, private temporary folders and files,
// reading values of the current user's registry (Windows only) and opening a
// file or folder with the system's default handler.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// The one conversion of a path that the user typed or chose (a command-line
// value, an entry of the window; UTF-8 text) into a path. The text is read as
// UTF-8 on every system, on Windows too (never through the ANSI code page).
// On Windows the separators become backslashes, so that a path typed as
// C:/Выгрузки/ERP is shown as C:\Выгрузки\ERP on the console and in reports.
std::filesystem::path user_path(std::string_view utf8);

// The extended-length form of an absolute Windows path, which Windows opens
// past 260 characters whatever the long-path setting: C:\a/b\..\c becomes
// \\?\C:\a\c and \\server\share\d becomes \\?\UNC\server\share\d
// (separators made backslashes, "." and ".." resolved, since Windows takes
// that form literally). A path already in that form, a relative one and one
// relative to a drive ("C:a") are returned unchanged. Pure text work, the
// same on every system.
std::wstring long_path_form(std::wstring_view path);

// On Windows the absolute path in long_path_form, for the platform layer's own
// calls; elsewhere the path unchanged.
std::filesystem::path long_path(const std::filesystem::path& path);

// The value of the environment variable `name` as UTF-8 text; nothing when it
// is not set. On Windows it is read as UTF-16 (never through the ANSI code
// page, which would turn a Cyrillic user folder or key into question marks).
std::optional<std::string> environment_value(std::string_view name);

struct ProcessResult {
    // The exit status; a negative signal number when a signal ended the process.
    int exit_code = -1;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes
    // The process ran longer than the time-out and was stopped.
    bool timed_out = false;
};

// Runs `program` with `args` (no shell; on Windows without a console window),
// with an empty standard input, and captures standard output and standard
// error. A process still running after `timeout` is stopped and the result has
// `timed_out` set. A program name without a folder is looked up on the search
// path. Throws KorvaneError when the program cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout);

// The first executable file called `name` in the folders of the search path
// (PATH), as a full path; empty when there is none.
std::string find_on_path(std::string_view name);

// Creates a new folder under the system temporary folder whose name is
// `prefix` followed by random characters, accessible only to the current user.
// Throws KorvaneError when it cannot be created.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// Creates the file (which must not exist yet) readable and writable only by
// its owner and writes the bytes. Throws KorvaneError on failure.
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

struct RegistryValue {
    enum class Kind { Number, Text, Other };
    Kind kind = Kind::Other;
    std::uint64_t number = 0;  // REG_DWORD, REG_QWORD
    std::string text;          // REG_SZ, REG_EXPAND_SZ, in UTF-8
};

// Reads the value `name` of the key `key_path` below HKEY_CURRENT_USER (path
// with backslashes). Nothing when the key or value is missing, and always
// nothing on systems other than Windows.
std::optional<RegistryValue> read_user_registry_value(std::string_view key_path,
                                                      std::string_view name);

// The application manifest built into a Windows program (resource type
// RT_MANIFEST, id 1) as its text; empty when there is none, and always empty on
// other systems.
std::string embedded_manifest(const std::filesystem::path& program);

// Hands a file or folder to the system's default handler: the shell's "open"
// action on Windows, the command "open" on macOS, "xdg-open" elsewhere. Does
// not wait for the handler (its exit status is ignored). Throws KorvaneError
// with a Russian message when the handler cannot be started at all, e.g. when
// the command is missing.
void open_with_default_handler(const std::filesystem::path& path);

// Lets the calling thread, and on Linux the threads it starts later, yield the
// processor to the interface thread: a background priority (nice 10 on Linux,
// below normal on Windows). Failures are ignored.
void lower_current_thread_priority() noexcept;

}  // namespace korvane::platform
