#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/core/json_io.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/path_cache.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

#ifndef _WIN32
// Runs `body` in a child process that cannot bypass file permissions (when
// the tests run as root the child becomes "nobody"). Returns what the body
// returned: empty text for success, otherwise the failure.
std::string run_without_privileges(const fs::path& shared,
                                   const std::function<std::string()>& body) {
    fs::permissions(shared, fs::perms::all);
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == -1) return "no fork";
    if (child == 0) {
        close(fds[0]);
        std::string result;
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            result = "cannot drop privileges";
        if (result.empty()) {
            try {
                result = body();
            } catch (const std::exception& e) {
                result = std::string("unexpected error: ") + e.what();
            }
        }
        if (!result.empty()) (void)!write(fds[1], result.data(), result.size());
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "child crashed";
    return result;
}

// A dump with one folder the user cannot list: the index is refused with an
// error naming that folder, nothing is cached, and once the folder is
// readable again the index is complete.
TEST(UnreadableFolders, StopTheIndexAndAreNeverCached) {
    TempDir tmp;
    const std::string failure = run_without_privileges(tmp.path(), [&]() -> std::string {
        const fs::path dump = tmp / "dump";
        const fs::path cache = tmp / "cache";
        korvane::testing::set_env("KORVANE_CACHE_DIR", path_text(cache).c_str());
        write_file_bytes(dump / "Configuration.xml", "<Configuration/>");
        write_file_bytes(dump / "CommonModules" / "Общий" / "Ext" / "Module.bsl", "А = 1;");
        write_file_bytes(dump / "Catalogs" / "Товары" / "Ext" / "ObjectModule.bsl", "Б = 1;");
        const fs::path locked = dump / "Catalogs" / "Товары";
        fs::permissions(locked, fs::perms::none);
        try {
            index_bsl_paths(dump, "ДО", {});
            return "the incomplete index was accepted";
        } catch (const KorvaneError& e) {
            if (!contains(e.what(), path_text(locked)))
                return std::string("the error does not name the folder: ") + e.what();
        }
        if (fs::exists(cache) && !fs::is_empty(cache)) return "the incomplete walk was cached";
        fs::permissions(locked, fs::perms::owner_all);
        const PathIndex index = index_bsl_paths(dump, "ДО", {});
        if (index.size() != 2) return "index after the fix: " + std::to_string(index.size());
        return "";
    });
    EXPECT_EQ(failure, "");
}

