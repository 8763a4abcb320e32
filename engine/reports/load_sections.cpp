/*
 * Turns the report's `load_findings` into a numbered section, once as text lines and once as HTML.
 * The `already_before` flag splits the list in two: unmarked findings are rendered here, and
 * marked ones are returned as pointers for the run notes, which print them through
 * load_finding_line. Both renderers go through the same filter and number in list order, so a
 * given number means the same finding in the text and in the HTML. Nothing is copied out of the
 * report, so it must stay alive and unchanged while the pointers are in use.
 */
#include "engine/reports/load_sections.hpp"

#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

constexpr const char* kTextHeading = "ПРОВЕРКА ЗАГРУЗКИ РАСШИРЕНИЯ";
constexpr const char* kHtmlHeading = "Проверка загрузки расширения";

std::string text_of(const Record& finding, const char* key) {
    return scalar_text(rec::member(finding, key));
}

// Keeps the list order. A finding without the mark counts as caused by the update.
std::vector<const Record*> caused_by_update(const Record& report) {
    std::vector<const Record*> out;
    for (const Record& finding : rec::list(report, "load_findings"))
        if (!rec::is_true(finding, "already_before")) out.push_back(&finding);
    return out;
}

// Without a `part` the arrow is dropped as well, leaving just the object name.
std::string title_of(const Record& finding) {
    const std::string part = text_of(finding, "part");
    return text_of(finding, "object") + (part.empty() ? "" : " → " + part);
}

// "Catalogs/Товары.xml:12".
std::string place_of(const Record& finding) {
    std::string place = text_of(finding, "extension_file");
    // A missing line number reads as 0, and zero or a negative value leaves the file name without
    // a ":N" suffix.
    const long long line = rec::integer(finding, "extension_line", 0);
    if (line > 0) place += ":" + std::to_string(line);
    return place;
}

// CRITICAL and HIGH share one label. Any other severity except REVIEW, an empty one included,
// falls through to the informational label.
std::string status_of(const Record& finding) {
    const std::string severity = text_of(finding, "severity");
    if (severity == "CRITICAL" || severity == "HIGH") return "ТРЕБУЕТ ИСПРАВЛЕНИЯ";
    if (severity == "REVIEW") return "НУЖНО ПРОВЕРИТЬ";
    return "К СВЕДЕНИЮ";
}

}  // namespace

std::vector<const Record*> already_before_load_findings(const Record& record) {
    std::vector<const Record*> out;
    for (const Record& finding : rec::list(record, "load_findings"))
        if (rec::is_true(finding, "already_before")) out.push_back(&finding);
    return out;
}

std::string load_finding_line(const Record& finding) {
    return title_of(finding) + ": " + text_of(finding, "message");
}

std::vector<std::string> load_section_txt(const Record& report) {
    const std::vector<const Record*> findings = caused_by_update(report);
    std::vector<std::string> lines;
    // Returning before the heading is what keeps the section out of a report without findings.
    if (findings.empty()) return lines;
    lines.emplace_back(kTextHeading);
    // The underline is measured in characters, not bytes. This heading has 28 characters, but its
    // 26 Cyrillic letters take two bytes each in UTF-8, so a byte count would draw 54 signs.
    lines.emplace_back(utf8_length(kTextHeading), '=');
    std::size_t n = 0;
    for (const Record* finding : findings) {
        lines.emplace_back();
        // The letter prefix keeps these running numbers apart from the "#N" of plan entries, which
        // print a stored index.
        lines.push_back("З" + std::to_string(++n) + " " + title_of(*finding));
        lines.push_back("Статус: " + status_of(*finding) + " (" + text_of(*finding, "severity") +
                        ", " + text_of(*finding, "code") + ")");
        lines.push_back("Где: " + place_of(*finding));
        lines.push_back("Что произошло: " + text_of(*finding, "message"));
        lines.push_back("Почему важно: " + text_of(*finding, "why"));
        lines.push_back("Что делать: " + text_of(*finding, "action"));
    }
    lines.emplace_back();
    return lines;
}

std::vector<std::string> load_section_html(const Record& report) {
    const std::vector<const Record*> findings = caused_by_update(report);
    std::vector<std::string> out;
    if (findings.empty()) return out;
    out.push_back("<section>");
    out.push_back(std::string("<h2>") + kHtmlHeading + " <span class=\"count\">" +
                  std::to_string(findings.size()) + "</span></h2>");
    std::size_t n = 0;
    for (const Record* finding : findings) {
        const std::string status = status_of(*finding);
        // The CSS class is chosen by comparing the label text, so these literals must match
        // status_of word for word. A label reworded there alone would drop to "clarify" here.
        const char* group = status == "ТРЕБУЕТ ИСПРАВЛЕНИЯ" ? "must_fix"
                            : status == "НУЖНО ПРОВЕРИТЬ"   ? "review"
                                                            : "clarify";
        out.push_back(std::string("<article class=\"finding ") + group + "\">");
        out.push_back("<div class=\"finding-head\"><span class=\"badge\">" + html_escape(status) +
                      "</span><b>З" + std::to_string(++n) + " " + html_escape(title_of(*finding)) +
                      "</b></div>");
        out.push_back("<div class=\"grid\">");
        out.push_back("<div><b>Что произошло</b><br>" + html_escape(text_of(*finding, "message")) +
                      "</div>");
        out.push_back("<div><b>Почему важно</b><br>" + html_escape(text_of(*finding, "why")) +
                      "</div>");
        out.push_back("<div><b>Что делать</b><br>" + html_escape(text_of(*finding, "action")) +
                      "</div>");
        out.push_back("<div><b>Где</b><br><code>" + html_escape(place_of(*finding)) +
                      "</code></div>");
        out.push_back("</div>");
        out.push_back("<details><summary>Технические данные</summary>Код диагностики: <code>" +
                      html_escape(text_of(*finding, "code")) + "</code>, важность <code>" +
                      html_escape(text_of(*finding, "severity")) + "</code></details>");
        out.push_back("</article>");
    }
    out.push_back("</section>");
    return out;
}

}  // namespace korvane
