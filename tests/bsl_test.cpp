/*
 * Checks the path of a BSL module from bytes on disk to parsed methods: decoding, the normalized
 * form used for comparison, method parsing, signatures and digests. Most tests are tables of small
 * sources with the expected result beside each. Line numbers count from 1 and methods are compared
 * in map order, so editing a sample text means recounting the lines expected from it. The last
 * test joins the steps by loading a module from a file.
 */
#include <gtest/gtest.h>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/hash.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_file_bytes;

TEST(ReadText, DecodingOrder) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The rows follow the decoding steps: a byte order mark is dropped, valid UTF-8 is taken as it
    // is, other bytes are tried as Windows-1251, and UTF-8 with replacement comes last. In the
    // fourth row the lone 0x98 gives one replacement character and the cut pair E2 82 gives one
    // more, hence two in a row.
    const Case cases[] = {
        {"bom.bsl", "\xEF\xBB\xBFПроцедура", "Процедура"},
        {"plain.bsl", "Функция", "Функция"},
        // "Привет" in Windows-1251
        {"cp1251.bsl", "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8", "Привет Ёё"},
        // 0x98 is unassigned in Windows-1251: UTF-8 with replacement
        {"neither.bsl", "ok \x98\xE2\x82 end", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"empty.bsl", "", ""},
        {"bom-only.bsl", "\xEF\xBB\xBF", ""},
    };
    for (const auto& c : cases) {
        write_file_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(read_text(dir / c.name), c.text) << c.name;
    }
    try {
        read_text(dir / "Модуль отсутствует.bsl");
        FAIL() << "a missing file must fail";
    } catch (const KorvaneError& e) {
        // The message has to carry the file name in readable Cyrillic, so that the user can tell
        // which module is missing.
        EXPECT_NE(std::string(e.what()).find("Модуль отсутствует.bsl"), std::string::npos);
    }
}

TEST(NormalizeBsl, ComparisonForm) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Line breaks become LF, white space at line ends goes, and blank lines are dropped at both
    // ends of the text but kept inside it. Leading indentation stays, even on the first line. The
    // third row shows that a no-break space (C2 A0) counts as white space too.
    const Case cases[] = {
        {"\r\n\r\n  А = 1;  \r\n\r\n\tБ = 2;\t\r\n \r\n", "  А = 1;\n\n\tБ = 2;"},
        {"a\rb\r\nc\n", "a\nb\nc"},
        {" \n\t\n  \xC2\xA0\n", ""},
        {"", ""},
        {"// Комментарий\nКОД", "// Комментарий\nКОД"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_bsl(c.in), c.out);
    EXPECT_EQ(sha256_text(normalize_bsl("\n  \n")), sha256_hex(""));
}

const char* kModule =
    "&НаСервере\n"
    "&Перед(\"ПриЗаписи\")\n"
    "\n"
    "// комментарий\n"
    "&НаСервере\n"
    "Процедура Расш_ПриЗаписи(Отказ)\n"
    "    #Вставить\n"
    "    А = 1;\n"
    "    #КонецВставить\n"
    "КонецПроцедуры   ;  \n"
    "\n"
    "&После(\"Тест\")\n"
    "А = 2;\n"
    "Функция Другая() Экспорт\n"
    "    Возврат 1; // КонецФункции\n"
    "КонецФункции\n";

TEST(ParseMethods, AnnotationsDirectivesAndLines) {
    MethodMap methods = parse_methods(kModule);
    ASSERT_EQ(methods.size(), 2u);
    // find takes the key as stored, in lower case; find_name, used below for the second method,
    // accepts the name in another case.
    const BslMethod* first = methods.find("расш_призаписи");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, "Процедура");
    EXPECT_EQ(first->start_line, 6);
    EXPECT_EQ(first->end_line, 10);
    // Only the annotation with a quoted target is recorded; the two &НаСервере lines around it are
    // not counted.
    ASSERT_EQ(first->annotations.size(), 1u);
    EXPECT_EQ(first->annotations[0],
              std::make_pair(std::string("Перед"), std::string("ПриЗаписи")));
    EXPECT_EQ(first->directives, (std::vector<std::string>{"Вставить", "КонецВставить"}));
    // The text runs from the header, without the annotation lines above it, to the end line. That
    // line keeps its trailing spaces, so the stored text is not the normalized one.
    EXPECT_TRUE(starts_with(first->text, "Процедура Расш_ПриЗаписи(Отказ)\n"));
    EXPECT_TRUE(ends_with(first->text, "КонецПроцедуры   ;  "));
    const BslMethod* second = methods.find_name("ДРУГАЯ");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->annotations.empty()) << "a statement discards a pending annotation";
    EXPECT_EQ(second->start_line, 14);
    EXPECT_EQ(second->end_line, 16);
}

