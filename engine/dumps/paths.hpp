#pragma once
// Path helpers of the dumps layer: source normalisation, roots without
// trailing separators, relative paths below a root and their lower-cased keys.
// Paths are UTF-8 text.
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

// True when `name` ends with `lower_suffix` (ASCII letters of the name compared
// without case; the suffix is given lower-cased).
bool ends_with_ci(std::string_view name, std::string_view lower_suffix);
// The path without trailing separators (a root such as "/" stays).
std::filesystem::path strip_trailing_separators(std::filesystem::path p);
// A leading "~" replaced by the home folder.
std::filesystem::path expand_user(const std::string& path);
// Absolute form with links and ".." resolved as far as the path exists.
std::filesystem::path resolve_path(const std::filesystem::path& p);
std::string resolve_text(const std::string& root);
// The root as given, without trailing separators: the base of the full paths.
std::string root_base(const std::filesystem::path& root);
// A plain relative path that stays below its root: not empty, not absolute,
// no drive letter, no ".." component.
bool safe_relative_path(const std::string& rel);

// The relative-path key: the path lower-cased (ASCII and the basic Cyrillic
// block directly, anything else through the general Unicode lower-casing).
void lower_key_in_place(std::string& out);
std::string path_key(std::string_view rel);

// The "/"-separated path of `path` relative to `root`; KorvaneError when it is
// not below the root.
std::string relative_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Source normalisation: "~" expanded, absolute, links and ".." resolved; an
// existing .xml file becomes its folder.
std::string normalize_source_path(const std::filesystem::path& path);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
std::string relative_below(const std::string&, const std::string&) = delete;
std::string normalize_source_path(const std::string&) = delete;
std::string root_base(const std::string&) = delete;

}  // namespace korvane
