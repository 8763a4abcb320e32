// The review window's pure logic: highlighting spans and their precedence,
// diff and extension-block lines, changed-line marking and the gutter, the
// six-pane alignment and tints, the list, summary and button rules.
#include <gtest/gtest.h>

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
    for (const auto& c : cases)
        EXPECT_EQ(pieces(c.text, c.style), c.expected) << c.text;
}

TEST(ReviewHighlight, LongLiteralIsOneString) {
    std::string literal = "\"";
    for (int i = 0; i < 100000; ++i)
        literal += (i % 1000 == 0) ? "\"\"" : "ы";
    literal += "\"";
    const std::string text = "Запрос = " + literal + ";";
    EXPECT_EQ(pieces(text, CodeStyle::String), Pieces{literal});
}

TEST(ReviewHighlight, LaterStyleWinsPerProperty) {
    // A keyword inside a string takes the string colour; digits in a string
    // the number colour; an extension marker line is bold on its background.
    const std::string text = "а = \"Новый 5\";";
    const auto looks = resolve_looks(bsl_highlight_spans(text));
    auto colour_at = [&](std::size_t cp) -> std::uint32_t {
        for (const auto& l : looks)
            if (l.start <= cp && cp < l.end) return l.look.foreground;
        return 0;
    };
    EXPECT_EQ(colour_at(5), 0x800000u);   // Н of Новый
    EXPECT_EQ(colour_at(11), 0x008080u);  // 5
    EXPECT_EQ(colour_at(0), 0u);          // а: no style

    const auto mixed = resolve_looks({{0, 10, CodeStyle::Keyword},
                                      {0, 10, CodeStyle::ChangedResult},
                                      {5, 10, CodeStyle::ExtensionMarker},
                                      {2, 4, CodeStyle::CompareChanged}});
    ASSERT_EQ(mixed.size(), 4u);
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
    EXPECT_EQ(g.text, "    120\n●   121\n-   122");
    EXPECT_EQ(g.styles,
              (std::vector<GutterLineStyle>{GutterLineStyle::Plain, GutterLineStyle::Changed,
                                            GutterLineStyle::Removed}));
    LineMarkers big;
    big.add(1, "-");
    EXPECT_EQ(gutter_text(1, 123456, big).text, "- 123456");
    struct Count {
        const char* text;
        std::size_t lines;
    };
    for (const auto& c : {Count{"", 1}, Count{"a", 1}, Count{"a\n", 1}, Count{"a\n\n", 2},
                          Count{"a\nb", 2}, Count{"\n", 1}})
        EXPECT_EQ(view_line_count(c.text), c.lines) << c.text;
}

std::map<std::string, std::string> align(const std::string& after,
                                         std::map<std::string, std::string> others) {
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
    EXPECT_EQ(out.at("before"), "A\n\nB0\nC");
    const auto wide = align("A\nB", {{"extension", "A\nX\nY\nB"}, {"before", "A\nZ\nB"}});
    EXPECT_EQ(wide.at("before"), "A\nZ\n\nB");
    EXPECT_EQ(wide.at("after"), "A\n\n\nB");
}

