#pragma once
// Dump roots, path indexes with their on-disk cache, relative-path matching
// and the analysis context: the typical dumps are listed, and only the
// typical modules that the extension needs are read.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/ordered_map.hpp"
#include "engine/core/record.hpp"

namespace korvane {

inline constexpr const char* kLabelBefore = "Конфигурация ДО";
inline constexpr const char* kLabelAfter = "Конфигурация ПОСЛЕ";
inline constexpr const char* kLabelExtension = "Расширение";

inline constexpr int kCacheSchema = 2;

// Relative-path key (lower-cased, "/"-separated) -> full path of the file (UTF-8 text).
using PathIndex = OrderedMap<std::string>;
// Relative-path key -> loaded module.
struct ModuleMap : OrderedMap<ModuleInfo> {
    // For typical modules loaded for an analysis: the key that each extension
    // module (by its relative-path key) matched in the whole dump's index, or
    // an empty text when it matched nothing there. find_matching_module answers
    // those paths from here, so that matching against the few loaded modules
    // gives the same result as matching against the whole dump.
    std::unordered_map<std::string, std::string> dump_matches;
};

struct AnalysisContext {
    std::string old_root;
    std::string new_root;
    std::string ext_root;
    PathIndex old_index;
    PathIndex new_index;
    ModuleMap old_modules;
    ModuleMap new_modules;
    ModuleMap ext_modules;
    int workers = 2;
};

// Source normalisation: "~" expanded, absolute, links and ".." resolved; an
// existing .xml file becomes its folder. Paths are UTF-8 text.
std::string normalize_source_path(const std::string& path);
// Returns the normalised path or throws KorvaneError with the quick message.
std::string quick_validate_dump(const std::string& path, const std::string& label);
// Worker count: a given value clamped to 1..16; otherwise the processor count
// (4 when unknown) clamped to 2..8.
int worker_count(std::optional<long long> workers);
// The same with the processor count given (0: unknown).
int worker_count(std::optional<long long> workers, unsigned processor_count);

// The path cache folder: "Korvane-cache-v07-<user id>" in the system temporary
// folder ("Korvane-cache-v07" on Windows, where it is per user anyway), or
// the folder named by the environment variable KORVANE_CACHE_DIR when it is set.
// Cache files are outside input: anything wrong with them is a cache miss.
std::filesystem::path cache_root();
std::string root_fingerprint(const std::string& root);
std::filesystem::path cache_file(const std::string& root, const std::string& kind);
std::optional<std::vector<std::string>> load_path_cache(const std::string& root,
                                                        const std::string& kind);
void save_path_cache(const std::string& root, const std::string& kind,
                     const std::vector<std::string>& rel_paths);

// Path indexes of the .bsl / .xml files below a root, served from the path
// cache when it is valid. A walk lists both kinds and saves both caches, so the
// other kind's index of the same root is then a cache hit.
PathIndex index_bsl_paths(const std::string& root, const std::string& label,
                          const ProgressCallback& progress);
PathIndex index_xml_paths(const std::string& root, const std::string& label,
                          const ProgressCallback& progress);

// The XML index without the existence check of every cached path: served from
// the cache, it may name files deleted since the cache was written. For callers
// that use only a few entries and check those (`file_exists`).
PathIndex index_xml_paths_unverified(const std::string& root, const std::string& label,
                                     const ProgressCallback& progress);
bool file_exists(const std::string& full_path);

// While an object of this class lives, every path index built for a root is
// also kept in memory and served again, without reading the cache file or
// checking each path, as long as the root's fingerprint is unchanged: the
// analysis passes of a repair and the extensions of a batch share the
// BEFORE and AFTER lists. Scopes may nest; the last one frees the indexes.
class IndexMemoScope {
  public:
    IndexMemoScope();
    ~IndexMemoScope();
    IndexMemoScope(const IndexMemoScope&) = delete;
    IndexMemoScope& operator=(const IndexMemoScope&) = delete;
};

// Relative-path matching: exact lower-cased key, else the unique entry whose key
// ends with the last n components (n from min(count, 7) down to 2).
// Returns the matched key, or nullopt.
std::optional<std::string> find_matching_path(const std::string& rel_path, const PathIndex& index);
const ModuleInfo* find_matching_module(const std::string& rel_path, const ModuleMap& modules);

ModuleInfo load_module_path(const std::string& root, const std::string& path);
ModuleMap load_modules_parallel(const std::string& root, const std::vector<std::string>& paths,
                                int workers, const std::string& label,
                                const ProgressCallback& progress);

AnalysisContext build_context(const std::string& old_root, const std::string& new_root,
                              const std::string& ext_root, const ProgressCallback& progress,
                              std::optional<long long> workers);

}  // namespace korvane
