#pragma once
// Path indexes of the .bsl / .xml files below a root, served from the path
// cache when it is valid, and the in-memory memo of indexes.
#include <string>

#include "engine/core/ordered_map.hpp"
#include "engine/core/record.hpp"

namespace korvane {

// Relative-path key (lower-cased, "/"-separated) -> full path of the file (UTF-8 text).
using PathIndex = OrderedMap<std::string>;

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

}  // namespace korvane
