// A file read within a limit: the input chooses the limit and how much the
// file grows once it is open; the read returns the file whole exactly when
// it stays within the limit, otherwise it fails with FileLimitError.
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/core/interruption.hpp"
#include "engine/core/platform_read.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

namespace {

std::filesystem::path grown_file;
std::string growth;

void grow(const char* point) {
    if (std::string_view(point) != "bounded-read-opened" || grown_file.empty()) return;
    std::ofstream out(grown_file, std::ios::binary | std::ios::app);
    out.write(growth.data(), static_cast<std::streamsize>(growth.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::Choices choices(data, size);
    const std::uint64_t limit = choices.byte() * 64u + choices.byte();
    const std::size_t grown = choices.byte() * 16u;
    const std::string bytes(choices.rest());
    const auto file = korvane::fuzz::scratch_dir() / "bounded.bin";
    korvane::fuzz::write_bytes(file, bytes);
    growth.assign(grown, 'g');
    grown_file = file;
    set_interruption_hook(grow);
    std::string read;
    bool refused = false;
    try {
        read = platform::read_bounded_file(file, limit);
    } catch (const FileLimitError&) {
        refused = true;
    }
    set_interruption_hook(nullptr);
    grown_file.clear();
    const std::uint64_t total = bytes.size() + grown;
    check(refused == (total > limit), "refused exactly when the file passes the limit");
    if (!refused) check(read == bytes + growth, "a file within the limit is read whole");
    return 0;
}
