#pragma once
// The review window's list and button logic as pure functions of the plan:
// the summary line, the sorted rows, the first line numbers of the views, the
// enabling rules of the buttons and the normalised AI settings.
#include <string>
#include <string_view>
#include <utility>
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
    // What the filters, the sorting and the grouping read.
    std::string status_code;
    std::string severity_code;
    std::string object;       // "Документ.ЗаказКлиента"
    std::string object_kind;  // "Документ"
    std::string module;       // the extension module (or file) as in the plan
    std::string kind;         // review_item_kind
    bool reviewed = false;
    bool logic_unchanged = false;  // review_logic_unchanged
    bool adopted_grouped = false;  // under the adopted objects warning
    bool operator==(const ReviewRow&) const = default;
};
// The plan's items by list order of their status, then by index; items
// without an index are left out. An index that is there but not a whole number
// is a damaged plan: KorvaneError with the message of check_item_indexes.
std::vector<ReviewRow> review_rows(const Record& plan);

// The kind of an item for the list's filter: "&Перед", "&Вместо", ... for an
// interception, "Вызов" for a broken call, "Загрузка" for a load finding,
// "Зависимость" for every other finding.
std::string review_item_kind(const Record& item);
// "Документ.ЗаказКлиента": the item's `object`, or the object of its module path.
std::string review_item_object(const Record& item);
// The typical method did not change, or changed only in comments and white space.
bool review_logic_unchanged(const Record& item);

// The to-do order's ranks (korvane-plan list --todo): severity CRITICAL, HIGH,
// REVIEW, WARNING, OK, INFO, others; then MANUAL_REQUIRED, PROPOSAL_READY, then
// the other statuses by list order.
int review_severity_rank(std::string_view severity);
int review_waiting_rank(std::string_view status);

enum class ReviewStatusFilter {
    All,
    Todo,
    Proposal,
    Manual,
    Review,
    Fixed,
    Applied,
    Rejected,
    NoChange
};
enum class ReviewedFilter { All, NotReviewed, Reviewed };
enum class ReviewSort { Severity, Object, Module, Status };
enum class ReviewGrouping { None, Object, Status };

// The words of the window's choices, in the order of the choices.
const std::vector<std::pair<ReviewStatusFilter, std::string>>& review_status_filter_labels();
const std::vector<std::pair<ReviewedFilter, std::string>>& review_reviewed_filter_labels();
const std::vector<std::pair<ReviewSort, std::string>>& review_sort_labels();
const std::vector<std::pair<ReviewGrouping, std::string>>& review_grouping_labels();

struct ReviewFilter {
    ReviewStatusFilter status = ReviewStatusFilter::All;
    ReviewedFilter reviewed = ReviewedFilter::All;
    std::string severity;     // a severity code; empty: every one
    std::string kind;         // a review_item_kind; empty: every one
    std::string object_kind;  // empty: every one
    std::string text;         // in the object, the module or the method, letter case ignored
};
bool review_row_matches(const ReviewRow& row, const ReviewFilter& filter);
// Stable sort: Severity is the to-do order (adopted-object items last, then
// severity, waiting status, index); the others sort by their column (object
// lower-cased, module, status list order) and then in the to-do order.
void review_sort_rows(std::vector<ReviewRow>& rows, ReviewSort sort);

struct ReviewGroup {
    std::string title;  // empty for the flat list
    bool collapsed = false;
    std::vector<ReviewRow> rows;
};
inline constexpr const char* kLogicUnchangedGroup = "Без изменений логики";
// The rows that pass the filter, sorted and grouped: by object ("Документ.Заказ
// (3)", in the order of their first sorted row), by status ("ВРУЧНУЮ (2)", by
// list order) or one untitled group; the rows whose logic did not change
// always go last into the collapsed group "Без изменений логики (N)" (open when
// the filter asks for NO_CHANGE). Empty groups are left out.
std::vector<ReviewGroup> review_list_groups(std::vector<ReviewRow> rows, const ReviewFilter& filter,
                                            ReviewSort sort, ReviewGrouping grouping);
// The distinct values of a column, sorted, for the filters' choices.
std::vector<std::string> review_row_values(const std::vector<ReviewRow>& rows,
                                           std::string ReviewRow::*column);
// The item whose index equals `index`, or null.
const Record* review_find_item(const Record& plan, long long index);

// The absolute number of a view's first line (1 when unknown or 0).
long long review_first_line_number(const Record& item, std::string_view view_key);

// Enabling of the buttons for the shown item.
bool review_can_apply(const Record& item);
bool review_can_revert(const Record& item);  // USER_APPLIED or USER_REJECTED
// "Отклонить автоисправление": an AUTO_FIXED item with the extension's method.
bool review_can_reject(const Record& item);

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