// A cache file is used only when it is the user's own and nobody else could
// have written it: a planted index that leaves a module out is a cache miss.
TEST(PathCacheTrust, FilesOthersCouldWriteAreNotUsed) {
    TempDir tmp;
    const fs::path dump = tmp / "dump";
    const fs::path cache = tmp / "cache";
    korvane::testing::set_env("KORVANE_CACHE_DIR", path_text(cache).c_str());
    write_file_bytes(dump / "Configuration.xml", "<Configuration/>");
    write_file_bytes(dump / "CommonModules" / "Общий" / "Ext" / "Module.bsl", "А = 1;");
    write_file_bytes(dump / "Catalogs" / "Товары" / "Ext" / "ObjectModule.bsl", "Б = 1;");
    const std::string root = path_text(dump);
    ASSERT_EQ(index_bsl_paths(path_from_text(root), "ДО", {}).size(), 2u);
    const fs::path file = cache_file(path_from_text(root), "bsl");
    ASSERT_TRUE(fs::exists(file));
    const fs::path planted = tmp / "planted.json";
    const fs::path cut_by_hand = tmp / "cut.json";
    {
        std::string text = read_file_bytes(file);
        // The planted index leaves one module out, its digest made to fit.
        const std::string module = "Catalogs/Товары/Ext/ObjectModule.bsl";
        auto contents = parse_path_cache(text);
        ASSERT_TRUE(contents) << text;
        auto& paths = contents->paths;
        ASSERT_EQ(std::erase(paths, module), 1u);
        write_file_bytes(planted, path_cache_text(path_text(fs::canonical(dump)), *contents));
        // The same edit of the text alone: damage, whoever owns the file.
        const std::string quoted = "\"" + module + "\"";
        for (const std::string& cut : {quoted + ", ", ", " + quoted})
            if (contains(text, cut)) text.replace(text.find(cut), cut.size(), "");
        write_file_bytes(cut_by_hand, text);
    }
    struct Case {
        const char* label;
        std::function<void()> plant;
        bool trusted;
    };
    auto copy_planted = [&](fs::perms perms) {
        return [&, perms] {
            fs::remove(file);
            fs::copy_file(planted, file);
            fs::permissions(file, perms);
        };
    };
    std::vector<Case> cases = {
        // The planted text itself is a valid cache: trusted when it is one's own.
        {"own file, owner-only", copy_planted(fs::perms::owner_read | fs::perms::owner_write),
         true},
        {"own file, a module cut from its text",
         [&] {
             fs::remove(file);
             fs::copy_file(cut_by_hand, file);
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
         },
         false},
        {"group-writable", copy_planted(fs::perms::owner_all | fs::perms::group_write), false},
        {"world-writable", copy_planted(fs::perms::all), false},
        {"a link to the planted file",
         [&] {
             fs::remove(file);
             fs::permissions(planted, fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(planted, file);
         },
         false},
    };
    if (geteuid() == 0) {
        cases.push_back({"owned by another user",
                         [&] {
                             copy_planted(fs::perms::owner_read | fs::perms::owner_write)();
                             if (chown(path_text(file).c_str(), 65534, 65534) != 0)
                                 ADD_FAILURE() << "chown";
                         },
                         false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.plant();
        const auto loaded = load_path_cache(path_from_text(root), "bsl");
        EXPECT_EQ(loaded.has_value(), c.trusted);
        if (!c.trusted) {
            EXPECT_EQ(index_bsl_paths(path_from_text(root), "ДО", {}).size(), 2u);
        }
    }
    korvane::testing::unset_env("KORVANE_CACHE_DIR");
}

// Each user gets a cache folder of their own name in the shared temporary
// folder, so a second user on the machine is not left without a cache.
TEST(PathCacheTrust, EachUserHasTheirOwnCacheFolder) {
    TempDir tmp;
    const fs::path dump = tmp / "dump";
    write_file_bytes(dump / "Configuration.xml", "<Configuration/>");
    write_file_bytes(dump / "CommonModules" / "Общий" / "Ext" / "Module.bsl", "А = 1;");
    fs::permissions(dump, fs::perms::all);
    const fs::path shared_tmp = tmp / "shared-tmp";
    fs::create_directories(shared_tmp);
    fs::permissions(shared_tmp, fs::perms::all | fs::perms::sticky_bit);
    korvane::testing::set_env("TMPDIR", path_text(shared_tmp).c_str());
    korvane::testing::unset_env("KORVANE_CACHE_DIR");
    // The first user's cache.
    index_bsl_paths(dump, "ДО", {});
    const fs::path mine = cache_root();
    EXPECT_TRUE(fs::exists(cache_file(dump, "bsl")));
    // A second user (when the tests can be one) caches into a folder of their own.
    const std::string failure = run_without_privileges(tmp.path(), [&]() -> std::string {
        index_bsl_paths(dump, "ДО", {});
        if (!fs::exists(cache_file(dump, "bsl"))) return "no cache for this user";
        if (geteuid() != 0 && cache_root() == mine) return "the same folder for two users";
        return "";
    });
    korvane::testing::unset_env("TMPDIR");
    EXPECT_EQ(failure, "");
}

#else
// These cases rest on POSIX file permissions and a second user (fork, setuid).
constexpr const char* kPosixPermissions =
    "needs POSIX permissions, fork and setuid to act as another user";
TEST(UnreadableFolders, StopTheIndexAndAreNeverCached) {
    GTEST_SKIP() << kPosixPermissions;
}
TEST(PathCacheTrust, FilesOthersCouldWriteAreNotUsed) {
    GTEST_SKIP() << kPosixPermissions;
}
TEST(PathCacheTrust, EachUserHasTheirOwnCacheFolder) {
    GTEST_SKIP() << kPosixPermissions;
}
#endif

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A save killed half-way leaves a temporary file; a later save removes it,
// but not the fresh one of a run that may be saving right now.
TEST(PathCacheTrust, TemporariesOfKilledSavesAreRemoved) {
    TempDir tmp;
    const fs::path cache = tmp / "cache";
    korvane::testing::set_env("KORVANE_CACHE_DIR", path_text(cache).c_str());
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path stale = cache / "bsl-0123.a1b2c3d4.tmp";
    const fs::path fresh = cache / "bsl-4567.e5f6a7b8.tmp";
    write_file_bytes(stale, "{\"schema\": 2, \"paths\": [");
    write_file_bytes(fresh, "{\"schema\": 2, \"paths\": [");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    write_file_bytes(tmp / "dump" / "Configuration.xml", "<Configuration/>");
    write_file_bytes(tmp / "dump" / "CommonModules" / "А" / "Ext" / "Module.bsl", "А = 1;");
    index_bsl_paths(tmp / "dump", "ДО", {});
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(cache_file(tmp / "dump", "bsl")));
    korvane::testing::unset_env("KORVANE_CACHE_DIR");
}

}  // namespace
}  // namespace korvane
