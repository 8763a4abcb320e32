/*
 * Turns BSL text into tokens and lines in one forward pass. Reader::run calls step until the text
 * ends; step picks a read method by the character at i_, and that method emits tokens and moves i_
 * on. A token takes its depth and line from the reader's state at the moment of emit, so the order
 * of state changes and emit calls matters. Unfinished literals end at a line break instead of
 * failing. The free functions filter or compare the result, while read_method_header uses the same
 * character and keyword helpers on a single line without a Reader.
 */
#include "engine/bsl/reader.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engine/core/text.hpp"

namespace korvane {

namespace {

// Bytes of the identifier character at `i` (0 when there is none): ASCII
// letters, digits and "_", and the two-byte Cyrillic letters А–я, Ё, ё.
inline std::size_t ident_char_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_')
                   ? 1
                   : 0;
    // A lead byte cut off at the end of the text is no letter.
    if (i + 1 >= s.size()) return 0;
    const auto d = static_cast<unsigned char>(s[i + 1]);
    // In UTF-8 the lead byte 0xD0 carries Ё and А–п, and 0xD1 carries р–я and ё; other letters of
    // these blocks end an identifier.
    if (c == 0xD0) return (d == 0x81 || (d >= 0x90 && d <= 0xBF)) ? 2 : 0;
    if (c == 0xD1) return ((d >= 0x80 && d <= 0x8F) || d == 0x91) ? 2 : 0;
    return 0;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the identifier that starts at `i` (`i` itself when none does).
inline std::size_t identifier_end(std::string_view s, std::size_t i) {
    // ident_char_len accepts digits, so a leading one has to be refused here: "1А" is no
    // identifier, "А1" is.
    if (i >= s.size() || is_digit(s[i])) return i;
    while (i < s.size()) {
        const std::size_t len = ident_char_len(s, i);
        if (!len) break;
        i += len;
    }
    return i;
}

inline bool is_break(char c) {
    return c == '\n' || c == '\r';
}

// A blank that is not a line break: ASCII controls and space, or a Unicode
// white-space character. Returns its length in bytes, 0 when there is none.
inline std::size_t blank_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c <= ' ' && !is_break(static_cast<char>(c))) ? 1 : 0;
    // Decoding is skipped for these lead bytes, as no white-space character starts with them.
    if (c == 0xD0 || c == 0xD1) return 0;  // Cyrillic letters
    std::size_t pos = i;
    // utf8_next moves pos past the character, so the difference is its length in bytes.
    const char32_t cp = utf8_next(s, pos);
    return is_space(cp) ? pos - i : 0;
}

inline std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const std::size_t len = blank_len(s, i);
        if (!len) break;
        i += len;
    }
    return i;
}

inline std::size_t line_end(std::string_view s, std::size_t i) {
    while (i < s.size() && !is_break(s[i]))
        ++i;
    return i;
}

// Lower-cases an identifier (ASCII and Cyrillic letters only) into `buf`.
// Returns false when it does not fit.
template <std::size_t N>
bool lower_identifier(std::string_view w, char (&buf)[N], std::size_t& len) {
    // Checked before any write. Lower-casing keeps the byte count of a word, so this one test
    // covers the two-byte writes below too.
    if (w.size() > N) return false;
    len = w.size();
    for (std::size_t i = 0; i < w.size(); ++i) {
        const auto c = static_cast<unsigned char>(w[i]);
        if (c >= 'A' && c <= 'Z') {
            buf[i] = static_cast<char>(c + 32);
        } else if (c == 0xD0 && i + 1 < w.size()) {
            // The lower-case letter may need the other lead byte: П (D0 9F) becomes п (D0 BF), but
            // Р (D0 A0) becomes р (D1 80).
            const auto d = static_cast<unsigned char>(w[i + 1]);
            if (d == 0x81) {  // Ё → ё
                buf[i] = static_cast<char>(0xD1);
                buf[i + 1] = static_cast<char>(0x91);
            } else if (d >= 0x90 && d <= 0x9F) {  // А–П → а–п
                buf[i] = static_cast<char>(0xD0);
                buf[i + 1] = static_cast<char>(d + 0x20);
            } else if (d >= 0xA0 && d <= 0xAF) {  // Р–Я → р–я
                buf[i] = static_cast<char>(0xD1);
                buf[i + 1] = static_cast<char>(d - 0x20);
            } else {
                buf[i] = static_cast<char>(c);
                buf[i + 1] = static_cast<char>(d);
            }
            // The second byte of the pair is already written.
            ++i;
        } else {
            buf[i] = static_cast<char>(c);
        }
    }
    return true;
}

