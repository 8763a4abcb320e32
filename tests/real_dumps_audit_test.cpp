// The audit on two real consecutive releases of a typical configuration, with
// an extension written by the test itself against methods that changed and
// methods that did not (skipped when ../shared/data is absent). Nothing of the
// real dumps is kept in the project: the extension is made at run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/audit/audit.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct Target {
    std::string rel;     // module path relative to the dump root
    std::string method;  // typical method name
    std::string before_text;
    bool changed = false;
};

// Up to `want` changed and `want` unchanged methods, one of each per module,
// from modules present in both releases, in path order.
std::vector<Target> pick_targets(const fs::path& before, const fs::path& after, std::size_t want) {
    std::map<std::string, fs::path> modules;
    for (const auto& e : fs::recursive_directory_iterator(before)) {
        if (e.is_regular_file() && e.path().extension() == ".bsl")
            modules.emplace(e.path().lexically_relative(before).generic_string(), e.path());
    }
    std::vector<Target> changed, unchanged;
    for (const auto& [rel, path] : modules) {
        if (changed.size() >= want && unchanged.size() >= want) break;
        if (!fs::exists(after / rel)) continue;
        MethodMap old_methods = parse_methods(read_text(path));
        MethodMap new_methods = parse_methods(read_text(after / rel));
        bool took_changed = false, took_unchanged = false;
        for (const auto& [key, m] : old_methods) {
            const BslMethod* n = new_methods.find(key);
            if (!n || m.end_line - m.start_line < 4) continue;
            const bool differs = n->hash != m.hash;
            if (differs && !took_changed && changed.size() < want) {
                changed.push_back({rel, m.name, m.text, true});
                took_changed = true;
            } else if (!differs && !took_unchanged && unchanged.size() < want) {
                unchanged.push_back({rel, m.name, m.text, false});
                took_unchanged = true;
            }
        }
    }
    changed.insert(changed.end(), unchanged.begin(), unchanged.end());
    return changed;
}

// An &ИзменениеИКонтроль copy of the BEFORE method with one inserted line
// after the header, or an &После handler.
std::string interception(const Target& t) {
    if (!t.changed) {
        return "&После(\"" + t.method + "\")\nПроцедура Расш_" + t.method +
               "()\n\tРасш_Журнал.Записать();\nКонецПроцедуры\n\n";
    }
    std::vector<std::string> lines = split_lf(t.before_text);
    std::string header = lines.front();
    const std::size_t at = header.find(t.method);
    header.replace(at, t.method.size(), "Расш_" + t.method);
    std::string text = "&ИзменениеИКонтроль(\"" + t.method + "\")\n" + header + "\n";
    text += "\t#Вставка\n\tРасш_Проверить();\n\t#КонецВставки\n";
    for (std::size_t i = 1; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text + "\n";
}

TEST(RealDumpsAudit, ChangedAndUnchangedInterceptions) {
    const fs::path before = testing::unpacked_release("ssl-3.1.12.205");
    const fs::path after = testing::unpacked_release("ssl-3.1.12.238");
    if (before.empty() || after.empty()) GTEST_SKIP() << "real dumps are not available";

    const std::vector<Target> targets = pick_targets(before, after, 8);
    ASSERT_GE(targets.size(), 12u);
    testing::TempDir dir;
    const fs::path ext = dir / "extension";
    testing::write_file_bytes(ext / "Configuration.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject/>\n");
    std::map<std::string, std::string> files;
    for (const auto& t : targets)
        files[t.rel] += interception(t);
    for (const auto& [rel, text] : files)
        testing::write_file_bytes(ext / rel, text);

    const Record report =
        audit(path_text(before), path_text(after), path_text(ext), std::nullopt, nullptr, 2);

    std::size_t before_bsl = 0;
    for (const auto& e : fs::recursive_directory_iterator(before))
        if (e.is_regular_file() && e.path().extension() == ".bsl") ++before_bsl;
    EXPECT_EQ(report["performance"]["before_bsl_indexed"], before_bsl);
    EXPECT_EQ(report["performance"]["extension_bsl_loaded"], files.size());
    EXPECT_LE(report["performance"]["before_bsl_loaded"].get<std::size_t>(), files.size());

    std::map<std::string, const Record*> by_target;
    for (const auto& f : report["findings"]) {
        if (f["type"] == "hook") {
            by_target[f["extension_module"].get<std::string>() + "|" +
                      f["target_method"].get<std::string>()] = &f;
        }
    }
    for (const auto& t : targets) {
        const std::string key = t.rel + "|" + t.method;
        ASSERT_TRUE(by_target.count(key)) << key;
        const Record& f = *by_target[key];
        if (t.changed) {
            EXPECT_EQ(f["severity"], "CRITICAL") << t.method;
            EXPECT_EQ(f["base_changed"], true);
            EXPECT_TRUE(f["diff"].get<std::string>().starts_with("--- before\n+++ after\n@@ "));
            EXPECT_EQ(f["action_group"], "MUST_FIX");
        } else {
            EXPECT_EQ(f["severity"], "OK") << t.method;
            EXPECT_EQ(f["diagnostic_code"], "NO_CHANGE");
        }
        EXPECT_EQ(f["signature"]["changed"], f["signature_changed"]);
    }
    EXPECT_EQ(report["adaptation_plan"]["summary"]["must_fix"].get<long long>() +
                  report["adaptation_plan"]["summary"]["ok"].get<long long>(),
              static_cast<long long>(report["findings"].size()));
    // Every module of the extension belongs to an object of the typical dump.
    for (const auto& item : report["targeted_metadata_map"]) {
        EXPECT_EQ(item["status"], "SAME_PATH") << item["relative_path"];
        EXPECT_TRUE(item["old_identity"]["name"].is_string());
    }
}

}  // namespace
}  // namespace korvane
