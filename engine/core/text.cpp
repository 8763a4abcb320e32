/*
 * Works on UTF-8 text: decoding and repair, case conversion, trimming, line splitting, HTML
 * escaping and the formatting of doubles. Decoding rests on valid_sequence(), which judges the
 * bytes at one position; utf8_next() wraps it and feeds the case conversion and the trimming.
 * Malformed bytes are no error for the decoders, which put U+FFFD in their place. Functions that
 * return views, such as trim() and split_lf_views(), point into the caller's text, so that text
 * must outlive the result.
 */
#include "engine/core/text.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/bidi.hpp"

namespace korvane {

namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there are
// not a valid sequence. `max_prefix` receives the length of the longest valid
// prefix (the "maximal subpart" that a decoder replaces by one U+FFFD).
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& max_prefix) {
    // The first byte is read without a check, so callers must pass pos < s.size().
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    std::size_t left = s.size() - pos;
    unsigned char c = p[0];
    max_prefix = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // The range of the second byte. Some lead bytes narrow it, which rejects overlong forms (E0 80
    // 80), surrogates (ED A0 80) and values above 0x10FFFF (F4 90 80 80). C0 and C1 could only
    // start overlong forms, so they are no lead bytes at all.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (k >= left) return 0;
        unsigned char b = p[k];
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // The bytes so far are a valid start. For E2 82 41 the result is 0 with max_prefix 2,
        // which leaves the 41 to be read as its own character.
        max_prefix = k + 1;
    }
    return need;
}

// Joins the payload bits of a sequence that valid_sequence() has accepted, with n its length, and
// checks nothing itself. D0 96 gives (0x10 << 6) | 0x16 = 0x416, the letter Ж.
char32_t decode_at(const unsigned char* p, std::size_t n) {
    switch (n) {
        case 1:
            return p[0];
        case 2:
            return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        case 3:
            return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        default:
            return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                   (p[3] & 0x3Fu);
    }
}

bool is_cased(char32_t cp) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
           cat == UTF8PROC_CATEGORY_LT;
}

// Tells which characters final_sigma() looks through, so that an apostrophe or a combining accent
// does not count as the end of a word.
bool is_case_ignorable(char32_t cp) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
        cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK)
        return true;
    return cp == U'\'' || cp == U'.' || cp == U':' || cp == U'^' || cp == U'`' || cp == 0x00AD ||
           cp == 0x00B7 || cp == 0x2018 || cp == 0x2019 || cp == 0x2024 || cp == 0x2027;
}

// Final_Sigma: preceded by a cased letter and not followed by one (case-ignorable
// characters in between are skipped).
bool final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
    // The nearest character that is not ignorable decides. A sigma standing alone has no letter
    // before it and so is not final.
    std::size_t j = i;
    bool before = false;
    while (j > 0) {
        --j;
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
    }
    if (!before) return false;
    for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    // Nothing but ignorable characters follows, so the word ends with the text.
    return true;
}

}  // namespace

// Needs pos < s.size() and moves pos on by at least one byte, so loops over it end. A malformed
// sequence is stepped over byte by byte: a text of E2 82 gives two U+FFFD here but one in
// utf8_sanitize().
char32_t utf8_next(std::string_view s, std::size_t& pos) {
    std::size_t prefix;
    std::size_t n = valid_sequence(s, pos, prefix);
    if (n == 0) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = decode_at(reinterpret_cast<const unsigned char*>(s.data()) + pos, n);
    pos += n;
    return cp;
}

// The size of cp alone picks the form of one to four bytes, so cp must be a real code point.
// 0x20AC takes the three-byte form and becomes E2 82 AC.
void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::vector<char32_t> utf8_decode(std::string_view s) {
    std::vector<char32_t> out;
    // A code point takes at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size())
        out.push_back(utf8_next(s, pos));
    return out;
}

// Counts code points, each malformed byte as one, so the result equals the size of utf8_decode(s).
std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0, pos = 0;
    while (pos < s.size()) {
        utf8_next(s, pos);
        ++n;
    }
    return n;
}

bool utf8_valid(std::string_view s) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = begin + s.size();
    std::size_t prefix;
    while (p < end) {
        // Runs of ASCII eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // A set top bit in any of the eight bytes means a non-ASCII byte; the mask is the same
            // for each byte, so byte order does not matter. The memcpy() allows reading from an
            // unaligned address.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF) {  // two-byte forms: Cyrillic, Latin-1
            // After C2 to DF any continuation byte is valid, so this common case can skip
            // valid_sequence().
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
        } else {
            const std::size_t n = valid_sequence(s, static_cast<std::size_t>(p - begin), prefix);
            if (n == 0) return false;
            p += n;
        }
    }
    return true;
}

std::string utf8_sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0, prefix;
    while (pos < s.size()) {
        std::size_t n = valid_sequence(s, pos, prefix);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // valid_sequence() sets prefix to at least 1, so the loop moves on even over a lone
            // bad byte.
            pos += prefix;
        } else {
            out.append(s.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool ascii = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (char c : s)
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
        return out;
    }
    // The sigma rule looks at neighbors on both sides, so the whole text is decoded before any of
    // it is converted.
    std::vector<char32_t> cps = utf8_decode(s);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        if (cp < 0x80) {
            out.push_back((cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32)
                                                   : static_cast<char>(cp));
        } else if (cp == 0x0130) {
            // U+0130 lowers to two code points, which utf8proc_tolower() cannot return, as it maps
            // one to one.
            utf8_append(out, U'i');
            utf8_append(out, 0x0307);
        } else if (cp == 0x03A3) {
            // 0x03C2 is the form of sigma at the end of a word, 0x03C3 the form elsewhere.
            utf8_append(out, final_sigma(cps, i) ? 0x03C2 : 0x03C3);
        } else {
            utf8_append(out,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
        }
    }
    return out;
}

