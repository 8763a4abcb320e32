/*
 * Counts what a source folder holds by file extension and refuses a folder that is not a full
 * dump. inspect_source walks the tree once and writes its findings into a record without judging
 * them. validate_dump_source runs that inspection, tests the record from the most basic condition
 * to the most specific, and turns the first failed one into a KorvaneError. A folder that passes
 * comes back as the normalised path taken from the same record.
 */
#include "engine/dumps/sources.hpp"

#include <filesystem>
#include <string_view>

#include "engine/core/json_io.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/platform.hpp"

namespace korvane {

namespace {

// The extension of a file name, ASCII letters lower-cased (none of the
// extensions counted here has other letters): "" for ".bsl" and "name.".
std::string lower_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // Only the part after the last dot counts: "a.b.XML" gives ".xml".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

// Only `a` is folded, so `lower` must already be in lower case: a capital letter in it could never
// match.
bool equals_ci(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

Record inspect_source(const std::filesystem::path& path) {
    const std::filesystem::path root = normalize_source_path(path);
    std::error_code ec;
    // With the error code passed in, a failing lookup does not throw; it gives a status for which
    // both tests below are false.
    const auto status = std::filesystem::status(root, ec);
    const bool exists = std::filesystem::exists(status);
    const bool is_dir = std::filesystem::is_directory(status);
    long long bsl = 0, xml = 0, cf = 0, cfe = 0;
    bool config_dump_info = false, configuration_xml = false;
    // For a missing path or a plain file the walk is skipped and the counts stay 0.
    if (is_dir) {
        dumps_platform::walk_tree(root, [&](const dumps_platform::WalkEntry& e) {
            // Folders are passed over before the extension test, so a folder named "x.bsl" is not
            // counted as a module.
            if (e.is_dir) return true;
            const std::string ext = lower_extension(e.name);
            if (ext == ".bsl") {
                ++bsl;
            } else if (ext == ".xml") {
                ++xml;
                // Once a file has matched, the flag stays set whatever other XML files follow.
                config_dump_info = config_dump_info || equals_ci(e.name, "configdumpinfo.xml");
                configuration_xml = configuration_xml || equals_ci(e.name, "configuration.xml");
            } else if (ext == ".cf") {
                ++cf;
            } else if (ext == ".cfe") {
                ++cfe;
            }
            return true;
        });
    }
    Record r;
    r["path"] = path_text(root);
    r["exists"] = exists;
    r["is_dir"] = is_dir;
    r["bsl_count"] = bsl;
    r["xml_count"] = xml;
    r["cf_count"] = cf;
    r["cfe_count"] = cfe;
    r["config_dump_info"] = config_dump_info;
    r["configuration_xml"] = configuration_xml;
    return r;
}

std::filesystem::path validate_dump_source(const std::filesystem::path& path,
                                           const std::string& label) {
    Record info = inspect_source(path);
    const std::string root = info["path"].get<std::string>();
    if (!info["exists"].get<bool>() || !info["is_dir"].get<bool>()) {
        throw KorvaneError(label + ": источник не найден: " + root);
    }
    const long long bsl = info["bsl_count"].get<long long>();
    // Must come before the general test for no .bsl, which would otherwise hide this more exact
    // message. With 0 .bsl and 1 .cf the error is thrown here; with 300 .bsl and 1 .cf the folder
    // passes this test.
    if (bsl == 0 && info["cf_count"].get<long long>() + info["cfe_count"].get<long long>() > 0) {
        throw KorvaneError(label +
                           ": выбрана папка с .cf/.cfe, но это не выгрузка конфигурации в файлы. "
                           "Korvane 0.1.1 ожидает каталог, созданный командой 1С 'Выгрузить "
                           "конфигурацию в файлы', где присутствуют XML и .bsl.");
    }
    if (bsl == 0) {
        throw KorvaneError(label +
                           ": в каталоге не найдено ни одного .bsl. Выберите каталог полной "
                           "выгрузки конфигурации/расширения в файлы XML/BSL.");
    }
    if (info["xml_count"].get<long long>() == 0) {
        throw KorvaneError(label +
                           ": найдены .bsl, но нет XML. Нужна полная выгрузка 1С, а не отдельная "
                           "папка модулей.");
    }
    return path_from_text(root);
}

}  // namespace korvane
