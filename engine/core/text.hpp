#pragma once
// UTF-8 text helpers: decoding, Unicode case mapping, white space, line splits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Decodes one code point at `pos` (advanced past it). Invalid bytes decode to
// U+FFFD one byte at a time.
char32_t utf8_next(std::string_view s, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);
std::vector<char32_t> utf8_decode(std::string_view s);
std::size_t utf8_length(std::string_view s);
// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valid(std::string_view s);
// Replaces every maximal invalid subsequence with U+FFFD.
std::string utf8_sanitize(std::string_view s);

// Full Unicode lower-casing (U+0130 and the final sigma included).
std::string to_lower(std::string_view s);
// Full Unicode case folding.
std::string case_fold(std::string_view s);

// White space for trimming: the White_Space property plus U+001C..U+001F.
bool is_space(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view ltrim(std::string_view s);
std::string_view rtrim(std::string_view s);
bool is_blank(std::string_view s);

// Replaces CR LF by LF, then every remaining CR by LF.
std::string unify_newlines(std::string_view s);
// Split at LF, every piece kept (a final LF gives an empty last piece).
std::vector<std::string> split_lf(std::string_view s);
std::vector<std::string_view> split_lf_views(std::string_view s);
// Split at CR LF, lone CR and LF; a final break does not start an empty line.
std::vector<std::string> split_lines(std::string_view s);
// The same split with every line keeping its terminator.
std::vector<std::string> split_lines_keepends(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Escapes & < > " ' as &amp; &lt; &gt; &quot; &#x27;, direction controls as &lt;U+202E&gt;.
std::string html_escape(std::string_view s);

// printf("%.3f") then read back: rounding of ratios and confidences.
double round3(double v);
// Python repr of a float (the shortest form that reads back exactly).
std::string format_float(double v);

}  // namespace korvane
