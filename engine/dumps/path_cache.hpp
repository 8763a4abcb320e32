#pragma once
// The on-disk path cache: the relative paths of the .bsl / .xml files of a
// root, kept with the root's fingerprint, the folders the walk listed with
// their modification times, and the SHA-256 of all of it, in an owner-only
// folder.
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/dumps/platform.hpp"

namespace korvane {

// 4: the paths are kept in the walk's order, sorted by name in each folder.
inline constexpr int kCacheSchema = 4;

// The path cache folder: "Korvane-cache-v08-<user id>" in the system temporary
// folder ("Korvane-cache-v08" on Windows, where it is per user anyway), or
// the folder named by the environment variable KORVANE_CACHE_DIR when it is set.
// Cache files are outside input: anything wrong with them is a cache miss.
std::filesystem::path cache_root();
std::string root_fingerprint(const std::filesystem::path& root);
std::filesystem::path cache_file(const std::filesystem::path& root, const std::string& kind);
// The folder lists that a run has found unchanged, so that the two lists of
// a root (.bsl and .xml, written by one walk) cost one check. Safe to share
// between the threads of the run.
class CheckedFolders {
  public:
    CheckedFolders() = default;
    CheckedFolders(const CheckedFolders&) = delete;
    CheckedFolders& operator=(const CheckedFolders&) = delete;
    ~CheckedFolders();

    bool contains(const std::string& key, const std::vector<dumps_platform::DirStamp>& dirs) const;
    void add(const std::string& key, const std::vector<dumps_platform::DirStamp>& dirs);

    // Deferred checks, for a run that can start again from the beginning:
    // a list is taken at once and its folders are checked on a side thread
    // of lower priority while the run goes on; confirm() tells whether the run saw the
    // dumps as they are.
    void set_deferred(bool deferred);
    bool deferred() const;
    // Starts the check of `dirs` below `root` (once per list) and counts the
    // list as checked in the meantime.
    void defer_check(const std::string& key, const std::filesystem::path& root,
                     std::vector<dumps_platform::DirStamp> dirs);
    // Starts the check that every file of `rels` (relative to `root`) is
    // still there, for a list served from the cache without looking at them.
    void defer_files_check(const std::filesystem::path& root, std::vector<std::string> rels);
    // Waits for the deferred checks: true when every one found its folders
    // unchanged and its files present. A list that changed is forgotten.
    bool confirm();

  private:
    // A list is remembered by its length and a hash of its folders and times:
    // both lists of a root come from cache files whose digests were checked,
    // so equal hashes mean the one walk that wrote them both. A copy of the
    // list would cost megabytes per dump.
    struct Seen {
        std::size_t count = 0;
        std::uint64_t hash = 0;
        bool operator==(const Seen&) const = default;
    };
    struct Pending {
        std::string key;
        std::future<bool> unchanged;
    };
    static Seen seen(const std::vector<dumps_platform::DirStamp>& dirs);
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Seen> checked_;
    bool deferred_ = false;
    std::vector<Pending> pending_;
};

// The cached paths, when the file is whole (its digest matches what it says),
// the root's fingerprint is the same and every folder the walk listed still
// has its modification time (checked with one stat per folder, no listing,
// unless `checked` holds the same folders of the root): a file added, removed
// or renamed anywhere below the root is a miss.
std::optional<std::vector<std::string>> load_path_cache(const std::filesystem::path& root,
                                                        const std::string& kind,
                                                        CheckedFolders* checked = nullptr);
// What a cache file says about a root.
struct PathCacheContents {
    std::string fingerprint;
    std::vector<dumps_platform::DirStamp> dirs;  // the folders the walk listed, the root first
    std::vector<std::string> paths;
};
// The text of a cache file: compact JSON {"schema", "root", "fingerprint",
// "dirs", "dir_mtimes", "paths", "sha256"}, the digest over the contents.
std::string path_cache_text(const std::string& root_text, const PathCacheContents& contents);
// The contents of a cache file's text (any JSON form of it): nothing unless
// it is of this schema, has every member, its digest fits the contents and
// every path and folder is a plain relative path below the root.
std::optional<PathCacheContents> parse_path_cache(std::string_view text);

// True when every folder still has the time it had when the walk listed it:
// one stat per folder, no listing, spread over worker threads for long lists.
bool dirs_unchanged(const std::filesystem::path& root,
                    const std::vector<dumps_platform::DirStamp>& dirs);

// `dirs` are the folders of the walk that found the paths (walk_tree).
void save_path_cache(const std::filesystem::path& root, const std::string& kind,
                     const std::vector<std::string>& rel_paths,
                     const std::vector<dumps_platform::DirStamp>& dirs);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
std::string root_fingerprint(const std::string&) = delete;
std::filesystem::path cache_file(const std::string&, const std::string&) = delete;
std::optional<std::vector<std::string>> load_path_cache(const std::string&, const std::string&,
                                                        CheckedFolders* = nullptr) = delete;
void save_path_cache(const std::string&, const std::string&, const std::vector<std::string>&,
                     const std::vector<dumps_platform::DirStamp>&) = delete;
bool dirs_unchanged(const std::string&, const std::vector<dumps_platform::DirStamp>&) = delete;

}  // namespace korvane
