#pragma once
// The on-disk path cache: the relative paths of the .bsl / .xml files of a
// root, kept with the root's fingerprint in an owner-only folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

inline constexpr int kCacheSchema = 2;

// The path cache folder: "Korvane-cache-v07-<user id>" in the system temporary
// folder ("Korvane-cache-v07" on Windows, where it is per user anyway), or
// the folder named by the environment variable KORVANE_CACHE_DIR when it is set.
// Cache files are outside input: anything wrong with them is a cache miss.
std::filesystem::path cache_root();
std::string root_fingerprint(const std::filesystem::path& root);
std::filesystem::path cache_file(const std::filesystem::path& root, const std::string& kind);
std::optional<std::vector<std::string>> load_path_cache(const std::filesystem::path& root,
                                                        const std::string& kind);
void save_path_cache(const std::filesystem::path& root, const std::string& kind,
                     const std::vector<std::string>& rel_paths);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
std::string root_fingerprint(const std::string&) = delete;
std::filesystem::path cache_file(const std::string&, const std::string&) = delete;
std::optional<std::vector<std::string>> load_path_cache(const std::string&,
                                                        const std::string&) = delete;
void save_path_cache(const std::string&, const std::string&,
                     const std::vector<std::string>&) = delete;

}  // namespace korvane
