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

#include "engine/core/difflib.hpp"
#include "engine/repair/acceptance.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"

namespace korvane {
namespace {

// Lines of the BEFORE body that the update replaced or deleted, and the
// insertion points of the update (indexes into the BEFORE body).
std::vector<bool> touched_by_update(const std::vector<std::string>& old_body,
                                    const std::vector<std::string>& new_body) {
    std::vector<bool> touched(old_body.size() + 1, false);
    SequenceMatcher sm = SequenceMatcher::lines(old_body, new_body);
    for (const Opcode& op : sm.opcodes()) {
        if (op.tag == OpTag::Equal) continue;
        for (std::size_t i = op.i1; i < op.i2; ++i)
            touched[i] = true;
        touched[op.i1] = true;
        if (op.i2 < touched.size()) touched[op.i2] = true;
    }
    return touched;
}

// An &ИзменениеИКонтроль copy of a real changed method: either it edits a line
// that the update also changed (a conflict), or it inserts a block far from
// every change of the update (a clean merge). Empty when no such place exists.
std::string controlled_copy(const BslMethod& old_m, const BslMethod& new_m, bool conflict) {
    std::vector<std::string> lines = split_lf(old_m.text);
    if (lines.size() < 6) return {};
    std::vector<std::string> old_body(lines.begin() + 1, lines.end() - 1);
    std::vector<std::string> new_lines = split_lf(new_m.text);
    std::vector<std::string> new_body(new_lines.begin() + 1, new_lines.end() - 1);
    const std::vector<bool> touched = touched_by_update(old_body, new_body);
    std::vector<std::string> body = old_body;
    bool done = false;
    if (conflict) {
        for (std::size_t i = 0; i < old_body.size() && !done; ++i) {
            if (touched[i] && !trim(old_body[i]).empty() && i + 1 < touched.size()) {
                body[i] = old_body[i] + " // Расш: изменено";
                done = true;
            }
        }
    } else {
        for (std::size_t i = 2; i + 2 < old_body.size() && !done; ++i) {
            if (!touched[i - 2] && !touched[i - 1] && !touched[i] && !touched[i + 1]) {
                body.insert(body.begin() + static_cast<long>(i),
                            {"\t#Вставка", "\tРасш_Проверить();", "\t#КонецВставки"});
                done = true;
            }
        }
    }
    if (!done) return {};
    std::string header = lines.front();
    header.replace(header.find(old_m.name), old_m.name.size(), "Расш_" + old_m.name);
    std::string text = "&ИзменениеИКонтроль(\"" + old_m.name + "\")\n" + header + "\n";
    for (const auto& l : body)
        text += l + "\n";
    return text + lines.back() + "\n\n";
}

TEST(RealDumpsRepair, ControlledCopiesMergeOrConflict) {
    const fs::path before = testing::unpacked_release("ssl-3.1.12.205");
    const fs::path after = testing::unpacked_release("ssl-3.1.12.238");
    if (before.empty() || after.empty()) GTEST_SKIP() << "real dumps are not available";

    // Changed methods of the real update, at most one of each kind per module.
    testing::TempDir dir;
    const fs::path ext = dir / "extension";
    testing::write_file_bytes(ext / "Configuration.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MetaDataObject/>\n");
    std::map<std::string, bool> expected_conflict;  // "module|method" -> conflict
    for (const auto& e : fs::recursive_directory_iterator(before)) {
        if (expected_conflict.size() >= 16) break;
        if (!e.is_regular_file() || e.path().extension() != ".bsl") continue;
        const std::string rel = e.path().lexically_relative(before).generic_string();
        if (!fs::exists(after / rel)) continue;
        MethodMap old_methods = parse_methods(read_text(e.path()));
        MethodMap new_methods = parse_methods(read_text(after / rel));
        std::string text;
        for (bool conflict : {false, true}) {
            for (const auto& [key, m] : old_methods) {
                const BslMethod* n = new_methods.find(key);
                if (!n || n->hash == m.hash || m.directives.size()) continue;
                if (expected_conflict.count(rel + "|" + m.name)) continue;
                std::string copy = controlled_copy(m, *n, conflict);
                if (copy.empty()) continue;
                text += copy;
                expected_conflict[rel + "|" + m.name] = conflict;
                break;
            }
        }
        if (!text.empty()) testing::write_file_bytes(ext / rel, text);
    }
    ASSERT_GE(expected_conflict.size(), 6u);

    const fs::path out = dir / "out";
    Record bundle = prepare_repairs(path_text(before), path_text(after), path_text(ext),
                                    path_text(out), std::nullopt, nullptr, 2);
    write_repair_reports(bundle, out);
    std::size_t clean = 0, conflicts = 0;
    for (const auto& item : bundle["repair"]["items"]) {
        const std::string key = item["extension_module"].get<std::string>() + "|" +
                                item["target_method"].get<std::string>();
        ASSERT_TRUE(expected_conflict.count(key)) << key;
        const std::string status = item["status"].get<std::string>();
        // A controlled copy with low similarity to the old body is left to the user.
        if (status == "MANUAL_REQUIRED") continue;
        if (expected_conflict[key]) {
            EXPECT_EQ(status, "PROPOSAL_READY") << key;
            // The copy's own edit stands outside the markers, so an
            // extension-priority text is refused and the typical-priority
            // one, which the platform accepts, is recommended.
            EXPECT_EQ(item["proposal"]["recommended_accepted"], true) << key;
            if (item["proposal"]["alternative_strategy"] == "EXTENSION_PRIORITY") {
                EXPECT_EQ(item["proposal"]["acceptance_swapped"], true) << key;
            }
            ++conflicts;
        } else {
            EXPECT_EQ(status, "AUTO_FIXED") << key;
            // The repaired method keeps the extension's block on the new typical body.
            const std::string fixed = item["baseline_method_text"].get<std::string>();
            EXPECT_NE(fixed.find("Расш_Проверить();"), std::string::npos) << key;
            EXPECT_TRUE(check_change_and_control(fixed, item["new_method_text"].get<std::string>())
                            .accepted)
                << key;
            EXPECT_NE(
                read_text(out / "fixed-extension" / item["extension_module"].get<std::string>())
                    .find("Расш_Проверить();"),
                std::string::npos);
            ++clean;
        }
    }
    EXPECT_GE(clean, 2u);
    EXPECT_GE(conflicts, 2u);
    RecordProperty("clean", static_cast<int>(clean));
    RecordProperty("conflicts", static_cast<int>(conflicts));
    EXPECT_EQ(bundle["validation"]["ok"], true) << dump_json(bundle["validation"]);
    EXPECT_TRUE(fs::is_regular_file(out / "repair-plan.json"));
}

}  // namespace
}  // namespace korvane
