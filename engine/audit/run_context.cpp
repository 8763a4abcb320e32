/*
 * Describes the circumstances of an audit run: its inputs, start and finish times, duration and
 * input warnings. start_run_clock has to be called before the work and its result handed to
 * run_context_record afterwards, so that the duration spans the work. add_run_notes then copies
 * that record into the audit and repair parts of the bundle. The remaining functions turn warnings
 * into printable lines.
 */
#include "engine/audit/run_context.hpp"

#include <ctime>

#include "engine/core/json_io.hpp"
#include "engine/core/platform_console.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/configuration_info.hpp"

namespace korvane {

namespace {

Record described(const std::filesystem::path& given) {
    Record info = read_configuration_info(given);
    info["given"] = path_text(given);
    return info;
}

}  // namespace

// Takes two clocks: local time for display, and the steady clock for the duration, which a change
// of the system time cannot distort.
RunClock start_run_clock() {
    return RunClock{platform::local_time_text(std::time(nullptr)),
                    std::chrono::steady_clock::now()};
}

// Needs only the three inputs, so it can run before any module comparison; the same-version
// warning is therefore not among its results.
Record input_warnings_for(const std::filesystem::path& before, const std::filesystem::path& after,
                          const std::filesystem::path& extension) {
    return input_kind_warnings(read_configuration_info(before), read_configuration_info(after),
                               read_configuration_info(extension));
}

// Call it when the work is done, since the finish time and duration are taken here.
Record run_context_record(const std::filesystem::path& before_given,
                          const std::filesystem::path& after_given,
                          const std::filesystem::path& extension_given, const RunClock& clock,
                          const Record& module_changes) {
    Record context = Record::object();
    context["before"] = described(before_given);
    context["after"] = described(after_given);
    context["extension"] = described(extension_given);
    context["started_at"] = clock.started_at;
    context["finished_at"] = platform::local_time_text(std::time(nullptr));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock.started).count();
    context["duration_seconds"] = round3(seconds);
    Record warnings =
        input_kind_warnings(context["before"], context["after"], context["extension"]);
    // This check also depends on the module changes, which is why it is added here and not in
    // input_warnings_for.
    if (auto same = same_version_warning(context["before"], context["after"], module_changes))
        warnings.push_back(*same);
    context["input_warnings"] = std::move(warnings);
    return context;
}

// A part that is not an object is left without notes. The adopted-objects warning goes from audit
// to repair, so it must already be in audit when this is called.
void add_run_notes(Record& bundle, const Record& run_context) {
    Record& report = bundle["audit"];
    Record& repair = bundle["repair"];
    if (report.is_object()) {
        auto warning = report.find("adopted_objects_warning");
        if (warning != report.end() && repair.is_object())
            repair["adopted_objects_warning"] = *warning;
        report["run_context"] = run_context;
    }
    if (repair.is_object()) repair["run_context"] = run_context;
}

// With two extensions and one warning about BEFORE, that warning appears once, from the first
// pass; the second pass adds only lines that begin with the word for "extension".
std::vector<std::string> input_warning_lines(const std::filesystem::path& before,
                                             const std::filesystem::path& after,
                                             const std::vector<std::filesystem::path>& extensions) {
    std::vector<std::string> lines;
    bool first = true;
    for (const auto& extension : extensions) {
        const Record warnings = input_warnings_for(before, after, extension);
        for (const Record& w : warnings) {
            const std::string text = w.get<std::string>();
            // BEFORE and AFTER warnings are the same for every extension of a batch.
            if (!first && !text.starts_with("Расширение")) continue;
            lines.push_back("ВНИМАНИЕ: " + text);
        }
        // Cleared even if the first extension gave no warnings.
        first = false;
    }
    return lines;
}

// An empty result means there is nothing to print: the record is not an object, has no such
// warning, or its message is empty.
std::string adopted_warning_line(const Record& record) {
    if (!record.is_object()) return {};
    auto it = record.find("adopted_objects_warning");
    if (it == record.end()) return {};
    const std::string message = rec::text(*it, "message");
    return message.empty() ? std::string() : "ВНИМАНИЕ: " + message;
}

}  // namespace korvane
