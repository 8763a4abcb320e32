/*
 * Walks folder trees and does small file operations in two sets of definitions, one on POSIX calls
 * and one on the Windows API and std::filesystem, with the preprocessor choosing between them. A
 * walk reads a whole folder, sorts it, shows its entries to the visitor and only then descends,
 * lengthening and cutting back one shared relative path. The folder times it collects use the same
 * units as RootHandle::dir_mtime, so the two can be compared later. The POSIX walker notes a
 * failure and walk_tree throws it once the descriptors are closed, while the Windows walk throws
 * from inside the recursion.
 */
#include "engine/dumps/platform.hpp"

#include <algorithm>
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

#include "engine/core/windows_api.hpp"
#endif

namespace fs = std::filesystem;

namespace korvane::dumps_platform {

namespace {

// A folder that cannot be listed would make every module below it look
// removed, so the walk stops with an error naming it.
[[noreturn]] void throw_unlistable(const std::string& folder, const std::error_code& ec) {
    // The text gives the folder, the system's reason, the fact that the analysis was stopped, and
    // the advice to check access rights to the dump.
    throw KorvaneError("Не удалось прочитать папку " + folder + ": " + ec.message() +
                       ". Анализ остановлен: без этой папки результат был бы неверным. Проверьте "
                       "права доступа к выгрузке.");
}

// An entry of a listed folder: a link to a folder is reported as a folder
// (is_dir) but not entered (real_dir stays false).
struct Listed {
    std::string name;
    bool is_dir = false;
    // Both walks descend on this flag alone, so a symbolic link pointing back up the tree cannot
    // send them round in a circle.
    bool real_dir = false;
};

// Byte order of the UTF-8 names, the same on every system.
void sort_by_name(std::vector<Listed>& listed) {
    // std::string compares bytes as unsigned values, so "Z" (0x5A) comes before "a" (0x61) and
    // ASCII names come before Cyrillic ones, whatever the locale.
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
}

}  // namespace

#ifndef _WIN32

namespace {

// The seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit
// time_t. 2 s and 5 ns give 2000000005.
std::int64_t mtime_ns_of(const struct stat& st) {
#if defined(__APPLE__)
    return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL +
           st.st_mtimespec.tv_nsec;
#else
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
}

// Holds the state of one walk. Every level of the recursion works on the same rel_: it remembers
// the length it started with, appends entry names behind it and cuts back to it before returning.
class PosixWalker {
  public:
    PosixWalker(const std::function<bool(const WalkEntry&)>& visit, std::vector<DirStamp>* dirs)
        : visit_(visit), dirs_(dirs) {}

    // The folder (relative path) that could not be listed and the system's
    // error number; empty when the walk was complete.
    std::string failed_rel;
    // Zero means no failure. walk_tree tests this number and not failed_rel, because a failure at
    // the root itself leaves the path empty too. It also tells a failure from a visitor's stop, as
    // walk_dir returns false for both.
    int failed_errno = 0;