TEST(ReviewCompare, RowTints) {
    const auto aligned = align(
        "A\nB\nC", {{"extension", "A\nX\nB\nC"}, {"before", "A\nB0\nC"}, {"result", "A\nX\nB\nC"}});
    const auto tints = compare_line_styles(aligned);
    using V = std::vector<LineStyle>;
    const CodeStyle C = CodeStyle::CompareChanged;
    EXPECT_EQ(tints.at("extension"), (V{{1, C}}));
    EXPECT_EQ(tints.at("before"), (V{{2, C}}));
    EXPECT_EQ(tints.at("after"), (V{{2, C}}));

    const auto lone = compare_line_styles({{"before", "A\nOLD\n"}, {"after", "A\n\nNEW"}});
    EXPECT_EQ(lone.at("before"), (V{{1, CodeStyle::CompareRemoved}, {2, C}}));
    EXPECT_EQ(lone.at("after"), (V{{1, C}, {2, CodeStyle::CompareAdded}}));

    const auto same =
        compare_line_styles(align("A\nB", {{"before", "A\nB"}, {"extension", "A\nB"}}));
    for (const auto& [key, styles] : same)
        EXPECT_TRUE(styles.empty()) << key;

    const auto blocks =
        compare_line_styles({{"after", "a\nb\nc"}, {"extension", "a\n#Вставка\n#КонецВставки"}});
    EXPECT_EQ(blocks.at("extension"), (V{{1, C},
                                         {2, C},
                                         {1, CodeStyle::ExtensionMarker},
                                         {1, CodeStyle::ExtensionInsert},
                                         {2, CodeStyle::ExtensionInsert},
                                         {2, CodeStyle::ExtensionMarker}}));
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
    items.push_back({{"index", nullptr}, {"status", "NO_CHANGE"}});
    items.push_back({{"index", "10"},
                     {"status", "NO_CHANGE"},
                     {"extension_method", "Расш"},
                     {"severity", "ODD"}});
    const Record plan = plan_of(items);
    std::vector<std::string> ids;
    for (const auto& r : review_rows(plan))
        ids.push_back(r.id + ":" + r.status);
    EXPECT_EQ(ids, (std::vector<std::string>{"6:ПРЕДЛОЖЕНИЕ", "8:ПРЕДЛОЖЕНИЕ", "5:ВРУЧНУЮ",
                                             "4:ПРИМЕНЕНО", "3:ПРОВЕРИТЬ", "2:ИСПРАВЛЕНО",
                                             "1:БЕЗ ИЗМЕНЕНИЙ", "10:БЕЗ ИЗМЕНЕНИЙ", "7:STRANGE"}));
    const auto rows = review_rows(plan);
    EXPECT_EQ(rows[7].method, "Расш");
    EXPECT_EQ(rows[7].severity, "ODD");
    EXPECT_EQ(rows[0].severity, "ВЫСОКИЙ");
    EXPECT_EQ(review_summary_line(plan),
              "Всего: 10   требуют решения: 3   проверить: 1   исправлено: 2   без изменений: 3");
    EXPECT_EQ(review_summary_line(Record::object()),
              "Всего: 0   требуют решения: 0   проверить: 0   исправлено: 0   без изменений: 0");
    EXPECT_EQ(review_summary_line(plan_of({})), review_summary_line(Record("broken")));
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
        const Record plan = plan_of({{{"index", 1}, {"status", "NO_CHANGE"}},
                                     {{"index", nullptr}, {"status", "NO_CHANGE"}},
                                     {{"index", c.index}, {"status", "PROPOSAL_READY"}}});
        try {
            review_rows(plan);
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
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].index, 3);
    EXPECT_EQ(rows[1].index, 7);
}

TEST(ReviewList, FirstLineNumbersAndButtons) {
    const Record item = {
        {"old_method_lines", {120, 130}},    {"new_method_lines", {0, 5}},
        {"extension_method_lines", nullptr}, {"extension_module", "CommonModules/М/Ext/Module.bsl"},
        {"extension_method", "Расш_Метод"},  {"proposal", {{"recommended_text", "x"}}},
        {"status", "PROPOSAL_READY"},        {"old_method_text", "Процедура А()\nКонецПроцедуры"}};
    EXPECT_EQ(review_first_line_number(item, "before"), 120);
    EXPECT_EQ(review_first_line_number(item, "after"), 1);
    EXPECT_EQ(review_first_line_number(item, "recommended"), 1);
    EXPECT_EQ(review_first_line_number(item, "diff"), 1);
    EXPECT_TRUE(review_can_apply(item));
    EXPECT_FALSE(review_can_revert(item));
    Record no_proposal = item;
    no_proposal["proposal"] = Record::object();
    no_proposal["status"] = "USER_APPLIED";
    EXPECT_FALSE(review_can_apply(no_proposal));
    EXPECT_TRUE(review_can_revert(no_proposal));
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
        s.url = "http://localhost";
        s.model = "m";
        EXPECT_EQ(review_can_ask_ai(normalise_review_ai_settings(s), item, c.busy), c.enabled)
            << c.provider;
    }
    ReviewAiSettings raw;
    raw.provider = "  ";
    raw.scope = "";
    raw.url = " u ";
    raw.context = 0;
    auto s = normalise_review_ai_settings(raw);
    EXPECT_EQ(s.provider, "GigaChat");
    EXPECT_EQ(s.scope, "GIGACHAT_API_PERS");
    EXPECT_EQ(s.url, "u");
    EXPECT_EQ(s.context, 24576);
    raw.context = 100;
    EXPECT_EQ(normalise_review_ai_settings(raw).context, 8192);
    raw.context = 30000;
    EXPECT_EQ(normalise_review_ai_settings(raw).context, 30000);
}

}  // namespace
}  // namespace korvane
