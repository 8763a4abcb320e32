/*
 * Brings paths from users, dumps and cache files into forms that can be compared, used as keys or
 * tested for nesting. Some functions work purely on text or path components, while others ask the
 * file system and follow links. output_overlap joins the two: expand_user, resolve_path and
 * normalize_source_path make both sides absolute, then is_within compares them component by
 * component. A refusal comes back as text from output_overlap and as a KorvaneError from
 * check_output_apart and relative_below. Nothing is kept between calls.
 */
#include "engine/dumps/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"

namespace fs = std::filesystem;

namespace korvane {

// Folds ASCII letters of the name only, so lower_suffix must already be lower-case: "Module.BSL"
// matches ".bsl", but no name can match ".BSL".
bool ends_with_ci(std::string_view name, std::string_view lower_suffix) {
    if (name.size() < lower_suffix.size()) return false;
    std::string_view tail = name.substr(name.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_suffix[i]) return false;
    }
    return true;
}

fs::path strip_trailing_separators(fs::path p) {
    // has_relative_path stops the loop at a bare root such as "/", whose filename is also empty
    // and whose parent is itself; without that test the loop would not end.
    while (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

fs::path expand_user(const fs::path& given) {
    const std::string path = path_text(given);
    // Only "~" alone or followed by a separator is expanded; "~name" is returned as given.
    bool tilde = path == "~" || path.rfind("~/", 0) == 0;
#ifdef _WIN32
    tilde = tilde || path.rfind("~\\", 0) == 0;
#endif
    if (!tilde) return given;
    std::string home = platform::environment_value("HOME").value_or(std::string());
#ifdef _WIN32
    if (home.empty()) home = platform::environment_value("USERPROFILE").value_or(std::string());
#endif
    if (home.empty()) return given;
    std::string rest = path.substr(1);
    // Leading separators must go, because appending an absolute path with /= would replace the
    // home folder instead of extending it.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.erase(0, 1);
    fs::path out = path_from_text(home);
    if (!rest.empty()) out /= path_from_text(rest);
    return out;
}

// Absolute form with links and ".." resolved as far as the path exists.
fs::path resolve_path(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.empty() ? fs::current_path(ec) : fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    // The fallback folds ".." by text alone, without following links, so a path that cannot be
    // resolved still gets a usable form.
    if (ec) resolved = abs.lexically_normal();
    return strip_trailing_separators(resolved);
}

// A cached relative path must stay below its root.
bool safe_relative_path(const std::string& rel) {
    if (rel.empty() || rel.find('\0') != std::string::npos) return false;
    if (rel.front() == '/' || rel.front() == '\\') return false;
    // Refuses a drive prefix such as "C:x", which on Windows would leave the root without a
    // leading separator.
    if (rel.size() >= 2 && rel[1] == ':') return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        // Compares whole components, with both separators honoured on every platform: "a/../b" and
        // "a\..\b" are refused, while "a/..b" passes.
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// The relative-path key. ASCII and the basic Cyrillic block are lower-cased
// here directly (their full lower-casing is a plain offset); anything else goes
// through the general Unicode lower-casing.
void lower_key_in_place(std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
            continue;
        }
        // A lead byte at the very end gets 0 as its partner, which fits no range below and sends
        // the text to the general lower-casing.
        auto d = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
        if (c == 0xD0 && d >= 0x80 && d <= 0xBF) {
            if (d <= 0x8F) {  // U+0400..U+040F -> U+0450..U+045F
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(d + 0x10);
            } else if (d <= 0x9F) {  // U+0410..U+041F -> U+0430..U+043F
                // For example U+0414, bytes D0 94, becomes D0 B4, which is U+0434. The other two
                // ranges also change the lead byte, as their lower-case letters lie in the D1
                // block: U+0420, D0 A0, becomes D1 80.
                out[i + 1] = static_cast<char>(d + 0x20);
            } else if (d <= 0xAF) {  // U+0420..U+042F -> U+0440..U+044F
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(d - 0x20);
            }
        } else if (!(c == 0xD1 && d >= 0x80 && d <= 0x9F)) {
            // The part already done is lower-cased the same way.
            out = to_lower(out);
            return;
        }
        // Steps over the second byte of the pair; the loop's own increment then reaches the next
        // character.
        ++i;
    }
}

std::string path_key(std::string_view rel) {
    std::string out(rel);
    lower_key_in_place(out);
    return out;
}

std::string relative_below(const fs::path& root, const fs::path& path) {
    fs::path r = strip_trailing_separators(root);
    fs::path rel = path.lexically_relative(r);
    // The test is lexical, without touching the disk. A path equal to the root gives "." and is
    // accepted; an empty result means the two have no common base, such as an absolute and a
    // relative path.
    if (rel.empty() || *rel.begin() == "..") {
        throw KorvaneError("Файл " + path_text(path) + " не находится внутри каталога " +
                           path_text(root));
    }
    auto u8 = rel.generic_u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::string lexical_relative_text(const fs::path& full, const fs::path& root) {
    const fs::path rel = full.lexically_relative(root);
    // Unlike relative_below this does not throw: with no relative form the full path is returned,
    // and a path outside the root may come back starting with "..".
    if (rel.empty()) return path_text(full);
    std::string text = path_text(rel);
    if constexpr (fs::path::preferred_separator == '\\') {
        std::replace(text.begin(), text.end(), '\\', '/');
    }
    return text;
}

// Works on text alone: root "/dumps/a" and "/dumps/a/x/y.bsl" give "x/y.bsl". Text that does not
// start with the root, or equals it, is returned whole with its backslashes turned into slashes.
std::string text_after_root(const std::string& root_text, const std::string& full_text) {
    std::string rel = full_text;
    if (full_text.size() > root_text.size() &&
        full_text.compare(0, root_text.size(), root_text) == 0) {
        rel = full_text.substr(root_text.size());
        while (!rel.empty() && (rel.front() == '/' || rel.front() == '\\'))
            rel.erase(rel.begin());
    }
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
}

namespace {

bool same_component(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    return to_lower(path_text(a)) == to_lower(path_text(b));
#else
    return a == b;
#endif
}

}  // namespace

// Equal paths count as within, and "/a/bc" is not within "/a/b" because whole components are
// compared. Pass outer without a trailing separator: that would add an empty last component which
// matches nothing inside.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || !same_component(*i, *o)) return false;
    }
    return true;
}

