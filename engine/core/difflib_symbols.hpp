#pragma once
// The symbols the sequence matcher works on: lines and code points mapped to
// dense integers (the matcher's internal form).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::difflib_symbols {

// Renumbers b's symbols densely in order of first occurrence and a's symbols
// that b lacks to that count; returns the count.
std::uint32_t renumber(std::vector<std::uint32_t>& a, std::vector<std::uint32_t>& b);

// The lines of b numbered densely in order of first occurrence (equal texts,
// equal numbers) and a's lines with those numbers, a line that b lacks getting
// the count; returns the count.
std::uint32_t number_lines(const std::vector<std::string>& a, const std::vector<std::string>& b,
                           std::vector<std::uint32_t>& sa, std::vector<std::uint32_t>& sb);

// Strict UTF-8 decoding (as Python's codec): a byte that does not start a
// well-formed sequence becomes 0xDC00 + byte (surrogateescape) and decoding
// goes on with the next byte.
void decode_utf8(std::string_view s, std::vector<std::uint32_t>& out);

}  // namespace korvane::difflib_symbols