// Case-insensitive word lookup that folds the searched word in a stack buffer, so a search builds
// no string. map_ holds views into the strings of keys_, which therefore must stay unchanged once
// the map is filled.
template <typename Value>
class WordTable {
  public:
    WordTable(std::initializer_list<std::pair<const char*, Value>> words) {
        // keys_ is filled completely before the first view is taken; a later push_back could move
        // the strings and leave the views dangling.
        keys_.reserve(words.size());
        for (const auto& [word, value] : words)
            keys_.push_back(to_lower(word));
        std::size_t i = 0;
        for (const auto& [word, value] : words)
            map_.emplace(keys_[i++], value);
    }
    Value find(std::string_view word, Value none) const {
        // A word longer than the buffer counts as not found. The longest key now is
        // "ДобавитьОбработчик" with 18 letters or 36 bytes; a new word over 48 bytes would need a
        // larger buffer.
        char buf[48];
        std::size_t len = 0;
        if (!lower_identifier(word, buf, len)) return none;
        auto it = map_.find(std::string_view(buf, len));
        return it == map_.end() ? none : it->second;
    }

  private:
    std::vector<std::string> keys_;
    std::unordered_map<std::string_view, Value> map_;
};

// Russian and English spellings share one keyword, so code that must tell them apart has to look
// at the token text. The table is built on the first call and kept.
const WordTable<BslKeyword>& keyword_table() {
    using K = BslKeyword;
    static const WordTable<BslKeyword> table{
        {"Процедура", K::Procedure},
        {"Procedure", K::Procedure},
        {"КонецПроцедуры", K::EndProcedure},
        {"EndProcedure", K::EndProcedure},
        {"Функция", K::Function},
        {"Function", K::Function},
        {"КонецФункции", K::EndFunction},
        {"EndFunction", K::EndFunction},
        {"Если", K::If},
        {"If", K::If},
        {"Тогда", K::Then},
        {"Then", K::Then},
        {"ИначеЕсли", K::ElsIf},
        {"ElsIf", K::ElsIf},
        {"Иначе", K::Else},
        {"Else", K::Else},
        {"КонецЕсли", K::EndIf},
        {"EndIf", K::EndIf},
        {"Для", K::For},
        {"For", K::For},
        {"Каждого", K::Each},
        {"Each", K::Each},
        {"Из", K::In},
        {"In", K::In},
        {"По", K::To},
        {"To", K::To},
        {"Цикл", K::Do},
        {"Do", K::Do},
        {"КонецЦикла", K::EndDo},
        {"EndDo", K::EndDo},
        {"Пока", K::While},
        {"While", K::While},
        {"Попытка", K::Try},
        {"Try", K::Try},
        {"Исключение", K::Except},
        {"Except", K::Except},
        {"КонецПопытки", K::EndTry},
        {"EndTry", K::EndTry},
        {"ВызватьИсключение", K::Raise},
        {"Raise", K::Raise},
        {"Возврат", K::Return},
        {"Return", K::Return},
        {"Продолжить", K::Continue},
        {"Continue", K::Continue},
        {"Прервать", K::Break},
        {"Break", K::Break},
        {"Новый", K::New},
        {"New", K::New},
        {"Экспорт", K::Export},
        {"Export", K::Export},
        {"Перем", K::Var},
        {"Var", K::Var},
        {"Знач", K::Val},
        {"Val", K::Val},
        {"И", K::And},
        {"And", K::And},
        {"Или", K::Or},
        {"Or", K::Or},
        {"Не", K::Not},
        {"Not", K::Not},
        {"Истина", K::True},
        {"True", K::True},
        {"Ложь", K::False},
        {"False", K::False},
        {"Неопределено", K::Undefined},
        {"Undefined", K::Undefined},
        {"NULL", K::Null},
        {"Перейти", K::Goto},
        {"Goto", K::Goto},
        {"ДобавитьОбработчик", K::AddHandler},
        {"AddHandler", K::AddHandler},
        {"УдалитьОбработчик", K::RemoveHandler},
        {"RemoveHandler", K::RemoveHandler},
        {"Выполнить", K::Execute},
        {"Execute", K::Execute},
        {"Асинх", K::Async},
        {"Async", K::Async},
        {"Ждать", K::Await},
        {"Await", K::Await},
    };
    return table;
}

