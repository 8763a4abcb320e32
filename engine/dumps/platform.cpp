#include "engine/dumps/platform.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#endif
#if defined(__linux__)
#include <pthread.h>
#endif
#ifdef _WIN32
#include <chrono>
#include <fstream>
#endif

namespace fs = std::filesystem;

namespace korvane::dumps_platform {

namespace {

// A folder that cannot be listed would make every module below it look
// removed, so the walk stops with an error naming it.
[[noreturn]] void throw_unlistable(const std::string& folder, const std::error_code& ec) {
    throw KorvaneError("Не удалось прочитать папку " + folder + ": " + ec.message() +
                       ". Анализ остановлен: без этой папки результат был бы неверным. Проверьте "
                       "права доступа к выгрузке.");
}

}  // namespace

#ifndef _WIN32

namespace {

std::int64_t mtime_ns_of(const struct stat& st) {
#if defined(__APPLE__)
    return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL +
           st.st_mtimespec.tv_nsec;
#else
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
}

class PosixWalker {
  public:
    PosixWalker(const std::function<bool(const WalkEntry&)>& visit, std::vector<DirStamp>* dirs)
        : visit_(visit), dirs_(dirs) {}

    // The folder (relative path) that could not be listed and the system's
    // error number; empty when the walk was complete.
    std::string failed_rel;
    int failed_errno = 0;

    // Takes ownership of fd. Returns false when the visitor asked to stop or
    // a folder could not be listed.
    bool walk_dir(int fd) {
        // Taken before the listing: an entry added while it runs changes the
        // folder's time after this.
        if (dirs_) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                fail(errno);
                close(fd);
                return false;
            }
            dirs_->push_back({rel_.empty() ? std::string(".") : rel_, mtime_ns_of(st)});
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            fail(errno);
            close(fd);
            return false;
        }
        const std::size_t base = rel_.size();
        std::vector<std::string> subdirs;
        bool go_on = true;
        for (;;) {
            errno = 0;
            dirent* e = readdir(dir);
            if (e == nullptr) {
                if (errno != 0) {
                    fail(errno);
                    go_on = false;
                }
                break;
            }
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (S_ISDIR(st.st_mode))
                        type = DT_DIR;
                    else if (S_ISLNK(st.st_mode))
                        type = DT_LNK;
                    else
                        type = DT_REG;
                }
            }
            bool is_dir = type == DT_DIR;
            if (type == DT_LNK) {
                struct stat st;
                is_dir = fstatat(dirfd(dir), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            rel_.resize(base);
            if (base != 0) rel_.push_back('/');
            const std::size_t name_at = rel_.size();
            rel_.append(n);
            WalkEntry entry{rel_, std::string_view(rel_).substr(name_at), is_dir};
            if (!visit_(entry)) {
                go_on = false;
                break;
            }
            if (type == DT_DIR) subdirs.emplace_back(n);
        }
        if (go_on) {
            for (const std::string& sub : subdirs) {
                int sub_fd = openat(dirfd(dir), sub.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                rel_.resize(base);
                if (base != 0) rel_.push_back('/');
                rel_.append(sub);
                if (sub_fd < 0) {
                    fail(errno);
                    go_on = false;
                    break;
                }
                if (!walk_dir(sub_fd)) {
                    go_on = false;
                    break;
                }
            }
        }
        rel_.resize(base);
        closedir(dir);
        return go_on;
    }

  private:
    void fail(int error) {
        if (failed_errno != 0) return;
        failed_errno = error != 0 ? error : EIO;
        failed_rel = rel_;
    }

    const std::function<bool(const WalkEntry&)>& visit_;
    std::vector<DirStamp>* dirs_;
    std::string rel_;
};

}  // namespace

void walk_tree(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit,
               std::vector<DirStamp>* dirs) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A root that does not exist is the caller's concern; one that exists
        // but cannot be read is not an empty folder.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw_unlistable(path_text(root), std::error_code(errno, std::generic_category()));
    }
    PosixWalker walker(visit, dirs);
    walker.walk_dir(fd);
    if (walker.failed_errno != 0) {
        throw_unlistable(join_root(path_text(root), walker.failed_rel),
                         std::error_code(walker.failed_errno, std::generic_category()));
    }
}

std::string join_root(std::string_view root_text, std::string_view rel) {
    std::string out;
    out.reserve(root_text.size() + rel.size() + 1);
    out.append(root_text);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
}

