/*
 * Decodes BSL modules, splits them into methods and computes the digests by which texts can be
 * compared. Loading a module decodes its bytes, unifies the line breaks once and feeds that text
 * both to the method parser and to the module digest. The parser goes line by line: cheap tests on
 * the first bytes decide whether a regular expression runs, and annotations wait in a list until a
 * method header takes them. The byte tests and the patterns describe the same line forms and have
 * to be changed together, since a line the tests reject never reaches its pattern.
 */
#include "engine/bsl/bsl.hpp"
#include "engine/bsl/text_form.hpp"

#include <optional>

#include "engine/bsl/reader.hpp"
#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/text.hpp"

namespace korvane {

const char* const kMethodEndPattern = "^\\s*(КонецПроцедуры|КонецФункции)\\s*;?\\s*$";
// Group 1 is the annotation word and group 2 the quoted method name: &Перед("ПриЗаписи") gives
// Перед and ПриЗаписи. Empty quotes do not match.
const char* const kAnnotationPattern =
    "^\\s*&\\s*(Перед|После|Вместо|ИзменениеИКонтроль)\\s*\\(\\s*\"([^\"]+)\"\\s*\\)\\s*$";
// Unlike the two patterns above, this one is not tied to the end of the line, so text may follow
// the word.
const char* const kDirectivePattern = "^\\s*#\\s*(Вставить|КонецВставить|Удалить|КонецУдалить)\\b";

// The optional async prefix sits in non-capturing groups, which keeps the kind as group 1 and the
// name as group 2. header_is_async relies on group 1 starting at the kind word.
const Regex& kMethodStartRe() {
    static const Regex re("^\\s*(?:(?:Асинх|Async)\\s+)?(Процедура|Функция)\\s+(" +
                              std::string(kBslIdentifierPattern) + ")\\s*\\(",
                          Regex::IgnoreCase);
    return re;
}
const Regex& kMethodEndRe() {
    static const Regex re(kMethodEndPattern, Regex::IgnoreCase);
    return re;
}
const Regex& kAnnotationRe() {
    static const Regex re(kAnnotationPattern, Regex::IgnoreCase);
    return re;
}
const Regex& kDirectiveRe() {
    static const Regex re(kDirectivePattern, Regex::IgnoreCase);
    return re;
}

namespace {

// Indexed by the byte minus 0x80, for bytes below 0xC0. A zero entry means the byte has no
// character, and decoding then fails.
const char32_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

bool decode_cp1251(std::string_view bytes, std::string& out) {
    out.clear();
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else if (c >= 0xC0) {
            // The upper 64 bytes map to one unbroken run of letters: 0xC0 becomes U+0410 and 0xFF
            // becomes U+044F.
            utf8_append(out, 0x0410 + (c - 0xC0));
        } else {
            char32_t cp = kCp1251High[c - 0x80];
            // On failure the output holds the part decoded so far, so the caller must not use it.
            if (cp == 0) return false;
            utf8_append(out, cp);
        }
    }
    return true;
}

// Must cover the ASCII blanks that \s accepts within a line. If one were missing here, it would be
// taken for the first character and the byte tests would turn away a line that the pattern
// matches.
inline bool ascii_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1F);
}

// A quick look at the first character of a line after ASCII blanks tells
// which line forms can match at all, so that most lines never reach a
// regular expression. Non-ASCII characters other than Cyrillic letters may be
// Unicode white space, so such lines always go to the expressions.
struct LineStart {
    // The first four bytes from the first non-blank character (0 past the end).
    unsigned char b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    bool empty = true;
};

inline LineStart line_start(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && ascii_blank(static_cast<unsigned char>(line[i])))
        ++i;
    LineStart ls;
    if (i == line.size()) return ls;
    ls.empty = false;
    // Reading past the end gives 0, so short lines need no length checks in the tests. Four bytes
    // are enough for two Cyrillic letters in UTF-8.
    const auto at = [&](std::size_t k) {
        return k < line.size() ? static_cast<unsigned char>(line[k]) : 0;
    };
    ls.b0 = at(i);
    ls.b1 = at(i + 1);
    ls.b2 = at(i + 2);
    ls.b3 = at(i + 3);
    return ls;
}

// These two lead bytes cover U+0400 to U+047F, where the letters of the keywords lie.
inline bool cyrillic_lead(unsigned char b) {
    return b == 0xD0 || b == 0xD1;
}