fs::path comparable_path(const fs::path& p) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) resolved = fs::absolute(p, ec).lexically_normal();
    // Lower-cased on every platform, so the result is for comparing; on a case-sensitive file
    // system it may name a different file.
    return path_from_text(to_lower(path_text(resolved)));
}

bool same_or_inside(const fs::path& inner, const fs::path& outer) {
    fs::path rel = inner.lexically_relative(outer);
    return !rel.empty() && (rel == "." || *rel.begin() != "..");
}

// Only target is resolved through links, so base must already be in resolved form. The base itself
// and a target that cannot be resolved both give false.
bool resolves_strictly_inside(const fs::path& target, const fs::path& base) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return false;
    fs::path rel = resolved.lexically_relative(base);
    if (rel.empty() || rel == ".") return false;
    auto first = rel.begin();
    return first != rel.end() && *first != "..";
}

std::optional<std::string> output_overlap(const fs::path& out_dir,
                                          const std::vector<SourceRoot>& sources) {
    if (out_dir.empty()) return std::nullopt;
    const fs::path out = resolve_path(expand_user(out_dir));
    for (const SourceRoot& source : sources) {
        std::error_code ec;
        // A source that is empty or not an existing directory cannot overlap and is passed over.
        if (source.root.empty() || !fs::is_directory(source.root, ec)) continue;
        const fs::path root = normalize_source_path(source.root);
        // Checked both ways: with a dump in /dumps/a, the output folders /dumps/a/out and /dumps
        // are both refused, while /dumps/b is accepted.
        if (!is_within(out, root) && !is_within(root, out)) continue;
        return "Папка результатов не может совпадать с выгрузкой, находиться внутри неё или "
               "содержать её: Korvane записал бы в выгрузку отчёты и резервные копии. Папка "
               "результатов: " +
               path_text(out) + "; " + source.label + ": " + path_text(root) +
               ". Выберите папку результатов вне выгрузок ДО, ПОСЛЕ и расширений.";
    }
    return std::nullopt;
}

void check_output_apart(const fs::path& out_dir, const std::vector<SourceRoot>& sources) {
    if (auto refusal = output_overlap(out_dir, sources)) throw KorvaneError(*refusal);
}

fs::path normalize_source_path(const fs::path& path) {
    fs::path resolved = resolve_path(expand_user(path));
    std::error_code ec;
    const std::string ext = path_text(resolved.extension());
    // A path to an .xml file stands for the folder that holds it, whereas a folder whose own name
    // ends in .xml is kept. The extension is tested first, so other paths cost no file lookup
    // here.
    if (ext.size() == 4 && ends_with_ci(ext, ".xml") && fs::is_regular_file(resolved, ec)) {
        return resolved.parent_path();
    }
    return resolved;
}

}  // namespace korvane
