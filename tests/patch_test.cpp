// The repair's patch for review (git's unified format, the modules' bytes
// kept) and the form of rewritten modules: a byte-order mark, line ends and a
// missing final line end survive a rewrite, and apply then revert gives the
// source bytes back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/patch.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::read_file_bytes;
using korvane::testing::source_dir;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

const std::string kBom = "\xEF\xBB\xBF";

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Cyrillic UTF-8 text re-encoded as Windows-1251 (ASCII passes through).
std::string to_cp1251(const std::string& utf8) {
    std::string out;
    for (char32_t cp : utf8_decode(utf8)) {
        if (cp < 0x80)
            out += static_cast<char>(cp);
        else if (cp >= U'А' && cp <= U'я')
            out += static_cast<char>(0xC0 + (cp - U'А'));
        else if (cp == U'Ё')
            out += static_cast<char>(0xA8);
        else if (cp == U'ё')
            out += static_cast<char>(0xB8);
        else
            ADD_FAILURE() << "no Windows-1251 form in this helper";
    }
    return out;
}

// git, when it is installed; the tests that need it skip without it.
bool have_git() {
    return !platform::find_on_path("git").empty();
}

platform::ProcessResult git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "core.autocrlf=false", "-c", "apply.whitespace=nowarn",
                                    "-C", path_text(dir)};
    all.insert(all.end(), args.begin(), args.end());
    return platform::run_process("git", all, std::chrono::seconds(60));
}

// Applies a patch with git in a fresh copy of `source` (a repository of its
// own, so that no repository around the temporary folder counts) and returns
// the copy; a failure of the check or of the apply fails the test.
fs::path git_applied(const fs::path& source, const std::string& patch, const fs::path& copy) {
    fs::copy(source, copy, fs::copy_options::recursive);
    const fs::path file = copy.parent_path() / (path_text(copy.filename()) + ".patch");
    write_file_bytes(file, patch);
    EXPECT_EQ(git(copy, {"init", "-q"}).exit_code, 0);
    for (const bool check : {true, false}) {
        std::vector<std::string> args = {"apply"};
        if (check) args.push_back("--check");
        args.push_back(path_text(file));
        const platform::ProcessResult result = git(copy, args);
        EXPECT_EQ(result.exit_code, 0)
            << (check ? "git apply --check: " : "git apply: ") << result.err;
    }
    return copy;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The modules (*.bsl) below a folder: relative path -> bytes.
std::map<std::string, std::string> modules_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto generic = entry.path().lexically_relative(root).generic_u8string();
        const std::string rel(reinterpret_cast<const char*>(generic.data()), generic.size());
        if (entry.is_regular_file() && rel.ends_with(".bsl"))
            out[rel] = read_file_bytes(entry.path());
    }
    return out;
}

// ---------------------------------------------------------------------------
// One file's section.

