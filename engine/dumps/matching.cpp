/*
 * Finds the entry of a dump that corresponds to a relative path from another dump. An exact key
 * wins; otherwise the path is shortened from the left until exactly one entry ends with what
 * remains. Both public functions share this search, one returning the matched key and the other
 * the loaded module. Module lookups first consult the answers recorded in dump_matches and search
 * the loaded modules only for paths without one.
 */
#include "engine/dumps/matching.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/text.hpp"
#include "engine/dumps/paths.hpp"

namespace korvane {

namespace {

template <class V>
struct MapMatch {
    // The key is a copy, while value points into the searched map and is good only as long as that
    // map is alive and unchanged.
    std::string key;
    const V* value = nullptr;
};

template <class V>
std::optional<MapMatch<V>> match_in(const std::string& rel_path, const OrderedMap<V>& map) {
    std::string key = path_key(rel_path);
    if (const V* v = map.find(key)) return MapMatch<V>{std::move(key), v};

    // Both kinds of slash split the path and empty parts are dropped, so "A//B\C.bsl" gives A, B
    // and C.bsl.
    std::vector<std::string_view> parts;
    std::string_view rest(rel_path);
    while (!rest.empty()) {
        std::size_t cut = rest.find_first_of("/\\");
        std::string_view part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    // A path of nine parts is tried with its last 7 down to its last 2. A bare file name has no
    // suffix search, since one part alone says too little.
    const std::size_t top = std::min<std::size_t>(parts.size(), 7);
    if (top < 2) return std::nullopt;

    // One scan counts, for every suffix length, the entries ending with it.
    std::vector<std::string> suffixes(top + 1);
    for (std::size_t n = 2; n <= top; ++n) {
        std::string joined;
        for (std::size_t i = parts.size() - n; i < parts.size(); ++i) {
            if (!joined.empty()) joined.push_back('/');
            joined.append(parts[i]);
        }
        suffixes[n] = path_key(joined);
    }
    std::vector<std::size_t> counts(top + 1, 0);
    std::vector<const typename OrderedMap<V>::value_type*> firsts(top + 1, nullptr);
    for (const auto& item : map) {
        for (std::size_t n = 2; n <= top; ++n) {
            if (!ends_with(item.first, suffixes[n])) continue;
            if (counts[n]++ == 0) firsts[n] = &item;
        }
    }
    // With counts of 0 for four parts and 1 for three, the three-part entry is returned. With 0
    // and then 2 the search ends empty-handed, because two parts could only match as many or more.
    for (std::size_t n = top; n >= 2; --n) {
        if (counts[n] == 1) return MapMatch<V>{firsts[n]->first, &firsts[n]->second};
        // A shorter suffix matches everything a longer one does.
        if (counts[n] > 1) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_matching_path(const std::string& rel_path, const PathIndex& index) {
    auto m = match_in(rel_path, index);
    if (!m) return std::nullopt;
    return std::move(m->key);
}

const ModuleInfo* find_matching_module(const std::string& rel_path, const ModuleMap& modules) {
    // A recorded answer is final, even when it is empty or names a module that is not loaded.
    // Searching the few loaded modules instead could find a unique suffix that is ambiguous in the
    // whole dump.
    if (!modules.dump_matches.empty()) {
        auto it = modules.dump_matches.find(path_key(rel_path));
        if (it != modules.dump_matches.end()) {
            return it->second.empty() ? nullptr : modules.find(it->second);
        }
    }
    auto m = match_in(rel_path, modules);
    return m ? m->value : nullptr;
}

}  // namespace korvane
