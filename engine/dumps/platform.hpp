#pragma once
// The few file-system operations the dumps layer needs in a cheaper form than
// std::filesystem gives them: a directory walk that does not stat every entry,
// existence checks relative to an open root, size and modification time in
// nanoseconds, a private folder and an exclusive temporary file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::dumps_platform {

struct WalkEntry {
    std::string_view rel;   // path relative to the walked root, "/"-separated
    std::string_view name;  // last component
    bool is_dir = false;
};

// Walks everything below root, top-down: the entries of a folder in listing
// order, then its sub-folders one after another. Symbolic links to folders are
// reported as entries but not entered; a link to a file is reported as a file.
// A folder that exists but cannot be listed (no permission, an I/O error)
// throws KorvaneError naming it; a root that does not exist gives no entries.
// The visitor returns false to stop the walk.
void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit);

// "root" + separator + rel (rel uses "/"), in the platform's path form.
std::string join_root(std::string_view root, std::string_view rel);

// An open root folder for many cheap existence checks of relative paths.
class RootHandle {
  public:
    explicit RootHandle(const std::string& root);
    ~RootHandle();
    RootHandle(const RootHandle&) = delete;
    RootHandle& operator=(const RootHandle&) = delete;
    bool exists(const std::string& rel) const;

  private:
    std::string root_;
    int fd_ = -1;
};

struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
};
// Size and modification time of an existing regular file or folder (links followed).
std::optional<FileStamp> stamp(const std::string& path);
bool is_regular_file(const std::string& path);

// Makes sure the folder exists (with its parents), is a real folder owned by the
// current user and private to that user where the system has such a notion.
// Returns false when the folder cannot be used.
bool ensure_private_dir(const std::string& path);
// True when the folder is a real folder owned by the current user.
bool is_private_dir(const std::string& path);

// True when the file is a regular file (not a link) owned by the current user
// and writable by nobody else, so that its contents can be trusted.
bool is_private_file(const std::string& path);
// A suffix that gives each user of the machine their own folder name in a
// shared temporary folder ("-<user id>"; empty where temporary folders are
// per user anyway).
std::string user_folder_suffix();

// Writes bytes to a new file in `dir` with a unique name (created exclusively,
// owner-only), then renames it over `target`. Returns false on any failure and
// leaves no temporary file behind.
bool write_replace(const std::string& dir, const std::string& temp_stem, const std::string& target,
                   std::string_view bytes);

}  // namespace korvane::dumps_platform
