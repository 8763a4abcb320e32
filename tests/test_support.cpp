/*
 * Supplies the tests with scratch folders, byte-exact file access, environment changes, release
 * dumps and ready-made parsed modules. Paths joined with narrow text go through path_from_text,
 * here and in TempDir, so the same UTF-8 literal names the same file on Windows and elsewhere. The
 * folder helpers build on one another: shared_data_dir finds the archives and unpacked_release
 * unpacks from there, both returning an empty path when there is nothing to use. Modules made from
 * text by make_module are collected by module_map for code that expects a whole dump.
 */
#include "tests/test_support.hpp"

#include <cstdlib>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"

namespace fs = std::filesystem;

namespace korvane {

// Follows the library's rule for `/=`: an absolute right side replaces the left path instead of
// being appended.
fs::path operator/(const fs::path& left, const std::string& utf8) {
    fs::path joined = left;
    joined /= path_from_text(utf8);
    return joined;
}

// Without this overload a literal would convert equally well to std::string and to fs::path, and
// the call would be ambiguous. `utf8` must not be null, since a std::string is built from it.
fs::path operator/(const fs::path& left, const char* utf8) {
    return left / std::string(utf8);
}

}  // namespace korvane

namespace korvane::testing {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    // create_directory returns true only for a folder it has just made, so a name already taken
    // leads to a new random number and two objects never share a folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("korvane-test-" + std::to_string(gen()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// Uses the error_code form because a destructor must not throw; a folder that cannot be removed is
// left behind silently.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(const std::string& rel) const {
    return path_ / path_from_text(rel);
}

// Binary mode keeps CR LF as two bytes on Windows, which comparisons of line ends rely on.
std::string read_file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_text(p));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file_bytes(const fs::path& p, const std::string& bytes) {
    // A bare file name has an empty parent, for which there is no folder to create.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path_text(p));
    out << bytes;
}

// The build's folders as absolute paths in the system's form (Z:\work\... under
// Wine), as the programs show them.
fs::path source_dir() {
    return fs::absolute(fs::path(KORVANE_SOURCE_DIR)).make_preferred();
}
fs::path golden_dir() {
    return source_dir() / "tests" / "golden";
}
fs::path test_data_dir() {
    return fs::absolute(fs::path(KORVANE_TEST_DATA_DIR)).make_preferred();
}

// The environment variable wins only when it names an existing folder; otherwise the path compiled
// into the build is tried.
fs::path shared_data_dir() {
    if (const char* env = std::getenv("KORVANE_SHARED_DATA")) {
        if (fs::is_directory(env)) return fs::path(env);
    }
    fs::path p(KORVANE_SHARED_DATA_DIR);
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    return {};
}

fs::path unpacked_release(const std::string& release) {
    fs::path data = shared_data_dir();
    if (data.empty()) return {};
    std::error_code ec;
    // A release already unpacked beside the archives is used as it is.
    if (fs::is_directory(data / release, ec)) return data / release;
    fs::path archive = data / (release + ".tar.xz");
    if (!fs::exists(archive, ec)) return {};
    fs::path base = fs::temp_directory_path() / "korvane-real-dumps";
    fs::path done = base / (release + ".unpacked");
    fs::path root = base / release;
    // The marker alone is not enough: if the tree has since been removed, the archive is unpacked
    // again.
    if (fs::exists(done, ec) && fs::is_directory(root, ec)) return root;
    fs::create_directories(base, ec);
    // Unpack into a private folder, then move into place, so that concurrent
    // test processes never see a half-unpacked tree.
    fs::path staging = base / (release + ".staging-" + std::to_string(std::random_device{}()));
    fs::create_directories(staging, ec);
    // The quotes keep paths with spaces in one piece for the shell. The archive must hold a top
    // folder named like the release, because that folder is what gets moved out of staging.
    std::string cmd = "tar -C '" + staging.string() + "' -xJf '" + archive.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        fs::remove_all(staging, ec);
        return {};
    }
    // If another process got there first, this rename fails and its error is ignored; the folder
    // check below then accepts the other process's tree.
    fs::rename(staging / release, root, ec);
    fs::remove_all(staging, ec);
    if (!fs::is_directory(root, ec)) return {};
    // Written last, so the marker appears only after the tree is in place.
    write_file_bytes(done, "ok");
    return root;
}

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    // As UTF-16: the narrow call would pass the value through the ANSI code page.
    _wputenv_s(path_from_text(name).wstring().c_str(), path_from_text(value).wstring().c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

// Drops a CR only directly before an LF: "a\r\r\nb" becomes "a\r\nb", and a lone or final CR
// stays.
std::string lf_lines(const std::string& text) {
#ifndef _WIN32
    return text;
#endif
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::vector<std::string> keys_of(const Record& r) {
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        // The generic form separates with '/', so the keys do not depend on the platform.
        const std::u8string generic = it->path().lexically_relative(root).generic_u8string();
        const std::string rel(reinterpret_cast<const char*>(generic.data()), generic.size());
        // Links are tested first because is_directory follows them; a link to a folder would
        // otherwise be recorded as "<dir>" and its target lost.
        if (it->is_symlink())
            entries[rel] = "<link>" + path_text(fs::read_symlink(it->path()));
        else if (it->is_directory())
            entries[rel] = "<dir>";
        else
            entries[rel] = read_file_bytes(it->path());
    }
    return entries;
}

ModuleInfo make_module(const std::string& rel_path, const std::string& text) {
    ModuleInfo m;
    m.rel_path = rel_path;
    m.abs_path = "/dump/" + rel_path;
    m.text = text;
    m.methods = parse_methods(text);
    // Taken over the normalised text, so it differs from a digest of m.text whenever normalising
    // changes something.
    m.hash = sha256_text(normalize_bsl(text));
    return m;
}

ModuleMap module_map(const std::vector<ModuleInfo>& modules) {
    ModuleMap map;
    for (const auto& m : modules)
        map.put(to_lower(m.rel_path), m);
    return map;
}

}  // namespace korvane::testing
