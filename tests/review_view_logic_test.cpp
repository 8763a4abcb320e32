// The review window's pure logic: highlighting spans and their precedence,
// diff and extension-block lines, changed-line marking and the gutter, the
// six-pane alignment and tints, the list, summary and button rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/text.hpp"
#include "engine/review/code_styles.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/review_list.hpp"

namespace korvane {
namespace {

// The pieces of `text` covered by the spans of one style, in order.
std::vector<std::string> pieces(const std::string& text, CodeStyle style) {
    // Span offsets count code points, so the text is decoded before it is indexed. Cutting the
    // UTF-8 bytes at these offsets would split the Cyrillic letters, which take two bytes each.
    const auto cps = utf8_decode(text);
    std::vector<std::string> out;
    for (const auto& s : bsl_highlight_spans(text)) {
        if (s.style != style) continue;
        std::string piece;
        for (std::size_t i = s.start; i < s.end; ++i)
            utf8_append(piece, cps[i]);
        out.push_back(piece);
    }
    return out;
}

using Pieces = std::vector<std::string>;

TEST(ReviewHighlight, BslRulesCatchWhatTheyShould) {
    struct Case {
        const char* text;
        CodeStyle style;
        Pieces expected;
    };
    // Spans of different styles may overlap: the 12 inside a whole-line comment is still a Number.
    // A whole-line comment takes its indentation with it, a trailing one starts at the slashes. A
    // comment line within a multi-line string splits the string into two pieces. A name after a
    // dot is no keyword, so only the second Выполнить counts, and a quote without its closing
    // partner on the line or on continuation lines gives no String.
    const Case cases[] = {
        {"Если а = 1 Тогда // проверка", CodeStyle::Keyword, {"Если", "Тогда"}},
        {"Если а = 1 Тогда // проверка", CodeStyle::Comment, {"// проверка"}},
        {"А = 1; // Если Тогда", CodeStyle::Keyword, {}},
        {"а = \"Если\n  // к\n  |Тогда\";", CodeStyle::String, {"\"Если", "|Тогда\""}},
        {"а = \"Если\n  // к\n  |Тогда\";", CodeStyle::Comment, {"  // к"}},
        {"Запрос.Выполнить(); Выполнить(Т)", CodeStyle::Keyword, {"Выполнить"}},
        {"Асинх Функция Ф()\nЖдать П; Async Await If",
         CodeStyle::Keyword,
         {"Асинх", "Функция", "Ждать", "Async", "Await", "If"}},
        {"Если а = 1 Тогда // проверка", CodeStyle::Number, {"1"}},
        {"  // 12 строк\nА = 1;", CodeStyle::Comment, {"  // 12 строк"}},
        {"  // 12 строк", CodeStyle::Number, {"12"}},
        {"Стр1 = 3.14 + 3,14;", CodeStyle::Number, {"3.14", "3,14"}},
        {"Стр1 = Стр_2;", CodeStyle::Number, {}},
        {"а = \"x\"\"y\" + \"z\";", CodeStyle::String, {"\"x\"\"y\"", "\"z\""}},
        {"а = \"раз\n|Новый\n|три\";", CodeStyle::String, {"\"раз\n|Новый\n|три\""}},
        {"а = \"без конца", CodeStyle::String, {}},
        {"а = \"без конца\nб = \"x\";", CodeStyle::String, {"\"x\""}},
        {"&Вместо(\"ПриЗаписи\")", CodeStyle::Directive, {"&Вместо(\"ПриЗаписи\")"}},
        {"&ВместоЗаписи(\"Х\")", CodeStyle::Directive, {}},
        {" &изменениеиконтроль(\"Х\")", CodeStyle::Directive, {" &изменениеиконтроль(\"Х\")"}},
        {"#Область Основная", CodeStyle::Preproc, {"#Область Основная"}},
        {"# Область", CodeStyle::Preproc, {}},
        {"ИначеЕсли Иначе КонецЕсли НовыйОбъект",
         CodeStyle::Keyword,
         {"ИначеЕсли", "Иначе", "КонецЕсли"}},
        {"если ИСТИНА тогда", CodeStyle::Keyword, {"если", "ИСТИНА", "тогда"}},
        {"ДляКаждого Для_ Для", CodeStyle::Keyword, {"Для"}},
    };
    // An empty expected list claims that the style does not occur in the text at all, so these
    // rows guard against rules that catch too much.
    for (const auto& c : cases)
        EXPECT_EQ(pieces(c.text, c.style), c.expected) << c.text;
}

TEST(ReviewHighlight, LongLiteralIsOneString) {
    std::string literal = "\"";
    // Every thousandth step adds a doubled quote, which is 100 escaped quotes among 99,900
    // letters. Step 0 adds one as well, so the literal opens with three quotes in a row: the
    // opening one and an escaped pair.
    for (int i = 0; i < 100000; ++i)
        literal += (i % 1000 == 0) ? "\"\"" : "ы";
    literal += "\"";
    const std::string text = "Запрос = " + literal + ";";
    // Comparing with a list of one piece checks both that the literal is not broken up at its
    // doubled quotes and that nothing is lost from its 100,102 code points.
    EXPECT_EQ(pieces(text, CodeStyle::String), Pieces{literal});
}

TEST(ReviewHighlight, LaterStyleWinsPerProperty) {
    // A keyword inside a string takes the string colour; digits in a string
    // the number colour; an extension marker line is bold on its background.
    const std::string text = "а = \"Новый 5\";";
    // Positions in this text: the opening quote is 4, Новый covers 5 to 9, the space is 10 and the
    // digit is 11. The String span covers all of them, so positions 5 and 11 each show what
    // happens where two styles meet.
    const auto looks = resolve_looks(bsl_highlight_spans(text));
    // Looks are half-open ranges of code points. The 0 returned when no look covers the position
    // stands for "no colour" in the checks below.
    auto colour_at = [&](std::size_t cp) -> std::uint32_t {
        for (const auto& l : looks)
            if (l.start <= cp && cp < l.end) return l.look.foreground;
        return 0;
    };
    EXPECT_EQ(colour_at(5), 0x800000u);   // Н of Новый
    EXPECT_EQ(colour_at(11), 0x008080u);  // 5
    EXPECT_EQ(colour_at(0), 0u);          // а: no style

    // The four overlapping spans are cut at each of their borders, which gives the pieces [0,2),
    // [2,4), [4,5) and [5,10). That is why index 1 is the CompareChanged piece and index 3 the
    // marker piece.
    const auto mixed = resolve_looks({{0, 10, CodeStyle::Keyword},
                                      {0, 10, CodeStyle::ChangedResult},
                                      {5, 10, CodeStyle::ExtensionMarker},
                                      {2, 4, CodeStyle::CompareChanged}});
    ASSERT_EQ(mixed.size(), 4u);
    // Foreground and background are settled apart: the keyword's text colour survives on the
    // background that ChangedResult brings, although both spans cover the same range.
    EXPECT_EQ(mixed[0].look.foreground, 0x0000CCu);
    EXPECT_EQ(mixed[0].look.background, 0xE7F6D5u);
    EXPECT_EQ(mixed[1].look.background, 0xFFF0B8u);
    EXPECT_EQ(mixed[3].look.foreground, 0x7A3E00u);
    EXPECT_EQ(mixed[3].look.background, 0xFFE49Au);
    EXPECT_TRUE(mixed[3].look.bold);
    EXPECT_FALSE(mixed[0].look.bold);

    const auto bg = line_backgrounds({{1, CodeStyle::ExtensionInsert},
                                      {1, CodeStyle::CompareChanged},
                                      {2, CodeStyle::DiffAdd},
                                      {3, CodeStyle::Keyword}});
    EXPECT_EQ(bg, (std::map<std::size_t, std::uint32_t>{{1, 0xC6F6BE}, {2, 0xDFF4DF}}));
}

TEST(ReviewHighlight, DiffAndExtensionBlocks) {
    EXPECT_EQ(diff_line_styles("--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n z"),
              (std::vector<LineStyle>{
                  {2, CodeStyle::DiffHunk}, {3, CodeStyle::DiffDel}, {4, CodeStyle::DiffAdd}}));
    using V = std::vector<LineStyle>;
    // A closed block gives its opening marker, then an insert or delete style for each line
    // including both marker lines, then the closing marker. The order of the entries is part of
    // the expected value.
    const CodeStyle M = CodeStyle::ExtensionMarker, I = CodeStyle::ExtensionInsert,
                    D = CodeStyle::ExtensionDelete;
    struct Case {
        const char* text;
        V expected;
    };
    const Case cases[] = {
        {"а\n  #Вставка\nб\n#КонецВставки\nв", V{{1, M}, {1, I}, {2, I}, {3, I}, {3, M}}},
        {"#Удаление\nб", V{{0, M}}},
        {"#Вставка\nб\n#КонецУдаления", V{{0, M}}},
        {"#КонецВставки", V{}},
        // A second opening abandons the first block.
        {"#вставка\n#УДАЛЕНИЕ\nх\n#конецудаления",
         V{{0, M}, {1, M}, {1, D}, {2, D}, {3, D}, {3, M}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extension_block_styles(c.text), c.expected) << c.text;
}

TEST(ReviewMarkers, ChangedLinesAndMarkers) {
    struct Case {
        const char* old_text;
        const char* new_text;
        std::vector<std::size_t> old_lines, new_lines;
        std::vector<std::string> markers;
    };
    // Markers run parallel to the new lines, one for each. Lines that replace others get the dot,
    // so two old lines turned into three give three dots; pure insertions get the plus. A pure
    // deletion reports its old line but has no new line to carry a marker.
    const Case cases[] = {
        {"a\nb\nc\nd", "a\nx\ny\nz\nd", {1, 2}, {1, 2, 3}, {"●", "●", "●"}},
        {"a\nb", "a\nn\nb", {}, {1}, {"+"}},
        {"a\nb\nc", "a\nc", {1}, {}, {}},
        {"", "", {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto ch = changed_lines(c.old_text, c.new_text);
        EXPECT_EQ(ch.old_lines, c.old_lines) << c.old_text;
        EXPECT_EQ(ch.new_lines, c.new_lines) << c.new_text;
        EXPECT_EQ(ch.new_markers, c.markers) << c.new_text;
    }
    LineMarkers m;
    m.add(0, "●");
    m.add(-3, "●");
    m.add(2, "-");
    m.add(2, "●");
    m.add(3, "●");
    m.add(3, "+");
    EXPECT_EQ(m.all(), (std::map<long long, std::string>{{2, "-"}, {3, "+"}}));
}

TEST(ReviewMarkers, GutterText) {
    LineMarkers m;
    m.add(2, "●");
    m.add(3, "-");
    const auto g = gutter_text(3, 120, m);
    // Each row is the marker or a space, one space, and the number right-aligned in five columns,
    // so 120 has four spaces before it in all.
    EXPECT_EQ(g.text, "    120\n●   121\n-   122");
    EXPECT_EQ(g.styles,
              (std::vector<GutterLineStyle>{GutterLineStyle::Plain, GutterLineStyle::Changed,
                                            GutterLineStyle::Removed}));
    LineMarkers big;
    big.add(1, "-");
    // A number wider than five digits is written out in full and widens the row instead of being
    // cut.
    EXPECT_EQ(gutter_text(1, 123456, big).text, "- 123456");
    struct Count {
        const char* text;
        std::size_t lines;
    };
    // A final line break ends the last line and does not open another one: "a\n" is one line, and
    // "a\n\n" is two because its second line is blank. The count does not fall below 1, so even a
    // lone line break counts as one line.
    for (const auto& c : {Count{"", 1}, Count{"a", 1}, Count{"a\n", 1}, Count{"a\n\n", 2},
                          Count{"a\nb", 2}, Count{"\n", 1}})
        EXPECT_EQ(view_line_count(c.text), c.lines) << c.text;
}

std::map<std::string, std::string> align(const std::string& after,
                                         std::map<std::string, std::string> others) {
    // The base joins the other texts under its own key, so the result also holds the AFTER pane
    // with its gaps and both sides can be compared.
    others["after"] = after;
    return align_on_base(after, others);
}

TEST(ReviewCompare, AlignmentOnAfter) {
    struct Case {
        const char* after;
        const char* ext;
        const char* aligned_after;
        const char* aligned_ext;
    };
    // A run that replaces lines of AFTER is laid over them from the top, and the shorter side is
    // filled up with empty rows. In the second case P stands opposite B and Q gets a new row,
    // which opens a gap in AFTER; in the third X stands opposite B and C faces an empty row.
    const Case cases[] = {
        {"A\nB\nC", "A\nX\nB\nC", "A\n\nB\nC", "A\nX\nB\nC"},
        {"A\nB\nC", "A\nP\nQ\nC", "A\nB\n\nC", "A\nP\nQ\nC"},
        {"A\nB\nC\nD", "A\nX\nD", "A\nB\nC\nD", "A\nX\n\nD"},
        {"A\nB\nC", "A\nC", "A\nB\nC", "A\n\nC"},
        {"", "X\nY", "\n", "X\nY"},
        {"A\nB", "A\nB", "A\nB", "A\nB"},
    };
    for (const auto& c : cases) {
        const auto out = align(c.after, {{"extension", c.ext}});
        EXPECT_EQ(out.at("after"), c.aligned_after) << c.after << " | " << c.ext;
        EXPECT_EQ(out.at("extension"), c.aligned_ext) << c.after << " | " << c.ext;
    }
    // Each text's own gap lines come first, then padding to the widest.
    const auto out = align("A\nB\nC", {{"extension", "A\nX\nB\nC"}, {"before", "A\nB0\nC"}});
    // B0 replaces B and therefore stays on B's row. The row that the extension's X opened above it
    // is empty in this pane.
    EXPECT_EQ(out.at("before"), "A\n\nB0\nC");
    // The gap after A must be two rows wide for X and Y. Z takes the first of them and the second
    // is padding, so that B stands on row 3 in all panes.
    const auto wide = align("A\nB", {{"extension", "A\nX\nY\nB"}, {"before", "A\nZ\nB"}});
    EXPECT_EQ(wide.at("before"), "A\nZ\n\nB");
    EXPECT_EQ(wide.at("after"), "A\n\n\nB");
}

TEST(ReviewCompare, RowTints) {
    // After alignment the rows are A, the gap with X, B and C, numbered from 0. X therefore stands
    // on row 1, and B opposite B0 on row 2.
    const auto aligned = align(
        "A\nB\nC", {{"extension", "A\nX\nB\nC"}, {"before", "A\nB0\nC"}, {"result", "A\nX\nB\nC"}});
    const auto tints = compare_line_styles(aligned);
    using V = std::vector<LineStyle>;
    const CodeStyle C = CodeStyle::CompareChanged;
    EXPECT_EQ(tints.at("extension"), (V{{1, C}}));
    EXPECT_EQ(tints.at("before"), (V{{2, C}}));
    // AFTER is tinted by its comparison with BEFORE alone. Row 1 stays plain here although the
    // extension and the result have X on it.
    EXPECT_EQ(tints.at("after"), (V{{2, C}}));

    // When one side of a row is empty, the side with text is Removed in BEFORE or Added in AFTER,
    // and the empty side opposite gets the plain changed tint. Row 1 has only OLD and row 2 only
    // NEW, so each pane shows one of each.
    const auto lone = compare_line_styles({{"before", "A\nOLD\n"}, {"after", "A\n\nNEW"}});
    EXPECT_EQ(lone.at("before"), (V{{1, CodeStyle::CompareRemoved}, {2, C}}));
    EXPECT_EQ(lone.at("after"), (V{{1, C}, {2, CodeStyle::CompareAdded}}));

    const auto same =
        compare_line_styles(align("A\nB", {{"before", "A\nB"}, {"extension", "A\nB"}}));
    for (const auto& [key, styles] : same)
        EXPECT_TRUE(styles.empty()) << key;

    // Comparison tints come first in the list and the block styles follow. Rows 1 and 2 differ
    // from AFTER and also form an insert block, so they carry both kinds; which background is
    // shown is left to line_backgrounds.
    const auto blocks =
        compare_line_styles({{"after", "a\nb\nc"}, {"extension", "a\n#Вставка\n#КонецВставки"}});
    EXPECT_EQ(blocks.at("extension"), (V{{1, C},
                                         {2, C},
                                         {1, CodeStyle::ExtensionMarker},
                                         {1, CodeStyle::ExtensionInsert},
                                         {2, CodeStyle::ExtensionInsert},
                                         {2, CodeStyle::ExtensionMarker}}));
}

std::string lines_text(const std::vector<std::string>& lines) {
    return join(lines, "\n");
}

// Where each line of a pane stands: its row per 0-based line.
std::vector<std::size_t> rows_of_lines(const CompareRows& rows, const std::string& key) {
    // A column holds one entry per row: a 0-based line index, or kVirtualLine where the pane has
    // no line. Collecting the rows of the real lines gives a list in which entry i is the row of
    // line i, as long as the column keeps the lines in order.
    std::vector<std::size_t> out;
    const auto& column = rows.lines.at(key);
    for (std::size_t r = 0; r < column.size(); ++r)
        if (column[r] != kVirtualLine) out.push_back(r);
    return out;
}

// AFTER keeps 5 lines; BEFORE and the extension keep 45 equal lines in order
// that AFTER lacks, each with 3 lines of its own around them.
TEST(ReviewCompare, LinesThatVersionsShareStandOnOneRow) {
    std::vector<std::string> after{"Процедура П()", "а = 1;", "б = 2;", "в = 3;", "КонецПроцедуры"};
    std::vector<std::string> shared;
    for (int i = 0; i < 45; ++i)
        shared.push_back("Общая" + std::to_string(i) + "();");
    std::vector<std::string> before{"Процедура П()"};
    before.insert(before.end(), shared.begin(), shared.end());
    before.insert(before.end(), {"до1();", "до2();", "до3();", "КонецПроцедуры"});
    std::vector<std::string> ext{"Процедура Расш_П()", "р1();", "р2();", "р3();"};
    ext.insert(ext.end(), shared.begin(), shared.end());
    ext.push_back("КонецПроцедуры");
    ASSERT_EQ(before.size(), 50u);
    ASSERT_EQ(ext.size(), 50u);
    const std::map<std::string, std::string> texts{{"after", lines_text(after)},
                                                   {"before", lines_text(before)},
                                                   {"extension", lines_text(ext)}};
    // AFTER is passed twice, as the base and as one of the panes, since its own column is read
    // below.
    const CompareRows rows = align_compare_rows(texts.at("after"), texts);
    const auto b = rows_of_lines(rows, "before"), e = rows_of_lines(rows, "extension"),
               a = rows_of_lines(rows, "after");
    for (std::size_t i = 0; i < 45; ++i)
        EXPECT_EQ(b[1 + i], e[4 + i]) << shared[i];
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(b[0], 0u);
    // The extension's declaration has another method name than AFTER's, yet it must stand on the
    // first row beside it.
    EXPECT_EQ(e[0], 0u);
    EXPECT_EQ(b.back(), a.back());  // КонецПроцедуры
    EXPECT_EQ(e.back(), a.back());
    // The rows keep every line of every text once and in order.
    EXPECT_EQ(a.size(), 5u);
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()) && std::is_sorted(e.begin(), e.end()));
    // Virtual rows take an entry too, so a column is as long as the whole table even though AFTER
    // has just five lines of its own.
    EXPECT_EQ(rows.lines.at("after").size(), rows.count);
}

TEST(ReviewCompare, AlignmentAcrossVersions) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> texts;  // "after" is the base
        // Virtual rows show up as empty lines. In the first case the table has five rows, so the
        // aligned AFTER is four line breaks, and BEFORE has an empty line opposite новая.
        std::map<std::string, std::string> aligned;
        bool ignore_whitespace = false;
    };
    // The two indent cases use the same texts. Compared exactly, X and the indented B both replace
    // B, so X faces B and the second line gets a new row. With white space ignored the indented
    // line is B itself, and X moves to a gap row above it.
    const Case cases[] = {
        // AFTER lost the method: BEFORE and the extension still share lines.
        {"after empty",
         {{"after", ""},
          {"before", "Процедура П()\nа\nб\nКонецПроцедуры"},
          {"extension", "Процедура Расш_П()\nновая\nа\nб\nКонецПроцедуры"}},
         {{"after", "\n\n\n\n"},
          {"before", "Процедура П()\n\nа\nб\nКонецПроцедуры"},
          {"extension", "Процедура Расш_П()\nновая\nа\nб\nКонецПроцедуры"}}},
        // Lines that only the extension and the result have share rows too.
        {"result against extension",
         {{"after", "A\nC"},
          {"before", "A\nC"},
          {"extension", "A\nI1\nI2\nC"},
          {"result", "A\nZ\nI1\nI2\nC"}},
         {{"after", "A\n\n\n\nC"},
          {"before", "A\n\n\n\nC"},
          {"extension", "A\n\nI1\nI2\nC"},
          {"result", "A\nZ\nI1\nI2\nC"}}},
        // A BEFORE line that the extension keeps stands on BEFORE's row even
        // where AFTER replaced it; the extension's own line fills the next
        // replaced row.
        {"kept line over a replaced one",
         {{"after", "A\nN1\nN2\nC"}, {"before", "A\nO\nC"}, {"extension", "A\nO\nX\nC"}},
         {{"after", "A\nN1\nN2\nC"}, {"before", "A\nO\n\nC"}, {"extension", "A\nO\nX\nC"}}},
        // Declarations differ everywhere: they still share the first row.
        {"declarations",
         {{"after", "Функция Ф(А, Б)\nВозврат А;\nКонецФункции"},
          {"before", "Функция Ф(А)\nВозврат А;\nКонецФункции"},
          {"extension", "Функция Расш_Ф(А)\nX = 1;\nВозврат А;\nКонецФункции"}},
         {{"after", "Функция Ф(А, Б)\n\nВозврат А;\nКонецФункции"},
          {"before", "Функция Ф(А)\n\nВозврат А;\nКонецФункции"},
          {"extension", "Функция Расш_Ф(А)\nX = 1;\nВозврат А;\nКонецФункции"}}},
        // Surrounding white space: a re-indented line is a line of AFTER when
        // white space is ignored, a replacement otherwise.
        {"indent kept apart",
         {{"after", "A\nB\nC"}, {"extension", "A\nX\n  B\nC"}},
         {{"after", "A\nB\n\nC"}, {"extension", "A\nX\n  B\nC"}}},
        {"indent ignored",
         {{"after", "A\nB\nC"}, {"extension", "A\nX\n  B\nC"}},
         {{"after", "A\n\nB\nC"}, {"extension", "A\nX\n  B\nC"}},
         true},
        // Nothing shared beyond AFTER: the rows of AFTER's own rule.
        {"stacked gaps",
         {{"after", "A\nB"}, {"before", "A\nZ\nB"}, {"extension", "A\nX\nY\nB"}},
         {{"after", "A\n\n\nB"}, {"before", "A\nZ\n\nB"}, {"extension", "A\nX\nY\nB"}}},
    };
    for (const auto& c : cases) {
        // The whole map is compared, so a pane that is missing or added fails the case just as a
        // misplaced line does.
        const auto out = align_on_base(c.texts.at("after"), c.texts, c.ignore_whitespace);
        EXPECT_EQ(out, c.aligned) << c.name;
    }
}

TEST(ReviewCompare, TintsIgnoringSurroundingWhiteSpace) {
    using V = std::vector<LineStyle>;
    const CodeStyle C = CodeStyle::CompareChanged;
    // The texts are already aligned by hand and rows are compared by position, with no search for
    // a better partner: the extension's B on row 2 faces "x y", not the B of row 1.
    const std::map<std::string, std::string> aligned{
        {"before", "A\n\tB\nx  y"}, {"after", "A\nB  \nx y"}, {"extension", " A\n \nB"}};
    // Compared exactly, the tab before B and the spaces after it change row 1, and a single
    // leading space is enough to tint row 0 of the extension.
    const auto plain = compare_line_styles(aligned);
    EXPECT_EQ(plain.at("before"), (V{{1, C}, {2, C}}));
    EXPECT_EQ(plain.at("extension"), (V{{0, C}, {1, C}, {2, C}}));
    // Only the inner white space of row 3 still counts between BEFORE and
    // AFTER; the extension's blank row 2 still faces a line of AFTER.
    const auto ignoring = compare_line_styles(aligned, true);
    EXPECT_EQ(ignoring.at("before"), (V{{2, C}}));
    EXPECT_EQ(ignoring.at("after"), (V{{2, C}}));
    EXPECT_EQ(ignoring.at("extension"), (V{{1, C}, {2, C}}));
    // A blank line against a virtual one is no change when white space is ignored.
    const auto blank = compare_line_styles({{"before", "A\n  "}, {"after", "A\n"}}, true);
    EXPECT_TRUE(blank.at("before").empty());
    EXPECT_TRUE(blank.at("after").empty());
}

TEST(ReviewCompare, ChangedWords) {
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* old_line;
        const char* new_line;
        bool ignore_whitespace;
        Spans old_spans, new_spans;
    };
    // Spans are half-open code point ranges. In the second case [7, 10) is "И Б", joined over the
    // space between the words. A word is marked whole even if only its end is new: Количество is
    // [20, 30) and КоличествоУпаковок [20, 38). Ignoring white space covers the ends of a line,
    // not its inside, so the wider gap after a is still reported. Lines with no words in common
    // get no spans.
    const Case cases[] = {
        {"а = Б + 1;", "а = В + 1;", false, {{4, 5}}, {{4, 5}}},
        {"Если А Тогда", "Если А И Б Тогда", false, {}, {{7, 10}}},
        {"Сумма = Сумма + Стр.Количество;",
         "Сумма = Сумма + Стр.КоличествоУпаковок;",
         false,
         {{20, 30}},
         {{20, 38}}},
        {"  x = 1", "x = 1  ", false, {{0, 2}}, {{5, 7}}},
        {"  x = 1", "x = 1  ", true, {}, {}},
        {"a = 1", "a  = 1", true, {{1, 2}}, {{1, 3}}},
        {"", "новая строка", false, {}, {}},
        {"Для Каждого Строка Из Товары Цикл", "ЗаполнитьТовары(Документ);", false, {}, {}},
    };
    for (const auto& c : cases) {
        const WordChanges w = changed_word_spans(c.old_line, c.new_line, c.ignore_whitespace);
        EXPECT_EQ(w.old_spans, c.old_spans) << c.old_line << " | " << c.new_line;
        EXPECT_EQ(w.new_spans, c.new_spans) << c.old_line << " | " << c.new_line;
    }
    // In the panes: changed rows only, code points of the aligned text, and
    // the AFTER pane against BEFORE.
    const auto spans = compare_word_spans(
        {{"before", "x\nа = 0;\nу"}, {"after", "x\nа = 1;\n"}, {"extension", "x\nа = 2;\n  "}});
    // Offsets run over the whole pane and count line breaks: x is 0, the break 1, а is 2, and so
    // the digit is 6. The last row adds nothing, since AFTER is empty there.
    const CodeStyle W = CodeStyle::CompareChangedWord;
    EXPECT_EQ(spans.at("extension"), (std::vector<StyleSpan>{{6, 7, W}}));
    EXPECT_EQ(spans.at("after"), (std::vector<StyleSpan>{{6, 7, W}}));
    EXPECT_EQ(spans.at("before"), (std::vector<StyleSpan>{{6, 7, W}}));
    EXPECT_GT(code_style_look(W).background, 0u);
    // Changed words lie on rows that already have the changed tint, so an equal background would
    // make them invisible.
    EXPECT_NE(code_style_look(W).background, code_style_look(CodeStyle::CompareChanged).background);
}

// The text under each span of a diff, with its style.
std::vector<std::pair<std::string, CodeStyle>> span_texts(const std::string& text,
                                                          const std::vector<StyleSpan>& spans) {
    const auto cps = utf8_decode(text);
    std::vector<std::pair<std::string, CodeStyle>> out;
    for (const auto& s : spans) {
        std::string piece;
        // Going through code points keeps Cyrillic words whole, as the offsets do not count bytes.
        for (std::size_t i = s.start; i < s.end; ++i)
            utf8_append(piece, cps[i]);
        out.emplace_back(piece, s.style);
    }
    return out;
}

TEST(ReviewCompare, ChangedWordsOfADiff) {
    const CodeStyle D = CodeStyle::DiffDelWord, A = CodeStyle::DiffAddWord;
    using P = std::vector<std::pair<std::string, CodeStyle>>;
    // Two removed lines against one added: the first pair only; a lone
    // addition, the header lines and context lines get nothing.
    const std::string diff =
        "--- before\n+++ after\n@@ -1,4 +1,4 @@\n а = 1;\n-б = Сумма(2);\n-в = 3;\n"
        "+б = Итог(2);\n г = 4;\n+д = 5;";
    EXPECT_EQ(span_texts(diff, diff_word_spans(diff)), (P{{"Сумма", D}, {"Итог", A}}));
    // The sign in the first column belongs to the diff and not to the line, so the spans begin
    // after it: the tab and the two spaces are reported without the minus and the plus.
    const std::string spaces = "@@ -1 +1 @@\n-\tx = 1;\n+  x = 2;";
    EXPECT_EQ(span_texts(spaces, diff_word_spans(spaces)),
              (P{{"\t", D}, {"1", D}, {"  ", A}, {"2", A}}));
    EXPECT_EQ(span_texts(spaces, diff_word_spans(spaces, true)), (P{{"1", D}, {"2", A}}));
    EXPECT_TRUE(diff_word_spans("").empty());
}

TEST(ReviewCompare, RowNumberGutter) {
    // Numbering starts at the second argument and passes over virtual rows, so 98 and 99 are
    // followed by an empty label and then 100. Real labels are padded to the widest number, here
    // three columns; the virtual one stays an empty string.
    EXPECT_EQ(row_number_labels({0, 1, kVirtualLine, 2}, 98),
              (std::vector<std::string>{" 98", " 99", "", "100"}));
    EXPECT_EQ(row_number_labels({kVirtualLine, 0}, 1), (std::vector<std::string>{"", "1"}));
    EXPECT_TRUE(row_number_labels({}, 1).empty());
    const auto rows = align_compare_rows("A\nB", {{"after", "A\nB"}, {"extension", "A\nX\nB"}});
    EXPECT_EQ(row_number_labels(rows.lines.at("after"), 10),
              (std::vector<std::string>{"10", "", "11"}));
}

Record plan_of(std::vector<Record> items) {
    Record plan = Record::object();
    plan["items"] = items;
    return plan;
}

TEST(ReviewList, SummaryAndOrder) {
    std::vector<Record> items;
    const char* statuses[] = {"NO_CHANGE",       "AUTO_FIXED",     "REVIEW_ONLY", "USER_APPLIED",
                              "MANUAL_REQUIRED", "PROPOSAL_READY", "STRANGE",     "PROPOSAL_READY"};
    int index = 1;
    for (const char* s : statuses)
        items.push_back({{"index", index++},
                         {"status", s},
                         {"severity", "HIGH"},
                         {"target_method", std::string("М") + std::to_string(index)}});
    // An item with a null index has no row in the list, but the summary line still counts it.
    items.push_back({{"index", nullptr}, {"status", "NO_CHANGE"}});
    // This item carries its index as text, has no target method and has an unknown severity, which
    // covers the fallbacks checked below.
    items.push_back({{"index", "10"},
                     {"status", "NO_CHANGE"},
                     {"extension_method", "Расш"},
                     {"severity", "ODD"}});
    const Record plan = plan_of(items);
    std::vector<std::string> ids;
    for (const auto& r : review_rows(plan))
        ids.push_back(r.id + ":" + r.status);
    // Rows are grouped by how much attention the status needs, proposals first and unchanged
    // methods near the end. A status that is not known goes last and is shown as it is written.
    // The item with the null index is absent, which leaves nine rows out of ten items.
    EXPECT_EQ(ids, (std::vector<std::string>{"6:ПРЕДЛОЖЕНИЕ", "8:ПРЕДЛОЖЕНИЕ", "5:ВРУЧНУЮ",
                                             "4:ПРИМЕНЕНО", "3:ПРОВЕРИТЬ", "2:ИСПРАВЛЕНО",
                                             "1:БЕЗ ИЗМЕНЕНИЙ", "10:БЕЗ ИЗМЕНЕНИЙ", "7:STRANGE"}));
    const auto rows = review_rows(plan);
    // Without a target method the row shows the extension method instead, and an unknown severity
    // passes through untranslated.
    EXPECT_EQ(rows[7].method, "Расш");
    EXPECT_EQ(rows[7].severity, "ODD");
    EXPECT_EQ(rows[0].severity, "ВЫСОКИЙ");
    // The three to decide are two proposals and one manual item; the two fixed are the automatic
    // and the user-applied one; the three unchanged include the item with the null index. These
    // groups add up to nine because the unknown status counts only in the total of 10.
    EXPECT_EQ(review_summary_line(plan),
              "Всего: 10   требуют решения: 3   проверить: 1   исправлено: 2   без изменений: 3");
    EXPECT_EQ(review_summary_line(Record::object()),
              "Всего: 0   требуют решения: 0   проверить: 0   исправлено: 0   без изменений: 0");
    // A plan that is not even a record is summed up like an empty one instead of raising an error.
    EXPECT_EQ(review_summary_line(plan_of({})), review_summary_line(Record("broken")));
    // The lookup compares numbers, so 10 finds the item whose index is the text "10".
    ASSERT_NE(review_find_item(plan, 10), nullptr);
    EXPECT_EQ(review_find_item(plan, 99), nullptr);
}

// An index that is there but not a whole number makes the plan damaged: the
// list says which item, instead of leaving it out (or showing an empty list).
TEST(ReviewList, IndexThatIsNotAWholeNumberNamesTheItem) {
    const struct {
        const char* name;
        Record index;
    } cases[] = {{"text", "первый"},
                 {"boolean", true},
                 {"list", Record::array({1})},
                 {"record", Record{{"n", 1}}},
                 {"digits and a word", "2 шт"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged item stands third, behind one with a null index. The null item is passed
        // over without an error but still counts for the position, so the message must say №3,
        // which is the place in the list and not an index value.
        const Record plan = plan_of({{{"index", 1}, {"status", "NO_CHANGE"}},
                                     {{"index", nullptr}, {"status", "NO_CHANGE"}},
                                     {{"index", c.index}, {"status", "PROPOSAL_READY"}}});
        try {
            review_rows(plan);
            // Reached only if the call returns normally; without it, a plan that was listed in
            // spite of the damage would pass the test.
            ADD_FAILURE() << "the damaged plan was listed";
        } catch (const KorvaneError& e) {
            EXPECT_STREQ(e.what(),
                         "Файл repair-plan.json повреждён: у элемента №3 поле index не "
                         "является целым числом.");
        }
    }
    // Whole numbers in any of their written forms, and a missing index, are listed.
    const auto rows = review_rows(plan_of({{{"index", " 7 "}, {"status", "NO_CHANGE"}},
                                           {{"index", 3.0}, {"status", "NO_CHANGE"}},
                                           {{"status", "NO_CHANGE"}}}));
    // Three items go in and two rows come out, since the one without an index is left out. The
    // text " 7 " is trimmed and read as 7, and 3.0 counts as a whole number.
    ASSERT_EQ(rows.size(), 2u);
    // The plan has 7 before 3, so this also checks that rows of equal status are sorted by index.
    EXPECT_EQ(rows[0].index, 3);
    EXPECT_EQ(rows[1].index, 7);
}

TEST(ReviewList, FirstLineNumbersAndButtons) {
    const Record item = {
        {"old_method_lines", {120, 130}},    {"new_method_lines", {0, 5}},
        {"extension_method_lines", nullptr}, {"extension_module", "CommonModules/М/Ext/Module.bsl"},
        {"extension_method", "Расш_Метод"},  {"proposal", {{"recommended_text", "x"}}},
        {"status", "PROPOSAL_READY"},        {"old_method_text", "Процедура А()\nКонецПроцедуры"}};
    // A view starts at the first number of its line range, 120 for BEFORE. A range that starts at
    // 0, as for AFTER, is raised to 1, and the recommended and diff views begin at 1 here as well.
    EXPECT_EQ(review_first_line_number(item, "before"), 120);
    EXPECT_EQ(review_first_line_number(item, "after"), 1);
    EXPECT_EQ(review_first_line_number(item, "recommended"), 1);
    EXPECT_EQ(review_first_line_number(item, "diff"), 1);
    EXPECT_TRUE(review_can_apply(item));
    EXPECT_FALSE(review_can_revert(item));
    Record no_proposal = item;
    // The status and the proposal change together: an applied item with no proposal can be
    // reverted but not applied.
    no_proposal["proposal"] = Record::object();
    no_proposal["status"] = "USER_APPLIED";
    EXPECT_FALSE(review_can_apply(no_proposal));
    EXPECT_TRUE(review_can_revert(no_proposal));
    // A record that is no item at all answers false instead of raising an error.
    EXPECT_FALSE(review_can_apply(Record("not an item")));

    struct Ai {
        const char* provider;
        const char* key;
        bool busy;
        bool enabled;
    };
    for (const auto& c : {Ai{"Ollama", "", false, true}, Ai{"GigaChat", "", false, false},
                          Ai{" groqcloud ", "", false, false}, Ai{"ГигаЧат", "", false, false},
                          Ai{"GigaChat", "k", false, true}, Ai{"Ollama", "", true, false}}) {
        ReviewAiSettings s;
        s.provider = c.provider;
        s.key = c.key;
        // The address and the model are the same in all cases, so the outcome hangs on the
        // provider, the key and the busy flag. Busy alone switches the button off for Ollama,
        // which is enabled in the first case.
        s.url = "http://localhost";
        s.model = "m";
        EXPECT_EQ(review_can_ask_ai(normalise_review_ai_settings(s), item, c.busy), c.enabled)
            << c.provider;
    }
    ReviewAiSettings raw;
    // A provider of nothing but spaces counts as not given and falls back to GigaChat, while the
    // address below only loses the spaces around it.
    raw.provider = "  ";
    raw.scope = "";
    raw.url = " u ";
    raw.context = 0;
    auto s = normalise_review_ai_settings(raw);
    EXPECT_EQ(s.provider, "GigaChat");
    EXPECT_EQ(s.scope, "GIGACHAT_API_PERS");
    EXPECT_EQ(s.url, "u");
    // A context of 0 means that none was chosen and gives the default. Other values have a lower
    // limit: 100 is raised to 8192, while 30000 is above it and stays.
    EXPECT_EQ(s.context, 24576);
    raw.context = 100;
    EXPECT_EQ(normalise_review_ai_settings(raw).context, 8192);
    raw.context = 30000;
    EXPECT_EQ(normalise_review_ai_settings(raw).context, 30000);
}

}  // namespace
}  // namespace korvane
