#include "engine/review/review_list.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

#include "engine/ai/providers.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/proposals.hpp"
#include "engine/review/item_texts.hpp"

namespace korvane {

namespace {

bool non_empty_record(const Record& record, const char* key) {
    const Record& v = rec::member(record, key);
    return v.is_object() && !v.empty();
}

}  // namespace

std::string review_summary_line(const Record& plan) {
    std::map<std::string, long long> count;
    long long total = 0;
    for (const Record& item : rec::list(plan, "items")) {
        ++total;
        ++count[rec::text(item, "status")];
    }
    return "Всего: " + std::to_string(total) + "   требуют решения: " +
           std::to_string(count["PROPOSAL_READY"] + count["MANUAL_REQUIRED"]) +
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
    return rec::text(item, "status") == "USER_APPLIED";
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