// П п Ф ф: Процедура / Функция; Ас ас АС аС: Асинх; As as AS aS: Async.
inline bool may_be_header(const LineStart& ls) {
    if (ls.empty) return false;
    if (ls.b0 < 0x80) return (ls.b0 == 'A' || ls.b0 == 'a') && (ls.b1 == 's' || ls.b1 == 'S');
    if (!cyrillic_lead(ls.b0)) return true;
    // A false hit costs one regular expression, while a miss would lose a method. "Попытка" passes
    // because it shares the bytes D0 9F with "Процедура", and the pattern then rejects it. For the
    // async prefix two letters are tested, as many more lines begin with "А".
    const bool a = ls.b0 == 0xD0 && (ls.b1 == 0x90 || ls.b1 == 0xB0);
    const bool s = (ls.b2 == 0xD1 && ls.b3 == 0x81) || (ls.b2 == 0xD0 && ls.b3 == 0xA1);
    return (ls.b0 == 0xD0 && (ls.b1 == 0x9F || ls.b1 == 0xBF || ls.b1 == 0xA4)) ||
           (ls.b0 == 0xD1 && ls.b1 == 0x84) || (a && s);
}

// К к: КонецПроцедуры / КонецФункции
inline bool may_be_end(const LineStart& ls) {
    if (ls.empty || ls.b0 < 0x80) return false;
    if (!cyrillic_lead(ls.b0)) return true;
    return ls.b0 == 0xD0 && (ls.b1 == 0x9A || ls.b1 == 0xBA);
}

inline bool may_be_marked(const LineStart& ls, char mark) {
    if (ls.empty) return false;
    return ls.b0 == static_cast<unsigned char>(mark) || (ls.b0 >= 0x80 && !cyrillic_lead(ls.b0));
}

// Whether a line that is neither an annotation nor a header separates pending
// annotations from the next method.
inline bool separates(std::string_view line) {
    // Blank lines, comments and other "&" lines such as &НаСервере may stand between an annotation
    // and its method. Something like "Перем А;" cuts the link.
    std::string_view t = trim(line);
    return !t.empty() && !t.starts_with("//") && !t.starts_with("&");
}

}  // namespace

bool may_be_method_header(std::string_view line) {
    return may_be_header(line_start(line));
}

bool header_is_async(std::string_view line, const Match& header) {
    // Whatever precedes the kind word, apart from blanks, must be the async prefix, because the
    // pattern allows nothing else there. The line has to be the one that was matched, since the
    // offset refers to it.
    return !trim(line.substr(0, header.start(1))).empty();
}

void BslMethod::set_text(std::string t) {
    // Checked in a statement of its own: within one call the move could happen before the check.
    const bool valid = utf8_valid(t);
    set_text(std::move(t), valid);
}

// Changing `text` directly would leave the normalized form and the digest describing the old text,
// so changes go through here.
void BslMethod::set_text(std::string t, bool valid_utf8) {
    text = std::move(t);
    normalized_text = normalize_bsl(text);
    // Whole lines of valid UTF-8 stay valid, so the check need not run again.
    hash = valid_utf8 ? sha256_hex(normalized_text) : sha256_text(normalized_text);
}

void MethodMap::put(std::string key, BslMethod method) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        // The index stores positions, which hold because items are never removed or reordered. A
        // replacement keeps the slot and the old key.
        items_[it->second].second = std::move(method);
        return;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(method));
}

// The pointer leads into the vector, so a later put that makes it grow invalidates it. The key
// must already be lower-cased; find_name does that for a name as written.
const BslMethod* MethodMap::find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &items_[it->second].second;
}

const BslMethod* MethodMap::find_name(std::string_view name) const {
    return find(method_key(name));
}

namespace {

std::string decode_bytes(std::string_view bytes, bool* replaced, TextForm& form) {
    if (replaced) *replaced = false;
    form.bom = bytes.starts_with("\xEF\xBB\xBF");
    form.windows1251 = false;
    if (form.bom) bytes.remove_prefix(3);
    if (utf8_valid(bytes)) return std::string(bytes);
    // A file that starts with the UTF-8 mark is UTF-8: one stray byte must not
    // turn the whole module into Windows-1251 text.
    std::string out;
    if (!form.bom && decode_cp1251(bytes, out)) {
        form.windows1251 = true;
        return out;
    }
    // Set for the last resort alone. A successful Windows-1251 reading is recorded in the form and
    // does not count as a replacement.
    if (replaced) *replaced = true;
    return utf8_sanitize(bytes);
}

}  // namespace

std::string decode_text(std::string_view bytes, bool* replaced) {
    TextForm form;
    return decode_bytes(bytes, replaced, form);
}

std::string decode_text_form(std::string_view bytes, TextForm& form) {
    return decode_bytes(bytes, nullptr, form);
}

std::string read_text(const std::filesystem::path& path) {
    return decode_text(platform::read_bounded_file(path, kModuleReadLimit));
}