// Holds Russian words only; a word that is missing here, such as Если after "#", gets the fallback
// the caller passes.
const WordTable<BslDirective>& directive_table() {
    using D = BslDirective;
    static const WordTable<BslDirective> table{
        {"Вставка", D::Insertion}, {"КонецВставки", D::EndInsertion},
        {"Удаление", D::Deletion}, {"КонецУдаления", D::EndDeletion},
        {"Вставить", D::Insert},   {"КонецВставить", D::EndInsert},
        {"Удалить", D::Delete},    {"КонецУдалить", D::EndDelete},
    };
    return table;
}

// Middle words end one branch and start the next, so they act as both Close and Open in read_word.
// Do and Then have no role, because For, While or If before them has already opened the block.
BslBlockRole block_role(BslKeyword k) {
    switch (k) {
        case BslKeyword::If:
        case BslKeyword::For:
        case BslKeyword::While:
        case BslKeyword::Try:
            return BslBlockRole::Open;
        case BslKeyword::ElsIf:
        case BslKeyword::Else:
        case BslKeyword::Except:
            return BslBlockRole::Middle;
        case BslKeyword::EndIf:
        case BslKeyword::EndDo:
        case BslKeyword::EndTry:
            return BslBlockRole::Close;
        default:
            return BslBlockRole::None;
    }
}

// A method boundary sets the depth to 0, so a block left open in one method does not raise the
// depths in the next.
bool resets_depth(BslKeyword k) {
    return k == BslKeyword::Procedure || k == BslKeyword::Function ||
           k == BslKeyword::EndProcedure || k == BslKeyword::EndFunction;
}

