#pragma once
// Path indexes of the .bsl / .xml files below a root, served from the path
// cache when it is valid, and the memo that keeps a run's indexes in memory.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/core/ordered_map.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/path_cache.hpp"

namespace korvane {

// Relative-path key (lower-cased, "/"-separated) -> full path of the file (UTF-8 text).
using PathIndex = OrderedMap<std::string>;

// The path indexes of one run (a repair's analysis passes, a batch's
// extensions), kept in memory and served again, without reading the cache
// file or checking each path, as long as the root's fingerprint is unchanged.
// The run that creates it passes it down; index calls without one keep
// nothing. Safe to share between the threads of that run.
class IndexMemo {
  public:
    // What a memo keeps: the indexes themselves (a repair's passes and a
    // batch's extensions use them again), or only which folder lists were
    // found unchanged (an audit, which uses each index once: the .bsl and
    // .xml lists of a dump then cost one check of its folders, without a
    // copy of any index).
    enum class Keeps { Indexes, FolderChecks };
    explicit IndexMemo(Keeps keeps = Keeps::Indexes) : keeps_(keeps) {}
    IndexMemo(const IndexMemo&) = delete;
    IndexMemo& operator=(const IndexMemo&) = delete;

    // The index kept under `key` when it was made with the same fingerprint.
    std::optional<PathIndex> find(const std::string& key, const std::string& fingerprint) const;
    void keep(const std::string& key, const std::string& fingerprint, const PathIndex& index);
    std::size_t size() const;
    // The folders of the run's roots already found unchanged on disk.
    CheckedFolders& checked_folders() { return checked_folders_; }

  private:
    Keeps keeps_;
    CheckedFolders checked_folders_;
    mutable std::mutex mutex_;
    // Key (kind, verification, root) -> (fingerprint when made, index).
    std::unordered_map<std::string, std::pair<std::string, PathIndex>> entries_;
};

// Path indexes of the .bsl / .xml files below a root, served from the path
// cache when it is valid (and from `memo` first when one is given). A walk
// lists both kinds and saves both caches, so the other kind's index of the
// same root is then a cache hit.
PathIndex index_bsl_paths(const std::filesystem::path& root, const std::string& label,
                          const ProgressCallback& progress, IndexMemo* memo = nullptr);
PathIndex index_xml_paths(const std::filesystem::path& root, const std::string& label,
                          const ProgressCallback& progress, IndexMemo* memo = nullptr);

// The XML index without the existence check of every cached path: served from
// the cache, it may name files deleted since the cache was written. For callers
// that use only a few entries and check those (`file_exists`).
PathIndex index_xml_paths_unverified(const std::filesystem::path& root, const std::string& label,
                                     const ProgressCallback& progress, IndexMemo* memo = nullptr);
bool file_exists(const std::filesystem::path& full_path);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
PathIndex index_bsl_paths(const std::string&, const std::string&, const ProgressCallback&,
                          IndexMemo* = nullptr) = delete;
PathIndex index_xml_paths(const std::string&, const std::string&, const ProgressCallback&,
                          IndexMemo* = nullptr) = delete;
PathIndex index_xml_paths_unverified(const std::string&, const std::string&,
                                     const ProgressCallback&, IndexMemo* = nullptr) = delete;
bool file_exists(const std::string&) = delete;

}  // namespace korvane
