/*
 * Feeds the BSL reader short source texts, mostly with Russian keywords, and compares the tokens,
 * lines, block depths and method headers it returns with values worked out by hand. Whole token
 * sequences are flattened into one string by a helper, so one comparison covers kind, order and
 * text; other tests look at single fields such as offset, line, depth or directive. The texts are
 * UTF-8 and positions count bytes, so a Cyrillic letter moves a column by two. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/reader.hpp"

namespace korvane {
namespace {

// One letter per kind, then the token as written: "K:Если I:А O:= N:1".
std::string describe(const std::vector<BslToken>& tokens) {
    // Token texts go in unescaped, so a token that contains blanks looks like several words:
    // "P:#Если Сервер Тогда" is one token, and only a kind prefix marks where the next one starts.
    std::string out;
    for (const BslToken& t : tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case BslTokenKind::Keyword:
                out += "K:";
                break;
            case BslTokenKind::Identifier:
                out += "I:";
                break;
            case BslTokenKind::Number:
                out += "N:";
                break;
            case BslTokenKind::Operator:
                out += "O:";
                break;
            case BslTokenKind::String:
                out += "S:";
                break;
            case BslTokenKind::Date:
                out += "D:";
                break;
            case BslTokenKind::Comment:
                out += "C:";
                break;
            case BslTokenKind::Preprocessor:
                out += "P:";
                break;
            case BslTokenKind::Annotation:
                out += "A:";
                break;
        }
        out += t.text;
    }
    return out;
}

// Each row fixes one rule of the tokenizer as a complete sequence, so an extra, missing or split
// token fails as surely as a wrong kind.
TEST(BslReader, TokenTable) {
    struct Case {
        const char* name;
        std::string text;
        std::string tokens;
    };
    // Several rows depend on what came before a character. A "|" continues a string only while one
    // is open: after a blank line the string has ended, and the same "|" becomes an operator. A
    // keyword such as Если turns into an identifier after a dot or after Процедура and Функция. An
    // annotation whose bracket never closes keeps just its name, and the rest is read as ordinary
    // tokens.
    const Case cases[] = {
        {"statement", "А = Б + 1.5;", "I:А O:= I:Б O:+ N:1.5 O:;"},
        {"keywords in both spellings and any case", "Если НЕ а ТОГДА Возврат; EndIf; if x then",
         "K:Если K:НЕ I:а K:ТОГДА K:Возврат O:; K:EndIf O:; K:if I:x K:then"},
        {"two-character operators", "а<>б<=в>=г<д", "I:а O:<> I:б O:<= I:в O:>= I:г O:< I:д"},
        {"number then identifier, comma is no decimal point", "Ф(1,5) 12абв",
         "I:Ф O:( N:1 O:, N:5 O:) N:12 I:абв"},
        {"doubled quotes stay in the literal", "С = \"а \"\"б\"\" // в\";",
         "I:С O:= S:\"а \"\"б\"\" // в\" O:;"},
        {"comment after code", "А = 1; // Если \"x\"", "I:А O:= N:1 O:; C:// Если \"x\""},
        {"date literal", "Д = '20240101';", "I:Д O:= D:'20240101' O:;"},
        {"string continued with |, blanks before | left out",
         "Т = \"ВЫБРАТЬ\n\t|  Поле\n  |ИЗ Т\";", "I:Т O:= S:\"ВЫБРАТЬ S:|  Поле S:|ИЗ Т\" O:;"},
        {"comment line inside a continued string keeps it open", "Т = \"А\n// Если\n|Б\";",
         "I:Т O:= S:\"А C:// Если S:|Б\" O:;"},
        {"an unterminated string ends at a line that is not a continuation", "Т = \"А\nЕсли Б",
         "I:Т O:= S:\"А K:Если I:Б"},
        {"a blank line ends an open string", "Т = \"А\n\n|Б", "I:Т O:= S:\"А O:| I:Б"},
        {"conflict-marker-like line inside a string", "Т = \"А\n|=======\n|Б\";",
         "I:Т O:= S:\"А S:|======= S:|Б\" O:;"},
        {"platform extension markers and parser directive words",
         "#Вставка\n  # Удалить // к\n#КонецУдаления",
         "P:#Вставка P:# Удалить C:// к P:#КонецУдаления"},
        {"preprocessor line keeps its words", "#Если Сервер Тогда\nА();\n#КонецЕсли",
         "P:#Если Сервер Тогда I:А O:( O:) O:; P:#КонецЕсли"},
        {"# after code is an operator", "А # Б", "I:А O:# I:Б"},
        {"annotations with and without argument",
         "&НаСервере\n&Перед(\"Имя\")\n& Вместо ( \"Х\" ) // к",
         "A:&НаСервере A:&Перед(\"Имя\") A:& Вместо ( \"Х\" ) C:// к"},
        {"annotation whose argument does not close", "&После(\"А\"", "A:&После O:( S:\"А\""},
        {"member names and method names are never keywords",
         "Запрос.Выполнить(); Процедура Если() Функция Новый()",
         "I:Запрос O:. I:Выполнить O:( O:) O:; K:Процедура I:Если O:( O:) K:Функция I:Новый "
         "O:( O:)"},
        {"asynchronous method", "Асинх Функция Ф()\n Ждать П; Async Procedure",
         "K:Асинх K:Функция I:Ф O:( O:) K:Ждать I:П O:; K:Async K:Procedure"},
        {"Ё and ё are letters, other characters are operators", "Ёлка_ё1 ≠ x", "I:Ёлка_ё1 O:≠ I:x"},
        {"non-breaking space separates tokens", "А\xC2\xA0Б", "I:А I:Б"},
        {"CR LF and lone CR end lines", "// а\r\nБ\rВ", "C:// а I:Б I:В"},
        {"empty text", "", ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row name
    // tells which rule broke.
    for (const auto& c : cases)
        EXPECT_EQ(describe(bsl_tokens(c.text)), c.tokens) << c.name;
}

TEST(BslReader, PositionsAndLines) {
    // Mixes CR LF with a lone LF, a string continued over two lines and a leading tab, so a
    // miscounted line-break byte shifts the later offsets.
    const std::string text = "А = \"x\r\n |y\";\r\n\tЕсли Б // к\n";
    const BslReading r = read_bsl(text);
    struct Pos {
        std::string text;
        int line, column;
    };
    const std::vector<Pos> expected{{"А", 1, 0}, {"=", 1, 3},    {"\"x", 1, 5}, {"|y\"", 2, 1},
                                    {";", 2, 4}, {"Если", 3, 1}, {"Б", 3, 10},  {"// к", 3, 13}};
    // Must stop the test on a mismatch, because the loop below indexes the tokens by the expected
    // count.
    ASSERT_EQ(r.tokens.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const BslToken& t = r.tokens[i];
        EXPECT_EQ(t.text, expected[i].text) << i;
        EXPECT_EQ(t.line, expected[i].line) << t.text;
        EXPECT_EQ(t.column, expected[i].column) << t.text;
        // The offset counts from the start of the whole text, not of the line, and the token must
        // be an exact slice of the source there.
        EXPECT_EQ(text.substr(t.offset, t.text.size()), t.text);
    }
    // Each physical line of a continued string is a token of its own; only the piece holding the
    // final quote counts as closed.
    EXPECT_FALSE(r.tokens[2].closed);
    EXPECT_TRUE(r.tokens[3].closed);
    EXPECT_FALSE(bsl_tokens("Д = '2024").back().closed);
    EXPECT_TRUE(bsl_tokens("Д = '2024'").back().closed);
    // A final line break does not start another line.
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].text, "А = \"x");
    EXPECT_EQ(r.lines[1].text, " |y\";");
    EXPECT_EQ(r.lines[2].text, "\tЕсли Б // к");
    // The flag describes how a line begins: the first line opens a string yet is false, the second
    // starts inside it and is true although the string closes there.
    EXPECT_FALSE(r.lines[0].in_string);
    EXPECT_TRUE(r.lines[1].in_string);
    EXPECT_FALSE(r.lines[2].in_string);
    EXPECT_TRUE(read_bsl("").lines.empty());
    // A lone line break still ends one empty line, whereas empty text has no lines at all.
    EXPECT_EQ(read_bsl("\n").lines.size(), 1u);
}

TEST(BslReader, LinesInsideContinuedStrings) {
    // The comment line between the two string pieces also counts as inside the string, since the
    // string is still open when that line starts.
    const BslReading r = read_bsl("Т = \"А\n// к\n\t|Б\";\n|В");
    ASSERT_EQ(r.lines.size(), 4u);
    std::vector<bool> in_string;
    for (const BslLine& l : r.lines)
        in_string.push_back(l.in_string);
    // The last "|" line follows a closed string: code.
    EXPECT_EQ(in_string, (std::vector<bool>{false, true, true, false}));
}

TEST(BslReader, BlockDepth) {
    // Besides normal nesting, the text holds two surplus КонецЕсли, which must not push the depth
    // below zero, and an Если left open before КонецФункции, which must bring the depth back to 0
    // for what follows.
    const std::string text =
        "Процедура П()\n"
        "  А();\n"
        "  Если Б Тогда\n"
        "    Для Каждого С Из Д Цикл\n"
        "      Е();\n"
        "    КонецЦикла;\n"
        "  ИначеЕсли В Тогда\n"
        "    Попытка Ж(); Исключение З(); КонецПопытки;\n"
        "  КонецЕсли;\n"
        "  Пока Истина Цикл И(); КонецЦикла;\n"
        "  К();\n"
        "  КонецЕсли; КонецЕсли; Л();\n"
        "КонецПроцедуры\n"
        "Если М Тогда\n"
        "КонецФункции Н();";
    std::string got;
    for (const BslToken& t : bsl_tokens(text)) {
        if (t.kind != BslTokenKind::Keyword && t.kind != BslTokenKind::Identifier) continue;
        // Size is in bytes: a single Cyrillic letter takes two, so one-letter names stay and
        // longer identifiers are dropped.
        if (t.text.size() > 2 && t.kind == BslTokenKind::Identifier) continue;
        got += std::string(t.text) + "=" + std::to_string(t.depth) + " ";
    }
    // An opening word carries the depth outside its block, and so do the middle and closing words:
    // Если=0, Б=1, ИначеЕсли=0, В=1, КонецЕсли=0. Процедура itself adds no level, so the method
    // body starts at 0.
    EXPECT_EQ(got,
              "Процедура=0 П=0 А=0 Если=0 Б=1 Тогда=1 Для=1 Каждого=2 С=2 Из=2 Д=2 Цикл=2 Е=2 "
              "КонецЦикла=1 ИначеЕсли=0 В=1 Тогда=1 Попытка=1 Ж=2 Исключение=1 З=2 "
              "КонецПопытки=1 КонецЕсли=0 Пока=0 Истина=1 Цикл=1 И=1 КонецЦикла=0 К=0 "
              "КонецЕсли=0 КонецЕсли=0 Л=0 КонецПроцедуры=0 Если=0 М=1 Тогда=1 "
              "КонецФункции=0 Н=0 ");
    std::vector<BslBlockRole> roles;
    // The words form no valid statement; the role follows from the keyword alone. Тогда and Цикл
    // have none, because Если, Для or Пока has already opened the block and counting them too
    // would nest it twice.
    for (const BslToken& t : bsl_tokens("Если Тогда ИначеЕсли Иначе КонецЕсли Цикл"))
        roles.push_back(t.block);
    using R = BslBlockRole;
    EXPECT_EQ(roles, (std::vector<R>{R::Open, R::None, R::Middle, R::Middle, R::Close, R::None}));
}

TEST(BslReader, KeywordsDirectivesAndAnnotations) {
    // Lookup ignores letter case in both languages but needs the whole word, so one trailing
    // letter gives None.
    EXPECT_EQ(bsl_keyword("асинх"), BslKeyword::Async);
    EXPECT_EQ(bsl_keyword("AWAIT"), BslKeyword::Await);
    EXPECT_EQ(bsl_keyword("КОНЕЦПРОЦЕДУРЫ"), BslKeyword::EndProcedure);
    EXPECT_EQ(bsl_keyword("КонецПроцедурыX"), BslKeyword::None);
    EXPECT_EQ(bsl_keyword(""), BslKeyword::None);

    const std::vector<BslToken> t = bsl_tokens(
        "#вставка\n#КонецВставки\n#Удаление\n#КОНЕЦУДАЛЕНИЯ\n#Вставить\n#КонецВставить\n"
        "#Удалить\n# КонецУдалить\n#ВставитьЕщё\n#Область Имя\n&ИзменениеИКонтроль(\"Ф\"\"1\")");
    using D = BslDirective;
    // Insertion and Insert are distinct values, as are Deletion and Delete, so the two spellings
    // are not interchangeable. A longer word that merely begins with a known one, such as
    // ВставитьЕщё, falls to Other.
    const std::vector<D> directives{D::Insertion, D::EndInsertion, D::Deletion, D::EndDeletion,
                                    D::Insert,    D::EndInsert,    D::Delete,   D::EndDelete,
                                    D::Other,     D::Other};
    // One more than the directives, for the annotation on the last line; each directive line must
    // give exactly one token for the indexes below to match.
    ASSERT_EQ(t.size(), directives.size() + 1);
    for (std::size_t i = 0; i < directives.size(); ++i)
        EXPECT_EQ(t[i].directive, directives[i]) << t[i].text;
    // The word is stored without "#", the blanks after it or the rest of the line, and keeps its
    // spelling.
    EXPECT_EQ(t[7].word, "КонецУдалить");
    EXPECT_EQ(t[9].word, "Область");
    EXPECT_EQ(t.back().word, "ИзменениеИКонтроль");
    // The outer quotes are removed but the doubled quote inside stays doubled, so the argument is
    // raw source text.
    EXPECT_EQ(t.back().argument, "Ф\"\"1");
}

TEST(BslReader, MethodHeaders) {
    struct Case {
        const char* line;
        bool header;
        bool async;
        const char* kind;
        const char* name;
    };
    // Only Russian method keywords count here, in any letter case, although the tokenizer also
    // knows the English ones. One Асинх may precede, a non-breaking space separates words, and the
    // opening bracket must be on the same line.
    const Case cases[] = {
        {"Процедура Имя(А, Б) Экспорт", true, false, "Процедура", "Имя"},
        {"  функция   Ф_1 (", true, false, "функция", "Ф_1"},
        {"Асинх Функция Загрузить(Парам)", true, true, "Функция", "Загрузить"},
        {"\tASYNC  ПРОЦЕДУРА П()", true, true, "ПРОЦЕДУРА", "П"},
        {"Асинх\xC2\xA0Процедура П()", true, true, "Процедура", "П"},
        {"Procedure Name()", false, false, "", ""},
        {"Асинх Procedure П()", false, false, "", ""},
        {"Асинх Асинх Процедура П()", false, false, "", ""},
        {"АсинхПроцедура П()", false, false, "", ""},
        {"Процедура П", false, false, "", ""},
        {"Процедура 1П()", false, false, "", ""},
        {"ПроцедураП()", false, false, "", ""},
        {"// Процедура П()", false, false, "", ""},
        {"", false, false, "", ""},
    };
    for (const auto& c : cases) {
        const auto h = read_method_header(c.line);
        ASSERT_EQ(h.has_value(), c.header) << c.line;
        // The header form of the method parser reads the same lines.
        const auto m = kMethodStartRe().match(c.line);
        ASSERT_EQ(m.has_value(), c.header) << c.line;
        if (m) EXPECT_EQ(header_is_async(c.line, *m), c.async) << c.line;
        // Refused lines have no header to dereference; their rows leave kind and name empty.
        if (!h) continue;
        EXPECT_EQ(h->async, c.async) << c.line;
        EXPECT_EQ(h->kind, c.kind) << c.line;
        EXPECT_EQ(h->name, c.name) << c.line;
        // The offset is in bytes from the line start, so leading blanks and the multi-byte words
        // before the name are included.
        EXPECT_EQ(std::string_view(c.line).substr(h->name_offset, h->name.size()), h->name);
        EXPECT_EQ(c.line[h->open], '(') << c.line;
    }
}

TEST(BslReader, SameCode) {
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    };
    // Comments and layout do not count, not even blanks before a continuation "|", but string
    // contents and letter case do. Case matters here although BSL names ignore it, so а and А are
    // reported as different code.
    const Case cases[] = {
        {"comments and white space", "А = 1; // к\nБ();", "// новый\nА  =  1;\n\n\tБ( );", true},
        {"a comment line inside a continued string", "Т = \"А\n|Б\";", "Т = \"А\n// к\n  |Б\";",
         true},
        {"string contents compared exactly", "Т = \"А  Б\";", "Т = \"А Б\";", false},
        {"letter case of code", "а = 1;", "А = 1;", false},
        {"a code change", "А = 1;", "А = 2;", false},
        {"a comment turned into code", "// А();", "А();", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_bsl_code(c.a, c.b), c.same) << c.name;
}

TEST(BslReader, IdentifierForm) {
    EXPECT_TRUE(is_identifier("Ёж_1"));
    EXPECT_TRUE(is_identifier("_"));
    EXPECT_FALSE(is_identifier("1а"));
    // The first letter is Cyrillic but outside the Russian alphabet, so accepting the whole
    // Cyrillic block would break this. Ё needs its own check too, as it lies outside the А to я
    // range in Unicode.
    EXPECT_FALSE(is_identifier("Імя"));
    EXPECT_FALSE(is_identifier("а б"));
    EXPECT_FALSE(is_identifier(""));
    EXPECT_TRUE(is_identifier_start(U'ё'));
    // A digit may continue a name but not start it, which is why there are two character checks.
    EXPECT_FALSE(is_identifier_start(U'5'));
    EXPECT_TRUE(is_identifier_char(U'5'));
}

}  // namespace
}  // namespace korvane