TEST(GitPatch, FileSectionsInGitsForm) {
    std::string twenty, twenty_changed;
    for (int i = 1; i <= 20; ++i) {
        twenty += std::to_string(i) + "\n";
        twenty_changed += (i == 2 || i == 18 ? "x" : std::to_string(i)) + "\n";
    }
    struct Case {
        const char* name;
        std::string rel;
        std::optional<std::string> old_bytes;
        std::string new_bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"equal bytes give nothing", "M.bsl", kBom + "А\r\n", kBom + "А\r\n", ""},
        {"the mark and CR stay inside the lines", "M.bsl", kBom + "А\r\nБ\r\nВ\r\nГ\r\nД\r\n",
         kBom + "А\r\nБ\r\nX\r\nГ\r\nД\r\n",
         "diff --git a/M.bsl b/M.bsl\n--- a/M.bsl\n+++ b/M.bsl\n@@ -1,5 +1,5 @@\n " + kBom +
             "А\r\n Б\r\n-В\r\n+X\r\n Г\r\n Д\r\n"},
        {"no final line end on both sides", "M.bsl", "a\nb", "a\nc",
         "diff --git a/M.bsl b/M.bsl\n--- a/M.bsl\n+++ b/M.bsl\n@@ -1,2 +1,2 @@\n a\n-b\n"
         "\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
        {"a final line end added", "M.bsl", "a\nb", "a\nb\n",
         "diff --git a/M.bsl b/M.bsl\n--- a/M.bsl\n+++ b/M.bsl\n@@ -1,2 +1,2 @@\n a\n-b\n"
         "\\ No newline at end of file\n+b\n"},
        {"changes far apart make two hunks", "M.bsl", twenty, twenty_changed,
         "diff --git a/M.bsl b/M.bsl\n--- a/M.bsl\n+++ b/M.bsl\n@@ -1,5 +1,5 @@\n 1\n-2\n+x\n 3\n"
         " 4\n 5\n@@ -15,6 +15,6 @@\n 15\n 16\n 17\n-18\n+x\n 19\n 20\n"},
        {"a new file", "Новый/Module.bsl", std::nullopt, "x\n",
         "diff --git a/Новый/Module.bsl b/Новый/Module.bsl\nnew file mode 100644\n--- "
         "/dev/null\n+++ b/Новый/Module.bsl\n@@ -0,0 +1 @@\n+x\n"},
        {"a name with a space ends with a tab", "Папка с пробелом/M.bsl", "a\n", "b\n",
         "diff --git a/Папка с пробелом/M.bsl b/Папка с пробелом/M.bsl\n--- a/Папка с "
         "пробелом/M.bsl\t\n+++ b/Папка с пробелом/M.bsl\t\n@@ -1 +1 @@\n-a\n+b\n"},
        {"a name with a quote is quoted", "a\"b.bsl", "a\n", "b\n",
         "diff --git \"a/a\\\"b.bsl\" \"b/a\\\"b.bsl\"\n--- \"a/a\\\"b.bsl\"\n+++ "
         "\"b/a\\\"b.bsl\"\n@@ -1 +1 @@\n-a\n+b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_patch(c.rel, c.old_bytes ? &*c.old_bytes : nullptr, c.new_bytes),
                  c.expected);
    }
}

// ---------------------------------------------------------------------------
// The patch of a copy, applied by git.

// A source extension and a copy whose modules differ in every form a module
// can have: the mark with CR LF, no final line end before or after, a
// Windows-1251 module written as UTF-8, a path with Cyrillic letters and a
// space, a module only the copy has; beside them an equal module and a
// changed file that is not a module (neither is in the patch).
struct Trees {
    TempDir tmp;
    fs::path source = tmp / "source", copy = tmp / "copy";

    Trees() {
        std::string long_module;
        for (int i = 1; i <= 40; ++i)
            long_module += "\tСтрока" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        const std::string method = "Процедура А()\n" + long_module + "КонецПроцедуры\n";
        put("CommonModules/Общий/Ext/Module.bsl", kBom + crlf(method),
            kBom + crlf(replace_first(method, "Строка20 = 20", "Строка20 = 200")));
        put("Catalogs/Товары/Ext/ObjectModule.bsl", "Процедура Б()\nКонецПроцедуры",
            "Процедура Б()\n\tБ = 1;\nКонецПроцедуры");
        put("Catalogs/Товары/Ext/ManagerModule.bsl", "Процедура В()\nКонецПроцедуры\n",
            "Процедура В()\nКонецПроцедуры");
        put("Documents/Заказ/Ext/ObjectModule.bsl", to_cp1251(crlf(method)),
            kBom + crlf(replace_first(method, "Строка1 =", "Строка1 ==")));
        put("Папка с пробелом/Ext/Module.bsl", "А = 1;\n", "А = 2;\n");
        put("Same/Ext/Module.bsl", kBom + crlf(method), kBom + crlf(method));
        put("Catalogs/Товары.xml", "<a/>", "<b/>");
        write_file_bytes(copy / "CommonModules/Новый/Ext/Module.bsl", kBom + "Процедура Г()\r\n");
    }
    void put(const std::string& rel, const std::string& old_bytes, const std::string& new_bytes) {
        write_file_bytes(source / path_from_text(rel), old_bytes);
        write_file_bytes(copy / path_from_text(rel), new_bytes);
    }
    static std::string replace_first(std::string text, const std::string& from,
                                     const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    }
};