// Asynchronous headers with what may stand above them, through the model and
// the signatures; an English method keyword is no header.
TEST(ParseMethods, AsynchronousHeaders) {
    const std::string text =
        "#Область Команды\n"                            // 1
        "&НаКлиенте\n"                                  // 2
        "&ИзменениеИКонтроль(\"Загрузить\")\n"          // 3
        "Асинх Функция Расш_Загрузить(Адрес,\n"         // 4
        "\t\tЗнач Таймаут = 30) Экспорт\n"              // 5
        "\tВозврат Ждать Получить(Адрес);\n"            // 6
        "КонецФункции\n"                                // 7
        "\n"                                            // 8
        "&НаКлиенте\n"                                  // 9
        "&После(\"ПриОткрытии\")\n"                     // 10
        "  async  Процедура Расш_ПриОткрытии(Отказ)\n"  // 11
        "\t#Вставить\n"                                 // 12
        "\tЖдать Б();\n"                                // 13
        "\t#КонецВставить\n"                            // 14
        "КонецПроцедуры\n"                              // 15
        "Асинх Procedure Английская()\n"                // 16
        "КонецПроцедуры\n"                              // 17
        "АсинхПроцедура Слитно()\n"                     // 18
        "КонецПроцедуры\n"                              // 19
        "Процедура Обычная()\n"                         // 20
        "КонецПроцедуры\n"                              // 21
        "#КонецОбласти\n";
    struct Expected {
        const char* key;
        const char* kind;
        bool async;
        int start, end;
        std::vector<std::pair<std::string, std::string>> annotations;
        std::vector<std::string> directives;
        std::vector<std::string> params;
    };
    const std::vector<Expected> expected{
        {"расш_загрузить",
         "Функция",
         true,
         4,
         7,
         {{"ИзменениеИКонтроль", "Загрузить"}},
         {},
         {"Адрес", "Знач Таймаут = 30"}},
        {"расш_приоткрытии",
         "Процедура",
         true,
         11,
         15,
         {{"После", "ПриОткрытии"}},
         {"Вставить", "КонецВставить"},
         {"Отказ"}},
        {"обычная", "Процедура", false, 20, 21, {}, {}, {}},
    };
    const MethodMap methods = parse_methods(text);
    ASSERT_EQ(methods.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Entries are compared by position, so this also checks that the map keeps the order of
        // the text.
        const auto& [key, m] = methods.items()[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(key, e.key);
        EXPECT_EQ(m.kind, e.kind);
        EXPECT_EQ(m.async, e.async);
        EXPECT_EQ(m.start_line, e.start);
        EXPECT_EQ(m.end_line, e.end);
        EXPECT_EQ(m.annotations, e.annotations);
        EXPECT_EQ(m.directives, e.directives);
        const Record sig = method_signature(&m);
        EXPECT_EQ(sig["async"], e.async);
        EXPECT_EQ(sig["kind"], e.kind);
        // Parameters keep their modifier and default value, but not the line break and tabs that
        // stood between them.
        EXPECT_EQ(sig["params"], Record(e.params));
        // The order of the keys matters here too: kind comes first and async last, which
        // alphabetical order would reverse.
        EXPECT_EQ(sig.items().begin().key(), "kind");
        EXPECT_EQ(std::prev(sig.end()).key(), "async");
    }
}

TEST(ParseMethods, LineBreakStylesGiveTheSameMethods) {
    std::string lf = kModule;
    std::string crlf, cr;
    for (char c : lf) {
        crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
        cr += (c == '\n') ? '\r' : c;
    }
    MethodMap a = parse_methods(lf), b = parse_methods(crlf), c = parse_methods(cr);
    // Equal sizes must hold before the loop indexes the other two maps by the positions of the
    // first.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& ma = a.items()[i].second;
        for (const MethodMap* other : {&b, &c}) {
            const auto& mo = other->items()[i].second;
            EXPECT_EQ(ma.start_line, mo.start_line);
            EXPECT_EQ(ma.end_line, mo.end_line);
            // Equal text, and not just equal hashes, means that a method's text has its line
            // breaks unified whatever the module used.
            EXPECT_EQ(ma.text, mo.text);
            EXPECT_EQ(ma.hash, mo.hash);
        }
    }
}

