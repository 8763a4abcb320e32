#pragma once
// Path helpers: source normalisation, roots without trailing separators,
// relative paths below a root and their lower-cased keys, and the comparisons
// that keep an output folder apart from the dumps.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// True when `name` ends with `lower_suffix` (ASCII letters of the name compared
// without case; the suffix is given lower-cased).
bool ends_with_ci(std::string_view name, std::string_view lower_suffix);
// The path without trailing separators (a root such as "/" stays).
std::filesystem::path strip_trailing_separators(std::filesystem::path p);
// A leading "~" (alone or before a separator) replaced by the home folder.
std::filesystem::path expand_user(const std::filesystem::path& path);
// Absolute form with links and ".." resolved as far as the path exists,
// without trailing separators (an empty path is the current folder).
std::filesystem::path resolve_path(const std::filesystem::path& p);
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
// The "/"-separated lexical path of `full` relative to `root` ("../" parts
// when it is not below); the text of `full` when there is no such path (other
// drive, one absolute and one not).
std::string lexical_relative_text(const std::filesystem::path& full,
                                  const std::filesystem::path& root);
// For a full path as a path index holds it (text): the part after the root's
// text without leading separators, "/"-separated; the whole text,
// "/"-separated, when it does not start with the root's text.
std::string text_after_root(const std::string& root_text, const std::string& full_text);

// True when `inner` is `outer` or lies below it, compared part by part; both
// are given resolved (resolve_path). Letter case counts except on Windows.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The resolved path with every letter lower-cased, for comparisons that ignore
// letter case on every system (names chosen for output folders).
std::filesystem::path comparable_path(const std::filesystem::path& p);
// True when `inner` is `outer` or lies below it, by the lexical relative path;
// for paths made by comparable_path.
bool same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);
// True when `target`, with links resolved, lies strictly inside `base` (given
// resolved); false when it cannot be resolved.
bool resolves_strictly_inside(const std::filesystem::path& target,
                              const std::filesystem::path& base);

// Source normalisation: "~" expanded, absolute, links and ".." resolved; an
// existing .xml file becomes its folder.
std::filesystem::path normalize_source_path(const std::filesystem::path& path);

// The name of a batch's folder of extension dumps in messages.
inline constexpr const char* kLabelExtensionsFolder = "Папка расширений";
// A folder that a run reads, with the name the user knows it by.
struct SourceRoot {
    const char* label;
    std::filesystem::path root;
};
// The refusal of an output folder that is one of the sources, lies inside one
// or holds one at any depth (the run would write reports, backups or earlier
// results into a dump, or remove it): the one Russian text that the console,
// the batch and the desktop show. Both sides are compared resolved (links,
// "..", letter case on Windows); sources that are not folders are skipped.
std::optional<std::string> output_overlap(const std::filesystem::path& out_dir,
                                          const std::vector<SourceRoot>& sources);
// Throws KorvaneError with that text.
void check_output_apart(const std::filesystem::path& out_dir,
                        const std::vector<SourceRoot>& sources);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
std::string relative_below(const std::string&, const std::string&) = delete;
std::filesystem::path normalize_source_path(const std::string&) = delete;
std::filesystem::path expand_user(const std::string&) = delete;
std::string lexical_relative_text(const std::string&, const std::string&) = delete;
bool is_within(const std::string&, const std::string&) = delete;

}  // namespace korvane
