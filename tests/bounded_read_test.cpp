#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "cli/plan_cli.hpp"
#include "engine/audit/audit.hpp"
#include "engine/audit/metadata_map.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/dumps/configuration_info.hpp"
#include "engine/repair/output_set.hpp"
#include "engine/repair/plan.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

// A reader of one kind of file, as the program calls it. `file` is where the
// reader looks (a plan is always repair-plan.json of its folder).
struct Reader {
    const char* kind;
    std::uint64_t limit;
    // Whether the case of a file that grows while it is read runs for this
    // reader (it reads up to the limit, so once per limit).
    bool grows;
    const char* file_name;
    // A well-formed start of such a file, so that a file that grows after it
    // is opened is read on until the limit.
    std::string start;
    std::function<void(const fs::path& file)> read;
};

void run_text_file_apply(const fs::path& file) {
    std::ostringstream out, err;
    const int status = run_plan_cli(
        {"apply", "1", "--out", path_text(file.parent_path()), "--text-file", path_text(file)}, out,
        err);
    // The console ends the run with the engine's message.
    if (status != 0) throw KorvaneError(err.str());
}

std::vector<Reader> readers() {
    return {
        {"module", kModuleReadLimit, true, "Module.bsl", "Процедура А()\n",
         [](const fs::path& f) { load_module(f, "Module.bsl"); }},
        {"module text", kModuleReadLimit, false, "Module.bsl", "Процедура А()\n",
         [](const fs::path& f) { read_text(f); }},
        {"plan", kPlanReadLimit, true, "repair-plan.json", "{\"items\": [",
         [](const fs::path& f) { load_repair_plan(f.parent_path()); }},
        {"plan before a repair", kPlanReadLimit, false, "repair-plan.json", "{\"items\": [",
         [](const fs::path& f) { keep_previous_user_work(f.parent_path()); }},
        {"checker", kCheckerJsonReadLimit, true, "checker.json", "[",
         [](const fs::path& f) { load_checker_json(path_text(f)); }},
        {"text file", kTextFileReadLimit, true, "method.bsl", "Процедура А()\n",
         run_text_file_apply},
        {"XML properties", kXmlReadLimit, true, "Configuration.xml", "<MetaDataObject>",
         [](const fs::path& f) { read_object_properties(f); }},
        {"XML identity", kXmlReadLimit, false, "Catalog.xml", "<MetaDataObject>",
         [](const fs::path& f) { xml_identity(f); }},
    };
}

// The message of a refused read: the file is named, and the limit when the
// size was the reason.
void expect_refused(const Reader& reader, const fs::path& file, const std::string& reason) {
    try {
        reader.read(file);
        ADD_FAILURE() << "read without an error";
    } catch (const KorvaneError& e) {
        const std::string message = e.what();
        EXPECT_TRUE(contains(message, path_text(file))) << message;
        EXPECT_TRUE(contains(message, reason)) << message;
    }
}

// Sets a file's size (sparse where the file system allows). MinGW's
// std::filesystem::resize_file takes at most 2 GB.
void set_size(const fs::path& file, std::uint64_t size) {
#ifdef _WIN32
    // Shared: a bounded read may hold the file open while it grows.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path_text(file));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool done = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    if (!done) throw std::runtime_error("cannot resize " + path_text(file));
#else
    fs::resize_file(file, size);
#endif
}

// Grows the file named here when a bounded read has opened it: the size seen
// on the handle is small, the bytes read are not.
fs::path growing_file;
std::uint64_t grow_to = 0;
bool grow_with_spaces = false;

void grow_after_open(const char* point) {
    if (std::string_view(point) != "bounded-read-opened" || growing_file.empty()) return;
    const fs::path file = std::exchange(growing_file, fs::path());
    if (!grow_with_spaces) {
        // Sparse: a file far larger than memory that costs no disk.
        set_size(file, grow_to);
        return;
    }
    // XML must stay well-formed to be read on: white space inside the root.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string chunk(1 << 20, ' ');
    for (std::uint64_t size = fs::file_size(file); size < grow_to; size += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Every reader of a file from the dumps or the output folder refuses a named
// pipe (without blocking), a link to an endless device, a file over its
// kind's limit (without reading it) and a file that grows past the limit while
// it is read (stopping there instead of following it).
TEST(BoundedRead, EveryReaderRefusesPipesDevicesAndEndlessFiles) {
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.kind);
        const std::string limit = platform::limit_text(reader.limit);
#ifndef _WIN32
        // Named pipes and character devices as POSIX makes them.
        {
            TempDir tmp;
            const fs::path pipe = tmp / reader.file_name;
            ASSERT_EQ(mkfifo(path_text(pipe).c_str(), 0600), 0);
            expect_refused(reader, pipe, "не обычный файл");
        }
        {
            TempDir tmp;
            const fs::path link = tmp / reader.file_name;
            fs::create_symlink("/dev/zero", link);
            expect_refused(reader, link, "не обычный файл");
        }
#endif
        {
            TempDir tmp;
            const fs::path big = tmp / reader.file_name;
            write_file_bytes(big, reader.start);
            set_size(big, reader.limit + 1);
            expect_refused(reader, big, "больше допустимых " + std::string(limit));
        }
        if (reader.grows) {
            TempDir tmp;
            const fs::path file = tmp / reader.file_name;
            write_file_bytes(file, reader.start);
            grow_with_spaces = contains(reader.file_name, ".xml");
            grow_to = grow_with_spaces ? reader.limit + 2 : std::uint64_t{64} << 30;
            growing_file = file;
            set_interruption_hook(grow_after_open);
            expect_refused(reader, file, "больше допустимых " + std::string(limit));
            set_interruption_hook(nullptr);
            EXPECT_TRUE(growing_file.empty()) << "the reader did not open the file";
        }
    }
}

