#pragma once
// The comparison panes of the method that took over the typical logic
// (`moved_to`): its BEFORE text aligned on its AFTER text, apart from the
// alignment of the intercepted method's versions, which it must not move.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/code_styles.hpp"

namespace korvane {

// Sets `aligned` and `tints` of "moved_before" and "moved_after". A method
// new in the update (empty `before`) leaves the BEFORE pane empty and tints
// every AFTER row as added; an empty `after` gives no tints.
void add_moved_compare_panes(std::map<std::string, std::string>& aligned,
                             std::map<std::string, std::vector<LineStyle>>& tints,
                             std::string_view before, std::string_view after);

}  // namespace korvane
