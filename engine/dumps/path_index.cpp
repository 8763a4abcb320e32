/*
 * Builds the map from lower-cased relative path to full path for the .bsl or .xml files of a root,
 * taking the cheapest source that still holds. A public call picks its IndexTexts and enters
 * index_paths, which asks the memo first. On a miss index_paths_uncached tries the list on disk,
 * and walks the tree when that list is refused. The finished index travels back up and is kept in
 * the memo under the fingerprint read beforehand. The memo's mutex covers a lookup or a copy but
 * not a build, so two threads that miss together both build the index.
 */
#include "engine/dumps/path_index.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/fork_join.hpp"
#include "engine/core/json_io.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/path_cache.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/dumps/platform.hpp"

namespace korvane {

namespace {

// Runs body(begin, end) over [0, n) in contiguous chunks on up to `threads`
// threads (the calling thread takes the first chunk); the first failure is
// rethrown once every chunk is done.
void parallel_chunks(std::size_t n, int threads,
                     const std::function<void(std::size_t, std::size_t)>& body) {
    // Allows one part per 2048 items, capped by the thread count, so a list shorter than 4096
    // stays on the calling thread. The inner max keeps a negative thread count from turning into a
    // huge unsigned number.
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), n / 2048));
    if (parts <= 1) {
        body(0, n);
        return;
    }
    // Rounded up so that the parts cover every item, with the last one cut off at n: 10001 items
    // and 8 threads give 4 parts of step 2501, and the last runs from 7503 to 10001.
    const std::size_t step = (n + parts - 1) / parts;
    fork_join((n + step - 1) / step,
              [&](std::size_t p) { body(p * step, std::min(n, (p + 1) * step)); }, "korvane-io");
}

// What sets one kind of index apart from another, filled in by position, so the member order
// matters. Both suffixes must be lower-case, because ends_with_ci folds the file name and not the
// suffix. The walk's file count is taken modulo `every`, which therefore must not be zero.
struct IndexTexts {
    const char* kind;
    const char* suffix;
    const char* other_kind;
    const char* other_suffix;
    bool report_cache_hit;
    long long every;
    bool verify_cached = true;  // check that every cached path still exists
};

// Builds the index from a cached list: one existence check per path, spread
// over worker threads for long lists. The list's strings become the keys.
PathIndex index_from_cache(const std::filesystem::path& base_path, std::vector<std::string>&& rels,
                           bool verify) {
    const std::string base = path_text(base_path);
    std::vector<std::string> full(rels.size());
    dumps_platform::RootHandle handle(base_path);
    parallel_chunks(rels.size(), worker_count(std::nullopt), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            // A missing file leaves full[i] empty, which is the mark the loop after the threads
            // uses to drop it. Each thread writes just the slots of its own chunk, so the two
            // vectors need no lock.
            if (verify && !handle.exists(rels[i])) continue;
            // The full path must be joined before the next line lower-cases rels[i] in place;
            // otherwise it would lose the file's real spelling and fail to open on a
            // case-sensitive file system.
            full[i] = dumps_platform::join_root(base, rels[i]);
            lower_key_in_place(rels[i]);
        }
    });
    PathIndex index;
    index.reserve(rels.size());
    // Filled on one thread after the chunks are done, so the entries go in in the order of the
    // cached list whatever the threads' timing.
    for (std::size_t i = 0; i < rels.size(); ++i) {
        if (!full[i].empty()) index.put(std::move(rels[i]), std::move(full[i]));
    }
    return index;
}

// The "v" or "u" keeps verified and unverified indexes apart: a caller that needs existing files
// must not be handed an index whose paths were not checked. An unverified XML index of /dumps/a is
// kept under "xml|u|/dumps/a".
std::string memo_key(const std::filesystem::path& root, const IndexTexts& texts) {
    return std::string(texts.kind) + (texts.verify_cached ? "|v|" : "|u|") + path_text(root);
}

PathIndex index_paths_uncached(const std::filesystem::path& root, const std::string& label,
                               const ProgressCallback& progress, const IndexTexts& texts,
                               CheckedFolders* checked);

PathIndex index_paths(const std::filesystem::path& root, const std::string& label,
                      const ProgressCallback& progress, const IndexTexts& texts, IndexMemo* memo) {
    if (memo == nullptr) return index_paths_uncached(root, label, progress, texts, nullptr);
    std::string fingerprint;
    try {
        fingerprint = root_fingerprint(root);
    } catch (...) {
        // Without a fingerprint an index can be neither matched nor kept, but the run's folder
        // checks can still be shared.
        return index_paths_uncached(root, label, progress, texts, &memo->checked_folders());
    }
    const std::string key = memo_key(root, texts);
    if (auto kept = memo->find(key, fingerprint)) {
        // Reported like a hit of the on-disk cache, which it stands for.
        if (texts.report_cache_hit) {
            auto n = static_cast<long long>(kept->size());
            emit_progress(progress, "Индекс " + label + ": кэш, " + std::to_string(n) + " BSL", n,
                          n);
        }
        return std::move(*kept);
    }
    PathIndex index = index_paths_uncached(root, label, progress, texts, &memo->checked_folders());
    // Stored under the fingerprint read before the build: if the root's fingerprint changes
    // meanwhile, the next find sees a different value and misses.
    memo->keep(key, fingerprint, index);
    return index;
}

