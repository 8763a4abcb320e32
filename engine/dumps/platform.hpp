#pragma once
// The few file-system operations the dumps layer needs in a cheaper form than
// std::filesystem gives them: a directory walk that does not stat every entry,
// existence checks relative to an open root, size and modification time in
// nanoseconds, a private folder and an exclusive temporary file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::dumps_platform {

struct WalkEntry {
    std::string_view rel;   // path relative to the walked root, "/"-separated
    std::string_view name;  // last component
    bool is_dir = false;
};

// A folder listed by a walk: its path relative to the root ("." for the root
// itself, "/"-separated) and its modification time in nanoseconds, taken just
// before it was listed. Adding, removing or renaming an entry of the folder
// changes that time.
struct DirStamp {
    std::string rel;
    std::int64_t mtime_ns = 0;
    bool operator==(const DirStamp&) const = default;
};

// Walks everything below root, top-down: the entries of a folder in listing
// order, then its sub-folders one after another. Symbolic links to folders are
// reported as entries but not entered; a link to a file is reported as a file.
// A folder that exists but cannot be listed (no permission, an I/O error)
// throws KorvaneError naming it; a root that does not exist gives no entries.
// The visitor returns false to stop the walk. With `dirs`, every folder listed
// is added to it, the root first.
void walk_tree(const std::filesystem::path& root,
               const std::function<bool(const WalkEntry&)>& visit,
               std::vector<DirStamp>* dirs = nullptr);

// The text of a file below a root as path indexes keep it: the root's text
// (UTF-8, no trailing separator) + separator + rel (rel uses "/"), in the
// platform's path form. Built as text because an index holds tens of thousands.
std::string join_root(std::string_view root_text, std::string_view rel);

// An open root folder for many cheap existence checks of relative paths.
class RootHandle {
  public:
    explicit RootHandle(const std::filesystem::path& root);
    ~RootHandle();
    RootHandle(const RootHandle&) = delete;
    RootHandle& operator=(const RootHandle&) = delete;
    bool exists(const std::string& rel) const;
    // The modification time (nanoseconds) of the folder at rel ("." for the
    // root), as a walk records it; nothing when it is not a folder (a link to
    // one included) or cannot be looked at. One stat, no listing.
    std::optional<std::int64_t> dir_mtime(const std::string& rel) const;

  private:
    std::filesystem::path root_;
    int fd_ = -1;
};

struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
};
// Size and modification time of an existing regular file or folder (links followed).
std::optional<FileStamp> stamp(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
// Sets the modification time (nanoseconds, as stamp gives it) of an existing
// file or folder (links followed); false when it cannot. Folders too on
// Windows, where std::filesystem of MinGW-w64 sets only the times of files.
bool set_modification_time(const std::filesystem::path& path, std::int64_t mtime_ns);

// Makes sure the folder exists (with its parents), is a real folder owned by the
// current user and private to that user where the system has such a notion.
// Returns false when the folder cannot be used.
bool ensure_private_dir(const std::filesystem::path& path);
// True when the folder is a real folder owned by the current user.
bool is_private_dir(const std::filesystem::path& path);

// True when the file is a regular file (not a link) owned by the current user
// and writable by nobody else, so that its contents can be trusted.
bool is_private_file(const std::filesystem::path& path);
// A suffix that gives each user of the machine their own folder name in a
// shared temporary folder ("-<user id>"; empty where temporary folders are
// per user anyway).
std::string user_folder_suffix();

// Writes bytes to a new file in `dir` with a unique name (created exclusively,
// owner-only), then renames it over `target`. Returns false on any failure and
// leaves no temporary file behind.
bool write_replace(const std::filesystem::path& dir, const std::string& temp_stem,
                   const std::filesystem::path& target, std::string_view bytes);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text.
void walk_tree(const std::string&, const std::function<bool(const WalkEntry&)>&,
               std::vector<DirStamp>* = nullptr) = delete;
std::optional<FileStamp> stamp(const std::string&) = delete;
bool is_regular_file(const std::string&) = delete;
bool ensure_private_dir(const std::string&) = delete;
bool is_private_dir(const std::string&) = delete;
bool is_private_file(const std::string&) = delete;

}  // namespace korvane::dumps_platform
