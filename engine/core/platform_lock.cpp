/*
 * Holds a folder for one run from the constructor to the destructor. A lock held elsewhere is
 * reported at once through busy, without waiting, and other errors go to failed with the system's
 * message. Both throw, so a constructed object either holds the lock or was given something that
 * is not an existing folder.
 */
#include "engine/core/platform_lock.hpp"

#include <string>
#include <system_error>

#include "engine/core/json_io.hpp"
#include "engine/core/record.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace fs = std::filesystem;

namespace korvane::platform {

namespace {

#ifdef _WIN32
constexpr const char* kLockFile = ".korvane-lock";
#endif

[[noreturn]] void busy(const fs::path& folder) {
    throw KorvaneError("Папка результатов " + path_text(folder) +
                       " сейчас используется другим запуском Korvane (исправление, проверка плана "
                       "или AI-разбор). Дождитесь его завершения и повторите.");
}

[[noreturn]] void failed(const fs::path& file, const std::error_code& ec) {
    throw KorvaneError("Не удалось заблокировать папку результатов: " + path_text(file) + ": " +
                       ec.message());
}

}  // namespace

FolderLock::FolderLock(const fs::path& folder) {
    std::error_code ec;
    // The handle keeps its empty value here, so the destructor has nothing to release.
    if (!fs::is_directory(folder, ec)) return;
#ifdef _WIN32
    const fs::path file = folder / kLockFile;
    // Opened exclusively and deleted by the system when the handle closes, also
    // when the process is killed, so the file never outlives the run.
    HANDLE h =
        CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) busy(folder);
        failed(file, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    handle_ = h;
#else
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy would
    // hold the lock after this object closed its own.
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) failed(folder, std::error_code(errno, std::generic_category()));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, so the reason is saved first.
        const int error = errno;
        close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) busy(folder);
        failed(folder, std::error_code(error, std::generic_category()));
    }
#endif
}

FolderLock::~FolderLock() {
#ifdef _WIN32
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#else
    if (fd_ >= 0) close(fd_);
#endif
}

}  // namespace korvane::platform