PathIndex index_paths_uncached(const std::filesystem::path& root, const std::string& label,
                               const ProgressCallback& progress, const IndexTexts& texts,
                               CheckedFolders* checked) {
    const bool bsl = std::string_view(texts.kind) == "bsl";
    const std::filesystem::path base_path = strip_trailing_separators(root);
    const std::string base = path_text(base_path);
    if (auto cached = load_path_cache(root, texts.kind, checked)) {
        bool verify = texts.verify_cached;
        if (verify && checked != nullptr && checked->deferred()) {
            // Checked beside the run, with the folders, instead of before it.
            checked->defer_files_check(base_path, *cached);
            // The side check received its own copy of the list, so the strings can be moved out
            // below. Until confirm() has answered, this index may name files that are gone.
            verify = false;
        }
        PathIndex index = index_from_cache(base_path, std::move(*cached), verify);
        if (texts.report_cache_hit) {
            auto n = static_cast<long long>(index.size());
            emit_progress(progress, "Индекс " + label + ": кэш, " + std::to_string(n) + " BSL", n,
                          n);
        }
        return index;
    }

    emit_progress(progress, bsl ? "Индексирую " + label + "…" : "Индексирую XML " + label + "…", 0,
                  0);
    // Values hold the relative paths during the walk and become full paths
    // after it. The walk lists the other kind as well, so that its index is
    // served from the cache instead of a second walk of the same tree.
    PathIndex index;
    std::vector<std::string> other;
    std::vector<dumps_platform::DirStamp> dirs;
    long long count = 0;
    dumps_platform::walk_tree(
        base_path,
        [&](const dumps_platform::WalkEntry& e) {
            if (e.is_dir) return true;
            if (ends_with_ci(e.name, texts.other_suffix)) {
                other.emplace_back(e.rel);
                return true;
            }
            if (!ends_with_ci(e.name, texts.suffix)) return true;
            index.put(path_key(e.rel), std::string(e.rel));
            ++count;
            if (count % texts.every == 0) {
                emit_progress(progress,
                              bsl ? "Индексирую " + label + ": " + std::to_string(count) + " BSL"
                                  : "XML " + label + ": " + std::to_string(count),
                              count, 0);
            }
            return true;
        },
        &dirs);
    std::vector<std::string> rels;
    rels.reserve(index.size());
    for (auto& item : index) {
        // The full path is built before item.second is moved into rels, since the move leaves that
        // string unspecified. Afterwards rels holds the relative paths for the cache and the index
        // holds the full ones.
        std::string full = dumps_platform::join_root(base, item.second);
        rels.push_back(std::move(item.second));
        item.second = std::move(full);
    }
    if (bsl) {
        auto n = static_cast<long long>(index.size());
        emit_progress(progress, "Индекс " + label + ": " + std::to_string(n) + " BSL", n, n);
    }
    // Both lists are saved with the same folder stamps, which lets CheckedFolders recognise the
    // second list of the root by its count and hash and skip another round of stats.
    save_path_cache(root, texts.kind, rels, dirs);
    save_path_cache(root, texts.other_kind, other, dirs);
    return index;
}

}  // namespace

PathIndex index_bsl_paths(const std::filesystem::path& root, const std::string& label,
                          const ProgressCallback& progress, IndexMemo* memo) {
    static const IndexTexts texts{"bsl", ".bsl", "xml", ".xml", true, 1000};
    return index_paths(root, label, progress, texts, memo);
}

PathIndex index_xml_paths(const std::filesystem::path& root, const std::string& label,
                          const ProgressCallback& progress, IndexMemo* memo) {
    // With report_cache_hit false, an XML index served from the memo or the disk cache sends no
    // progress message.
    static const IndexTexts texts{"xml", ".xml", "bsl", ".bsl", false, 3000};
    return index_paths(root, label, progress, texts, memo);
}

std::optional<PathIndex> IndexMemo::find(const std::string& key,
                                         const std::string& fingerprint) const {
    // No lock is needed to read keeps_, which is set in the constructor and not changed
    // afterwards.
    if (keeps_ == Keeps::FolderChecks) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.first != fingerprint) return std::nullopt;
    // Returns a copy made while the lock is held, so the caller may move from it or change it
    // without touching the kept entry.
    return it->second.second;
}

void IndexMemo::keep(const std::string& key, const std::string& fingerprint,
                     const PathIndex& index) {
    if (keeps_ == Keeps::FolderChecks) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an entry made under an older fingerprint, so a key holds at most one index.
    entries_[key] = {fingerprint, index};
}

std::size_t IndexMemo::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool file_exists(const std::filesystem::path& full_path) {
    std::error_code ec;
    // The error_code form does not throw on a file system error: a path that cannot be examined
    // counts as absent.
    return std::filesystem::exists(full_path, ec);
}

PathIndex index_xml_paths_unverified(const std::filesystem::path& root, const std::string& label,
                                     const ProgressCallback& progress, IndexMemo* memo) {
    // The last value turns verify_cached off. It matters on a cache hit; after a walk the result
    // is built just as for index_xml_paths.
    static const IndexTexts texts{"xml", ".xml", "bsl", ".bsl", false, 3000, false};
    return index_paths(root, label, progress, texts, memo);
}

}  // namespace korvane
