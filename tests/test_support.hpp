#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/context.hpp"

namespace korvane {

// In the tests a path joined with narrow text reads the text as UTF-8, as the
// programs read what the user typed (path_from_text), on Windows too, where
// std::filesystem would read it through the ANSI code page. Found by ordinary
// lookup from the tests' code in namespace korvane; a path joined with a path
// is the library's own operator.
std::filesystem::path operator/(const std::filesystem::path& left, const std::string& utf8);
std::filesystem::path operator/(const std::filesystem::path& left, const char* utf8);

}  // namespace korvane

namespace korvane::testing {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // `rel` is UTF-8 text (on Windows too, where a narrow path would be read
    // through the ANSI code page).
    std::filesystem::path operator/(const std::string& rel) const;

  private:
    std::filesystem::path path_;
};

std::string read_file_bytes(const std::filesystem::path& p);
void write_file_bytes(const std::filesystem::path& p, const std::string& bytes);

// Folder of committed test fixtures (tests/golden, tests/data).
std::filesystem::path golden_dir();
std::filesystem::path test_data_dir();
std::filesystem::path source_dir();
// ../shared/data beside the project; empty when it is absent.
std::filesystem::path shared_data_dir();
// The real dump of the given release (e.g. "ssl-3.1.12.205") unpacked once into
// the system temporary folder; empty when ../shared/data or tar is missing.
std::filesystem::path unpacked_release(const std::string& release);

// Sets or removes an environment variable of the test process (setenv and
// unsetenv; _putenv_s on Windows).
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// A program's console text as lines ending in LF: on Windows every CR LF
// becomes LF (the C runtime's text mode), elsewhere the text as it is.
std::string lf_lines(const std::string& text);

// Whether a text holds another one.
bool contains(const std::string& haystack, const std::string& needle);

// The keys of a record in their order.
std::vector<std::string> keys_of(const Record& r);

// Every entry below a folder: relative path -> file bytes, "<dir>" for a
// folder, "<link>target" for a symbolic link. Two snapshots compare equal
// exactly when nothing below the folder changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// A module parsed from a text, with a made-up absolute path.
ModuleInfo make_module(const std::string& rel_path, const std::string& text);
// A module map keyed by the lower-cased relative paths.
ModuleMap module_map(const std::vector<ModuleInfo>& modules);

}  // namespace korvane::testing