TEST(GitPatch, GitApplyInACopyOfTheSourceGivesTheModulesOfTheCopy) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    Trees t;
    const std::optional<std::string> patch = extension_patch(t.source, t.copy);
    ASSERT_TRUE(patch.has_value());
    // Six modules differ; paths in byte order, relative to the extension's root.
    std::vector<std::string> headers;
    for (const std::string& line : split_lines(*patch))
        if (line.starts_with("diff --git ")) headers.push_back(line);
    EXPECT_EQ(headers,
              (std::vector<std::string>{"diff --git a/Catalogs/Товары/Ext/ManagerModule.bsl "
                                        "b/Catalogs/Товары/Ext/ManagerModule.bsl",
                                        "diff --git a/Catalogs/Товары/Ext/ObjectModule.bsl "
                                        "b/Catalogs/Товары/Ext/ObjectModule.bsl",
                                        "diff --git a/CommonModules/Новый/Ext/Module.bsl "
                                        "b/CommonModules/Новый/Ext/Module.bsl",
                                        "diff --git a/CommonModules/Общий/Ext/Module.bsl "
                                        "b/CommonModules/Общий/Ext/Module.bsl",
                                        "diff --git a/Documents/Заказ/Ext/ObjectModule.bsl "
                                        "b/Documents/Заказ/Ext/ObjectModule.bsl",
                                        "diff --git a/Папка с пробелом/Ext/Module.bsl "
                                        "b/Папка с пробелом/Ext/Module.bsl"}));
    // A changed line of a long module comes with three lines of context only.
    EXPECT_TRUE(contains(*patch, "@@ -18,7 +18,7 @@\n \tСтрока17 = 17;\r\n")) << *patch;

    const fs::path applied = git_applied(t.source, *patch, t.tmp / "applied");
    EXPECT_EQ(modules_of(applied), modules_of(t.copy));
    EXPECT_EQ(read_file_bytes(applied / "Catalogs/Товары.xml"), "<a/>");
}

// Two real consecutive releases as the source and the copy: the patch names
// exactly the modules that differ, and git turns the first release's modules
// into the second's byte for byte (the mark and CR LF included).
TEST(GitPatch, RealReleasesPatchAppliesByteForByte) {
    const fs::path before = testing::unpacked_release("ssl-3.1.12.205");
    const fs::path after = testing::unpacked_release("ssl-3.1.12.238");
    if (before.empty() || after.empty()) GTEST_SKIP() << "real dumps are not available";
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    const fs::path& old_root = before;
    const fs::path& new_root = after;
    const auto old_modules = modules_of(old_root), new_modules = modules_of(new_root);
    std::size_t differing = 0;
    for (const auto& [rel, bytes] : new_modules) {
        auto it = old_modules.find(rel);
        differing += it == old_modules.end() || it->second != bytes ? 1 : 0;
    }
    ASSERT_GT(differing, 0u);

    const std::optional<std::string> patch = extension_patch(old_root, new_root);
    ASSERT_TRUE(patch.has_value());
    std::size_t sections = 0;
    for (std::size_t at = 0; (at = patch->find("diff --git a/", at)) != std::string::npos; ++at)
        sections += at == 0 || (*patch)[at - 1] == '\n' ? 1 : 0;
    EXPECT_EQ(sections, differing);

    TempDir tmp;
    EXPECT_EQ(modules_of(git_applied(old_root, *patch, tmp / "applied")), new_modules);
}

TEST(GitPatch, FilesNotOnDiskYetAndAMissingSource) {
    Trees t;
    // The copy's bytes named in `pending` count instead of those on disk.
    const std::string rel = "Same/Ext/Module.bsl";
    const std::string changed = read_file_bytes(t.copy / rel) + "// новая строка\r\n";
    const std::optional<std::string> patch = extension_patch(t.source, t.copy, {{rel, changed}});
    ASSERT_TRUE(patch.has_value());
    EXPECT_TRUE(contains(*patch, "diff --git a/" + rel + " b/" + rel + "\n")) << *patch;
    EXPECT_TRUE(contains(*patch, "+// новая строка\r\n")) << *patch;
    const std::string source_bytes = read_file_bytes(t.source / rel);
    EXPECT_TRUE(contains(*patch, file_patch(rel, &source_bytes, changed)));

    // Without its source the patch cannot say what changed: nothing, rather
    // than every module as new.
    EXPECT_FALSE(extension_patch(t.tmp / "gone", t.copy).has_value());
    // Equal trees give an empty patch.
    EXPECT_EQ(extension_patch(t.source, t.source), std::optional<std::string>(""));
}

