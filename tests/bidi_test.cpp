/*
 * Checks how invisible direction controls are found in text, how reports spell them out, and how a
 * module that holds them leads to a warning. The first two tests feed short strings to the search,
 * display and escaping functions. The other two run a whole repair on a temporary copy of the
 * example folders and examine the resulting bundle. Each of these builds its own bundle, so one
 * can alter its records without affecting the other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/bidi.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/validation.hpp"
#include "engine/reports/reports.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::read_file_bytes;
using korvane::testing::TempDir;
using korvane::testing::write_file_bytes;

// Every listed control is found where it is, in text order whatever its
// lead byte; characters that share a lead byte with them, and cut sequences,
// are not.
TEST(BidiControls, FindsTheListedCharactersOnly) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<BidiControl> found;
    };
    std::vector<Case> cases;
    for (const char32_t cp : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                              0x2066, 0x2067, 0x2068, 0x2069}) {
        std::string text = "а";
        utf8_append(text, cp);
        text += "б";
        // Offsets and lengths count bytes: the Cyrillic letter in front takes two in UTF-8, so the
        // control starts at 2. U+061C is encoded in two bytes, the other listed code points in
        // three.
        cases.push_back({"each listed", text, {{2, cp == 0x061C ? 2u : 3u, cp}}});
    }
    // In the last row U+2067 fills bytes 0 to 2 and the letter a byte 3, which puts U+061C at 4,
    // U+202E at 7 and the second U+061C at 11.
    const std::vector<Case> others = {
        {"neighbours of the listed ones", "\u200D\u2029\u202F\u2065\u206A\u061B\u0600 — «»", {}},
        {"plain Cyrillic and ASCII", "Процедура А() // ok", {}},
        {"cut at the end", "x\xE2\x80", {}},
        {"lone lead bytes", "\xD8 \xE2\x80 \xE2", {}},
        {"mixed lead bytes in order",
         "\u2067a\u061Cb\u202Ec\u061C",
         {{0, 3, 0x2067}, {4, 2, 0x061C}, {7, 3, 0x202E}, {11, 2, 0x061C}}},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(find_bidi_controls(c.text), c.found);
        EXPECT_EQ(has_bidi_controls(c.text), !c.found.empty());
    }
}

// The visible form names each control and keeps everything else; HTML shows
// the name escaped, so it never becomes a tag.
TEST(BidiControls, ShownByName) {
    struct Case {
        std::string text, shown, html;
    };
    // The second row has angle brackets of its own: the plain form leaves them alone, while
    // html_escape escapes them along with those around the control's name.
    const std::vector<Case> cases = {
        {"Расш_\u202EПроверка", "Расш_<U+202E>Проверка", "Расш_&lt;U+202E&gt;Проверка"},
        {"\u061C<b>\u2069", "<U+061C><b><U+2069>", "&lt;U+061C&gt;&lt;b&gt;&lt;U+2069&gt;"},
        {"без управляющих & «»", "без управляющих & «»", "без управляющих &amp; «»"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show_bidi_controls(c.text), c.shown);
        EXPECT_EQ(html_escape(c.text), c.html);
    }
}

// A right-to-left override appended to every text of a record.
void poison(Record& value) {
    if (value.is_string()) {
        value = value.get<std::string>() + "\u202E";
    } else if (value.is_structured()) {
        // Iterating by reference changes the record in place. In an object this visits the values
        // and not the keys, so lookups by key still work afterwards.
        for (auto& child : value)
            poison(child);
    }
}

// Runs the repair on copies inside its own temporary folder, so the example sources stay
// unchanged.
struct Repaired {
    TempDir tmp;
    Record bundle;
    std::string rel = "Catalogs/Номенклатура/Ext/ObjectModule.bsl";

    Repaired() {
        const fs::path examples = testing::source_dir() / "examples";
        for (const char* name : {"before", "after", "extension"})
            fs::copy(examples / name, tmp / name, fs::copy_options::recursive);
        const fs::path module = tmp / "extension" / rel;
        std::string bytes = read_file_bytes(module);
        // The controls go into a comment line of their own, so the module's code stays the same.
        // Without the marker, find would return npos and insert would throw, stopping the test
        // before it ran on an unchanged module.
        bytes.insert(bytes.find("#Область"), "// доступ \u202Eзапрещён\u2066\n");
        write_file_bytes(module, bytes);
        bundle = prepare_repairs(tmp / "before", tmp / "after", tmp / "extension", tmp / "out",
                                 std::nullopt, {}, 1);
    }
};

// The report's warnings list the module that holds direction controls, with
// their names; the text report shows the warning.
TEST(BidiControls, ModulesHoldingThemAreListedInTheWarnings) {
    Repaired r;
    const Record& warnings = r.bundle["audit"]["warnings"];
    ASSERT_TRUE(warnings.is_array());
    ASSERT_EQ(warnings.size(), 1u);
    const std::string warning = warnings[0].get<std::string>();
    EXPECT_TRUE(contains(warning, "Расширение: модуль " + r.rel)) << warning;
    EXPECT_TRUE(contains(warning, "(U+202E, U+2066)")) << warning;
    EXPECT_TRUE(contains(report_txt(r.bundle["audit"]), "ПРЕДУПРЕЖДЕНИЯ\n- " + warning));
}

// Text and HTML reports never hold a raw control, whatever field it came
// from; the JSON files keep the text as it is.
TEST(BidiControls, ReportsShowThemAndJsonKeepsThem) {
    Repaired r;
    // Indexing yields references, so the bundle itself changes and the files written further down
    // carry the altered text too.
    poison(r.bundle["audit"]);
    poison(r.bundle["repair"]);
    poison(r.bundle["validation"]);
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"report txt", report_txt(r.bundle["audit"])},
        {"adaptation plan txt", adaptation_plan_txt(r.bundle["audit"])},
        {"repair plan txt", repair_report_txt(r.bundle["repair"])},
        {"validation txt", fixed_validation_txt(r.bundle["validation"])},
    };
    for (const auto& [label, text] : texts) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(has_bidi_controls(text));
        // Without this check a report that simply dropped the controls would pass.
        EXPECT_TRUE(contains(text, "<U+202E>"));
    }
    const std::vector<std::pair<const char*, std::string>> pages = {
        {"report html", report_html(r.bundle["audit"])},
        {"adaptation plan html", adaptation_plan_html(r.bundle["audit"])},
        {"repair plan html", repair_report_html(r.bundle["repair"])},
    };
    for (const auto& [label, page] : pages) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(has_bidi_controls(page));
        EXPECT_FALSE(contains(page, "<U+202E>"));
        EXPECT_TRUE(contains(page, "&lt;U+202E&gt;"));
    }

    const fs::path out = r.tmp / "written";
    fs::create_directories(out);
    write_repair_reports(r.bundle, out);
    // The raw bytes are searched, so the JSON must hold the character itself in UTF-8; a backslash
    // escape would not be found.
    EXPECT_TRUE(has_bidi_controls(read_file_bytes(out / "repair-plan.json")));
    EXPECT_TRUE(has_bidi_controls(read_file_bytes(out / "korvane-report.json")));
    for (const char* name :
         {"repair-plan.txt", "repair-plan.html", "korvane-report.txt", "korvane-report.html",
          "adaptation-plan.txt", "adaptation-plan.html"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(has_bidi_controls(read_file_bytes(out / name)));
    }
}

}  // namespace
}  // namespace korvane
