#pragma once
// The patch of a repair: every module of "fixed-extension" that differs from
// the source extension, as a unified diff in git's format with paths relative
// to the extension's root, so that a team can put the repair into a merge
// request of the extension's own repository.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The section of one file: "diff --git a/REL b/REL", "---"/"+++" names and
// hunks with 3 lines of context, each line of the patch ended by LF. The
// files are split into lines at LF only, so that a CR and a byte-order mark
// stay inside the lines as they are; a last line without LF is followed by
// "\ No newline at end of file". `old_bytes` null: a file new in the copy.
// Empty when the bytes are equal.
std::string file_patch(std::string_view rel, const std::string* old_bytes,
                       std::string_view new_bytes);

// New bytes of files of the copy that are not on disk yet, by their
// "/"-separated path relative to the copy.
using PendingFiles = std::map<std::string, std::string>;

// The patch of every module (a regular file named *.bsl, links never
// followed) of `fixed_root` whose bytes differ from the file at the same
// relative path under `source_root`, in byte order of the paths; `pending`
// stands in for the files it names. Nothing (nullopt) when the source root is
// not a folder or a module of either side cannot be read: such a patch would
// not tell the truth.
std::optional<std::string> extension_patch(const std::filesystem::path& source_root,
                                           const std::filesystem::path& fixed_root,
                                           const PendingFiles& pending = {});

// The output folder's patch, when it is a regular file with something in it.
std::optional<std::filesystem::path> existing_patch(const std::filesystem::path& out_dir);

}  // namespace korvane