// ---------------------------------------------------------------------------
// Modules keep their form through apply and revert.

// An output folder with one PROPOSAL_READY item whose module has the given
// bytes in the source extension and in the copy.
struct OneItemFolder {
    TempDir tmp;
    fs::path src = tmp / "src", out = tmp / "out";
    const std::string module = "CommonModules/Общий/Ext/Module.bsl";

    explicit OneItemFolder(const std::string& module_bytes) {
        write_file_bytes(src / path_from_text(module), module_bytes);
        write_file_bytes(out / "fixed-extension" / path_from_text(module), module_bytes);
        Record item = Record::object();
        item["index"] = 1;
        item["type"] = "hook";
        item["severity"] = "CRITICAL";
        item["annotation"] = "Вместо";
        item["extension_module"] = module;
        item["extension_method"] = "Расш_Метод";
        item["target_method"] = "Метод";
        item["baseline_method_text"] = "Процедура Расш_Метод()\n\tСтарое();\nКонецПроцедуры";
        item["status"] = "PROPOSAL_READY";
        item["message"] = "m";
        item["proposal"] = {{"recommended_text", kApplied}};
        Record plan = {{"product", "Korvane"},
                       {"source_extension", path_text(src)},
                       {"fixed_extension", path_text(out / "fixed-extension")},
                       {"items", Record::array({item})}};
        write_repair_only(plan, out);
    }
    std::string copy_bytes() const {
        return read_file_bytes(out / "fixed-extension" / path_from_text(module));
    }
    static constexpr const char* kApplied =
        "Процедура Расш_Метод()\n\tНовое();\n\tЕщё();\nКонецПроцедуры";
};

