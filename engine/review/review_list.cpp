#include "engine/review/review_list.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/review/item_texts.hpp"

namespace korvane {

namespace {

const Record& field(const Record& record, const char* key) {
    static const Record null_value;
    if (!record.is_object()) return null_value;
    auto it = record.find(key);
    return it == record.end() ? null_value : *it;
}

std::string text(const Record& record, const char* key) {
    const Record& v = field(record, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool non_empty_record(const Record& record, const char* key) {
    const Record& v = field(record, key);
    return v.is_object() && !v.empty();
}

std::optional<long long> whole(const Record& v) {
    if (v.is_null() || v.is_array() || v.is_object() || v.is_boolean()) return std::nullopt;
    const long long n = json_whole_number(v, LLONG_MIN);
    if (n == LLONG_MIN) return std::nullopt;
    return n;
}

const Record& items_of(const Record& plan) {
    static const Record empty = Record::array();
    const Record& v = field(plan, "items");
    return v.is_array() ? v : empty;
}

}  // namespace

std::string review_summary_line(const Record& plan) {
    std::map<std::string, long long> count;
    long long total = 0;
    for (const Record& item : items_of(plan)) {
        ++total;
        ++count[text(item, "status")];
    }
    return "Всего: " + std::to_string(total) + "   требуют решения: " +
           std::to_string(count["PROPOSAL_READY"] + count["MANUAL_REQUIRED"]) +
           "   проверить: " + std::to_string(count["REVIEW_ONLY"]) +
           "   исправлено: " + std::to_string(count["AUTO_FIXED"] + count["USER_APPLIED"]) +
           "   без изменений: " + std::to_string(count["NO_CHANGE"]);
}

std::vector<ReviewRow> review_rows(const Record& plan) {
    std::vector<std::pair<int, ReviewRow>> keyed;
    for (const Record& item : items_of(plan)) {
        auto index = whole(field(item, "index"));
        if (!index) continue;
        ReviewRow row;
        row.index = *index;
        row.id = std::to_string(*index);
        const std::string status = text(item, "status");
        row.status = review_status_list_label(status);
        row.severity = review_severity_label(text(item, "severity"));
        row.method = text(item, "target_method");
        if (row.method.empty()) row.method = text(item, "extension_method");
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
    for (const Record& item : items_of(plan)) {
        auto n = whole(field(item, "index"));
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
    const Record& pair = field(item, key);
    if (!pair.is_array() || pair.empty()) return 1;
    auto n = whole(pair[0]);
    return n && *n != 0 ? *n : 1;
}

bool review_can_apply(const Record& item) {
    return !text(item, "extension_module").empty() && !text(item, "extension_method").empty() &&
           non_empty_record(item, "proposal");
}

bool review_can_revert(const Record& item) {
    return text(item, "status") == "USER_APPLIED";
}

bool review_provider_needs_key(std::string_view provider) {
    const std::string p = to_lower(trim(provider));
    return p == "gigachat" || p == "giga" || p == "гигачат" || p == "groq" || p == "groqcloud";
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
    return !busy && !s.url.empty() && !s.model.empty() && !text(item, "old_method_text").empty() &&
           (!s.key.empty() || !review_provider_needs_key(s.provider));
}

}  // namespace korvane