    // Takes ownership of fd. Returns false when the visitor asked to stop or
    // a folder could not be listed.
    bool walk_dir(int fd) {
        // Taken before the listing: an entry added while it runs changes the
        // folder's time after this.
        if (dirs_) {
            struct stat st;
            if (fstat(fd, &st) != 0) {
                // errno is read before close(), which may overwrite it.
                fail(errno);
                close(fd);
                return false;
            }
            // The stamp goes in before any sub-folder is opened, so a parent always precedes its
            // children in the list.
            dirs_->push_back({rel_.empty() ? std::string(".") : rel_, mtime_ns_of(st)});
        }
        // From here on the stream owns fd and closedir() releases it. Before this call succeeds,
        // the error paths have to close fd themselves.
        DIR* dir = fdopendir(fd);
        if (!dir) {
            fail(errno);
            close(fd);
            return false;
        }
        std::vector<Listed> listed;
        if (!list_dir(dir, listed)) {
            closedir(dir);
            return false;
        }
        // Sorted, so that nothing read from a dump depends on the order the
        // file system lists a folder in.
        sort_by_name(listed);
        // For a folder "a" the base is 1: the entry "b" makes rel_ "a/b" with its name at offset
        // 2. At the root the base is 0 and no separator is added, so paths never start with "/".
        const std::size_t base = rel_.size();
        std::vector<std::string> subdirs;
        bool go_on = true;
        for (const Listed& item : listed) {
            rel_.resize(base);
            if (base != 0) rel_.push_back('/');
            const std::size_t name_at = rel_.size();
            rel_.append(item.name);
            // Both views point into rel_, which the next entry overwrites, so a visitor that keeps
            // a path must copy it.
            WalkEntry entry{rel_, std::string_view(rel_).substr(name_at), item.is_dir};
            if (!visit_(entry)) {
                go_on = false;
                break;
            }
            if (item.real_dir) subdirs.push_back(item.name);
        }
        if (go_on) {
            for (const std::string& sub : subdirs) {
                // Opening relative to the parent's descriptor avoids resolving the full path
                // again, and is why dir stays open during the recursion, at one descriptor per
                // level. O_NOFOLLOW makes the open fail if the folder was replaced by a link after
                // it was listed.
                int sub_fd = openat(dirfd(dir), sub.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // The path is rebuilt before the result is checked, so that fail() records this
                // sub-folder and not the last entry visited.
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
    // Every entry of the folder but "." and "..". False when the listing
    // failed part-way.
    bool list_dir(DIR* dir, std::vector<Listed>& listed) {
        for (;;) {
            // readdir() returns null both at the end and on an error, and leaves errno alone at
            // the end. Without the reset, an old error number would look like a failed listing.
            errno = 0;
            dirent* e = readdir(dir);
            if (e == nullptr) {
                if (errno == 0) return true;
                fail(errno);
                return false;
            }
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            unsigned char type = e->d_type;
            // Some file systems do not fill in the entry type, so it is asked for here without
            // following links. If that fails as well, the entry is still listed, as something
            // other than a folder.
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
                // Flags of 0 follow the link. A dangling link fails the call and is therefore
                // reported as a file.
                is_dir = fstatat(dirfd(dir), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            listed.push_back({n, is_dir, type == DT_DIR});
        }
    }

    // Keeps only the first failure. An error number of 0 becomes EIO, since 0 would read as "no
    // failure" in walk_tree.
    void fail(int error) {
        if (failed_errno != 0) return;
        failed_errno = error != 0 ? error : EIO;
        failed_rel = rel_;
    }

    // A reference, so the visitor must outlive the walker. dirs_ may be null, and then no folder
    // times are read.
    const std::function<bool(const WalkEntry&)>& visit_;
    std::vector<DirStamp>* dirs_;
    std::string rel_;
};

}  // namespace

void walk_tree(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit,
               std::vector<DirStamp>* dirs) {
    // No O_NOFOLLOW here, unlike for sub-folders: the root itself may be a link to a folder.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A root that does not exist is the caller's concern; one that exists
        // but cannot be read is not an empty folder.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw_unlistable(path_text(root), std::error_code(errno, std::generic_category()));
    }
    PosixWalker walker(visit, dirs);
    walker.walk_dir(fd);
    // A walk stopped by the visitor leaves the number at 0 and ends quietly.
    if (walker.failed_errno != 0) {
        throw_unlistable(join_root(path_text(root), walker.failed_rel),
                         std::error_code(walker.failed_errno, std::generic_category()));
    }
}

std::string join_root(std::string_view root_text, std::string_view rel) {
    std::string out;
    out.reserve(root_text.size() + rel.size() + 1);
    out.append(root_text);
    // A root of "/" already ends in the separator: "/" and "a" give "/a", while "/d" and "a/b"
    // give "/d/a/b".
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
}

RootHandle::RootHandle(const fs::path& root) : root_(root) {
    // A failed open is not reported here. It leaves fd_ negative, and then exists() answers false
    // and dir_mtime() gives nothing.
    fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

RootHandle::~RootHandle() {
    if (fd_ >= 0) close(fd_);
}

bool RootHandle::exists(const std::string& rel) const {
    if (fd_ < 0) return false;
    // Links are followed, so a link whose target is gone counts as missing.
    return faccessat(fd_, rel.c_str(), F_OK, 0) == 0;
}

std::optional<std::int64_t> RootHandle::dir_mtime(const std::string& rel) const {
    struct stat st;
    // Links are not followed, to match the walk, which lists no folder through a link and so has
    // no stamp for one.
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

bool set_modification_time(const fs::path& path, std::int64_t mtime_ns) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(mtime_ns / 1000000000LL);
    times[1].tv_nsec = static_cast<long>(mtime_ns % 1000000000LL);
    // Division truncates toward zero, but tv_nsec must lie in 0..999999999. For -1 ns the division
    // gives 0 s and -1 ns, which becomes -1 s and 999999999 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000L;
        times[1].tv_sec -= 1;
    }
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool is_private_dir(const fs::path& path) {
    struct stat st;
    // lstat() looks at the path itself, so a link to a suitable folder is still refused.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // 022 covers the write bits of group and others: 0755 passes, 0775 leaves 020 and fails. Read
    // access by others is accepted, unlike in ensure_private_dir.
    return (st.st_mode & 022) == 0;
}

bool is_private_file(const fs::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string user_folder_suffix() {
    // User id 1000 gives "-1000". The effective id is the one the ownership checks above compare
    // with.
    return "-" + std::to_string(static_cast<unsigned long long>(geteuid()));
}

bool ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    // The error is dropped because mkdir() below fails when the parent is still missing. Parents
    // get default permissions; only the last folder is made 0700.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // EEXIST is no success yet: the path may be a file, a link or another user's folder, which the
    // checks below refuse.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // An existing folder of the user is tightened instead of refused: 0755 leaves 055 under the
    // mask and is changed to 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

bool write_replace(const fs::path& dir, const std::string& temp_stem, const fs::path& target,
                   std::string_view bytes) {
    const fs::path tmp = dir / path_from_text(temp_stem + "." + random_hex(8) + ".tmp");
    // O_EXCL fails if the name is already taken, so an existing file is never overwritten.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        // write() may take fewer bytes than asked. With 10 bytes left and 4 written, the next
        // round starts 4 bytes further on with 6 left. A call interrupted by a signal is repeated.
        ssize_t n = write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides too whether the
    // target is replaced.
    if (close(fd) != 0) ok = false;
    // rename() swaps the file in as one step, so readers see the old contents or the new, never a
    // part. It works only within one file system, so dir and target have to share one.
    if (ok && rename(tmp.c_str(), target.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

#else  // _WIN32

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01; the stamps count
// nanoseconds from 1970-01-01, as on the other systems.
constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000LL;

// Joins the two 32-bit halves, shifts the epoch and turns 100 ns steps into nanoseconds: 10000000
// ticks past the Unix epoch give 1000000000.
std::int64_t mtime_ns_of(const FILETIME& t) {
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - kFiletimeUnixEpoch) * 100;
}

// The attributes of a file or folder with its full-precision times
// (std::filesystem of MinGW-w64 gives whole seconds, so a folder changed in
// the second of the walk would look unchanged). The path is used as given:
// the walk's folders are in the extended form already.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes_of(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

bool walk_dir(const fs::path& dir, std::string& rel,
              const std::function<bool(const WalkEntry&)>& visit, std::vector<DirStamp>* dirs) {
    std::error_code ec;
    // Taken before the listing: an entry added while it runs changes the
    // folder's time after this.
    if (dirs) {
        const auto data = attributes_of(dir);
        if (!data) {
            throw_unlistable(path_text(dir), std::error_code(static_cast<int>(GetLastError()),
                                                             std::system_category()));
        }
        dirs->push_back({rel.empty() ? std::string(".") : rel, mtime_ns_of(data->ftLastWriteTime)});
    }
    std::vector<Listed> listed;
    fs::directory_iterator it(dir, ec);
    if (ec) throw_unlistable(path_text(dir), ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw_unlistable(path_text(dir), ec);
        const fs::directory_entry& e = *it;
        const bool link = e.is_symlink(ec);
        // is_directory() follows links and is_symlink() does not, so a symbolic link to a folder
        // gets is_dir without real_dir.
        const bool is_dir = e.is_directory(ec);
        listed.push_back({path_text(e.path().filename()), is_dir, is_dir && !link});
    }
    // A failed increment turns the iterator into the end iterator, so the loop finishes without
    // reaching its own check. Without this one, a listing cut short would pass for a complete one.
    if (ec) throw_unlistable(path_text(dir), ec);
    // Sorted like the POSIX walk: NTFS lists in its own order, FAT and
    // network folders in others.
    sort_by_name(listed);
    const std::size_t base = rel.size();
    std::vector<std::string> subdirs;
    for (const Listed& item : listed) {
        rel.resize(base);
        if (base != 0) rel.push_back('/');
        const std::size_t name_at = rel.size();
        rel.append(item.name);
        WalkEntry entry{rel, std::string_view(rel).substr(name_at), item.is_dir};
        if (!visit(entry)) {
            rel.resize(base);
            return false;
        }
        if (item.real_dir) subdirs.push_back(item.name);
    }
    for (const std::string& sub : subdirs) {
        rel.resize(base);
        if (base != 0) rel.push_back('/');
        rel.append(sub);
        // The child path is built on dir, so the extended form given to the root carries down to
        // every level.
        if (!walk_dir(dir / path_from_text(sub), rel, visit, dirs)) {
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
    // Starts empty, which stands for the root. The result of walk_dir is not needed: false means
    // only that the visitor stopped, as failures throw.
    std::string rel;
    // Deep form folders of large dumps pass 260 characters.
    walk_dir(platform::long_path(root), rel, visit, dirs);
}

std::string join_root(std::string_view root_text, std::string_view rel) {
    // make_preferred() turns the "/" of rel into backslashes: "C:\d" and "a/b" give "C:\d\a\b".
    return path_text((path_from_text(root_text) / path_from_text(rel)).make_preferred());
}

// No handle is opened here; fd_ stays unused and each check joins its path to root_.
RootHandle::RootHandle(const fs::path& root) : root_(root) {}
RootHandle::~RootHandle() = default;

bool RootHandle::exists(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(root_ / path_from_text(rel), ec);
}

std::optional<std::int64_t> RootHandle::dir_mtime(const std::string& rel) const {
    const auto data = attributes_of(platform::long_path(root_ / path_from_text(rel)));
    // A link or junction to a folder is no folder of the walk.
    if (!data || !(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return mtime_ns_of(data->ftLastWriteTime);
}

std::optional<FileStamp> stamp(const fs::path& path) {
    std::error_code ec;
    const fs::path& p = path;
    auto status = fs::status(p, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    const auto data = attributes_of(platform::long_path(p));
    if (!data) return std::nullopt;
    FileStamp s;
    // Only a regular file has its size read; for a folder it stays 0.
    if (fs::is_regular_file(status)) s.size = fs::file_size(p, ec);
    s.mtime_ns = mtime_ns_of(data->ftLastWriteTime);
    return s;
}

bool is_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool set_modification_time(const fs::path& path, std::int64_t mtime_ns) {
    // Steps of 100 ns are the finest the system stores, so the last two digits are lost:
    // 1234567890 ns reads back as 1234567800.
    const std::int64_t ticks = mtime_ns / 100 + kFiletimeUnixEpoch;
    if (ticks < 0) return false;
    // A folder opens only with backup semantics; writing its attributes needs no more.
    HANDLE handle = CreateFileW(platform::long_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    // The null pointers leave the creation and access times as they are.
    const bool ok = SetFileTime(handle, nullptr, nullptr, &written) != 0;
    CloseHandle(handle);
    return ok;
}

bool is_private_dir(const fs::path& path) {
    std::error_code ec;
    // symlink_status() does not follow a link, so a symbolic link to a folder gives false, as does
    // a missing path.
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool ensure_private_dir(const fs::path& path) {
    std::error_code ec;
    // The error is ignored because the check that follows decides, whether the folder was just
    // made or existed before.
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
        // The inner block closes the stream before the rename, which Windows would normally refuse
        // for a file still open for writing.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing brings buffered write errors to light while the temporary file can still be
        // dropped and the target is untouched.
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