TEST(ModuleForm, ApplyKeepsTheFormAndRevertGivesBackTheSourceBytes) {
    const std::string before =
        "&Вместо(\"Метод\")\nПроцедура Расш_Метод()\n\tСтарое();\nКонецПроцедуры\n\n"
        "Процедура Другая()\n\tА = 1;\nКонецПроцедуры";
    const std::string after = "&Вместо(\"Метод\")\n" + std::string(OneItemFolder::kApplied) +
                              "\n\nПроцедура Другая()\n\tА = 1;\nКонецПроцедуры";
    struct Case {
        const char* name;
        std::string source;
        std::string applied;
    };
    const std::vector<Case> cases = {
        {"UTF-8 mark with CR LF", kBom + crlf(before + "\n"), kBom + crlf(after + "\n")},
        {"Windows-1251 with CR LF is written as UTF-8 with the mark",
         to_cp1251(crlf(before + "\n")), kBom + crlf(after + "\n")},
        {"no mark, LF, no final line end", before, after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneItemFolder f(c.source);
        apply_user_resolution(f.out, 1, OneItemFolder::kApplied);
        EXPECT_EQ(f.copy_bytes(), c.applied);
        const std::string patch = read_file_bytes(f.out / "fixed-extension.patch");
        EXPECT_EQ(patch, file_patch(f.module, &c.source, c.applied));
        if (have_git()) {
            const fs::path applied = git_applied(f.src, patch, f.tmp / "applied");
            EXPECT_EQ(read_file_bytes(applied / path_from_text(f.module)), c.applied);
        }

        revert_user_resolution(f.out, 1);
        EXPECT_EQ(f.copy_bytes(), c.source);
        EXPECT_EQ(read_file_bytes(f.out / "fixed-extension.patch"), "");
        EXPECT_FALSE(existing_patch(f.out).has_value());
    }
}

// A change whose source extension is gone cannot build the patch: the old one
// goes rather than stand beside a copy it no longer describes.
TEST(ModuleForm, WithoutTheSourceTheStalePatchIsRemoved) {
    OneItemFolder f(kBom + crlf("Процедура Расш_Метод()\n\tСтарое();\nКонецПроцедуры\n"));
    apply_user_resolution(f.out, 1, OneItemFolder::kApplied);
    ASSERT_TRUE(existing_patch(f.out).has_value());
    fs::remove_all(f.src);
    revert_user_resolution(f.out, 1);
    EXPECT_FALSE(fs::exists(f.out / "fixed-extension.patch"));
    EXPECT_EQ(load_repair_plan(f.out)["items"][0]["status"], "PROPOSAL_READY");
    apply_user_resolution(f.out, 1, OneItemFolder::kApplied);
    EXPECT_FALSE(fs::exists(f.out / "fixed-extension.patch"));
}

// ---------------------------------------------------------------------------
// The repair of the examples.

// The examples' modules carry the mark and CR LF; here they also lack their
// final line end. The repair's patch turns a copy of the source into the
// copy's modules byte for byte, an apply adds its method to the patch and a
// revert gives back the repair's patch.
TEST(RepairPatch, TheRepairsPatchAppliesAndFollowsApplyAndRevert) {
    if (!have_git()) GTEST_SKIP() << "git is not installed";
    TempDir tmp;
    const fs::path examples = source_dir() / "examples";
    for (const char* dump : {"before", "after", "extension"})
        fs::copy(examples / dump, tmp / dump, fs::copy_options::recursive);
    const fs::path ext = tmp / "extension";
    const fs::path out = tmp / "out";
    for (const auto& [rel, bytes] : modules_of(ext)) {
        ASSERT_TRUE(bytes.starts_with(kBom) && bytes.ends_with("\r\n")) << rel;
        write_file_bytes(ext / path_from_text(rel), bytes.substr(0, bytes.size() - 2));
    }

    Record bundle = prepare_repairs(tmp / "before", tmp / "after", ext, out, std::nullopt, {}, 1);
    const Record paths = write_repair_reports(bundle, out);
    EXPECT_EQ(paths["repair_patch"], path_text(out / "fixed-extension.patch"));
    const Record plan = load_repair_plan(out);
    long long proposal_index = 0;
    std::string proposal_text;
    std::vector<std::string> fixed_modules;
    for (const Record& item : plan["items"]) {
        if (item["status"] == "AUTO_FIXED")
            fixed_modules.push_back(item["extension_module"].get<std::string>());
        if (item["status"] == "PROPOSAL_READY" && proposal_index == 0) {
            proposal_index = item["index"].get<long long>();
            proposal_text = item["proposal"]["recommended_text"].get<std::string>();
        }
    }
    ASSERT_FALSE(fixed_modules.empty());
    ASSERT_GT(proposal_index, 0);

    const std::string repaired_patch = read_file_bytes(out / "fixed-extension.patch");
    for (const std::string& module : fixed_modules) {
        EXPECT_TRUE(contains(repaired_patch, "diff --git a/" + module + " b/" + module + "\n"))
            << module;
        // The rewritten module kept the mark and CR LF of the source.
        const std::string bytes = read_file_bytes(out / "fixed-extension" / path_from_text(module));
        EXPECT_TRUE(bytes.starts_with(kBom)) << module;
        EXPECT_EQ(replace_all(bytes, "\r\n", "").find('\n'), std::string::npos) << module;
        EXPECT_FALSE(bytes.ends_with("\n")) << module;
    }
    EXPECT_EQ(modules_of(git_applied(ext, repaired_patch, tmp / "applied-repair")),
              modules_of(out / "fixed-extension"));

    apply_user_resolution(out, proposal_index, proposal_text);
    const std::string applied_patch = read_file_bytes(out / "fixed-extension.patch");
    EXPECT_NE(applied_patch, repaired_patch);
    EXPECT_EQ(modules_of(git_applied(ext, applied_patch, tmp / "applied-user")),
              modules_of(out / "fixed-extension"));

    revert_user_resolution(out, proposal_index);
    EXPECT_EQ(read_file_bytes(out / "fixed-extension.patch"), repaired_patch);
}

}  // namespace
}  // namespace korvane
