/*
 * Renders the call findings of a report as two sections, one in plain text and one in HTML. Both
 * walk the same list in the same order and number the entries from one, so "В3" is the same
 * finding in both. Title, place and status come from shared helpers, and the advice is looked up
 * by the finding's code. A report without findings gives no lines at all, not even a heading.
 */
#include "engine/reports/call_sections.hpp"
#include "engine/core/record_fields.hpp"

#include "engine/audit/calls.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

constexpr const char* kTextHeading = "ВЫЗОВЫ ТИПОВЫХ МОДУЛЕЙ";
constexpr const char* kHtmlHeading = "Вызовы типовых модулей";

std::string text_of(const Record& finding, const char* key) {
    return scalar_text(rec::member(finding, key));
}

// "Module.bsl:12" and, inside a method, " (Метод)".
std::string place_of(const Record& finding) {
    std::string place = text_of(finding, "extension_module") + ":" + text_of(finding, "line");
    const std::string method = text_of(finding, "extension_method");
    if (!method.empty()) place += " (" + method + ")";
    return place;
}

std::string title_of(const Record& finding) {
    return text_of(finding, "object") + "." + text_of(finding, "method");
}

// Status label of the action group that the severity gives.
std::string status_of(const Record& finding) {
    // Lowered first, so "High" and "high" give the same label. An unknown or empty severity falls
    // through to the last label.
    const std::string severity = to_lower(text_of(finding, "severity"));
    if (severity == "critical" || severity == "high") return "ТРЕБУЕТ ИСПРАВЛЕНИЯ";
    if (severity == "review") return "НУЖНО ПРОВЕРИТЬ";
    if (severity == "warning") return "НУЖНО УТОЧНИТЬ";
    return "БЕЗ ИЗМЕНЕНИЙ";
}

}  // namespace

std::vector<std::string> call_section_txt(const Record& report) {
    const Record& findings = rec::list(report, "call_findings");
    std::vector<std::string> lines;
    if (findings.empty()) return lines;
    lines.emplace_back(kTextHeading);
    // The underline is as long as the heading in characters: 22 here, while its UTF-8 form takes
    // 42 bytes because a Cyrillic letter needs two.
    lines.emplace_back(utf8_length(kTextHeading), '=');
    std::size_t n = 0;
    for (const auto& finding : findings) {
        lines.emplace_back();
        lines.push_back("В" + std::to_string(++n) + " " + title_of(finding));
        lines.push_back("Статус: " + status_of(finding));
        lines.push_back("Где: " + place_of(finding));
        lines.push_back("Что произошло: " + text_of(finding, "message"));
        lines.push_back("Что делать: " + call_action_text(text_of(finding, "code")));
        // Either declaration may be empty, and then its line is left out rather than printed
        // without a value.
        const std::string before = text_of(finding, "before_declaration");
        const std::string after = text_of(finding, "after_declaration");
        if (!before.empty()) lines.push_back("Объявление ДО: " + before);
        if (!after.empty()) lines.push_back("Объявление ПОСЛЕ: " + after);
    }
    // The closing blank line separates the section from whatever the caller appends next.
    lines.emplace_back();
    return lines;
}

std::vector<std::string> call_section_html(const Record& report) {
    const Record& findings = rec::list(report, "call_findings");
    std::vector<std::string> out;
    if (findings.empty()) return out;
    out.push_back("<section>");
    out.push_back(std::string("<h2>") + kHtmlHeading + " <span class=\"count\">" +
                  std::to_string(findings.size()) + "</span></h2>");
    std::size_t n = 0;
    for (const auto& finding : findings) {
        // The CSS class is chosen by comparing the label itself, so a label reworded in status_of
        // must be reworded here too, or its findings drop to "clarify". The labels "НУЖНО
        // УТОЧНИТЬ" and "БЕЗ ИЗМЕНЕНИЙ" share that class.
        const std::string status = status_of(finding);
        const char* group = status == "ТРЕБУЕТ ИСПРАВЛЕНИЯ" ? "must_fix"
                            : status == "НУЖНО ПРОВЕРИТЬ"   ? "review"
                                                            : "clarify";
        // `group` is one of three literals and goes in as it is; values taken from the finding
        // pass through html_escape once, at the point where they join the markup.
        out.push_back(std::string("<article class=\"finding ") + group + "\">");
        out.push_back("<div class=\"finding-head\"><span class=\"badge\">" + html_escape(status) +
                      "</span><b>В" + std::to_string(++n) + " " + html_escape(title_of(finding)) +
                      "</b></div>");
        out.push_back("<div class=\"grid\">");
        out.push_back("<div><b>Что произошло</b><br>" + html_escape(text_of(finding, "message")) +
                      "</div>");
        out.push_back("<div><b>Где</b><br><code>" + html_escape(place_of(finding)) +
                      "</code></div>");
        out.push_back("<div><b>Что делать</b><br>" +
                      html_escape(call_action_text(text_of(finding, "code"))) + "</div>");
        out.push_back("</div>");
        // Built as one string because the declarations in the middle are optional, while the
        // closing tags at the end must follow in either case.
        std::string details =
            "<details><summary>Технические данные</summary>Код диагностики: <code>" +
            html_escape(text_of(finding, "code")) + "</code>";
        const std::string before = text_of(finding, "before_declaration");
        const std::string after = text_of(finding, "after_declaration");
        if (!before.empty()) details += "<br>ДО: <code>" + html_escape(before) + "</code>";
        if (!after.empty()) details += "<br>ПОСЛЕ: <code>" + html_escape(after) + "</code>";
        details += "<br>Типовой модуль: <code>" + html_escape(text_of(finding, "typical_module")) +
                   "</code></details>";
        out.push_back(std::move(details));
        out.push_back("</article>");
    }
    out.push_back("</section>");
    return out;
}

}  // namespace korvane
