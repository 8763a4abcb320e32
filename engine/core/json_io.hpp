#pragma once
// JSON as the engine writes it, and whole-file writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/record.hpp"

namespace korvane {

// Pretty JSON: 2-space indent, one member or element per line, ": " after keys,
// insertion order, non-ASCII unescaped, floats in their shortest exact form.
// indent < 0 gives the compact form with ", " and ": " separators.
std::string dump_json(const Record& value, int indent = 2);

// Parses JSON text. With allow_control_chars, raw control characters inside
// strings are accepted as they stand (nothing else is repaired).
// Throws std::invalid_argument with a short English description on bad input,
// and on nesting deeper than kMaxJsonDepth, so that no record the program
// holds is deeper than its writers and copies can handle.
inline constexpr int kMaxJsonDepth = 200;
Record parse_json(std::string_view text, bool allow_control_chars = false);

// Writes a text whole: each LF becomes the platform's native line end, UTF-8
// without byte-order mark, through a temporary file in the same folder and a
// rename. The parent folder must exist.
void write_text_file(const std::filesystem::path& path, std::string_view text);
// The same without line-end conversion.
void write_bytes_file(const std::filesystem::path& path, std::string_view bytes);
// dump_json(value) written with write_text_file.
void write_json_file(const std::filesystem::path& path, const Record& value);

// Reads a whole file as bytes; the error message names the file.
std::string read_file(const std::filesystem::path& path);

// The platform's native line end.
std::string_view native_line_end();
// Converts LF to the native line end.
std::string to_native_line_ends(std::string_view text);

// A scalar as a report prints it: strings as they stand, numbers in decimal
// (floats in their shortest form); anything else, null included, is empty text.
std::string scalar_text(const Record& value);

// Path of a file as text in UTF-8.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace korvane
