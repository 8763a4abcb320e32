/*
 * Writes and parses JSON, and reads and writes whole files. Output is built recursively into one
 * string, while input passes a nesting check, and on request an escaping pass, before it reaches
 * the parser. Text going to disk gets the platform's line ends and then takes the same route as
 * raw bytes: a temporary file beside the target, renamed over it once complete. A reader of the
 * target therefore meets the old content or the new, not a half-written file.
 */
#include "engine/core/json_io.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/platform_read.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/hash.hpp"
#include "engine/core/text.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

void dump_string(std::string& out, const std::string& s) {
    out.push_back('"');
    std::string clean;
    const std::string* src = &s;
    // Invalid UTF-8 is repaired into a copy; a valid string is written straight from the original
    // without copying.
    if (!utf8_valid(s)) {
        clean = utf8_sanitize(s);
        src = &clean;
    }
    for (char ch : *src) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// A negative indent puts everything on one line with ", " between items. Zero or more starts a new
// line per item, padded by indent times level: with indent 2, items of the outermost array get 2
// spaces and its closing bracket none.
void dump_value(std::string& out, const Record& v, int indent, int level) {
    auto newline = [&](int lvl) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * lvl), ' ');
    };
    switch (v.type()) {
        case Record::value_t::null:
            out += "null";
            break;
        case Record::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Record::value_t::number_integer:
            out += std::to_string(v.get<long long>());
            break;
        case Record::value_t::number_unsigned:
            out += std::to_string(v.get<unsigned long long>());
            break;
        case Record::value_t::number_float: {
            double d = v.get<double>();
            // JSON has no notation for NaN or infinity, so both are written as null.
            out += std::isfinite(d) ? format_float(d) : "null";
            break;
        }
        case Record::value_t::string:
            dump_string(out, v.get_ref<const std::string&>());
            break;
        case Record::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& el : v) {
                if (!first) out += indent >= 0 ? "," : ", ";
                first = false;
                if (indent >= 0) newline(level + 1);
                dump_value(out, el, indent, level + 1);
            }
            if (indent >= 0) newline(level);
            out.push_back(']');
            break;
        }
        case Record::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += indent >= 0 ? "," : ", ";
                first = false;
                if (indent >= 0) newline(level + 1);
                dump_string(out, it.key());
                out += ": ";
                dump_value(out, it.value(), indent, level + 1);
            }
            if (indent >= 0) newline(level);
            out.push_back('}');
            break;
        }
        case Record::value_t::binary:
        case Record::value_t::discarded:
            out += "null";
            break;
    }
}

// Escapes raw control characters that stand inside string literals.
std::string escape_raw_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (ch == '\\') {
                escaped = true;
            } else if (ch == '"') {
                in_string = false;
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                continue;
            }
        } else if (ch == '"') {
            in_string = true;
        }
        out.push_back(ch);
    }
    return out;
}

}  // namespace

std::string dump_json(const Record& value, int indent) {
    std::string out;
    dump_value(out, value, indent, 0);
    return out;
}

namespace {

// Refuses arrays and objects nested deeper than the limit, counting brackets
// outside strings; runs before the parser, which would otherwise build the
// whole deep value first.
void check_json_depth(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so that \" does not end the string and expose its
            // brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Depth equal to the limit still passes; the next opening bracket throws.
            if (++depth > kMaxJsonDepth) {
                throw std::invalid_argument("JSON nesting deeper than " +
                                            std::to_string(kMaxJsonDepth) + " levels");
            }
        } else if (c == ']' || c == '}') {
            // A stray closing bracket can take the count below zero; the parser then rejects such
            // text.
            --depth;
        }
    }
}

}  // namespace

// Excessive depth and malformed text both reach the caller as std::invalid_argument, so callers
// need not know the parser's own exception types.
Record parse_json(std::string_view text, bool allow_control_chars) {
    check_json_depth(text);
    try {
        if (allow_control_chars) {
            // The parser refuses raw control characters inside strings, hence the rewriting first.
            // Those between tokens are left alone, since line feeds and tabs are legal whitespace
            // there.
            std::string fixed = escape_raw_controls(text);
            return Record::parse(fixed);
        }
        return Record::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(e.what());
    }
}

std::string_view native_line_end() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// Expects plain \n ends: where the native end is \r\n, an existing \r\n would become \r\r\n.
std::string to_native_line_ends(std::string_view text) {
    std::string_view eol = native_line_end();
    if (eol == "\n") return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 20);
    for (char c : text) {
        if (c == '\n')
            out.append(eol);
        else
            out.push_back(c);
    }
    return out;
}

void write_bytes_file(const fs::path& path, std::string_view bytes) {
    fs::path dir = path.parent_path();
    // The temporary file shares the target's directory because a rename cannot cross file systems.
    // The random suffix keeps simultaneous writers of one path apart: "a.json" goes through
    // "a.json.tmp-" plus 12 hex digits.
    fs::path tmp = (dir.empty() ? fs::path(".") : dir) /
                   path_from_text(path_text(path.filename()) + ".tmp-" + random_hex(6));
    {
        // The enclosing block closes the stream before the rename, as Windows may refuse to rename
        // an open file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw KorvaneError("Не удалось записать файл " + path_text(path) + ": " +
                               std::strerror(errno));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Pushes buffered bytes out so that a failure such as a full disk shows in the check
        // below, before the target is replaced.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw KorvaneError("Не удалось записать файл " + path_text(path));
        }
    }
    // At this point the temporary file is complete and the target still has its old content.
    interruption_point("file-before-rename");
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        // A separate code for the clean-up keeps the rename's error intact for the message.
        std::error_code ec2;
        fs::remove(tmp, ec2);
        throw KorvaneError("Не удалось записать файл " + path_text(path) + ": " + ec.message());
    }
}

void write_text_file(const fs::path& path, std::string_view text) {
    write_bytes_file(path, to_native_line_ends(text));
}

void write_json_file(const fs::path& path, const Record& value) {
    // Line feeds inside strings are already escaped by the dump, so the line-end conversion
    // touches only the layout.
    write_text_file(path, dump_json(value));
}

// Files from the dumps and the output folder are read with their kind's limit
// (platform_read.hpp); this is for the program's own files.
std::string read_file(const fs::path& path) {
    return platform::read_bounded_file(path, kOwnFileReadLimit);
}

std::string scalar_text(const Record& value) {
    switch (value.type()) {
        case Record::value_t::string:
            return value.get<std::string>();
        case Record::value_t::number_integer:
            return std::to_string(value.get<long long>());
        case Record::value_t::number_unsigned:
            return std::to_string(value.get<unsigned long long>());
        case Record::value_t::number_float:
            return format_float(value.get<double>());
        // Null, booleans, arrays and objects give empty text, which the caller cannot tell from an
        // empty string value.
        default:
            return {};
    }
}

std::string path_text(const fs::path& p) {
    // Going through u8string yields UTF-8 on every platform, whereas string() on Windows would use
    // the active code page.
    auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

fs::path path_from_text(std::string_view utf8) {
    // The char8_t type makes the path constructor read the bytes as UTF-8; plain char would mean
    // the native narrow encoding. This reverses path_text.
    std::u8string s(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
    return fs::path(s);
}

}  // namespace korvane