RootHandle::RootHandle(const fs::path& root) : root_(root) {
    fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

RootHandle::~RootHandle() {
    if (fd_ >= 0) close(fd_);
}

bool RootHandle::exists(const std::string& rel) const {
    if (fd_ < 0) return false;
    return faccessat(fd_, rel.c_str(), F_OK, 0) == 0;
}

std::optional<std::int64_t> RootHandle::dir_mtime(const std::string& rel) const {
    struct stat st;
    if (fd_ < 0 || fstatat(fd_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return mtime_ns_of(st);
}

std::optional<FileStamp> stamp(const fs::path& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    s.mtime_ns = mtime_ns_of(st);
    return s;
}

bool is_regular_file(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_private_dir(const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return (st.st_mode & 022) == 0;
}

bool is_private_file(const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string user_folder_suffix() {
    return "-" + std::to_string(static_cast<unsigned long long>(geteuid()));
}

bool ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

bool write_replace(const fs::path& dir, const std::string& temp_stem, const fs::path& target,
                   std::string_view bytes) {
    const fs::path tmp = dir / path_from_text(temp_stem + "." + random_hex(8) + ".tmp");
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), target.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

#else  // _WIN32

namespace {

std::int64_t mtime_ns_of(const fs::file_time_type& t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool walk_dir(const fs::path& dir, std::string& rel,
              const std::function<bool(const WalkEntry&)>& visit, std::vector<DirStamp>* dirs) {
    std::error_code ec;
    // Taken before the listing: an entry added while it runs changes the
    // folder's time after this.
    if (dirs) {
        const auto time = fs::last_write_time(dir, ec);
        if (ec) throw_unlistable(path_text(dir), ec);
        dirs->push_back({rel.empty() ? std::string(".") : rel, mtime_ns_of(time)});
    }
    fs::directory_iterator it(dir, ec);
    if (ec) throw_unlistable(path_text(dir), ec);
    const std::size_t base = rel.size();
    std::vector<fs::path> subdirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw_unlistable(path_text(dir), ec);
        const fs::directory_entry& e = *it;
        std::string name = path_text(e.path().filename());
        bool link = e.is_symlink(ec);
        bool is_dir = e.is_directory(ec);
        rel.resize(base);
        if (base != 0) rel.push_back('/');
        const std::size_t name_at = rel.size();
        rel.append(name);
        WalkEntry entry{rel, std::string_view(rel).substr(name_at), is_dir};
        if (!visit(entry)) {
            rel.resize(base);
            return false;
        }
        if (is_dir && !link) subdirs.push_back(e.path());
    }
    for (const fs::path& sub : subdirs) {
        rel.resize(base);
        if (base != 0) rel.push_back('/');
        rel.append(path_text(sub.filename()));
        if (!walk_dir(sub, rel, visit, dirs)) {
            rel.resize(base);
            return false;
        }
    }
    rel.resize(base);
    return true;
}

}  // namespace

void walk_tree(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit,
               std::vector<DirStamp>* dirs) {
    std::string rel;
    // Deep form folders of large dumps pass 260 characters.
    walk_dir(platform::long_path(root), rel, visit, dirs);
}

std::string join_root(std::string_view root_text, std::string_view rel) {
    return path_text((path_from_text(root_text) / path_from_text(rel)).make_preferred());
}

RootHandle::RootHandle(const fs::path& root) : root_(root) {}
RootHandle::~RootHandle() = default;

bool RootHandle::exists(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(root_ / path_from_text(rel), ec);
}

std::optional<std::int64_t> RootHandle::dir_mtime(const std::string& rel) const {
    std::error_code ec;
    const fs::path dir = root_ / path_from_text(rel);
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
    const auto time = fs::last_write_time(dir, ec);
    if (ec) return std::nullopt;
    return mtime_ns_of(time);
}

std::optional<FileStamp> stamp(const fs::path& path) {
    std::error_code ec;
    const fs::path& p = path;
    auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    FileStamp s;
    if (fs::is_regular_file(status)) s.size = fs::file_size(p, ec);
    s.mtime_ns = mtime_ns_of(fs::last_write_time(p, ec));
    return s;
}

bool is_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_private_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return is_private_dir(path);
}

bool is_private_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::string user_folder_suffix() {
    return std::string();
}

bool write_replace(const fs::path& dir, const std::string& temp_stem, const fs::path& target,
                   std::string_view bytes) {
    const fs::path tmp = dir / path_from_text(temp_stem + "." + random_hex(8) + ".tmp");
    std::error_code ec;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        std::error_code ec2;
        fs::remove(tmp, ec2);
        return false;
    }
    return true;
}

#endif

}  // namespace korvane::dumps_platform
