#include "tests/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace korvane::testing {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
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

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file_bytes(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << bytes;
}

fs::path source_dir() { return fs::path(KORVANE_SOURCE_DIR); }
fs::path golden_dir() { return source_dir() / "tests" / "golden"; }
fs::path test_data_dir() { return fs::path(KORVANE_TEST_DATA_DIR); }

fs::path shared_data_dir() {
    if (const char* env = std::getenv("KORVANE_SHARED_DATA")) {
        if (fs::is_directory(env)) return fs::path(env);
    }
    fs::path p(KORVANE_SHARED_DATA_DIR);
    std::error_code ec;
    if (fs::is_directory(p, ec)) return p;
    return {};
}

}  // namespace korvane::testing
