/*
 * Builds the file name and the plain-text report for one review item. The name joins the item's
 * number and its cleaned method name; the report is a header of labelled fields followed by titled
 * sections, whose bodies come from a map of view texts. Fields that do not hold the expected type
 * turn into an empty text, a zero or a default name, so an incomplete item still gives the full
 * layout.
 */
#include "engine/review/context_export.hpp"

#include <cstdio>
#include <optional>

#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/review/item_texts.hpp"

namespace korvane {

namespace {

const Record& field(const Record& r, const char* key) {
    return rec::member(r, key);
}

std::string text_of(const Record& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<long long> whole(const Record& v) {
    return whole_number(v);
}

// Ё and ё lie outside the contiguous Unicode range А to я, so they are listed apart.
bool allowed(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= U'А' && c <= U'я') || c == U'Ё' || c == U'ё' || c == '_' || c == '.' || c == '-';
}

std::string method_name(const Record& item) {
    const std::string m = text_of(field(item, "target_method"));
    return m.empty() ? "method" : m;
}

}  // namespace

// Tests whole code points but copies their original bytes. "Foo (x)" becomes "Foo_x_" in the loop,
// as the space and the bracket share one "_", and the trimming leaves "Foo_x".
std::string conflict_context_safe_name(std::string_view name) {
    std::string out;
    bool in_run = false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(name, pos);
        if (allowed(c)) {
            out.append(name.substr(start, pos - start));
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    // Underscores of the name itself are cut from the ends too; an empty name, or one with nothing
    // else left, becomes "method".
    const std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return "method";
    out = out.substr(first, out.find_last_not_of('_') - first + 1);
    return out;
}

std::string conflict_context_file_name(const Record& item) {
    // The width is a minimum: 7 gives 007, 1000 stays 1000, and an item without a whole index gets
    // 000.
    char number[32];
    std::snprintf(number, sizeof number, "%03lld", whole(field(item, "index")).value_or(0));
    return std::string(number) + "_" + conflict_context_safe_name(method_name(item)) + ".txt";
}

std::string conflict_context_status_label(std::string_view status) {
    return review_status_export_label(status);
}

std::string conflict_context_text(const Record& item,
                                  const std::map<std::string, std::string>& view_texts) {
    std::string lines_field;
    const Record& pair = field(item, "extension_method_lines");
    if (pair.is_array() && pair.size() == 2) {
        const auto a = whole(pair[0]), b = whole(pair[1]);
        // Unless both ends are whole numbers, the header line keeps its label with an empty value.
        if (a && b) lines_field = "[" + std::to_string(*a) + ", " + std::to_string(*b) + "]";
    }
    std::string out;
    out += "Korvane — контекст конфликта\n";
    out += std::string("Версия: ") + kVersion + "\n";
    out += "Пункт: #" + std::to_string(whole(field(item, "index")).value_or(0)) + "\n";
    out += "Метод: " + method_name(item) + "\n";
    out += "Аннотация: &" + text_of(field(item, "annotation")) + "\n";
    out += "Модуль расширения: " + text_of(field(item, "extension_module")) + "\n";
    out += "Состояние: " + conflict_context_status_label(text_of(field(item, "status"))) + "\n";
    out += "Важность: " + text_of(field(item, "severity")) + "\n";
    out += "Строки расширения: " + lines_field + "\n";
    out += "\n";
    out += "Экспорт сформирован напрямую из текущих вкладок Korvane.\n";
    out += "Буфер обмена Windows для получения секций не используется.\n";
    // The two empty lines before the first separator come with the sections.
    static const std::pair<const char*, const char*> sections[] = {
        {"ТИПОВАЯ ДО", "before"},
        {"ТИПОВАЯ ПОСЛЕ", "after"},
        {"РАСШИРЕНИЕ ДО ИСПРАВЛЕНИЯ", "extension"},
        {"РЕЗУЛЬТАТ FIXED-EXTENSION", "result"},
        {"ПРЕДЛОЖЕНИЕ", "recommended"},
        {"АЛЬТЕРНАТИВА", "alternative"},
        {"DIFF", "diff"},
        {"AI-РАЗБОР", "ai"}};
    const std::string bar(24, '=');
    // Appends to `out`, so the order of calls is the order in the report. The body gets no LF
    // here; the next section's leading LFs end it. A key missing from view_texts still prints its
    // title.
    auto section = [&](const std::string& title, const char* key) {
        auto it = view_texts.find(key);
        out += "\n\n" + bar + " " + title + " " + bar + "\n" +
               (it == view_texts.end() ? std::string() : it->second);
    };
    for (const auto& [title, key] : sections)
        section(title, key);
    // The method that took over the typical logic, for an item that has one.
    const std::string moved = text_of(field(item, "moved_to"));
    if (!moved.empty()) {
        section("ЛОГИКА ПЕРЕНЕСЕНА В " + moved + " — ДО", "moved_before");
        section("ЛОГИКА ПЕРЕНЕСЕНА В " + moved + " — ПОСЛЕ", "moved_after");
    }
    return out;
}

}  // namespace korvane
