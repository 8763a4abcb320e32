#pragma once
// What the main window of the desktop program does without any widget: the
// checks of the chosen sources with their log lines, the two runs (analysis
// only, analysis with repair; one extension or a batch) with their result
// texts, and the progress bar value. The window calls these on its interface
// thread (checks) or on a worker thread (runs) and only shows the texts.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane::desktop {

inline constexpr const char* kLabelBefore = "Конфигурация ДО";
inline constexpr const char* kLabelAfter = "Конфигурация ПОСЛЕ";
inline constexpr const char* kLabelExtension = "Расширение";

// A source text as a dump folder: trimmed, "~" expanded, absolute; an existing
// ".xml" file (any letter case) stands for the folder that holds it.
std::string normalize_source(std::string_view text);
// The output folder or the checker path: trimmed, "~" expanded, absolute.
std::string normalize_output(std::string_view text);
// The default output folder: the working folder joined with "korvane-output".
std::string default_output_folder();

// The default of the reader-thread field: the processor count (4 when it is
// unknown, i.e. 0) clamped to 2..8.
int default_reader_threads(unsigned processor_count);
// The reader-thread field as a run needs it: a whole number from 1 to 16,
// surrounding white space allowed; nothing for any other text.
std::optional<int> parse_reader_threads(std::string_view text);
// The warning shown when the field holds anything else.
inline constexpr const char* kReaderThreadsProblem =
    "Потоков чтения: укажите целое число от 1 до 16.";

// "ConfigDumpInfo.xml" and/or "Configuration.xml" joined by ", ", from an
// inspection record; "главный XML не найден" when neither is present.
std::string source_markers(const Record& inspection);

// Checks one source (validate_dump_source, then inspect_source). `line` is the
// log line, ending with a line break: "{label}: OK — XML: …, BSL: …; {markers}"
// or "{label}: ОШИБКА — {message}".
struct SourceCheck {
    bool ok = false;
    std::string line;
};
SourceCheck check_source(const std::string& label, const std::filesystem::path& source);
SourceCheck check_source(const std::string&, const std::string&) = delete;

// The batch line for the extension dumps found in a folder: "Пакет: найдено
// расширений: N — a, b, …" with the folder names of the first 8 and "..." when
// there are more.
std::string batch_found_line(const std::vector<std::filesystem::path>& roots);

// The texts of the three entries as the user typed them.
struct SourceTexts {
    std::string before;
    std::string after;
    std::string extension;
};
// Checks the three sources in order, BEFORE and AFTER both even when the first
// fails; every log line goes to `log` as soon as it is known. Returns whether
// all passed.
bool check_inputs(const SourceTexts& texts, bool batch,
                  const std::function<void(const std::string&)>& log);
// The text of the box that ends a check of all inputs.
std::string inputs_box_text(bool ok, bool batch);

// The questions the window asks before it goes on (yes goes on). The dump
// check asks about an extension entry (one extension, not a batch) whose
// Configuration.xml describes a configuration and not an extension:
// "Расширение: это не расширение ({имя}). Продолжить?", with the
// configuration's name (else the folder's). A run asks, before it starts,
// when the version of BEFORE is newer than AFTER's: "Похоже, ДО и ПОСЛЕ
// перепутаны: ДО — 3.1.12, ПОСЛЕ — 3.1.11. Продолжить?". Nothing when the
// entries are blank or their Configuration.xml cannot be read.
std::optional<std::string> not_extension_question(const SourceTexts& texts, bool batch);
std::optional<std::string> swapped_versions_question(const SourceTexts& texts);
// The log lines when the user answers no.
inline constexpr const char* kNotExtensionDeclined =
    "Расширение: не подтверждено — выбрана не выгрузка расширения.\n";
inline constexpr const char* kSwappedVersionsDeclined =
    "Запуск отменён: проверьте, какие выгрузки выбраны как ДО и ПОСЛЕ.\n";

// The inputs of one run, already normalised.
struct RunInputs {
    std::string before;
    std::string after;
    std::string extension;  // the extension dump, or the folder of dumps for a batch
    std::string out;
    std::optional<std::string> checker;
    int workers = 2;
    bool batch = false;
};

// The heading logged when a run starts (without the blank line before it):
// "=== АНАЛИЗ[ + ИСПРАВЛЕНИЕ] {VERSION} / {mode} / {workers} потоков ===", the
// noun agreeing with the count ("2 потока").
std::string run_heading(bool repair, bool batch, int workers);

// Result texts of the runs; each line ends with a line break.
std::string analysis_result_text(const Record& report, const Record& paths);
std::string batch_analysis_result_text(const Record& batch);
std::string repair_result_text(const Record& bundle, const Record& paths);
std::string batch_repair_result_text(const Record& batch);

// What the console prints beside the counts, with its texts: the
// adopted-objects warning of `warned` (the report, or the repair record),
// the headline of the platform check when `validation` holds one, and
// "CALL_FINDINGS=N" of the report; each line ends with a line break.
std::string console_notes_text(const Record& warned, const Record& report,
                               const Record& validation = Record());
// The console's warnings about the inputs ("ВНИМАНИЕ: ..."), one a line;
// empty when a source cannot be looked at (the run says what is wrong).
std::string input_warnings_text(const RunInputs& inputs);

// The refusal shown instead of starting a run whose output folder is, lies
// inside or holds one of its sources (the extension folder of a batch
// included); nothing when the folders are apart.
std::optional<std::string> run_refusal(const RunInputs& inputs);

// The runs themselves, synchronous on the caller's thread; they return the
// result text and let every failure through (KorvaneError and the platform's
// errors alike).
std::string run_analysis(const RunInputs& inputs, const ProgressCallback& progress);
std::string run_repair(const RunInputs& inputs, const ProgressCallback& progress);

// The values of the desktop program's command line, which only pre-fill the
// entries: --before, --after, --extension, --out, each as "--name VALUE" or
// "--name=VALUE". Other words are ignored; a later option wins.
struct StartValues {
    std::string before;
    std::string after;
    std::string extension;
    std::string out;
};
StartValues parse_start_args(const std::vector<std::string>& args);

// The progress bar value: current ÷ total × 100 rounded and clamped to 0..100;
// 0 when total is not positive.
int progress_percent(long long current, long long total);

}  // namespace korvane::desktop
