#pragma once
// Recoverable changes of an output folder after its repair: the new texts of
// some files and the new repair plan are first written whole into one journal
// file (committed by a rename), then into place, then the journal goes. A
// process stopped at any moment leaves either no journal (nothing changed) or a
// complete one that the next command replays, so that "fixed-extension", the
// backups and "repair-plan.json" always end up telling the same story.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.hpp"

namespace korvane {

// The journal file inside the output folder.
inline constexpr const char* kJournalFile = ".korvane-journal";

// One file of a change: its path relative to the output folder (inside
// "fixed-extension", "user-backups" or "ai") and its complete new bytes.
struct OutputFile {
    std::filesystem::path relative;
    std::string bytes;
};

struct OutputChange {
    std::vector<OutputFile> files;
    // The new plan, written after `files`. With `plan_texts` its summary is
    // recomputed and "repair-plan.txt/.html" are written before the JSON;
    // without, only the JSON, as it stands.
    Record plan;
    bool plan_texts = true;
    // Validate the copy again and rewrite the validation files once the
    // files are in place (a change of "fixed-extension").
    bool revalidate = false;
};

// Commits the change: journal, files, the patch of the copy
// ("fixed-extension.patch", built again against the plan's source extension
// with the change's files, or removed when it cannot be built), plan,
// validation, journal removed. The
// caller holds the output folder's lock and has already replayed an earlier
// journal (recover_output_change_locked). A path outside the allowed folders
// or through a link is refused before anything is written.
void commit_output_change(const std::filesystem::path& out_dir, const OutputChange& change);

// Replays a journal left by an interrupted change and removes the leftovers
// of interrupted writes; the caller holds the output folder's lock. Returns
// the Russian message for the user when something was repaired. A damaged
// journal is a KorvaneError that names it, and nothing is changed.
std::optional<std::string> recover_output_change_locked(const std::filesystem::path& out_dir);

// The same for a command that opens an output folder: takes the folder's lock
// only when there is something to repair (a KorvaneError when another run
// holds it).
std::optional<std::string> recover_output_change(const std::filesystem::path& out_dir);

}  // namespace korvane
