#include "engine/review/review_search.hpp"

#include <utf8proc.h>

#include <climits>

#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// Case folding of one code point into `out`.
void fold_into(char32_t cp, std::u32string& out) {
    if (cp < 0x80) {
        out.push_back(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        return;
    }
    utf8proc_int32_t buf[8];
    int boundclass = UTF8PROC_BOUNDCLASS_START;
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 8,
                                                       UTF8PROC_CASEFOLD, &boundclass);
    if (n <= 0 || n > 8) {
        out.push_back(cp);
        return;
    }
    for (utf8proc_ssize_t k = 0; k < n; ++k)
        out.push_back(static_cast<char32_t>(buf[k]));
}

// The folded text and, for each folded code point, the original one it came from.
struct Folded {
    std::u32string text;
    std::vector<std::size_t> origin;
};

Folded fold(std::string_view s) {
    Folded f;
    f.text.reserve(s.size());
    f.origin.reserve(s.size());
    std::size_t pos = 0, index = 0;
    while (pos < s.size()) {
        fold_into(utf8_next(s, pos), f.text);
        f.origin.resize(f.text.size(), index);
        ++index;
    }
    return f;
}

// A value as text: strings as they are, numbers and booleans in their JSON
// form, null and containers as nothing.
std::string value_text(const Record& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number()) return v.dump();
    return {};
}

const char* status_words(std::string_view status) {
    if (status == "PROPOSAL_READY") return "предложение предложено не применено";
    if (status == "MANUAL_REQUIRED") return "вручную нужно решить";
    if (status == "USER_APPLIED") return "применено";
    if (status == "USER_REJECTED") return "отклонено автоисправление";
    if (status == "REVIEW_ONLY") return "проверить";
    if (status == "AUTO_FIXED") return "исправлено auto";
    if (status == "NO_CHANGE") return "без изменений";
    return "";
}

const char* severity_words(std::string_view severity) {
    if (severity == "CRITICAL") return "критично";
    if (severity == "HIGH") return "высокий";
    if (severity == "REVIEW") return "проверить";
    if (severity == "WARNING") return "уточнить";
    if (severity == "OK") return "ок";
    return "";
}

}  // namespace

std::vector<TextMatch> find_text_matches(std::string_view text, std::string_view query) {
    std::vector<TextMatch> out;
    if (query.empty()) return out;
    const Folded t = fold(text);
    const std::u32string q = fold(query).text;
    if (q.empty()) return out;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = t.text.find(q, from);
        if (at == std::u32string::npos) break;
        out.push_back({t.origin[at], t.origin[at + q.size() - 1] + 1});
        from = at + q.size();
    }
    return out;
}

std::string review_item_search_text(const Record& item) {
    const Record& human = rec::member(item, "human");
    const Record& proposal = rec::member(item, "proposal");
    const std::string status = value_text(rec::member(item, "status"));
    const std::string severity = value_text(rec::member(item, "severity"));
    const std::string parts[] = {status,
                                 severity,
                                 value_text(rec::member(item, "annotation")),
                                 value_text(rec::member(item, "target_method")),
                                 value_text(rec::member(item, "extension_method")),
                                 value_text(rec::member(item, "extension_module")),
                                 value_text(rec::member(item, "message")),
                                 value_text(rec::member(item, "original_message")),
                                 value_text(rec::member(human, "object")),
                                 value_text(rec::member(human, "method")),
                                 value_text(rec::member(human, "what_happened")),
                                 value_text(rec::member(human, "recommended_action")),
                                 value_text(rec::member(proposal, "rationale")),
                                 status_words(status),
                                 severity_words(severity)};
    std::string joined;
    for (const std::string& p : parts) {
        if (&p != &parts[0]) joined += ' ';
        joined += p;
    }
    return case_fold(joined);
}

std::vector<long long> review_list_search(const Record& plan, std::string_view query) {
    std::vector<long long> out;
    const std::string q = case_fold(trim(query));
    const Record& items = rec::member(plan, "items");
    if (q.empty() || !items.is_array()) return out;
    for (const Record& item : items) {
        // An index that is not a whole number: the item cannot be shown.
        const auto n = rec::integer(item, "index");
        if (!n) continue;
        if (review_item_search_text(item).find(q) != std::string::npos) out.push_back(*n);
    }
    return out;
}

std::size_t review_search_step(std::optional<std::size_t> remembered, int direction,
                               std::size_t count) {
    if (!remembered) return direction < 0 ? count - 1 : 0;
    const long long n = static_cast<long long>(count);
    const long long next = static_cast<long long>(*remembered) + (direction < 0 ? -1 : 1);
    return static_cast<std::size_t>(((next % n) + n) % n);
}

std::string review_search_count_status(std::size_t count) {
    return std::to_string(count) + " совп.";
}

std::string review_search_position_status(std::size_t position, std::size_t count) {
    return std::to_string(position + 1) + "/" + std::to_string(count);
}

bool review_is_find_key(bool ctrl, std::string_view key_text, unsigned native_virtual_key,
                        unsigned native_scan_code) {
    if (!ctrl) return false;
    if (case_fold(key_text) == "f") return true;
#if defined(_WIN32)
    (void)native_scan_code;
    return native_virtual_key == 70;
#elif defined(__APPLE__)
    (void)native_scan_code;
    return native_virtual_key == 3;
#else
    (void)native_virtual_key;
    return native_scan_code == 41;
#endif
}

}  // namespace korvane
