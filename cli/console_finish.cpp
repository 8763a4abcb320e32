/*
 * Builds what a person sees at a terminal: a progress line rewritten in place, the closing lines
 * of a run and paths quoted for a shell. TerminalProgress and its callbacks share one state block,
 * and both drawing and clearing go through State::show under its mutex. The closing-line functions
 * just turn a path map into text, with the elapsed time first because callers insert a line right
 * after it.
 */
#include "cli/console_finish.hpp"

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>

#include "cli/cli.hpp"
#include "engine/audit/run_context.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// The first `n` characters of a UTF-8 text.
std::string head_chars(const std::string& text, std::size_t n) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted and the cut
    // falls before a first byte. "Дом" with n = 2 stops at byte 4 and gives "До".
    std::size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == n) break;
            ++chars;
        }
    }
    return text.substr(0, i);
}

std::string seconds_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", seconds < 0 ? 0.0 : seconds);
    return buf;
}

}  // namespace

struct TerminalProgress::State {
    // Not owned: the stream must outlive the callbacks as well as the object.
    std::ostream* out;
    // One less than the terminal's columns: a full row could wrap, and "\r" would then return to
    // the start of the second row only.
    std::size_t width;
    bool erase_sequence = true;
    std::mutex mutex;
    bool shown = false;
    std::size_t last_length = 0;  // characters of the line on screen

    // "\r", the text, and whatever removes the rest of the previous line.
    void show(const std::string& text) {
        const std::size_t length = utf8_length(text);
        *out << "\r" << text;
        // Without the escape sequence, going from 12 characters to 8 writes four spaces and then
        // the text again, so the cursor ends right behind it.
        if (erase_sequence)
            *out << "\x1b[K";
        else if (last_length > length)
            *out << std::string(last_length - length, ' ') << "\r" << text;
        last_length = length;
        out->flush();
    }
};

TerminalProgress::TerminalProgress(std::ostream& out, int columns, bool erase_sequence)
    : state_(std::make_shared<State>()) {
    state_->out = &out;
    state_->erase_sequence = erase_sequence;
    // An unknown width: a line short enough for any terminal.
    state_->width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 79;
}

ProgressCallback TerminalProgress::callback() {
    // The callback holds the state, not `this`, so it stays usable after the TerminalProgress is
    // gone.
    auto state = state_;
    return [state](const std::string& stage, long long current, long long total) {
        std::string line = head_chars(progress_line(stage, current, total), state->width);
        // One space replaces one character, so the cut above still holds; a line feed would leave
        // the row, and a tab could take several columns.
        for (char& c : line)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        std::lock_guard<std::mutex> lock(state->mutex);
        state->show(line);
        state->shown = true;
    };
}

void TerminalProgress::finish() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A second call writes nothing, which lets the error path in run_cli finish again.
    if (!state_->shown) return;
    state_->show("");
    state_->shown = false;
}

std::string shell_word(const std::string& text) {
    // An empty text is not plain and becomes "", so it still counts as an argument. Bytes from
    // 0x80 up are plain, so Cyrillic paths stay unquoted.
    bool plain = !text.empty();
    for (unsigned char c : text)
        plain = plain && (c >= 0x80 || std::isalnum(c) ||
                          std::string_view("/._-+:=,@").find(static_cast<char>(c)) !=
                              std::string_view::npos);
    if (plain) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // These four stay special inside double quotes in a POSIX shell: a b$c becomes "a b\$c".
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::vector<std::string> audit_closing_lines(double seconds, const Record& paths) {
    return {
        "Готово за " + seconds_text(seconds) + " с.",
        "Отчёт: " + rec::text(paths, "html") + " (также " + rec::text(paths, "txt") + ", " +
            rec::text(paths, "json") + ")",
        "План адаптации: " + rec::text(paths, "adaptation_html"),
        "Дальше: откройте " + rec::text(paths, "html") +
            " — сначала в нём показаны места, требующие действия.",
    };
}

std::vector<std::string> repair_closing_lines(double seconds, const Record& paths,
                                              const std::string& out_dir) {
    std::vector<std::string> lines = {
        "Готово за " + seconds_text(seconds) + " с.",
        "Отчёт: " + rec::text(paths, "html") + " (также " + rec::text(paths, "txt") + ", " +
            rec::text(paths, "json") + ")",
        "План исправлений: " + rec::text(paths, "repair_html") + " (также " +
            rec::text(paths, "repair_txt") + ", " + rec::text(paths, "repair_json") + ")",
        "Исправленная копия: " + rec::text(paths, "fixed_extension"),
    };
    if (!rec::text(paths, "repair_patch").empty())
        lines.push_back("Патч исправлений для ревью: " + rec::text(paths, "repair_patch"));
    lines.push_back("Дальше: korvane-plan list --todo --out " + shell_word(out_dir));
    return lines;
}

std::vector<std::string> batch_closing_lines(double seconds, const std::string& summary_html,
                                             const std::string& out_dir) {
    return {
        "Готово за " + seconds_text(seconds) + " с.",
        "Сводка: " + summary_html,
        "Дальше: откройте сводку; у каждого расширения своя папка в " + out_dir +
            " (для исправлений: korvane-plan list --todo --out ПАПКА_РАСШИРЕНИЯ).",
    };
}

}  // namespace korvane