// Single-use scanner over one text. i_ is the next unread byte, and line_, line_start_,
// line_blank_ and depth_ describe the place it has reached; newline and read_word keep them
// current.
class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text), n_(text.size()) {
        // A line is entered when it starts and gets its text when it ends. An empty text has no
        // lines, and newline is not reached for it, so its use of back() holds.
        if (n_) out_.lines.push_back({0, {}, false});
    }

    BslReading run() {
        while (i_ < n_)
            step();
        // Only a last line without a line break still lacks its text. After "А\n" line_start_
        // equals n_, and newline has already completed the single line.
        if (!out_.lines.empty() && line_start_ < n_) {
            BslLine& last = out_.lines.back();
            last.text = s_.substr(last.offset, n_ - last.offset);
        }
        // Hands the result over by move, so a second run would have nothing to return.
        return std::move(out_);
    }

  private:
    // The order of the tests matters: "//" must come before the operators and digits before words,
    // because ident_char_len accepts digits as well. Whatever branch is taken has to move i_
    // forward, or run would not end.
    void step() {
        const char c = s_[i_];
        if (is_break(c)) {
            i_ = newline(i_);
        } else if (const std::size_t blank = blank_len(s_, i_)) {
            i_ += blank;
        } else if (c == '/' && i_ + 1 < n_ && s_[i_ + 1] == '/') {
            const std::size_t e = line_end(s_, i_);
            emit(BslTokenKind::Comment, i_, e);
            i_ = e;
        } else if (c == '"') {
            read_string();
        } else if (c == '\'') {
            // "#" starts a directive only as the first token of its line; elsewhere it falls
            // through to read_operator.
            read_date();
        } else if (c == '#' && line_blank_) {
            read_preprocessor();
        } else if (c == '&') {
            read_annotation();
        } else if (is_digit(c)) {
            read_number();
        } else if (ident_char_len(s_, i_)) {
            read_word();
        } else {
            read_operator();
        }
    }

    // Moves past the line break at `at`; returns the position after it.
    std::size_t newline(std::size_t at) {
        std::size_t next = at + 1;
        // CR LF is one break, so the line number goes up once.
        if (s_[at] == '\r' && next < n_ && s_[next] == '\n') ++next;
        BslLine& current = out_.lines.back();
        current.text = s_.substr(current.offset, at - current.offset);
        ++line_;
        line_start_ = next;
        line_blank_ = true;
        // A break at the very end of the text opens no further line, although line_ still goes up.
        if (next < n_) out_.lines.push_back({next, {}, false});
        return next;
    }

    // Appends a token that must start on the current line, as its column is counted from
    // line_start_. The returned reference lets the caller fill in further fields and holds only
    // until the next emit, which may reallocate the vector.
    BslToken& emit(BslTokenKind kind, std::size_t from, std::size_t to) {
        BslToken t;
        t.kind = kind;
        t.depth = depth_;
        t.line = line_;
        t.column = static_cast<int>(from - line_start_);
        t.offset = from;
        t.text = s_.substr(from, to - from);
        line_blank_ = false;
        out_.tokens.push_back(t);
        // Comments are left out, so a comment between "." and a word does not hide the "." from
        // read_word.
        if (kind != BslTokenKind::Comment) last_code_ = out_.tokens.size() - 1;
        return out_.tokens.back();
    }

    // The pointer is valid only until the next emit; the index behind it survives a reallocation.
    const BslToken* last_code() const {
        return last_code_ == kNone ? nullptr : &out_.tokens[last_code_];
    }

    // A double-quoted literal, line by line while it goes on at lines that
    // begin with "|"; comment lines between them keep it open.
    void read_string() {
        // Start of the piece on the current line. Each line of the literal becomes its own String
        // token: "А followed by a line |Б" gives two, and only the second is marked closed.
        std::size_t seg = i_;
        std::size_t j = i_ + 1;
        for (;;) {
            while (j < n_ && !is_break(s_[j])) {
                if (s_[j] == '"') {
                    // A doubled quote stands for a quote inside the literal and does not end it.
                    if (j + 1 < n_ && s_[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    emit(BslTokenKind::String, seg, j + 1).closed = true;
                    i_ = j + 1;
                    return;
                }
                ++j;
            }
            // The piece must be emitted before continuation calls newline, which changes the line
            // number and the line start that emit uses.
            emit(BslTokenKind::String, seg, j);
            std::optional<std::size_t> next = continuation(j);
            if (!next) return;
            seg = *next;
            // Steps over the "|", which belongs to the text of the piece.
            j = seg + 1;
        }
    }

    // After an open string line that ends at `j`: the position of the "|"
    // that continues it, or nullopt (with `i_` set where reading resumes).
    std::optional<std::size_t> continuation(std::size_t j) {
        for (;;) {
            if (j >= n_) {
                i_ = j;
                return std::nullopt;
            }
            j = newline(j);
            const std::size_t k = skip_blanks(s_, j);
            if (k < n_ && s_[k] == '|') {
                // k < n_ means newline has just added this line, so back() is the line that holds
                // the "|".
                out_.lines.back().in_string = true;
                return k;
            }
            if (k + 1 < n_ && s_[k] == '/' && s_[k + 1] == '/') {
                out_.lines.back().in_string = true;
                // Stops at the line end, so the loop goes on to test the line after the comment.
                j = line_end(s_, k);
                emit(BslTokenKind::Comment, k, j);
                continue;
            }
            // Any other line, an empty one included, ends the literal without a closing quote; it
            // is read from its start as ordinary code.
            i_ = j;
            return std::nullopt;
        }
    }

    void read_date() {
        std::size_t j = i_ + 1;
        // A date does not go on over a line break; without the second quote the token ends there
        // and closed is false.
        while (j < n_ && s_[j] != '\'' && !is_break(s_[j]))
            ++j;
        const bool closed = j < n_ && s_[j] == '\'';
        if (closed) ++j;
        emit(BslTokenKind::Date, i_, j).closed = closed;
        i_ = j;
    }

    void read_preprocessor() {
        const std::size_t e = line_end(s_, i_);
        // A trailing comment is left out of the directive; i_ is later set to its start, so step
        // emits it as a Comment token.
        std::size_t stop = s_.substr(i_, e - i_).find("//");
        stop = stop == std::string_view::npos ? e : i_ + stop;
        std::size_t end = stop;
        while (end > i_ && blank_len(s_, end - 1) == 1)
            --end;
        // Both ends are capped because skip_blanks may run past the trimmed end: for "#  // А" end
        // lies right after "#", two bytes before the comment, and the word is empty.
        const std::size_t word_from = std::min(skip_blanks(s_, i_ + 1), end);
        const std::size_t word_to = std::min(identifier_end(s_, word_from), end);
        BslToken& t = emit(BslTokenKind::Preprocessor, i_, end);
        t.word = s_.substr(word_from, word_to - word_from);
        t.directive = directive_table().find(t.word, BslDirective::Other);
        i_ = stop;
    }

    void read_annotation() {
        const std::size_t word_from = skip_blanks(s_, i_ + 1);
        const std::size_t word_to = identifier_end(s_, word_from);
        std::size_t end = word_to;
        std::string_view argument;
        const std::size_t open = skip_blanks(s_, word_to);
        // Parentheses belong to the annotation only after a word and when they close on the same
        // line. Otherwise the token ends after the word, and "(" is read as an operator.
        if (word_to > word_from && open < n_ && s_[open] == '(') {
            if (auto close = annotation_close(open, argument)) end = *close + 1;
        }
        BslToken& t = emit(BslTokenKind::Annotation, i_, end);
        t.word = s_.substr(word_from, word_to - word_from);
        t.argument = argument;
        i_ = end;
    }

    // The closing parenthesis of an annotation's argument on the same line.
    std::optional<std::size_t> annotation_close(std::size_t open, std::string_view& argument) {
        bool first_string = true;
        // The inner loop consumes whole strings, so a ")" inside quotes does not end the
        // annotation.
        for (std::size_t j = open + 1; j < n_ && !is_break(s_[j]); ++j) {
            if (s_[j] == ')') return j;
            if (s_[j] != '"') continue;
            const std::size_t from = j + 1;
            for (++j; j < n_ && !is_break(s_[j]); ++j) {
                if (s_[j] != '"') continue;
                if (j + 1 < n_ && s_[j + 1] == '"') {
                    ++j;
                    continue;
                }
                break;
            }
            if (j >= n_ || s_[j] != '"') return std::nullopt;
            // Only the first string becomes the argument, without its outer quotes and with
            // doubled quotes left as written: &Вместо("А") gives А.
            if (first_string) argument = s_.substr(from, j - from);
            first_string = false;
        }
        return std::nullopt;
    }

    void read_number() {
        std::size_t j = i_;
        while (j < n_ && is_digit(s_[j]))
            ++j;
        // The point needs a digit behind it: "1.5" is one number, while "1." gives a number and an
        // operator.
        if (j + 1 < n_ && s_[j] == '.' && is_digit(s_[j + 1])) {
            ++j;
            while (j < n_ && is_digit(s_[j]))
                ++j;
        }
        emit(BslTokenKind::Number, i_, j);
        i_ = j;
    }

    void read_word() {
        const std::size_t e = identifier_end(s_, i_);
        const std::string_view word = s_.substr(i_, e - i_);
        BslKeyword k = BslKeyword::None;
        const BslToken* prev = last_code();
        // A word after "." or after Процедура or Функция is a name even when it is spelled like a
        // keyword: in Запрос.Выполнить() the second word is an Identifier.
        const bool member = prev && prev->is_operator(".");
        const bool method_name =
            prev && (prev->is(BslKeyword::Procedure) || prev->is(BslKeyword::Function));
        if (!member && !method_name) k = keyword_table().find(word, BslKeyword::None);
        if (k == BslKeyword::None) {
            emit(BslTokenKind::Identifier, i_, e);
            i_ = e;
            return;
        }
        const BslBlockRole role = block_role(k);
        if (resets_depth(k)) depth_ = 0;
        // Lowered before emit and raised after it, so the words of a block share one depth: Если
        // 0, its body 1, Иначе 0, its body 1, КонецЕсли 0. The floor of 0 absorbs an end word
        // without an opening one.
        if (role == BslBlockRole::Close || role == BslBlockRole::Middle)
            depth_ = std::max(0, depth_ - 1);
        BslToken& t = emit(BslTokenKind::Keyword, i_, e);
        t.keyword = k;
        t.block = role;
        if (role == BslBlockRole::Open || role == BslBlockRole::Middle) ++depth_;
        i_ = e;
    }

    void read_operator() {
        const char c = s_[i_];
        std::size_t len = 1;
        if (i_ + 1 < n_) {
            const char d = s_[i_ + 1];
            // "<>", "<=" and ">=" are the two-character operators; everything else is taken one
            // character at a time.
            if ((c == '<' && (d == '>' || d == '=')) || (c == '>' && d == '=')) len = 2;
        }
        // Takes a non-ASCII character as a whole, so that a token does not split its bytes.
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::size_t pos = i_;
            utf8_next(s_, pos);
            len = pos - i_;
        }
        emit(BslTokenKind::Operator, i_, i_ + len);
        i_ += len;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::string_view s_;
    std::size_t n_;
    std::size_t i_ = 0;
    int line_ = 1;
    std::size_t line_start_ = 0;
    // True until the first token of the line is emitted; blanks do not change it.
    bool line_blank_ = true;
    int depth_ = 0;
    // An index into out_.tokens, kNone before the first token that is not a comment.
    std::size_t last_code_ = kNone;
    BslReading out_;
};

}  // namespace

