#include "engine/review/review_list.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <tuple>

#include "engine/ai/providers.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/proposals.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/reports/run_notes.hpp"
#include "engine/review/item_texts.hpp"

namespace korvane {

namespace {

bool non_empty_record(const Record& record, const char* key) {
    const Record& v = rec::member(record, key);
    return v.is_object() && !v.empty();
}

}  // namespace

std::string review_item_kind(const Record& item) {
    const std::string type = rec::text(item, "type");
    const std::string annotation = rec::text(item, "annotation");
    if (!annotation.empty()) return "&" + annotation;
    if (type == "call") return "Вызов";
    if (type == "load") return "Загрузка";
    return "Зависимость";
}

std::string review_item_object(const Record& item) {
    if (rec::text(item, "type") == "load") {
        const std::string object = rec::text(item, "object");
        if (!object.empty()) return object;
    }
    std::string path = rec::text(item, "extension_module");
    if (path.empty()) path = rec::text(item, "extension_file");
    // A path without a folder names no object.
    if (path.find_first_of("/\\") == std::string::npos) return {};
    const std::string described = describe_module_path(path);
    return described.substr(0, described.find(" → "));
}

bool review_logic_unchanged(const Record& item) {
    return rec::text(item, "status") == "NO_CHANGE" ||
           rec::text(item, "diagnostic_code") == "BASE_CHANGED_COSMETIC";
}

int review_severity_rank(std::string_view severity) {
    static const char* const kOrder[] = {"CRITICAL", "HIGH", "REVIEW", "WARNING", "OK", "INFO"};
    for (int i = 0; i < 6; ++i)
        if (severity == kOrder[i]) return i;
    return 6;
}

int review_waiting_rank(std::string_view status) {
    if (status == "MANUAL_REQUIRED") return 0;
    if (status == "PROPOSAL_READY") return 1;
    return 2 + review_status_order(status);
}

const std::vector<std::pair<ReviewStatusFilter, std::string>>& review_status_filter_labels() {
    using F = ReviewStatusFilter;
    static const std::vector<std::pair<F, std::string>> labels = {
        {F::All, "Все"},           {F::Todo, "Требуют решения"}, {F::Proposal, "Есть предложение"},
        {F::Manual, "Вручную"},    {F::Review, "Проверить"},     {F::Fixed, "Исправлено"},
        {F::Applied, "Применено"}, {F::Rejected, "Отклонено"},   {F::NoChange, "Без изменений"}};
    return labels;
}

const std::vector<std::pair<ReviewedFilter, std::string>>& review_reviewed_filter_labels() {
    static const std::vector<std::pair<ReviewedFilter, std::string>> labels = {
        {ReviewedFilter::All, "Все"},
        {ReviewedFilter::NotReviewed, "Не проверенные"},
        {ReviewedFilter::Reviewed, "Проверенные"}};
    return labels;
}

const std::vector<std::pair<ReviewSort, std::string>>& review_sort_labels() {
    static const std::vector<std::pair<ReviewSort, std::string>> labels = {
        {ReviewSort::Severity, "По важности"},
        {ReviewSort::Object, "По объекту"},
        {ReviewSort::Module, "По модулю"},
        {ReviewSort::Status, "По состоянию"}};
    return labels;
}

const std::vector<std::pair<ReviewGrouping, std::string>>& review_grouping_labels() {
    static const std::vector<std::pair<ReviewGrouping, std::string>> labels = {
        {ReviewGrouping::None, "Без групп"},
        {ReviewGrouping::Object, "По объекту"},
        {ReviewGrouping::Status, "По состоянию"}};
    return labels;
}

namespace {

bool status_passes(std::string_view status, ReviewStatusFilter filter) {
    using F = ReviewStatusFilter;
    switch (filter) {
        case F::All:
            return true;
        case F::Todo:
            return status == "PROPOSAL_READY" || status == "MANUAL_REQUIRED";
        case F::Proposal:
            return status == "PROPOSAL_READY";
        case F::Manual:
            return status == "MANUAL_REQUIRED";
        case F::Review:
            return status == "REVIEW_ONLY";
        case F::Fixed:
            return status == "AUTO_FIXED";
        case F::Applied:
            return status == "USER_APPLIED";
        case F::Rejected:
            return status == "USER_REJECTED";
        case F::NoChange:
            return status == "NO_CHANGE";
    }
    return true;
}

std::tuple<int, int, int, long long> todo_key(const ReviewRow& row) {
    return {row.adopted_grouped ? 1 : 0, review_severity_rank(row.severity_code),
            review_waiting_rank(row.status_code), row.index};
}

}  // namespace

bool review_row_matches(const ReviewRow& row, const ReviewFilter& filter) {
    if (!status_passes(row.status_code, filter.status)) return false;
    if (filter.reviewed == ReviewedFilter::Reviewed && !row.reviewed) return false;
    if (filter.reviewed == ReviewedFilter::NotReviewed && row.reviewed) return false;
    if (!filter.severity.empty() && row.severity_code != filter.severity) return false;
    if (!filter.kind.empty() && row.kind != filter.kind) return false;
    if (!filter.object_kind.empty() && row.object_kind != filter.object_kind) return false;
    const std::string query = to_lower(trim(filter.text));
    if (query.empty()) return true;
    for (const std::string* text : {&row.object, &row.module, &row.method})
        if (to_lower(*text).find(query) != std::string::npos) return true;
    return false;
}

void review_sort_rows(std::vector<ReviewRow>& rows, ReviewSort sort) {
    auto by = [&rows](auto column) {
        std::vector<std::pair<decltype(column(rows.front())), std::size_t>> keys;
        keys.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            keys.emplace_back(column(rows[i]), i);
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ReviewRow> sorted;
        sorted.reserve(rows.size());
        for (const auto& key : keys)
            sorted.push_back(std::move(rows[key.second]));
        rows = std::move(sorted);
    };
    if (rows.empty()) return;
    switch (sort) {
        case ReviewSort::Severity:
            by([](const ReviewRow& r) { return todo_key(r); });
            break;
        case ReviewSort::Object:
            by([](const ReviewRow& r) { return std::make_pair(to_lower(r.object), todo_key(r)); });
            break;
        case ReviewSort::Module:
            by([](const ReviewRow& r) { return std::make_pair(r.module, todo_key(r)); });
            break;
        case ReviewSort::Status:
            by([](const ReviewRow& r) {
                return std::make_pair(review_status_order(r.status_code), todo_key(r));
            });
            break;
    }
}

std::vector<ReviewGroup> review_list_groups(std::vector<ReviewRow> rows, const ReviewFilter& filter,
                                            ReviewSort sort, ReviewGrouping grouping) {
    std::vector<ReviewRow> shown;
    for (ReviewRow& row : rows)
        if (review_row_matches(row, filter)) shown.push_back(std::move(row));
    review_sort_rows(shown, sort);
    if (grouping == ReviewGrouping::Status) review_sort_rows(shown, ReviewSort::Status);

    std::vector<ReviewGroup> groups;
    std::map<std::string, std::size_t> by_title;
    ReviewGroup unchanged{kLogicUnchangedGroup, filter.status != ReviewStatusFilter::NoChange, {}};
    for (ReviewRow& row : shown) {
        if (row.logic_unchanged) {
            unchanged.rows.push_back(std::move(row));
            continue;
        }
        std::string title;
        if (grouping == ReviewGrouping::Object)
            title = row.object.empty() ? std::string("Без объекта") : row.object;
        else if (grouping == ReviewGrouping::Status)
            title = row.status;
        auto [it, added] = by_title.emplace(title, groups.size());
        if (added) groups.push_back({title, false, {}});
        groups[it->second].rows.push_back(std::move(row));
    }
    if (grouping != ReviewGrouping::None)
        for (ReviewGroup& group : groups)
            group.title += " (" + std::to_string(group.rows.size()) + ")";
    if (!unchanged.rows.empty()) {
        unchanged.title += " (" + std::to_string(unchanged.rows.size()) + ")";
        groups.push_back(std::move(unchanged));
    }
    return groups;
}

std::vector<std::string> review_row_values(const std::vector<ReviewRow>& rows,
                                           std::string ReviewRow::*column) {
    std::vector<std::string> values;
    for (const ReviewRow& row : rows)
        if (!(row.*column).empty()) values.push_back(row.*column);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::string review_summary_line(const Record& plan) {
    std::map<std::string, long long> count;
    long long total = 0;
    for (const Record& item : rec::list(plan, "items")) {
        ++total;
        ++count[rec::text(item, "status")];
    }
    return "Всего: " + std::to_string(total) + "   требуют решения: " +
           std::to_string(count["PROPOSAL_READY"] + count["MANUAL_REQUIRED"] +
                          count["USER_REJECTED"]) +
           "   проверить: " + std::to_string(count["REVIEW_ONLY"]) +
           "   исправлено: " + std::to_string(count["AUTO_FIXED"] + count["USER_APPLIED"]) +
           "   без изменений: " + std::to_string(count["NO_CHANGE"]);
}

std::vector<ReviewRow> review_rows(const Record& plan) {
    check_item_indexes(plan);
    std::vector<std::pair<int, ReviewRow>> keyed;
    for (const Record& item : rec::list(plan, "items")) {
        auto index = rec::integer(item, "index");
        if (!index) continue;
        ReviewRow row;
        row.index = *index;
        row.id = std::to_string(*index);
        const std::string status = rec::text(item, "status");
        row.status = review_status_list_label(status);
        row.severity = review_severity_label(rec::text(item, "severity"));
        row.method = rec::text(item, "target_method");
        if (row.method.empty()) row.method = rec::text(item, "extension_method");
        if (row.method.empty()) row.method = rec::text(item, "part");
        row.status_code = status;
        row.severity_code = rec::text(item, "severity");
        row.object = review_item_object(item);
        row.object_kind = row.object.substr(0, row.object.find('.'));
        row.module = rec::text(item, "extension_module");
        if (row.module.empty()) row.module = rec::text(item, "extension_file");
        row.kind = review_item_kind(item);
        row.reviewed = item_reviewed(item);
        row.logic_unchanged = review_logic_unchanged(item);
        row.adopted_grouped = is_grouped_repair_item(plan, item);
        keyed.emplace_back(review_status_order(status), std::move(row));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first < y.first;
        return x.second.index < y.second.index;
    });
    std::vector<ReviewRow> out;
    out.reserve(keyed.size());
    for (auto& k : keyed)
        out.push_back(std::move(k.second));
    return out;
}

const Record* review_find_item(const Record& plan, long long index) {
    for (const Record& item : rec::list(plan, "items")) {
        auto n = rec::integer(item, "index");
        if (n && *n == index) return &item;
    }
    return nullptr;
}

long long review_first_line_number(const Record& item, std::string_view view_key) {
    const char* key = nullptr;
    if (view_key == "before")
        key = "old_method_lines";
    else if (view_key == "after")
        key = "new_method_lines";
    else if (view_key == "extension" || view_key == "result" || view_key == "recommended" ||
             view_key == "alternative")
        key = "extension_method_lines";
    if (!key) return 1;
    const Record& pair = rec::member(item, key);
    if (!pair.is_array() || pair.empty()) return 1;
    auto n = whole_number(pair[0]);
    return n && *n != 0 ? *n : 1;
}

bool review_can_apply(const Record& item) {
    return !rec::text(item, "extension_module").empty() &&
           !rec::text(item, "extension_method").empty() && non_empty_record(item, "proposal");
}

ReviewApplyButton review_apply_button(const Record& item, std::string_view text) {
    if (!review_can_apply(item)) return {};
    if (review_text_changes_nothing(item, text))
        return {false, std::string("Текст ") + kNothingToApplyLabel};
    return {true, {}};
}

bool review_can_revert(const Record& item) {
    const std::string status = rec::text(item, "status");
    return status == "USER_APPLIED" || status == "USER_REJECTED";
}

bool review_can_reject(const Record& item) {
    return rec::text(item, "status") == "AUTO_FIXED" &&
           !rec::text(item, "extension_module").empty() &&
           !rec::text(item, "extension_method").empty() &&
           !rec::text(item, "extension_method_text").empty();
}

bool review_provider_needs_key(std::string_view provider) {
    return ai_provider_needs_key(provider);
}

ReviewAiSettings normalise_review_ai_settings(ReviewAiSettings s) {
    s.provider = std::string(trim(s.provider));
    if (s.provider.empty()) s.provider = "GigaChat";
    s.url = std::string(trim(s.url));
    s.model = std::string(trim(s.model));
    s.key = std::string(trim(s.key));
    s.scope = std::string(trim(s.scope));
    if (s.scope.empty()) s.scope = "GIGACHAT_API_PERS";
    if (s.context == 0) s.context = 24576;
    s.context = std::max<long long>(s.context, 8192);
    return s;
}

bool review_can_ask_ai(const ReviewAiSettings& s, const Record& item, bool busy) {
    return !busy && !s.url.empty() && !s.model.empty() &&
           !rec::text(item, "old_method_text").empty() &&
           (!s.key.empty() || !review_provider_needs_key(s.provider));
}

}  // namespace korvane
