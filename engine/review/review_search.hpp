#pragma once
// Search in the review window as pure functions: matches of a query in a code
// text with case folding (positions in the original text), the search text of
// an item and the items matching a query, stepping with wrap-around, the
// status texts and the key that opens the search bar.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// A match as code points [start, end) of the original text.
struct TextMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const TextMatch&) const = default;
};
// Every match of `query` in `text`, both case-folded, without overlaps (the
// next search starts after the folded query). Case folding can change a
// text's length (ß folds to ss), so the folded positions are mapped back to
// the characters of `text` they came from. An empty query matches nothing.
std::vector<TextMatch> find_text_matches(std::string_view text, std::string_view query);

// The case-folded text that list-scope search looks in: the item's values,
// its human record's and proposal's texts and the words of its status and
// severity, joined with single spaces.
std::string review_item_search_text(const Record& item);
// The `index` values of the items, in the plan's own order, whose search text
// contains the trimmed, case-folded query (none for an empty query).
std::vector<long long> review_list_search(const Record& plan, std::string_view query);

// The next position among `count` matches: without a remembered one the
// first (direction 1) or the last (-1); else the remembered one plus the
// direction, wrapping around. `count` must not be 0.
std::size_t review_search_step(std::optional<std::size_t> remembered, int direction,
                               std::size_t count);
// "{n} совп." and "{i+1}/{n}".
std::string review_search_count_status(std::size_t count);
std::string review_search_position_status(std::size_t position, std::size_t count);

// Whether a key press with Ctrl opens the search: its text, case-folded, is
// "f", or the key is the one that carries F on a Latin layout, whatever the
// layout in use (Windows virtual key 70; X11 key code 41; macOS key code 3).
bool review_is_find_key(bool ctrl, std::string_view key_text, unsigned native_virtual_key,
                        unsigned native_scan_code);

}  // namespace korvane
