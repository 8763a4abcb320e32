/*
 * Reads files with an upper limit on their size. The BoundedFile constructor opens the file,
 * refuses folders and anything that is not a regular file, and compares the reported size with the
 * limit. Because a file can grow afterwards or report a wrong size, read counts the bytes in
 * total_ and checks the limit again. read_bounded_file builds on both to return the whole content.
 * Exceeding the limit or not being a regular file raises FileLimitError, other failures
 * KorvaneError.
 */
#include "engine/core/platform_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"

#ifdef _WIN32
#include "engine/core/windows_api.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

std::string read_failure(const fs::path& path, const std::string& reason) {
    return "Не удалось прочитать файл " + path_text(path) + ": " + reason;
}

[[noreturn]] void throw_not_regular(const fs::path& path) {
    throw FileLimitError(read_failure(path, "это не обычный файл (канал, устройство или сокет)"));
}

[[noreturn]] void throw_over_limit(const fs::path& path, std::uint64_t limit) {
    throw FileLimitError(read_failure(path, "файл больше допустимых " + limit_text(limit)));
}

#ifndef _WIN32
std::string errno_text(int code) {
    return std::system_category().message(code);
}
#endif

}  // namespace

std::string limit_text(std::uint64_t limit) {
    // Only whole multiples are shortened: 3 * kMebibyte gives "3 МБ", while one byte more is
    // written out in bytes, so the message never rounds.
    if (limit >= kMebibyte && limit % kMebibyte == 0)
        return std::to_string(limit / kMebibyte) + " МБ";
    return std::to_string(limit) + " байт";
}

#ifdef _WIN32

BoundedFile::BoundedFile(const fs::path& path, std::uint64_t limit) : path_(path), limit_(limit) {
    HANDLE h =
        CreateFileW(long_path(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The code is saved before is_directory, whose own system calls could replace it. Opening
        // a folder this way fails with a plain access error, so the check gives a clearer reason.
        const DWORD code = GetLastError();
        std::error_code ec;
        if (fs::is_directory(path, ec)) throw KorvaneError(read_failure(path, "это каталог"));
        throw KorvaneError(
            read_failure(path, std::system_category().message(static_cast<int>(code))));
    }
    handle_ = h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) {
        // Each refusal closes the handle itself, because the destructor does not run for a
        // constructor that throws.
        CloseHandle(h);
        handle_ = nullptr;
        throw_not_regular(path);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(h);
        handle_ = nullptr;
        throw KorvaneError(read_failure(path, "это каталог"));
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size_ > limit_) {
        CloseHandle(h);
        handle_ = nullptr;
        throw_over_limit(path, limit_);
    }
    interruption_point("bounded-read-opened");
}

BoundedFile::~BoundedFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::size_t BoundedFile::read(char* buffer, std::size_t capacity) {
    // One byte past the limit is enough to know that the file is over it.
    const std::uint64_t room = limit_ + 1 - total_;
    // With a limit of 10 and 8 bytes read, room is 3: a file of 10 bytes yields 2 more and then
    // its end, a longer one yields 3, which makes 11 and throws.
    const DWORD want = static_cast<DWORD>(
        std::min<std::uint64_t>({capacity, room, static_cast<std::uint64_t>(1) << 30}));
    DWORD got = 0;
    if (want == 0) return 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer, want, &got, nullptr))
        throw KorvaneError(
            read_failure(path_, std::system_category().message(static_cast<int>(GetLastError()))));
    total_ += got;
    if (total_ > limit_) throw_over_limit(path_, limit_);
    return got;
}

#else

BoundedFile::BoundedFile(const fs::path& path, std::uint64_t limit) : path_(path), limit_(limit) {
    // O_NONBLOCK: opening a named pipe returns at once instead of waiting for
    // a writer; the handle is refused below anyway.
    do {
        // A signal can interrupt the call before it opens anything, so it is repeated.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int code = errno;
        if (code == EISDIR) throw KorvaneError(read_failure(path, "это каталог"));
        throw KorvaneError(read_failure(path, errno_text(code)));
    }
    struct stat st {};
    // Asking the open descriptor, not the path, describes the very file that will be read, even if
    // the path is replaced meanwhile. A folder opens for reading without an error, so it is
    // recognised only here.
    if (::fstat(fd_, &st) != 0) {
        const int code = errno;
        ::close(fd_);
        fd_ = -1;
        throw KorvaneError(read_failure(path, errno_text(code)));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw KorvaneError(read_failure(path, "это каталог"));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw_not_regular(path);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > limit_) {
        ::close(fd_);
        fd_ = -1;
        throw_over_limit(path, limit_);
    }
    interruption_point("bounded-read-opened");
}

BoundedFile::~BoundedFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t BoundedFile::read(char* buffer, std::size_t capacity) {
    // One byte past the limit is enough to know that the file is over it.
    const std::uint64_t room = limit_ + 1 - total_;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({capacity, room, static_cast<std::uint64_t>(1) << 30}));
    // A result of 0 also means the end of the file, so a caller has to offer room for at least one
    // byte.
    if (want == 0) return 0;
    ssize_t got = 0;
    do {
        got = ::read(fd_, buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw KorvaneError(read_failure(path_, errno_text(errno)));
    total_ += static_cast<std::uint64_t>(got);
    if (total_ > limit_) throw_over_limit(path_, limit_);
    return static_cast<std::size_t>(got);
}

#endif

std::string read_bounded_file(const fs::path& path, std::uint64_t limit) {
    BoundedFile file(path, limit);
    constexpr std::size_t kStep = 1 << 20;
    // The reported size plus one byte reads a file that does not change in
    // one call and sees its end without growing the buffer.
    std::string data(static_cast<std::size_t>(std::min(file.size(), limit)) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        // Growing before the read keeps the offered room above zero. A file that reports size 0
        // but has content starts with 1 byte, then gets kStep more, and later the buffer doubles,
        // up to limit + 1. That last size cannot fill up, since read throws once the limit is
        // passed.
        if (filled == data.size())
            data.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(data.size() + std::max(data.size(), kStep), limit + 1)));
        const std::size_t got = file.read(data.data() + filled, data.size() - filled);
        if (got == 0) break;
        filled += got;
    }
    // Cuts off the spare byte and whatever else was not filled.
    data.resize(filled);
    return data;
}

}  // namespace korvane::platform
