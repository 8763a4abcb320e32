/*
 * Prepares an output folder for a new repair run. keep_previous_user_work inspects the old plan
 * and archives the result set when the user's work may be in it; remove_previous_run_files then
 * clears that set. The order matters, because the second function deletes the plan that the first
 * one reads and the files it copies. Failing to create the archive or to delete a named file
 * throws, while temporary leftovers are removed on a best-effort basis.
 */
#include "engine/repair/output_set.hpp"

#include <algorithm>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform_console.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/record.hpp"
#include "engine/repair/file_tree.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kPreviousTemp = ".korvane-previous";
// The plan files are not listed here because they are deleted earlier, in an order of their own.
constexpr const char* kRunFiles[] = {
    output_names::kFixedValidationJson, output_names::kFixedValidationTxt,
    output_names::kReportJson,          output_names::kReportTxt,
    output_names::kReportHtml,          output_names::kAdaptationPlanJson,
    output_names::kAdaptationPlanTxt,   output_names::kAdaptationPlanHtml,
    output_names::kFixedExtensionPatch,
};

// True when the plan may hold the user's applied methods: it has a
// USER_APPLIED or USER_REJECTED item, or it exists and cannot be read as a plan.
bool plan_holds_user_work(const fs::path& plan_file) {
    // symlink_status does not follow links, so a plan that is a dangling link still counts as
    // existing.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(plan_file, ec))) return false;
    try {
        std::string bytes = platform::read_bounded_file(plan_file, kPlanReadLimit);
        std::string_view text = bytes;
        // Drops the three bytes of a UTF-8 byte order mark before parsing.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const Record plan = parse_json(text, true);
        // JSON that parses but has no object at the top, or no "items" array, counts as holding no
        // user work.
        if (!plan.is_object()) return false;
        auto items = plan.find("items");
        if (items == plan.end() || !items->is_array()) return false;
        for (const Record& item : *items) {
            if (!item.is_object()) continue;
            auto status = item.find("status");
            if (status != item.end() && status->is_string() &&
                (status->get_ref<const std::string&>() == "USER_APPLIED" ||
                 status->get_ref<const std::string&>() == "USER_REJECTED"))
                return true;
        }
        return false;
    } catch (const FileLimitError&) {
        // A FileLimitError goes on to the caller instead of being taken for an unreadable plan by
        // the handler below.
        throw;
    } catch (const std::exception&) {
        // Doubt is settled in favour of keeping: a needless copy costs only disk space, a lost
        // edit cannot be restored.
        return true;
    }
}

}  // namespace

std::optional<fs::path> keep_previous_user_work(const fs::path& out_dir) {
    if (!plan_holds_user_work(out_dir / output_names::kRepairPlanJson)) return std::nullopt;
    const fs::path temp = out_dir / kPreviousTemp;
    // A run stopped in the middle of copying may have left this folder behind; its old contents
    // must not mix with the new copy.
    discard_tree(temp);
    std::error_code ec;
    fs::create_directories(temp, ec);
    if (ec) throw_file_error("Не удалось создать папку", temp, ec);
    try {
        // Files that are missing, or are links, are skipped without an error, so the archive may
        // hold only a part of the set.
        for (const char* name : kPlanFiles) {
            if (fs::is_regular_file(fs::symlink_status(out_dir / name, ec)))
                copy_file_keeping_time(out_dir / name, temp / name);
        }
        for (const char* name :
             {output_names::kFixedValidationJson, output_names::kFixedValidationTxt,
              output_names::kFixedExtensionPatch}) {
            if (fs::is_regular_file(fs::symlink_status(out_dir / name, ec)))
                copy_file_keeping_time(out_dir / name, temp / name);
        }
        if (fs::is_directory(fs::symlink_status(out_dir / output_names::kFixedExtensionDir, ec)))
            copy_tree_keeping_links(out_dir / output_names::kFixedExtensionDir,
                                    temp / output_names::kFixedExtensionDir);
        interruption_point("previous-copied");

        const fs::path parent = out_dir / kPreviousRunsDir;
        // Tested before create_directories, which accepts a link to an existing folder; the
        // archive would then land wherever the link points.
        if (fs::is_symlink(fs::symlink_status(parent, ec))) {
            throw KorvaneError("Папка " + path_text(parent) +
                               " является ссылкой; предыдущий результат не сохранен, запуск "
                               "остановлен.");
        }
        fs::create_directories(parent, ec);
        if (ec) throw_file_error("Не удалось создать папку", parent, ec);
        const std::string stamp =
            "repair-" + platform::local_time_text(std::time(nullptr), "%Y-%m-%d_%H-%M-%S");
        fs::path target = parent / stamp;
        // Keeps two results saved within the same second apart. If the stamped name and its "-2"
        // form both exist, the loop ends at "-3".
        for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
            target = parent / (stamp + "-" + std::to_string(n));
        // The rename comes last, so a folder gets its final name only after the copying has
        // finished.
        fs::rename(temp, target, ec);
        if (ec) throw_file_error("Не удалось сохранить предыдущий результат в", target, ec);
        return target;
    } catch (...) {
        // Any failure above, an exception from the interruption point included, drops the partial
        // copy and passes the original exception on.
        discard_tree(temp);
        throw;
    }
}

void remove_previous_run_files(const fs::path& out_dir) {
    std::error_code ec;
    // The plan JSON goes first: without it the folder holds no plan at all.
    for (const char* name : {output_names::kRepairPlanJson, output_names::kRepairPlanTxt,
                             output_names::kRepairPlanHtml}) {
        // fs::remove reports no error for a file that does not exist, so an incomplete earlier set
        // is no obstacle.
        fs::remove(out_dir / name, ec);
        if (ec) throw_file_error("Не удалось удалить", out_dir / name, ec);
    }
    interruption_point("plan-removed");
    for (const char* name : kRunFiles) {
        fs::remove(out_dir / name, ec);
        if (ec) throw_file_error("Не удалось удалить", out_dir / name, ec);
    }
    // A run killed while writing one of these files leaves its temporary
    // "<name>.tmp-<hex>" beside it; nobody else would ever remove it.
    std::vector<fs::path> leftovers;
    // Paths are collected first and deleted after the walk, because changing a folder during
    // iteration makes its listing unspecified. An error while listing just ends the search.
    for (fs::directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = path_text(it->path().filename());
        // The full name plus ".tmp-" has to match, so "repair-plan.json.tmp-3f" is taken and
        // "repair-plan.json.bak" is left alone.
        auto is_temp_of = [&](const char* name) {
            return file.starts_with(std::string(name) + ".tmp-");
        };
        bool ours = std::any_of(std::begin(kRunFiles), std::end(kRunFiles), is_temp_of);
        for (const char* name : {"repair-plan.json", "repair-plan.txt", "repair-plan.html"})
            ours = ours || is_temp_of(name);
        if (ours && fs::is_regular_file(it->symlink_status(ec))) leftovers.push_back(it->path());
    }
    // Errors are ignored here: a leftover that stays does not stop the run.
    for (const fs::path& file : leftovers)
        fs::remove(file, ec);
}

}  // namespace korvane
