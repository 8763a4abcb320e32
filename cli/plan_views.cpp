/*
 * Chooses, orders and renders repair-plan items for a person at the command line.
 * parse_status_list produces codes in the form that plan_item_listed compares with,
 * plan_todo_order sorts a list of items, and the two diff functions turn one item into titled text
 * blocks. The functions keep no state between calls and change no record. plan_todo_order returns
 * the very pointers it was given, so the plan that owns the items must outlive the returned list.
 */
#include "cli/plan_views.hpp"

#include <algorithm>
#include <climits>

#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/reports/run_notes.hpp"
#include "engine/review/item_texts.hpp"
#include "engine/review/review_list.hpp"

namespace korvane {

namespace {

// A missing or non-integer index gives the largest value, so such an item sorts behind numbered
// ones whose key is otherwise equal.
long long number_of(const Record& item) {
    if (!item.is_object()) return LLONG_MAX;
    auto it = item.find("index");
    if (it == item.end() || !it->is_number_integer()) return LLONG_MAX;
    return it->get<long long>();
}

int severity_rank(const std::string& severity) {
    return review_severity_rank(severity);
}

int waiting_rank(const std::string& status) {
    return review_waiting_rank(status);
}

std::vector<std::string> lines_of(const std::string& text) {
    return split_lines(text);
}

std::string diff_block(const std::string& title, const std::string& from, const std::string& to,
                       const std::string& from_label, const std::string& to_label) {
    std::string out = "=== " + title + " ===\n";
    for (const auto& line : unified_diff(lines_of(from), lines_of(to), from_label, to_label))
        out += line + "\n";
    return out;
}

std::string note_block(const std::string& title, const std::string& note) {
    return "=== " + title + " ===\n" + note + "\n";
}

}  // namespace

bool plan_item_waits(const Record& item) {
    const std::string status = rec::text(item, "status");
    return status == "MANUAL_REQUIRED" || status == "PROPOSAL_READY";
}

bool plan_item_listed(const Record& item, const std::vector<std::string>& statuses, bool todo) {
    if (todo && !plan_item_waits(item)) return false;
    if (statuses.empty()) return true;
    // The comparison is exact, so the codes must already be upper-cased, as parse_status_list
    // returns them.
    return std::find(statuses.begin(), statuses.end(), rec::text(item, "status")) != statuses.end();
}

std::vector<const Record*> plan_todo_order(const Record& plan, std::vector<const Record*> items) {
    auto key = [&plan](const Record* item) {
        // The tuple compares from left to right, so the grouped flag outweighs severity: a grouped
        // CRITICAL item still comes after an ungrouped item of lower severity.
        return std::make_tuple(is_grouped_repair_item(plan, *item) ? 1 : 0,
                               severity_rank(rec::text(*item, "severity")),
                               waiting_rank(rec::text(*item, "status")), number_of(*item));
    };
    // Stable, so items with equal keys keep the order they came in.
    std::stable_sort(items.begin(), items.end(),
                     [&](const Record* a, const Record* b) { return key(a) < key(b); });
    return items;
}

std::vector<std::string> parse_status_list(const std::string& value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        std::string part(trim(
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        for (char& c : part)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Empty parts are dropped: " manual_required,,Proposal_ready" gives MANUAL_REQUIRED and
        // PROPOSAL_READY, and a blank value gives an empty list, which plan_item_listed takes as
        // no filter.
        if (!part.empty()) out.push_back(part);
        // Tested after the push so that the part behind the last comma is kept. Going on with npos
        // would wrap start to 0 and scan the text again without end.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string plan_item_typical_diff(const Record& item) {
    const std::string title = "Типовая: ДО → ПОСЛЕ";
    const std::string before = review_before_text(item);
    const std::string after = review_after_text(item);
    // Must precede the equality test, since two empty texts are also equal and would be reported
    // as unchanged.
    if (before.empty() && after.empty())
        return note_block(title, "Типового метода нет ни в конфигурации ДО, ни ПОСЛЕ.");
    if (before == after) return note_block(title, "Типовой метод не изменился.");
    std::string block = diff_block(title, before, after, "типовая ДО", "типовая ПОСЛЕ");
    if (before.empty()) block += "(метода не было в конфигурации ДО)\n";
    if (after.empty()) block += "(метода нет в конфигурации ПОСЛЕ)\n";
    return block;
}

std::string plan_item_extension_diff(const Record& item) {
    const std::string current = review_extension_text(item);
    const std::string status = rec::text(item, "status");
    // The two USER_ statuses are tested first, because an item with a recorded decision may still
    // carry a proposal and would otherwise be shown as not applied.
    if (status == "USER_APPLIED")
        return diff_block("Расширение: исходный метод → применённый текст (уже в fixed-extension)",
                          current, review_recommended_text(item), "расширение", "применено");
    if (status == "USER_REJECTED")
        return diff_block(
            "Расширение: автоисправление → метод расширения (отклонено, уже в fixed-extension)",
            rec::text(item, "baseline_method_text"), current, "автоисправление", "расширение");
    const std::string proposal = review_recommended_text(item);
    if (!proposal.empty())
        return diff_block("Расширение: текущий метод → предложение (не применено)", current,
                          proposal, "расширение", "предложение");
    const std::string result = review_result_text(item);
    // A result equal to the current method is no change, so it falls through to the sentences
    // below instead of giving an empty diff.
    if (!result.empty() && result != current)
        return diff_block("Расширение: исходный метод → результат в fixed-extension (уже внесено)",
                          current, result, "расширение", "fixed-extension");
    if (current.empty())
        return note_block("Расширение", "Метода расширения в плане нет (пункт без перехвата).");
    return note_block(
        "Расширение: текущий метод → предложение",
        "Предложения нет: метод в fixed-extension не менялся. " + rec::text(item, "message"));
}

std::optional<std::string> plan_text_view(const std::string& name) {
    const std::string key = to_lower(name);
    if (key == "proposal") return std::string("recommended");
    // The key was lower-cased but the view is compared as stored, so a name with a capital letter
    // in kReviewViewKeys would never match.
    for (const char* view : kReviewViewKeys)
        if (key == view) return std::string(view);
    return std::nullopt;
}

std::string plan_text_view_names() {
    std::vector<std::string> names{"proposal"};
    for (const char* view : kReviewViewKeys)
        names.emplace_back(view);
    return join(names, ", ");
}

}  // namespace korvane
