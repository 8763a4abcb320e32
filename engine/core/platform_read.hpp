#pragma once
// Reading files that come from outside (the dumps, the output folder, files
// named on the command line) within a size limit: only regular files are
// read, the limit is checked on the opened handle and again while reading, so
// a link to a device, a named pipe or a file that keeps growing cannot make the
// program hang or hold unbounded memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/core/record.hpp"

namespace korvane {

// The largest file of each kind that the program reads.
inline constexpr std::uint64_t kMebibyte = 1024 * 1024;
inline constexpr std::uint64_t kModuleReadLimit = 64 * kMebibyte;       // .bsl modules
inline constexpr std::uint64_t kPlanReadLimit = 256 * kMebibyte;        // repair-plan.json
inline constexpr std::uint64_t kCheckerJsonReadLimit = 64 * kMebibyte;  // --checker-json
inline constexpr std::uint64_t kTextFileReadLimit = 16 * kMebibyte;     // --text-file
inline constexpr std::uint64_t kXmlReadLimit = 128 * kMebibyte;         // dump XML files
// Files the program wrote itself outside the output folder (the path cache).
inline constexpr std::uint64_t kOwnFileReadLimit = 1024 * kMebibyte;

// A file that is not a regular file or is larger than its limit. The message
// names the file and, for the size, the limit. Readers that absorb other
// reading failures let this one through, so that it ends the run.
class FileLimitError : public KorvaneError {
  public:
    using KorvaneError::KorvaneError;
};

namespace platform {

// A regular file opened for reading that yields at most `limit` bytes.
class BoundedFile {
  public:
    // Opens the file without waiting on it (a named pipe does not block) and
    // checks the opened handle: throws FileLimitError when it is not a
    // regular file or its size is over the limit, KorvaneError naming the
    // file when it cannot be opened.
    BoundedFile(const std::filesystem::path& path, std::uint64_t limit);
    ~BoundedFile();
    BoundedFile(const BoundedFile&) = delete;
    BoundedFile& operator=(const BoundedFile&) = delete;

    // The size the handle reported when the file was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to `capacity` bytes; 0 at the end of the file. Throws
    // FileLimitError as soon as the bytes read pass the limit (a file that
    // grows while it is read) and KorvaneError on a failed read.
    std::size_t read(char* buffer, std::size_t capacity);

  private:
    std::filesystem::path path_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
    std::uint64_t total_ = 0;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The whole file through BoundedFile.
std::string read_bounded_file(const std::filesystem::path& path, std::uint64_t limit);

// The Russian text of a limit: "64 МБ" for whole mebibytes, else bytes.
std::string limit_text(std::uint64_t limit);

}  // namespace platform
}  // namespace korvane