// Drops trailing blanks on each line and blank lines at both ends, but keeps indentation and inner
// blank lines: "\n\nA  \n\n  B\n" becomes "A\n\n  B". Text with nothing but blanks becomes empty.
std::string normalize_bsl(std::string_view text) {
    std::string unified;
    if (text.find('\r') != std::string_view::npos) {
        unified = unify_newlines(text);
        // The view now points into `unified`, which therefore has to live as long as the lines cut
        // from it.
        text = unified;
    }
    std::vector<std::string_view> lines = split_lf_views(text);
    std::size_t first = 0, last = lines.size();
    for (auto& l : lines)
        l = rtrim(l);
    while (first < last && lines[first].empty())
        ++first;
    while (last > first && lines[last - 1].empty())
        --last;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

std::string sha256_text(std::string_view text) {
    if (utf8_valid(text)) return sha256_hex(text);
    // Anything that is not a well-formed character is hashed as '?'.
    std::string clean;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t before = pos;
        char32_t cp = utf8_next(text, pos);
        // The decoder reports an error as U+FFFD, which may also be a genuine character of the
        // text. The genuine one takes exactly the three bytes EF BF BD and is kept; anything else
        // becomes one '?' per decoding step.
        if (cp == 0xFFFD && !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD"))
            clean.push_back('?');
        else
            clean.append(text.substr(before, pos - before));
    }
    return sha256_hex(clean);
}

std::string method_key(std::string_view name) {
    return to_lower(name);
}

MethodMap parse_methods(std::string_view text) {
    return parse_methods(text, utf8_valid(text));
}

MethodMap parse_methods(std::string_view text, bool valid_utf8) {
    std::string unified;
    if (text.find('\r') != std::string_view::npos) {
        unified = unify_newlines(text);
        text = unified;
    }
    std::vector<std::string_view> lines = split_lf_views(text);
    MethodMap methods;
    // Several annotations may pile up before one header, in source order. Lines inside a method
    // body are not examined for them.
    std::vector<std::pair<std::string, std::string>> pending;
    const Regex& start_re = kMethodStartRe();
    const Regex& end_re = kMethodEndRe();
    const Regex& ann_re = kAnnotationRe();
    const Regex& dir_re = kDirectiveRe();

    std::size_t i = 0;
    const std::size_t n = lines.size();
    while (i < n) {
        std::string_view line = lines[i];
        LineStart ls = line_start(line);
        if (may_be_marked(ls, '&')) {
            if (auto am = ann_re.match(line)) {
                pending.emplace_back(am->str(1), am->str(2));
                ++i;
                continue;
            }
        }
        std::optional<Match> hm;
        if (may_be_header(ls)) hm = start_re.match(line);
        if (!hm) {
            if (!pending.empty() && separates(line)) pending.clear();
            ++i;
            continue;
        }
        BslMethod m;
        m.kind = hm->str(1);
        m.async = header_is_async(line, *hm);
        m.name = hm->str(2);
        m.start_line = static_cast<int>(i) + 1;
        // Without an end line the method runs to the last line of the module. The index cannot
        // underflow, since the loop is entered with at least one line.
        std::size_t end_index = n - 1;
        for (std::size_t j = i + 1; j < n; ++j) {
            std::string_view body = lines[j];
            LineStart bs = line_start(body);
            if (may_be_marked(bs, '#')) {
                if (auto dm = dir_re.match(body)) {
                    m.directives.push_back(dm->str(1));
                    continue;
                }
            }
            if (may_be_end(bs) && end_re.match(body)) {
                end_index = j;
                break;
            }
        }
        m.end_line = static_cast<int>(end_index) + 1;
        // The lines are views into `text`, so pointer differences give offsets, and the method is
        // cut out in one piece from its header to its end line. Annotation lines lie before that
        // range, so they do not affect the method's digest.
        std::size_t from = static_cast<std::size_t>(lines[i].data() - text.data());
        std::size_t to = static_cast<std::size_t>(lines[end_index].data() - text.data()) +
                         lines[end_index].size();
        m.set_text(std::string(text.substr(from, to - from)), valid_utf8);
        m.annotations = std::move(pending);
        // A moved-from vector has no guaranteed content; clearing it keeps these annotations away
        // from the next method.
        pending.clear();
        // The key is taken before the method is moved. When a name occurs twice, letter case
        // ignored, the later method replaces the earlier one.
        std::string key = method_key(m.name);
        methods.put(std::move(key), std::move(m));
        i = end_index + 1;
    }
    return methods;
}

ModuleInfo load_module(const std::filesystem::path& abs_path, std::string rel_path) {
    ModuleInfo info;
    info.text = decode_text(platform::read_bounded_file(abs_path, kModuleReadLimit),
                            &info.read_with_replacement);  // valid UTF-8
    info.rel_path = std::move(rel_path);
    info.abs_path = path_text(abs_path);
    // Line breaks are unified once for the methods and the module digest.
    std::string unified;
    // The stored text keeps its original line breaks, while methods and digest come from the
    // unified form.
    std::string_view lf_text = info.text;
    if (lf_text.find('\r') != std::string_view::npos) {
        unified = unify_newlines(lf_text);
        lf_text = unified;
    }
    info.methods = parse_methods(lf_text, true);
    // The decoded text is valid UTF-8, so hashing it directly gives the same digest as sha256_text
    // without a second check.
    info.hash = sha256_hex(normalize_bsl(lf_text));
    return info;
}

}  // namespace korvane
