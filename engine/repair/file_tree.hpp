#pragma once
// File-tree operations of a repair run (creating, removing, moving and copying
// folders without following links) and the guard that keeps an output folder
// apart from the dumps.
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/dumps/paths.hpp"

namespace korvane {

// A file-name-safe form of a text, cut to `limit` characters: letters (Latin
// and Cyrillic), digits, "_", "." and "-" kept, every other run made one "_",
// "_" trimmed at both ends ("item" when nothing is left).
std::string safe_filename(const std::string& text, std::size_t limit = 90);

// Throws KorvaneError "<what> <path>: <system message>".
[[noreturn]] void throw_file_error(const std::string& what, const std::filesystem::path& p,
                                   const std::error_code& ec);

using DumpRoot = SourceRoot;

// Refuses (KorvaneError, output_overlap's text) an output folder whose
// preparation or later user changes would write into a dump or delete one: the
// folder is a dump, lies inside one or holds one at any depth (its
// "user-backups", "ai", "previous-runs" and the folders a run recreates among
// them). Roots that are not folders are skipped.
void check_output_folder(const std::filesystem::path& out_dir, const std::vector<DumpRoot>& roots);

// Removes a file or folder with all its content; a link is removed, never its
// target. Read-only entries are made writable first when a plain removal fails.
void remove_tree(const std::filesystem::path& p);
// Creates the folder and its parents; KorvaneError when it is not a folder after.
void create_folder(const std::filesystem::path& p);
// Replaces `to` (removed first) by `from`, renamed.
void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies one file over `to`, owner-writable, with the modification time of `from`.
void copy_file_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a folder tree: files with contents and modification times, folders,
// and links as links (never followed, so nothing outside the tree is read
// or copied). Throws KorvaneError naming the entry that failed.
void copy_tree_keeping_links(const std::filesystem::path& src, const std::filesystem::path& dst);

// Refuses (KorvaneError) a write of `target` below `out_dir` when a folder
// between them is a link: the write would land outside the output folder.
void check_no_links_between(const std::filesystem::path& out_dir,
                            const std::filesystem::path& target);

// Removes a file or a tree without following links; failures are ignored.
void discard_tree(const std::filesystem::path& p) noexcept;

}  // namespace korvane