// The limit holds on the bytes read, not only on the size seen when the file
// was opened: a file that grows after that yields the limit and one byte more
// (to know it is over), then an error.
TEST(BoundedRead, GrowthAfterOpeningStopsAtTheLimit) {
    TempDir tmp;
    const fs::path file = tmp / "growing.txt";
    write_file_bytes(file, std::string(100, 'a'));
    constexpr std::uint64_t kLimit = 1000;
    platform::BoundedFile bounded(file, kLimit);
    EXPECT_EQ(bounded.size(), 100u);
#ifdef _WIN32
    // Windows files are not sparse unless asked: a megabyte is past the limit all the same.
    fs::resize_file(file, std::uint64_t{1} << 20);
#else
    fs::resize_file(file, std::uint64_t{1} << 40);
#endif
    std::vector<char> buffer(64);
    std::uint64_t total = 0;
    try {
        while (const std::size_t got = bounded.read(buffer.data(), buffer.size()))
            total += got;
        ADD_FAILURE() << "read to the end of a file over the limit";
    } catch (const FileLimitError& e) {
        EXPECT_TRUE(contains(e.what(), "больше допустимых 1000 байт")) << e.what();
    }
    EXPECT_LE(total, kLimit + 1);
    EXPECT_GE(total, kLimit - buffer.size());
}

// Sizes around the limit: at the limit the file is read whole, one byte over
// it is refused; an empty file and a folder behave as before.
TEST(BoundedRead, SizesAroundTheLimit) {
    TempDir tmp;
    constexpr std::uint64_t kLimit = 4096;
    struct Case {
        std::uint64_t size;
        bool read;
    };
    for (const Case& c : std::vector<Case>{{0, true},
                                           {kLimit - 1, true},
                                           {kLimit, true},
                                           {kLimit + 1, false},
                                           {kLimit * 1000, false}}) {
        SCOPED_TRACE(c.size);
        const fs::path file = tmp / ("f" + std::to_string(c.size));
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        write_file_bytes(file, bytes);
        if (c.read)
            EXPECT_EQ(platform::read_bounded_file(file, kLimit), bytes);
        else
            EXPECT_THROW(platform::read_bounded_file(file, kLimit), FileLimitError);
    }
    fs::create_directories(tmp / "folder");
    try {
        platform::read_bounded_file(tmp / "folder", kLimit);
        ADD_FAILURE() << "a folder was read";
    } catch (const FileLimitError&) {
        ADD_FAILURE() << "a folder is not a size problem";
    } catch (const KorvaneError& e) {
        EXPECT_TRUE(contains(e.what(), "это каталог")) << e.what();
    }
    EXPECT_THROW(platform::read_bounded_file(tmp / "missing", kLimit), KorvaneError);
    EXPECT_EQ(platform::limit_text(kModuleReadLimit), "64 МБ");
    EXPECT_EQ(platform::limit_text(kPlanReadLimit), "256 МБ");
}

// A module over its limit inside the extension ends the run with a message
// that names it, as an unreadable module does.
TEST(BoundedRead, OversizedExtensionModuleEndsTheAudit) {
    TempDir tmp;
    const fs::path examples = testing::source_dir() / "examples";
    for (const char* name : {"before", "after", "extension"})
        fs::copy(examples / name, tmp / name, fs::copy_options::recursive);
    const fs::path module =
        tmp / "extension" / "Catalogs" / "Номенклатура" / "Ext" / "ObjectModule.bsl";
    ASSERT_TRUE(fs::exists(module));
    set_size(module, kModuleReadLimit + 1);
    try {
        audit(tmp / "before", tmp / "after", tmp / "extension", std::nullopt, {}, 1);
        ADD_FAILURE() << "the audit ran";
    } catch (const KorvaneError& e) {
        EXPECT_TRUE(contains(e.what(), path_text(module))) << e.what();
        EXPECT_TRUE(contains(e.what(), "64 МБ")) << e.what();
    }
}

}  // namespace
}  // namespace korvane
