#include "engine/review/moved_compare.hpp"

#include "engine/core/text.hpp"
#include "engine/review/compare_align.hpp"

namespace korvane {

void add_moved_compare_panes(std::map<std::string, std::string>& aligned,
                             std::map<std::string, std::vector<LineStyle>>& tints,
                             std::string_view before, std::string_view after) {
    if (after.empty() || before.empty()) {
        // One side alone: nothing to align, every row of it is its own.
        aligned["moved_before"] = std::string(before);
        aligned["moved_after"] = std::string(after);
        tints["moved_before"].clear();
        tints["moved_after"].clear();
        const std::size_t rows = after.empty() ? 0 : split_lines(after).size();
        for (std::size_t r = 0; r < rows && before.empty(); ++r)
            tints["moved_after"].push_back({r, CodeStyle::CompareAdded});
        return;
    }
    const auto pair =
        align_on_base(after, {{"before", std::string(before)}, {"after", std::string(after)}});
    const auto styles = compare_line_styles(pair);
    aligned["moved_before"] = pair.at("before");
    aligned["moved_after"] = pair.at("after");
    tints["moved_before"] = styles.at("before");
    tints["moved_after"] = styles.at("after");
}

}  // namespace korvane
