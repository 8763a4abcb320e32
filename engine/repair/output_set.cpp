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
#include "engine/core/record.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

constexpr const char* kPreviousTemp = ".korvane-previous";
constexpr const char* kRunFiles[] = {
    output_names::kFixedValidationJson, output_names::kFixedValidationTxt,
    output_names::kReportJson,          output_names::kReportTxt,
    output_names::kReportHtml,          output_names::kAdaptationPlanJson,
    output_names::kAdaptationPlanTxt,   output_names::kAdaptationPlanHtml,
};

[[noreturn]] void fail(const std::string& what, const fs::path& p, const std::error_code& ec) {
    throw KorvaneError(what + " " + path_text(p) + ": " + ec.message());
}

// True when the plan may hold the user's applied methods: it has a
// USER_APPLIED item, or it exists and cannot be read as a plan.
bool plan_holds_user_work(const fs::path& plan_file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(plan_file, ec))) return false;
    try {
        std::string bytes = read_file(plan_file);
        std::string_view text = bytes;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const Record plan = parse_json(text, true);
        if (!plan.is_object()) return false;
        auto items = plan.find("items");
        if (items == plan.end() || !items->is_array()) return false;
        for (const Record& item : *items) {
            if (!item.is_object()) continue;
            auto status = item.find("status");
            if (status != item.end() && status->is_string() &&
                status->get_ref<const std::string&>() == "USER_APPLIED")
                return true;
        }
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

void copy_file_keeping_time(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) fail("Не удалось скопировать", from, ec);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    ec.clear();
    auto time = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, time, ec);
    if (ec) fail("Не удалось перенести время изменения", from, ec);
}

}  // namespace

void check_no_links_between(const fs::path& out_dir, const fs::path& target) {
    const fs::path rel = target.lexically_relative(out_dir);
    if (rel.empty() || *rel.begin() == "..") {
        throw KorvaneError("Файл " + path_text(target) + " лежит вне папки результатов " +
                           path_text(out_dir) + "; запись не выполнена.");
    }
    fs::path folder = out_dir;
    std::error_code ec;
    for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
        folder /= *part;
        if (fs::is_symlink(fs::symlink_status(folder, ec))) {
            throw KorvaneError("Папка " + path_text(folder) +
                               " в папке результатов является ссылкой; запись вне папки "
                               "результатов не выполняется.");
        }
    }
}

void discard_tree(const fs::path& p) noexcept {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec || (!fs::exists(st) && !fs::is_symlink(st))) return;
    fs::remove_all(p, ec);
}

void copy_tree_keeping_links(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directory(dst, ec);
    if (ec) fail("Не удалось создать папку", dst, ec);
    fs::directory_iterator it(src, ec);
    if (ec) fail("Не удалось прочитать папку", src, ec);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        fs::file_status st = fs::symlink_status(from, ec);
        if (ec) fail("Не удалось прочитать", from, ec);
        if (fs::is_symlink(st)) {
            fs::copy_symlink(from, to, ec);
            if (ec) fail("Не удалось скопировать ссылку", from, ec);
        } else if (fs::is_directory(st)) {
            copy_tree_keeping_links(from, to);
        } else if (fs::is_regular_file(st)) {
            copy_file_keeping_time(from, to);
        }
        // Sockets, pipes and devices are not part of a dump and are left out.
    }
    if (ec) fail("Не удалось прочитать папку", src, ec);
    // A folder's time is kept where the file system allows it; unlike a
    // file's, it is no reason to stop the run.
    auto time = fs::last_write_time(src, ec);
    if (!ec) fs::last_write_time(dst, time, ec);
}

std::optional<fs::path> keep_previous_user_work(const fs::path& out_dir) {
    if (!plan_holds_user_work(out_dir / output_names::kRepairPlanJson)) return std::nullopt;
    const fs::path temp = out_dir / kPreviousTemp;
    discard_tree(temp);
    std::error_code ec;
    fs::create_directories(temp, ec);
    if (ec) fail("Не удалось создать папку", temp, ec);
    try {
        for (const char* name : kPlanFiles) {
            if (fs::is_regular_file(fs::symlink_status(out_dir / name, ec)))
                copy_file_keeping_time(out_dir / name, temp / name);
        }
        for (const char* name :
             {output_names::kFixedValidationJson, output_names::kFixedValidationTxt}) {
            if (fs::is_regular_file(fs::symlink_status(out_dir / name, ec)))
                copy_file_keeping_time(out_dir / name, temp / name);
        }
        if (fs::is_directory(fs::symlink_status(out_dir / output_names::kFixedExtensionDir, ec)))
            copy_tree_keeping_links(out_dir / output_names::kFixedExtensionDir,
                                    temp / output_names::kFixedExtensionDir);
        interruption_point("previous-copied");

        const fs::path parent = out_dir / kPreviousRunsDir;
        if (fs::is_symlink(fs::symlink_status(parent, ec))) {
            throw KorvaneError("Папка " + path_text(parent) +
                               " является ссылкой; предыдущий результат не сохранен, запуск "
                               "остановлен.");
        }
        fs::create_directories(parent, ec);
        if (ec) fail("Не удалось создать папку", parent, ec);
        const std::string stamp =
            "repair-" + platform::local_time_text(std::time(nullptr), "%Y-%m-%d_%H-%M-%S");
        fs::path target = parent / stamp;
        for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
            target = parent / (stamp + "-" + std::to_string(n));
        fs::rename(temp, target, ec);
        if (ec) fail("Не удалось сохранить предыдущий результат в", target, ec);
        return target;
    } catch (...) {
        discard_tree(temp);
        throw;
    }
}

void remove_previous_run_files(const fs::path& out_dir) {
    std::error_code ec;
    // The plan JSON goes first: without it the folder holds no plan at all.
    for (const char* name : {output_names::kRepairPlanJson, output_names::kRepairPlanTxt,
                             output_names::kRepairPlanHtml}) {
        fs::remove(out_dir / name, ec);
        if (ec) fail("Не удалось удалить", out_dir / name, ec);
    }
    interruption_point("plan-removed");
    for (const char* name : kRunFiles) {
        fs::remove(out_dir / name, ec);
        if (ec) fail("Не удалось удалить", out_dir / name, ec);
    }
    // A run killed while writing one of these files leaves its temporary
    // "<name>.tmp-<hex>" beside it; nobody else would ever remove it.
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = path_text(it->path().filename());
        auto is_temp_of = [&](const char* name) {
            return file.starts_with(std::string(name) + ".tmp-");
        };
        bool ours = std::any_of(std::begin(kRunFiles), std::end(kRunFiles), is_temp_of);
        for (const char* name : {"repair-plan.json", "repair-plan.txt", "repair-plan.html"})
            ours = ours || is_temp_of(name);
        if (ours && fs::is_regular_file(it->symlink_status(ec))) leftovers.push_back(it->path());
    }
    for (const fs::path& file : leftovers)
        fs::remove(file, ec);
}

}  // namespace korvane
