#pragma once
// The one reader of BSL text: its tokens (keywords, identifiers, numbers,
// operators, string and date literals, comments, preprocessor lines,
// annotations) with their lines and columns and the block nesting of the
// statements, method headers, and the identifier form of the language.
// Every part of the engine that needs to know what in a text is code, a
// string or a comment asks here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The identifier form as a regular-expression piece: a Latin letter, a
// Cyrillic letter А–Я, а–я, Ё, ё or "_", then any of those or the digits 0–9.
inline constexpr std::string_view kBslIdentifierPattern = "[A-Za-zА-Яа-яЁё_][A-Za-zА-Яа-яЁё0-9_]*";

// Whether a character may start (may continue) an identifier.
bool is_identifier_start(char32_t cp);
bool is_identifier_char(char32_t cp);
// Whether the whole text is one identifier.
bool is_identifier(std::string_view text);
// Whether a byte may belong to an identifier: an ASCII letter, digit or "_",
// or any byte of a multi-byte character (which may be part of a letter).
inline bool may_be_identifier_byte(unsigned char c) {
    return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '_';
}

enum class BslTokenKind : std::uint8_t {
    Keyword,
    Identifier,
    Number,
    // An operator or punctuation mark: "<>", "<=", ">=" or one character.
    Operator,
    // A double-quoted literal or one line of it: a literal that goes on over
    // lines beginning with "|" is one token per line, the first from its
    // opening quote to the line end, the others from their "|" (the blanks
    // before it are not part of the literal); the last ends at the closing
    // quote. Doubled quotes stay doubled.
    String,
    // A single-quoted date literal.
    Date,
    // "//" to the line end. Inside a string that goes on over lines, a line
    // whose first non-blank characters are "//" is a comment line and the
    // string stays open.
    Comment,
    // A line whose first non-blank character is "#", up to a comment or the
    // line end, trailing blanks left out.
    Preprocessor,
    // "&Имя", with its parenthesised argument when one follows on the line.
    Annotation,
};

// The language's words in both spellings (Russian, English), letter case ignored.
enum class BslKeyword : std::uint8_t {
    None,
    Procedure,
    EndProcedure,
    Function,
    EndFunction,
    If,
    Then,
    ElsIf,
    Else,
    EndIf,
    For,
    Each,
    In,
    To,
    Do,
    EndDo,
    While,
    Try,
    Except,
    EndTry,
    Raise,
    Return,
    Continue,
    Break,
    New,
    Export,
    Var,
    Val,
    And,
    Or,
    Not,
    True,
    False,
    Undefined,
    Null,
    Goto,
    AddHandler,
    RemoveHandler,
    Execute,
    Async,
    Await,
};

// The part a keyword plays in the statement blocks Если, Для, Пока, Попытка:
// it opens one, continues it (ИначеЕсли, Иначе, Исключение) or closes it
// (КонецЕсли, КонецЦикла, КонецПопытки).
enum class BslBlockRole : std::uint8_t { None, Open, Middle, Close };

// The preprocessor lines that the engine tells apart.
enum class BslDirective : std::uint8_t {
    Other,
    // The platform's extension markers.
    Insertion,     // #Вставка
    EndInsertion,  // #КонецВставки
    Deletion,      // #Удаление
    EndDeletion,   // #КонецУдаления
    // The insert/delete directive words of the method parser.
    Insert,     // #Вставить
    EndInsert,  // #КонецВставить
    Delete,     // #Удалить
    EndDelete,  // #КонецУдалить
};

struct BslToken {
    BslTokenKind kind = BslTokenKind::Operator;
    // For keywords; a word right after "." or after Процедура/Функция is
    // always an identifier.
    BslKeyword keyword = BslKeyword::None;
    BslBlockRole block = BslBlockRole::None;
    // For preprocessor lines.
    BslDirective directive = BslDirective::Other;
    // For string and date literals: the token ends with the closing quote.
    bool closed = false;
    // Statement blocks around the token: 0 at the top level of a method
    // body. An opening keyword stands at the depth outside its block, a
    // continuing or closing one at that same depth. A method header or end
    // resets the depth to 0.
    int depth = 0;
    // 1-based line; 0-based byte offset of the token in its line.
    int line = 0;
    int column = 0;
    // Byte offset in the text.
    std::size_t offset = 0;
    // The token as written (a view into the text that was read).
    std::string_view text;
    // Annotations: the name after "&"; preprocessor lines: the word after "#".
    std::string_view word;
    // Annotations: the contents of the first string literal of the argument,
    // without its quotes (doubled quotes as written); empty without one.
    std::string_view argument;

    bool is(BslKeyword k) const { return kind == BslTokenKind::Keyword && keyword == k; }
    bool is_operator(std::string_view op) const {
        return kind == BslTokenKind::Operator && text == op;
    }
};

// One line of a text as the reader split it.
struct BslLine {
    std::size_t offset = 0;  // byte offset of its first character
    std::string_view text;   // without its line break
    // The line begins inside a string literal that goes on over lines (a
    // "|" line or a comment line between such lines).
    bool in_string = false;
};

struct BslReading {
    std::vector<BslToken> tokens;
    std::vector<BslLine> lines;
};

// Reads a text. CR LF, a lone CR and LF each end a line; the empty text has
// no lines, a final line break does not start another. Tokens and lines are
// views into `text`, which must outlive them.
BslReading read_bsl(std::string_view text);
// The tokens alone.
std::vector<BslToken> bsl_tokens(std::string_view text);
// The tokens without comments.
std::vector<BslToken> bsl_code_tokens(std::string_view text);
// Whether two texts hold the same code: equal token sequences once comments
// are left out, every token (string literals included) compared as written.
// Texts that differ only in comments, white space and line breaks are the
// same code.
bool same_bsl_code(std::string_view a, std::string_view b);

// The keyword a word spells (letter case ignored), or None.
BslKeyword bsl_keyword(std::string_view word);
// The directive of a preprocessor word ("Вставка", "КонецУдалить"…), letter
// case ignored.
BslDirective bsl_directive(std::string_view word);

// The method header at the start of a line: optional white space, optionally
// Асинх or Async and white space, Процедура or Функция, white space, the
// method name, optional white space and "(". Letter case ignored; the rest of
// the line is not examined. Positions are byte offsets in the line.
struct BslMethodHeader {
    bool async = false;
    std::string_view async_word;  // as written; empty when not asynchronous
    std::string_view kind;        // "Процедура" or "Функция" as written
    std::string_view name;
    std::size_t kind_offset = 0;
    std::size_t name_offset = 0;
    std::size_t open = 0;  // the opening parenthesis
};
std::optional<BslMethodHeader> read_method_header(std::string_view line);

}  // namespace korvane