TEST(ParseMethods, LineFormEdgeCases) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> keys;  // method keys in order
        std::vector<int> ends;          // end lines
        std::vector<std::size_t> annotation_counts;
    };
    const Case cases[] = {
        {"end with a comment does not close",
         "Процедура А()\nКонецПроцедуры // конец\nПроцедура Б()\nКонецПроцедуры",
         {"а"},
         {4},
         {0}},
        {"parenthesis on the next line is not a header",
         "Процедура А\n(Х)\nКонецПроцедуры",
         {},
         {},
         {}},
        {"English keywords are not headers", "Procedure A()\nEndProcedure", {}, {}, {}},
        {"missing end runs to the last line",
         "Функция А()\n  Возврат 1;\n\nПроцедура Б()\n",
         {"а"},
         {5},
         {0}},
        {"annotation with a trailing comment is ignored",
         "&Вместо(\"Х\") // c\nПроцедура А()\nКонецПроцедуры",
         {"а"},
         {3},
         {0}},
        {"empty quoted target is not an annotation",
         "&Вместо(\"\")\nПроцедура А()\nКонецПроцедуры",
         {"а"},
         {3},
         {0}},
        {"two annotations are kept in order",
         "&Перед(\"Х\")\n  & После ( \"Y Z\" )  \nПроцедура А()\nКонецПроцедуры",
         {"а"},
         {4},
         {2}},
        {"preprocessor line separates",
         "&Перед(\"Х\")\n#Если Сервер Тогда\nПроцедура А()\nКонецПроцедуры\n#КонецЕсли",
         {"а"},
         {4},
         {0}},
        {"case-insensitive keywords and Ё",
         "ПРОЦЕДУРА Ёлка_1 (Х)\nконецпроцедуры;",
         {"ёлка_1"},
         {2},
         {0}},
        {"same name in other case keeps the first position",
         "Процедура Аб()\nКонецПроцедуры\nПроцедура В()\nКонецПроцедуры\nПроцедура АБ()\n"
         "КонецПроцедуры",
         {"аб", "в"},
         {6, 4},
         {0, 0}},
        {"only blank lines", "\n  \n\t\n", {}, {}, {}},
        {"empty text", "", {}, {}, {}},
    };
    for (const auto& c : cases) {
        MethodMap m = parse_methods(c.text);
        std::vector<std::string> keys;
        std::vector<int> ends;
        std::vector<std::size_t> anns;
        // Walking the map gives keys, end lines and annotation counts in one order, so the three
        // lists can be compared with the table separately.
        for (const auto& [k, v] : m) {
            keys.push_back(k);
            ends.push_back(v.end_line);
            anns.push_back(v.annotations.size());
        }
        EXPECT_EQ(keys, c.keys) << c.what;
        EXPECT_EQ(ends, c.ends) << c.what;
        EXPECT_EQ(anns, c.annotation_counts) << c.what;
    }
    // The later same-named method replaces the record in place.
    MethodMap dup = parse_methods(cases[9].text);
    EXPECT_EQ(dup.find("аб")->name, "АБ");
    EXPECT_EQ(dup.find("аб")->start_line, 5);
}

TEST(ParseMethods, PlatformMarkersAreNotDirectives) {
    // Indentation and a space after the hash sign are allowed, and the stored name has neither.
    // The similar words #Вставка and #КонецУдаления are left out.
    MethodMap m = parse_methods(
        "Процедура А()\n#Вставка\n# Удалить\n#КонецУдаления\n  #КонецУдалить\nКонецПроцедуры");
    EXPECT_EQ(m.find("а")->directives, (std::vector<std::string>{"Удалить", "КонецУдалить"}));
}

TEST(Digests, TrailingSpaceAndLineBreaksDoNotCountIndentationDoes) {
    // at() throws if nothing was parsed, so a sample that yields no method cannot pass by
    // comparing empty hashes. The hash is returned by value, since the parsed map is gone after
    // the call.
    auto h = [](const std::string& text) { return parse_methods(text).items().at(0).second.hash; };
    std::string base = "Процедура А()\n  Б = 1;\nКонецПроцедуры";
    EXPECT_EQ(h(base), h("Процедура А()   \r\n  Б = 1;\t\r\nКонецПроцедуры"));
    EXPECT_NE(h(base), h("Процедура А()\n    Б = 1;\nКонецПроцедуры"));
    EXPECT_EQ(sha256_text(normalize_bsl(base + "\n\n")), sha256_text(normalize_bsl(base)));
    // Bytes that are not UTF-8 are hashed as '?' whichever way the text arrives.
    const std::string broken = "Процедура А()\n  Б = \"\xFF\";\nКонецПроцедуры";
    // The map needs a name of its own because m refers to an element inside it; a temporary would
    // leave that reference dangling.
    const MethodMap parsed = parse_methods(broken);
    const BslMethod& m = parsed.items().at(0).second;
    EXPECT_EQ(m.hash, sha256_hex("Процедура А()\n  Б = \"?\";\nКонецПроцедуры"));
    BslMethod copy;
    // Setting the text directly must give the same hash as parsing, or equal methods would compare
    // as different depending on how they were built.
    copy.set_text(broken);
    EXPECT_EQ(copy.hash, m.hash);
}

TEST(LoadModule, FillsTheRecord) {
    TempDir dir;
    write_file_bytes(dir / "CommonModules/М/Ext/Module.bsl",
                     "\xEF\xBB\xBFПроцедура А()\r\nКонецПроцедуры\r\n");
    // The first path is the one read from disk; the second is stored unchanged as rel_path.
    ModuleInfo m =
        load_module(dir / "CommonModules/М/Ext/Module.bsl", "CommonModules/М/Ext/Module.bsl");
    EXPECT_EQ(m.rel_path, "CommonModules/М/Ext/Module.bsl");
    // The module text loses only the byte order mark and keeps its CRLF breaks, whereas the hash
    // below is that of the normalized form, with LF breaks and no final line break.
    EXPECT_EQ(m.text, "Процедура А()\r\nКонецПроцедуры\r\n");
    EXPECT_EQ(m.methods.size(), 1u);
    EXPECT_EQ(m.hash, sha256_text("Процедура А()\nКонецПроцедуры"));
}

}  // namespace
}  // namespace korvane