// Folds for comparison rather than display, and may lengthen the text: ß becomes "ss". Unlike
// to_lower(), it looks at one character at a time, with no regard to its neighbors.
std::string case_fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    utf8proc_int32_t buf[8];
    while (pos < s.size()) {
        char32_t cp = utf8_next(s, pos);
        if (cp < 0x80) {
            out.push_back((cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp + 32)
                                                   : static_cast<char>(cp));
            continue;
        }
        int boundclass = UTF8PROC_BOUNDCLASS_START;
        utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 8,
                                                     UTF8PROC_CASEFOLD, &boundclass);
        // A negative n is an error, and an n above 8 is the size that the buffer lacked. In these
        // cases, and when nothing came out, the character is kept as it is instead of being lost.
        if (n <= 0 || n > 8) {
            utf8_append(out, cp);
            continue;
        }
        for (utf8proc_ssize_t k = 0; k < n; ++k)
            utf8_append(out, static_cast<char32_t>(buf[k]));
    }
    return out;
}

// The Unicode White_Space characters plus the separators 0x1C to 0x1F. Zero-width characters such
// as U+200B and U+FEFF are not among them, so trimming leaves a byte order mark in place.
bool is_space(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view ltrim(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t next = pos;
        char32_t cp = utf8_next(s, next);
        if (!is_space(cp)) break;
        pos = next;
    }
    return s.substr(pos);
}

std::string_view rtrim(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // Step back to the lead byte of the last character.
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        std::size_t p = start;
        char32_t cp = utf8_next(s, p);
        // For a space followed by a stray 80 byte, the step back lands on the space, which ends
        // one byte short of `end`. Without this test the space would be taken for the last
        // character and both bytes would be cut.
        if (p != end) {
            // Not one well-formed character: the last byte stands alone.
            start = end - 1;
            cp = 0xFFFD;
        }
        if (!is_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return rtrim(ltrim(s));
}

bool is_blank(std::string_view s) {
    return trim(s).empty();
}

std::string unify_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r') {
            out.push_back('\n');
            // Skips the second half of a pair, so "\r\n" gives one newline and "\r\r\n" gives two.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Gives one piece more than there are "\n" in the text: an empty text gives one empty piece, and
// "a\n" gives "a" and "". A "\r" stays at the end of its piece.
std::vector<std::string_view> split_lf_views(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> split_lf(std::string_view s) {
    std::vector<std::string> out;
    for (auto v : split_lf_views(s))
        out.emplace_back(v);
    return out;
}

namespace {
// Unlike split_lf_views(), it also breaks at "\r" and "\r\n" and adds no empty line after a final
// break: "a\r\nb\r" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string> split_lines_impl(std::string_view s, bool keepends) {
    std::vector<std::string> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n' || c == '\r') {
            std::size_t eol = i;
            std::size_t next = i + 1;
            if (c == '\r' && next < s.size() && s[next] == '\n') ++next;
            out.emplace_back(s.substr(start, (keepends ? next : eol) - start));
            start = i = next;
        } else {
            ++i;
        }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}
}  // namespace

std::vector<std::string> split_lines(std::string_view s) {
    return split_lines_impl(s, false);
}
std::vector<std::string> split_lines_keepends(std::string_view s) {
    return split_lines_impl(s, true);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    std::size_t total = 0;
    for (const auto& p : parts)
        total += p.size() + sep.size();
    // Counts one separator too many, which only reserves a little more than needed.
    out.reserve(total);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

std::string html_escape(std::string_view text) {
    std::string shown;
    // Done before the escaping, so any markup characters in the replacement text are escaped as
    // well.
    if (has_bidi_controls(text)) shown = show_bidi_controls(text);
    // With nothing replaced, `shown` is still empty and the original text is used without a copy.
    const std::string_view s = shown.empty() ? text : std::string_view(shown);
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Both kinds of quotes are escaped, so the result also fits an attribute value quoted
            // either way.
            case '\'':
                out += "&#x27;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

double round3(double v) {
    if (!std::isfinite(v)) return v;
    char buf[64];
    // Rounds through decimal text instead of scaling by 1000, which would add a rounding error of
    // its own: 0.12345 becomes "0.123" and then the double nearest to it.
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return std::strtod(buf, nullptr);
}

std::string format_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Zero equals negative zero in a comparison, so only signbit() can tell which one it is.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars() writes the fewest digits that read back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci: [-]d[.ddd]e[+-]XX
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    int decpt = exp10 + 1;  // position of the decimal point after the first digit
    std::string out = neg ? "-" : "";
    // Plain notation covers magnitudes from 0.0001 (decpt -3) to just below 1e16 (decpt 16), the
    // range in which Python's repr() uses it too.
    if (decpt > -4 && decpt <= 16) {
        // 0.00123 has the digits "123" and decpt -2, so two zeros go after "0.".
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
            // 1500 has the digits "15" and decpt 4: two zeros fill up the whole part, and ".0"
            // keeps the text recognizable as a float.
            out += digits;
            out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            // 12.5 has the digits "125" and decpt 2, so the point goes after the second digit.
            out += digits.substr(0, decpt);
            out += ".";
            out += digits.substr(decpt);
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += ".";
            out += digits.substr(1);
        }
        char eb[16];
        // The exponent has a sign and at least two digits: 1e-5 gives "1e-05" and 1e16 gives
        // "1e+16".
        std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += eb;
    }
    return out;
}

}  // namespace korvane
