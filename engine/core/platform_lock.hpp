#pragma once
// An exclusive lock on a folder, so that two runs never write one output
// folder at the same time: the folder itself is locked where the system allows
// it (nothing is written into it), otherwise a lock file ".korvane-lock" inside
// it, which the system deletes with its handle. The system drops the lock (and
// the file) when the process ends, also when it is killed.
#include <filesystem>

namespace korvane::platform {

class FolderLock {
  public:
    // Takes the lock on an existing folder (a missing one is not locked).
    // Throws KorvaneError saying that another run uses the folder when the
    // lock is held elsewhere.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace korvane::platform