// Code point form of the letters in ident_char_len: А–я, Ё and ё besides ASCII. The two must
// change together.
bool is_identifier_start(char32_t cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_' ||
           (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451;
}

bool is_identifier_char(char32_t cp) {
    return is_identifier_start(cp) || (cp >= '0' && cp <= '9');
}

bool is_identifier(std::string_view text) {
    // identifier_end stops at the first foreign character and stays at 0 for a leading digit, so
    // both cases fall short of the size.
    return !text.empty() && identifier_end(text, 0) == text.size();
}

BslReading read_bsl(std::string_view text) {
    return Reader(text).run();
}

std::vector<BslToken> bsl_tokens(std::string_view text) {
    return read_bsl(text).tokens;
}

std::vector<BslToken> bsl_code_tokens(std::string_view text) {
    std::vector<BslToken> tokens = bsl_tokens(text);
    std::erase_if(tokens, [](const BslToken& t) { return t.kind == BslTokenKind::Comment; });
    return tokens;
}

// Blanks, line breaks between tokens and comments do not count, but letter case does: "Если" and
// "если" differ. The four-iterator std::equal also fails on unequal token counts.
bool same_bsl_code(std::string_view a, std::string_view b) {
    const std::vector<BslToken> x = bsl_code_tokens(a);
    const std::vector<BslToken> y = bsl_code_tokens(b);
    return std::equal(
        x.begin(), x.end(), y.begin(), y.end(),
        [](const BslToken& p, const BslToken& q) { return p.kind == q.kind && p.text == q.text; });
}

BslKeyword bsl_keyword(std::string_view word) {
    return keyword_table().find(word, BslKeyword::None);
}

BslDirective bsl_directive(std::string_view word) {
    return directive_table().find(word, BslDirective::Other);
}

// Accepts a line only if it has an optional Асинх or Async, the kind, a name and "(" in this
// order, with blanks between the words. Offsets are bytes from the start of the line; what follows
// the parenthesis is not checked.
std::optional<BslMethodHeader> read_method_header(std::string_view line) {
    BslMethodHeader h;
    std::size_t i = skip_blanks(line, 0);
    std::size_t e = identifier_end(line, i);
    BslKeyword k = keyword_table().find(line.substr(i, e - i), BslKeyword::None);
    if (k == BslKeyword::Async) {
        h.async = true;
        h.async_word = line.substr(i, e - i);
        const std::size_t next = skip_blanks(line, e);
        // identifier_end may also stop at a sign such as "(", so a real blank is required after
        // the word.
        if (next == e) return std::nullopt;
        i = next;
        e = identifier_end(line, i);
        k = keyword_table().find(line.substr(i, e - i), BslKeyword::None);
    }
    // Headers are Russian only: the kind starts with a Cyrillic letter.
    const bool kind_ok = (k == BslKeyword::Procedure || k == BslKeyword::Function) && e > i &&
                         static_cast<unsigned char>(line[i]) >= 0x80;
    if (!kind_ok) return std::nullopt;
    h.kind = line.substr(i, e - i);
    h.kind_offset = i;
    const std::size_t name_from = skip_blanks(line, e);
    if (name_from == e) return std::nullopt;
    const std::size_t name_to = identifier_end(line, name_from);
    // Refuses a missing name and one that begins with a digit.
    if (name_to == name_from) return std::nullopt;
    const std::size_t open = skip_blanks(line, name_to);
    if (open >= line.size() || line[open] != '(') return std::nullopt;
    h.name = line.substr(name_from, name_to - name_from);
    h.name_offset = name_from;
    h.open = open;
    return h;
}

}  // namespace korvane
