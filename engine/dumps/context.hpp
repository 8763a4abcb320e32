#pragma once
// The analysis context: the typical dumps are listed, and only the typical
// modules that the extension needs are read. The headers included here hold
// the path helpers, the path cache, the path indexes and the matching.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/bsl/bsl.hpp"
#include "engine/core/ordered_map.hpp"
#include "engine/core/record.hpp"
#include "engine/dumps/matching.hpp"
#include "engine/dumps/path_cache.hpp"
#include "engine/dumps/path_index.hpp"
#include "engine/dumps/paths.hpp"

namespace korvane {

inline constexpr const char* kLabelBefore = "Конфигурация ДО";
inline constexpr const char* kLabelAfter = "Конфигурация ПОСЛЕ";
inline constexpr const char* kLabelExtension = "Расширение";

struct AnalysisContext;

// The XML path indexes of the three dumps for the stages after the context
// (the metadata map, the adopted objects, the load check): taken from the
// path cache without checking each path (an entry counts only once its file is
// seen to exist), made on first use and kept for the run, so that a dump's
// hundred thousand XML paths are indexed once. Safe to use from several threads.
class XmlIndexes {
  public:
    enum Side { Before = 0, After = 1, Extension = 2 };
    const PathIndex& get(const AnalysisContext& context, Side side,
                         const ProgressCallback& progress);

  private:
    std::once_flag once_[3];
    PathIndex index_[3];
};

struct AnalysisContext {
    // The three dumps, normalised (absolute, links resolved).
    std::filesystem::path old_root;
    std::filesystem::path new_root;
    std::filesystem::path ext_root;
    PathIndex old_index;
    PathIndex new_index;
    ModuleMap old_modules;
    ModuleMap new_modules;
    ModuleMap ext_modules;
    int workers = 2;
    // The run's index memo (not owned), or null: the later stages' XML
    // indexes go through it as well.
    IndexMemo* index_memo = nullptr;
    std::shared_ptr<XmlIndexes> xml_indexes = std::make_shared<XmlIndexes>();

    const PathIndex& xml_index(XmlIndexes::Side side, const ProgressCallback& progress = {}) const {
        return xml_indexes->get(*this, side, progress);
    }
};

// Returns the normalised path or throws KorvaneError with the quick message.
std::filesystem::path quick_validate_dump(const std::filesystem::path& path,
                                          const std::string& label);
// Worker count: a given value clamped to 1..16; otherwise the processor count
// (4 when unknown) clamped to 2..8.
int worker_count(std::optional<long long> workers);
// The same with the processor count given (0: unknown).
int worker_count(std::optional<long long> workers, unsigned processor_count);

ModuleInfo load_module_path(const std::filesystem::path& root, const std::filesystem::path& path);
ModuleMap load_modules_parallel(const std::filesystem::path& root,
                                const std::vector<std::string>& paths, int workers,
                                const std::string& label, const ProgressCallback& progress);

AnalysisContext build_context(const std::filesystem::path& old_root,
                              const std::filesystem::path& new_root,
                              const std::filesystem::path& ext_root,
                              const ProgressCallback& progress, std::optional<long long> workers,
                              IndexMemo* memo = nullptr);

// UTF-8 text is not taken for a location: it would become a path through the
// system's narrow encoding. Callers convert with path_from_text or platform::user_path.
std::filesystem::path quick_validate_dump(const std::string&, const std::string&) = delete;
ModuleInfo load_module_path(const std::string&, const std::string&) = delete;
ModuleInfo load_module_path(const std::filesystem::path&, const std::string&) = delete;
ModuleMap load_modules_parallel(const std::string&, const std::vector<std::string>&, int,
                                const std::string&, const ProgressCallback&) = delete;
AnalysisContext build_context(const std::string&, const std::string&, const std::string&,
                              const ProgressCallback&, std::optional<long long>,
                              IndexMemo* = nullptr) = delete;

}  // namespace korvane
