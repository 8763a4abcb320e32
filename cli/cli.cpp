/*
 * Turns the console arguments into a single audit, a batch or a single repair, and the result into
 * lines on two streams plus an exit status. run_cli parses first, then has the output folder
 * checked against the sources, prints input warnings and picks the run. A Console object carries
 * the streams, the progress display and the start time through that run. The run functions hand
 * its progress callback to the engine, end the progress before printing results, and leave the
 * closing lines to Console, which drops them when standard output is not a terminal. Exceptions
 * from the engine travel up to run_cli, which turns them into status 1.
 */
#include "cli/cli.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/console_finish.hpp"
#include "cli/options.hpp"
#include "engine/audit/audit.hpp"
#include "engine/audit/load_check.hpp"
#include "engine/batch/batch.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/reports/reports.hpp"

namespace korvane {

namespace {

constexpr const char* kProg = "korvane-cli";

// The name keeps its leading dashes because options_named compares it with the word exactly as
// typed.
struct OptionSpec {
    const char* name;
    bool takes_value;
};

// An exact name beats a prefix, so --extension works although --extensions-dir starts with the
// same letters; --ext fits both and is rejected, while --extensions is unique. The parser treats
// an entry without a value, other than --help, as --repair, and drops a value whose name has no
// branch there, so a new entry here needs its own branch in parse_cli_args.
const std::vector<OptionSpec> kOptions = {
    {"--help", false},        {"--before", true},         {"--after", true},
    {"--extension", true},    {"--extensions-dir", true}, {"--out", true},
    {"--checker-json", true}, {"--repair", false},        {"--workers", true},
};

// Resolves an option word (an exact name or a unique prefix of one); nullptr
// for an unknown option, a usage error for an ambiguous prefix.
const OptionSpec* resolve(const std::string& word) {
    const auto hits = options_named(kOptions, word);
    if (hits.size() == 1) return hits.front();
    if (hits.empty()) return nullptr;
    std::string names;
    // Names are listed in table order: --ext gives "--extension, --extensions-dir".
    for (const auto* h : hits)
        names += (names.empty() ? "" : ", ") + std::string(h->name);
    throw CliUsageError{"ambiguous option: " + word + " could match " + names};
}

}  // namespace

// Opens both the help and the text of a usage error; the final line feed lets run_cli put the
// error message on a line of its own. The wording is separate from kOptions and has to be changed
// along with it.
std::string cli_usage() {
    return "usage: korvane-cli [-h] --before BEFORE --after AFTER [--extension EXTENSION]\n"
           "                   [--extensions-dir EXTENSIONS_DIR] [--out OUT]\n"
           "                   [--checker-json CHECKER_JSON] [--repair]\n"
           "                   [--workers WORKERS]\n";
}

std::string cli_help() {
    std::string description = std::string("Korvane ") + kVersion +
                              " — план адаптации, GigaChat/Ollama/Groq, безопасный ремонт,\n"
                              "сигнатуры, зависимости, пакетный режим и optional Ollama\n";
    return cli_usage() + "\n" + description +
           "\n"
           "options:\n"
           "  -h, --help            show this help message and exit\n"
           "  --before BEFORE\n"
           "  --after AFTER\n"
           "  --extension EXTENSION\n"
           "  --extensions-dir EXTENSIONS_DIR\n"
           "  --out OUT\n"
           "  --checker-json CHECKER_JSON\n"
           "  --repair\n"
           "  --workers WORKERS\n";
}

// Walks the arguments once, left to right. An ambiguous prefix or a bad value throws on the spot,
// while unknown words and missing options wait until the end, so a later -h still wins over them.
// A repeated option overwrites the earlier one: --out a --out b leaves "b".
CliOptions parse_cli_args(const std::vector<std::string>& args) {
    CliOptions opts;
    // Presence is tracked apart from the text, so "--before=" counts as given even though its
    // value is empty.
    bool have_before = false, have_after = false;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // -h is not in kOptions, so it is matched by hand. Help returns before the required
        // options are checked; the caller must look at opts.help before using the other fields.
        if (arg == "-h") {
            opts.help = true;
            return opts;
        }
        // There are no positional arguments, so plain words and single-dash words are collected as
        // unknown. A bare "--" has to be caught here too: as a prefix it would match the whole
        // table and be reported as ambiguous.
        if (!arg.starts_with("--") || arg == "--") {
            unknown.push_back(arg);
            continue;
        }
        // The split is at the first '=', so "--out=a=b" gives the value "a=b".
        const auto [word, inline_value] = split_option_word(arg);
        const OptionSpec* option = resolve(word);
        if (!option) {
            // Unknown options (and the value after one) are reported together at the end.
            unknown.push_back(arg);
            if (!inline_value && i + 1 < args.size() && !looks_like_option(args[i + 1]))
                unknown.push_back(args[++i]);
            continue;
        }
        // From here on the full table name is used, so a short form such as --ch reaches the
        // --checker-json branch.
        std::string name = option->name;
        if (name == "--help") {
            opts.help = true;
            return opts;
        }
        // --help has already returned, which leaves --repair as the one option without a value.
        if (!option->takes_value) {
            if (inline_value)
                throw CliUsageError{"argument " + name + ": ignored explicit argument '" +
                                    *inline_value + "'"};
            opts.repair = true;
            continue;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else {
            // A following word that looks like an option is not taken as a value: "--out -x" is an
            // error, while "--out=-x" passes. Negative numbers do count as values, so "--workers
            // -3" gets through to the number parser.
            if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                throw CliUsageError{"argument " + name + ": expected one argument"};
            value = args[++i];
        }
        if (name == "--before") {
            opts.before = value;
            have_before = true;
        } else if (name == "--after") {
            opts.after = value;
            have_after = true;
        } else if (name == "--extension") {
            opts.extension = value;
        } else if (name == "--extensions-dir") {
            opts.extensions_dir = value;
        } else if (name == "--out") {
            opts.out = value;
        } else if (name == "--checker-json") {
            opts.checker_json = value;
        } else if (name == "--workers") {
            // Only the form of the number is checked here. Zero, negatives and the plus or minus
            // 2^40 that stands for too many digits are passed on in opts.workers; without the
            // option it stays empty.
            auto n = parse_cli_int(value);
            if (!n) throw CliUsageError{"argument --workers: invalid int value: '" + value + "'"};
            opts.workers = n;
        }
    }
    // Missing options are reported ahead of unknown ones: "--foo" alone complains about --before
    // and --after, not about --foo.
    std::vector<std::string> missing;
    if (!have_before) missing.push_back("--before");
    if (!have_after) missing.push_back("--after");
    if (!missing.empty())
        throw CliUsageError{"the following arguments are required: " + join(missing, ", ")};
    if (!unknown.empty()) throw CliUsageError{"unrecognized arguments: " + join(unknown, " ")};
    return opts;
}

// With a total of 0 the current count is dropped as well: ("scan", 3, 10) gives "[3/10] scan",
// ("scan", 3, 0) gives "scan".
std::string progress_line(const std::string& stage, long long current, long long total) {
    if (total == 0) return stage;
    std::string line;
    line.reserve(stage.size() + 24);
    line.append("[").append(std::to_string(current)).append("/").append(std::to_string(total));
    line.append("] ").append(stage);
    return line;
}

ProgressCallback console_progress(std::ostream& out) {
    // The mutex is on the heap and shared, so copies of the returned callback exclude one another.
    // Two separate calls of this function get separate locks. The stream is captured by reference
    // and must outlive the callback.
    auto mutex = std::make_shared<std::mutex>();
    return [&out, mutex](const std::string& stage, long long current, long long total) {
        // The line is built with its line feed before the lock is taken, so the lock covers
        // nothing but the write and the flush.
        std::string line = progress_line(stage, current, total) + "\n";
        std::lock_guard<std::mutex> lock(*mutex);
        out << line;
        out.flush();
    };
}

namespace {

// The console line of the call check: the number of broken calls into
// typical modules (a report without the check counts 0).
void print_call_findings(const Record& report, std::ostream& out) {
    // The checks run in this order so that the lookup happens only on an object that has the key;
    // a value of another type prints 0 like a missing one.
    const bool listed = report.is_object() && report.contains("call_findings") &&
                        report["call_findings"].is_array();
    out << "CALL_FINDINGS=" << (listed ? report["call_findings"].size() : 0) << "\n";
}

// The console line of the load check, right after the call check's.
void print_load_findings(const Record& report, std::ostream& out) {
    out << load_findings_console_line(rec::member(report, "load_findings")) << "\n";
}

// The streams of one run. At a terminal the progress is one line rewritten in
// place and the run ends with a few lines for the person; otherwise standard
// output carries exactly the lines that scripts read.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool terminal;
    // run_cli fills this under the same condition that sets `terminal`; while it is empty,
    // progress falls back to one line per report.
    std::optional<TerminalProgress> live;
    // Taken when the Console is built, after parsing, so the elapsed time includes the output
    // check and the input warnings. The steady clock does not jump when the system time is
    // changed.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // Without a live line this makes a new callback with its own lock at each call, so a run
    // should ask once and share the result.
    ProgressCallback progress() { return live ? live->callback() : console_progress(out); }
    // Ends the progress display and gives the warnings of the finished run.
    void finish_progress(const Record& record) {
        // Has to come before other output, which would otherwise start on the row that still shows
        // the progress text.
        if (live) live->finish();
        const std::string warning = adopted_warning_line(record);
        if (!warning.empty()) {
            // Flushing standard output first keeps the order right when both streams go to the
            // same screen.
            out.flush();
            err << warning << "\n";
            err.flush();
        }
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // Callers can build the lines in every case; they are dropped here when there is no terminal.
    void closing(const std::vector<std::string>& lines) {
        if (!terminal) return;
        for (const auto& line : lines)
            out << line << "\n";
        out.flush();
    }
};

// Relies on opts.extension being set: run_cli refuses arguments without it unless a batch folder
// is given, and that case goes to run_batch.
int run_single_audit(const CliOptions& opts, Console& console) {
    std::ostream& out = console.out;
    Record report = audit(platform::user_path(opts.before), platform::user_path(opts.after),
                          platform::user_path(*opts.extension), opts.checker_json,
                          console.progress(), opts.workers);
    console.finish_progress(report);
    // The reports are written before the first result line, so if writing throws, no summary is
    // printed and run_cli returns 1.
    Record paths = write_reports(report, platform::user_path(opts.out));
    const Record& summary = report["summary"];
    out << "CRITICAL=" << rec::integer(summary, "CRITICAL", 0)
        << " HIGH=" << rec::integer(summary, "HIGH", 0)
        << " REVIEW=" << rec::integer(summary, "REVIEW", 0)
        << " WARNING=" << rec::integer(summary, "WARNING", 0)
        << " OK=" << rec::integer(summary, "OK", 0) << "\n";
    out << "HTML: " << paths["html"].get<std::string>() << "\n";
    print_call_findings(report, out);
    print_load_findings(report, out);
    out.flush();
    const Record& load_findings = rec::member(report, "load_findings");
    std::vector<std::string> closing = audit_closing_lines(console.seconds(), paths);
    // The first closing line is the elapsed time; the load check goes second, ahead of the report
    // paths. The insertion point is valid because audit_closing_lines returns four lines whatever
    // the record holds.
    closing.insert(closing.begin() + 1, load_findings_person_line(load_findings));
    console.closing(closing);
    // A CRITICAL load finding fails the run as a CRITICAL hook finding does.
    return rec::integer(summary, "CRITICAL", 0) != 0 || has_critical_load_finding(load_findings)
               ? 2
               : 0;
}

// Returns 0 however many findings the extensions have; a batch fails through an exception.
// --repair is passed on as an argument, so one call serves both the checking and the repairing
// batch.
int run_batch(const CliOptions& opts, Console& console) {
    std::ostream& out = console.out;
    IndexMemo run_indexes;  // shared by the extensions of the batch
    Record batch =
        audit_batch(platform::user_path(opts.before), platform::user_path(opts.after),
                    platform::user_path(*opts.extensions_dir), platform::user_path(opts.out),
                    opts.checker_json, console.progress(), opts.workers, opts.repair, &run_indexes);
    // Called here to end the progress display, hence the empty record; the warnings are taken from
    // the entries below and get the extension's name in front.
    console.finish_progress(Record::object());
    if (batch.contains("extensions") && batch["extensions"].is_array())
        for (const Record& entry : batch["extensions"]) {
            const std::string warning = adopted_warning_line(entry);
            if (warning.empty()) continue;
            console.err << entry.value("name", std::string()) << ": " << warning << "\n";
        }
    console.err.flush();
    const Record& paths = batch["paths"];
    // Without a usable path the result line is still printed, just empty.
    const std::string html =
        paths.is_object() && paths.contains("html") && paths["html"].is_string()
            ? paths["html"].get<std::string>()
            : std::string();
    out << html << "\n";
    out.flush();
    console.closing(batch_closing_lines(console.seconds(), html, opts.out));
    return 0;
}

// The status rests on two counts: AUTO_FIXED=5 with nothing else gives 0, while a single
// PROPOSAL_READY or MANUAL_REQUIRED gives 2 because a person still has to decide. The validation
// result shows in the printed lines and does not enter the status.
int run_single_repair(const CliOptions& opts, Console& console) {
    std::ostream& out = console.out;
    IndexMemo run_indexes;  // shared by the two analysis passes
    Record bundle =
        prepare_repairs(platform::user_path(opts.before), platform::user_path(opts.after),
                        platform::user_path(*opts.extension), platform::user_path(opts.out),
                        opts.checker_json, console.progress(), opts.workers, &run_indexes);
    console.finish_progress(bundle["repair"]);
    Record paths = write_repair_reports(bundle, platform::user_path(opts.out));
    const Record& summary = bundle["repair"]["summary"];
    // Null when the bundle has no validation, so both uses below test the pointer before following
    // it.
    const Record* validation = bundle.contains("validation") ? &bundle["validation"] : nullptr;
    // OK needs a validation object whose "ok" equals true; a missing or malformed one prints
    // ERROR.
    const bool valid = validation && validation->is_object() && validation->contains("ok") &&
                       (*validation)["ok"] == true;
    out << "AUTO_FIXED=" << rec::integer(summary, "AUTO_FIXED", 0)
        << " PROPOSAL_READY=" << rec::integer(summary, "PROPOSAL_READY", 0)
        << " MANUAL_REQUIRED=" << rec::integer(summary, "MANUAL_REQUIRED", 0)
        << " REVIEW_ONLY=" << rec::integer(summary, "REVIEW_ONLY", 0)
        << " VALIDATION=" << (valid ? "OK" : "ERROR") << "\n";
    out << "FIXED_EXTENSION: "
        << (paths.contains("fixed_extension") && paths["fixed_extension"].is_string()
                ? paths["fixed_extension"].get<std::string>()
                : std::string())
        << "\n";
    // This line appears only when the validation holds a platform check, so the lines after it
    // have no fixed position and are best found by their prefix.
    if (validation && validation->is_object() && validation->contains("platform_check"))
        out << platform_check_headline((*validation)["platform_check"]) << "\n";
    print_call_findings(bundle["audit"], out);
    print_load_findings(bundle["audit"], out);
    out.flush();
    std::vector<std::string> closing = repair_closing_lines(console.seconds(), paths, opts.out);
    // Second place again, right after the elapsed time; in a repair the load findings sit in the
    // audit part of the bundle.
    closing.insert(closing.begin() + 1,
                   load_findings_person_line(rec::member(bundle["audit"], "load_findings")));
    console.closing(closing);
    return rec::integer(summary, "MANUAL_REQUIRED", 0) != 0 ||
                   rec::integer(summary, "PROPOSAL_READY", 0) != 0
               ? 2
               : 0;
}

// The extension dumps a run will read, for the input warnings.
std::vector<std::filesystem::path> extensions_of(const CliOptions& opts) {
    // The folder wins over a single extension, the same precedence as the dispatch in run_cli, so
    // the warnings concern the dumps that will really be read.
    if (opts.extensions_dir)
        return discover_extension_roots(platform::user_path(*opts.extensions_dir));
    return {platform::user_path(*opts.extension)};
}

// The warnings about the inputs, before the run. They only help: a source that
// cannot be looked at here is left to the run, which says what is wrong with it.
void print_input_warnings(const CliOptions& opts, std::ostream& err) {
    // The lines are gathered completely before the first is printed, so a failure halfway prints
    // none of them.
    std::vector<std::string> lines;
    try {
        lines = input_warning_lines(platform::user_path(opts.before),
                                    platform::user_path(opts.after), extensions_of(opts));
    } catch (const std::exception&) {
        return;
    }
    for (const auto& line : lines)
        err << line << "\n";
    err.flush();
}

}  // namespace

// Status 0 covers help and a run with nothing to act on, 1 an exception during the run, and 2
// either a usage error or findings that need action.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CliTerminal& terminal) {
    CliOptions opts;
    // CliUsageError does not derive from std::exception, so the handler around the run would not
    // catch it; usage errors have to be thrown inside this block.
    try {
        opts = parse_cli_args(args);
        if (opts.help) {
            out << cli_help();
            return 0;
        }
        // Checked here and not with the required options because either of the two will do. If
        // both are given, the batch runs and --extension has no effect.
        if (!opts.extensions_dir && !opts.extension)
            throw CliUsageError{"Нужен --extension или --extensions-dir"};
    } catch (const CliUsageError& e) {
        err << cli_usage() << kProg << ": error: " << e.message << "\n";
        return 2;
    }
    Console console{out, err, terminal.is_terminal, std::nullopt};
    if (terminal.is_terminal) console.live.emplace(out, terminal.columns, terminal.erase_sequence);
    try {
        // Placed before the warnings and the run, so that when it throws, no analysis has started
        // and nothing has been written. The third root follows the same folder-first choice as the
        // dispatch.
        check_output_apart(
            platform::user_path(opts.out),
            {{kLabelBefore, platform::user_path(opts.before)},
             {kLabelAfter, platform::user_path(opts.after)},
             opts.extensions_dir
                 ? SourceRoot{kLabelExtensionsFolder, platform::user_path(*opts.extensions_dir)}
                 : SourceRoot{kLabelExtension, platform::user_path(*opts.extension)}});
        print_input_warnings(opts, err);
        // The folder is tested before --repair: with both, the batch does the repairing, and
        // run_single_repair is reached only for a single extension.
        if (opts.extensions_dir) return run_batch(opts, console);
        if (opts.repair) return run_single_repair(opts, console);
        return run_single_audit(opts, console);
    } catch (const std::exception& e) {
        // Clears a half-finished progress line so that the error starts on an empty row. If the
        // run had already ended its progress, this does nothing.
        if (console.live) console.live->finish();
        out.flush();
        err << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvane
