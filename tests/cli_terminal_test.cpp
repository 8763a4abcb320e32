// The console at a terminal and not: the built korvane-cli on a pseudo-terminal
// keeps one progress line rewritten in place and ends with the elapsed time,
// the paths and the next step; through a pipe it prints exactly the plain
// lines that scripts read.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cli/console_finish.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
struct ProgramOutput {
    int status = -1;
    std::string out;
};

// Runs the built program with standard output and standard error on a new
// pseudo-terminal of the given width.
ProgramOutput run_on_terminal(const std::vector<std::string>& args, unsigned short columns) {
    std::vector<std::string> words = {KORVANE_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ProgramOutput r;
    if (pid < 0) return r;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = read(master, buf.data(), buf.size());
        if (n > 0) {
            r.out.append(buf.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the child has closed the terminal
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// The same with standard output through a pipe (standard error dropped).
ProgramOutput run_through_pipe(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + KORVANE_CLI_PATH + "'";
    for (const auto& a : args)
        cmd += " '" + a + "'";
    cmd += " 2>/dev/null";
    ProgramOutput r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buf{};
    while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe))
        r.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string without_carriage_line_feeds(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::vector<std::string> repair_args(const fs::path& out) {
    const fs::path examples = testing::source_dir() / "examples";
    return {"--before",    (examples / "before").string(),
            "--after",     (examples / "after").string(),
            "--extension", (examples / "other-base-extension").string(),
            "--out",       out.string(),
            "--repair"};
}

TEST(CliTerminal, OneProgressLineAndClosingLinesOnlyAtATerminal) {
    testing::TempDir dir;
    const fs::path out = dir / "out";
    const unsigned short columns = 60;
    ProgramOutput tty = run_on_terminal(repair_args(out), columns);
    ASSERT_EQ(tty.status, 2) << tty.out;
    // The terminal turns each line feed into CR LF.
    const std::string text = without_carriage_line_feeds(tty.out);

    // Progress: every report rewrites the same line, cut to the width.
    EXPECT_NE(text.find("\r[3/3] Анализ завершён\x1b[K"), std::string::npos) << text;
    std::size_t progress_reports = 0;
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        const std::size_t end = text.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LT(utf8_length(text.substr(at + 1, end - at - 1)), columns) << text;
        ++progress_reports;
    }
    EXPECT_GT(progress_reports, 20u);
    // Through a pipe: one plain line per progress report, the result lines
    // last, nothing for a terminal.
    const fs::path piped_out = dir / "piped";
    ProgramOutput piped = run_through_pipe(repair_args(piped_out));
    ASSERT_EQ(piped.status, 2);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.out.find("Готово за"), std::string::npos);
    EXPECT_EQ(piped.out.find("ВНИМАНИЕ"), std::string::npos);
    const auto plain = split_lf(piped.out);
    ASSERT_GT(plain.size(), 20u);
    EXPECT_EQ(plain.front(), "Проверяю источники…");
    EXPECT_NE(piped.out.find("\n[3/3] Анализ завершён\n"), std::string::npos);
    const auto first_result =
        std::find(plain.begin(), plain.end(),
                  "AUTO_FIXED=1 PROPOSAL_READY=0 MANUAL_REQUIRED=4 REVIEW_ONLY=0 VALIDATION=OK");
    ASSERT_NE(first_result, plain.end()) << piped.out;
    EXPECT_EQ(*(first_result + 1), "FIXED_EXTENSION: " + (piped_out / "fixed-extension").string());
    const std::vector<std::string> results(first_result, plain.end() - 1);
    EXPECT_EQ(plain.back(), "");

    // At the terminal: the warning on its own line after the cleared progress
    // line, the same result lines, then the closing lines.
    const auto lines = split_lf(text);
    ASSERT_EQ(lines.size(), 1 + results.size() + 7 + 1) << text;
    EXPECT_TRUE(
        lines[0].ends_with("\r\x1b[KВНИМАНИЕ: Заимствованных объектов расширения нет ни в "
                           "типовой конфигурации ДО, ни ПОСЛЕ: 3 (Справочник "
                           "ДоговорыПоставки, Общий модуль ЗакупкиСервер, Документ "
                           "ЗаказПоставщику). Вероятная причина: выгружена не та типовая "
                           "конфигурация или расширение написано для конфигурации на её "
                           "основе."))
        << lines[0];
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::string expected = results[i];
        const std::string piped_text = piped_out.string();
        if (const auto at = expected.find(piped_text); at != std::string::npos)
            expected.replace(at, piped_text.size(), out.string());
        EXPECT_EQ(lines[1 + i], expected);
    }
    const std::size_t c = 1 + results.size();
    EXPECT_TRUE(lines[c].starts_with("Готово за ") && lines[c].ends_with(" с.")) << lines[c];
    EXPECT_EQ(lines[c + 1], "Проверка загрузки: замечаний нет");
    EXPECT_EQ(lines[c + 2], "Отчёт: " + (out / "korvane-report.html").string() + " (также " +
                                (out / "korvane-report.txt").string() + ", " +
                                (out / "korvane-report.json").string() + ")");
    EXPECT_TRUE(
        lines[c + 3].starts_with("План исправлений: " + (out / "repair-plan.html").string()))
        << lines[c + 3];
    EXPECT_EQ(lines[c + 4], "Исправленная копия: " + (out / "fixed-extension").string());
    EXPECT_EQ(lines[c + 5],
              "Патч исправлений для ревью: " + (out / "fixed-extension.patch").string());
    EXPECT_EQ(lines[c + 6], "Дальше: korvane-plan list --todo --out " + out.string());
}

#else
TEST(CliTerminal, OneProgressLineAndClosingLinesOnlyAtATerminal) {
    GTEST_SKIP() << "runs the program on a pseudo-terminal (forkpty), which is POSIX-only";
}
#endif

// The rewritten line in both forms: with the erase sequence, and with spaces
// over the rest of a longer previous line; cut to the terminal's width.
TEST(CliTerminal, ProgressLineIsRewrittenInPlace) {
    struct Case {
        bool erase_sequence;
        int columns;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {true, 80, "\r[1/2] Читаю модули\x1b[K\rГотово\x1b[K\r\x1b[K"},
        {false, 80,
         "\r[1/2] Читаю модули\rГотово" + std::string(12, ' ') + "\rГотово\r" +
             std::string(6, ' ') + "\r"},
        {true, 9, "\r[1/2] Чи\x1b[K\rГотово\x1b[K\r\x1b[K"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        TerminalProgress progress(out, c.columns, c.erase_sequence);
        ProgressCallback report = progress.callback();
        report("Читаю модули", 1, 2);
        report("Готово", 0, 0);
        progress.finish();
        progress.finish();  // nothing more to clear
        EXPECT_EQ(out.str(), c.expected) << c.erase_sequence << " " << c.columns;
    }
}

TEST(CliTerminal, NextStepQuotesAFolderWithSpaces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out", "out"},
        {"/tmp/папка-1/out_2", "/tmp/папка-1/out_2"},
        {"my out", "\"my out\""},
        {"a\"b$c", "\"a\\\"b\\$c\""},
        {"", "\"\""},
    };
    for (const auto& [given, word] : cases)
        EXPECT_EQ(shell_word(given), word) << given;
}

}  // namespace
}  // namespace korvane
