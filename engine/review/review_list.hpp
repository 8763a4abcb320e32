#pragma once
// The review window's list and button logic as pure functions of the plan:
// the summary line, the sorted rows, the first line numbers of the views, the
// enabling rules of the buttons and the normalised AI settings.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// "Всего: 7   требуют решения: 3   проверить: 0   исправлено: 1   без изменений: 3".
std::string review_summary_line(const Record& plan);

struct ReviewRow {
    long long index = 0;
    std::string id;  // the index as text
    std::string status;
    std::string severity;
    std::string method;
    bool operator==(const ReviewRow&) const = default;
};
// The plan's items by list order of their status, then by index; items
// without an index are left out. An index that is there but not a whole number
// is a damaged plan: KorvaneError with the message of check_item_indexes.
std::vector<ReviewRow> review_rows(const Record& plan);
// The item whose index equals `index`, or null.
const Record* review_find_item(const Record& plan, long long index);

// The absolute number of a view's first line (1 when unknown or 0).
long long review_first_line_number(const Record& item, std::string_view view_key);

// Enabling of the buttons for the shown item.
bool review_can_apply(const Record& item);
bool review_can_revert(const Record& item);

// The apply button of one proposal text ("recommended" or "alternative")
// given the text the view holds now: disabled, with the reason as its
// tooltip, when applying it would change nothing.
struct ReviewApplyButton {
    bool enabled = false;
    std::string tooltip;
    bool operator==(const ReviewApplyButton&) const = default;
};
ReviewApplyButton review_apply_button(const Record& item, std::string_view text);
bool review_provider_needs_key(std::string_view provider);

struct ReviewAiSettings {
    std::string provider = "GigaChat";
    std::string url;
    std::string model;
    std::string key;
    std::string scope = "GIGACHAT_API_PERS";
    long long context = 24576;
};
// Trims the texts, fills the empty provider and scope, and gives the context
// 24576 for 0 and at least 8192 otherwise.
ReviewAiSettings normalise_review_ai_settings(ReviewAiSettings settings);
bool review_can_ask_ai(const ReviewAiSettings& settings, const Record& item, bool busy);

}  // namespace korvane
