// Apply then revert on a real output folder (a repair of the example dumps):
// apply either refuses and leaves every file as it was, or it succeeds and the
// revert restores the copy byte for byte.
#include <filesystem>
#include <map>
#include <string>

#include "engine/core/json_io.hpp"
#include "engine/core/record.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"
#include "fuzz/fuzz_support.hpp"

namespace fs = std::filesystem;
using namespace korvane;
using korvane::fuzz::check;
using korvane::fuzz::Choices;

namespace {

struct Folder {
    fs::path out;
    long long index = 0;
    std::string recommended;
};

const Folder& folder() {
    static const Folder made = [] {
        Folder f;
        const fs::path examples = fs::path(KORVANE_SOURCE_DIR) / "examples";
        f.out = korvane::fuzz::scratch_dir() / "out";
        Record bundle = prepare_repairs(
            path_text(examples / "before"), path_text(examples / "after"),
            path_text(examples / "extension"), path_text(f.out), std::nullopt, {}, 1);
        write_repair_reports(bundle, f.out);
        const Record plan = load_repair_plan(f.out);
        for (const Record& item : plan["items"]) {
            if (item["status"] != "PROPOSAL_READY") continue;
            f.index = item["index"].get<long long>();
            f.recommended = item["proposal"]["recommended_text"].get<std::string>();
            break;
        }
        check(f.index > 0, "the examples have a PROPOSAL_READY item");
        return f;
    }();
    return made;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[path_text(entry.path().lexically_relative(root))] =
                korvane::fuzz::read_bytes(entry.path());
    return files;
}

}  // namespace

// The repair that makes the folder takes seconds; doing it before the first
// input keeps it out of the per-input timeout and the execution rate.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Folder& f = folder();
    Choices in(data, size);
    // Mostly the recommended text with the input spliced in, so that the
    // declaration check is passed often; sometimes the input alone.
    std::string text;
    if (in.below(4) == 0) {
        text = std::string(in.rest());
    } else {
        const std::size_t at = (in.byte() * 256u + in.byte()) % (f.recommended.size() + 1);
        text = f.recommended.substr(0, at) + std::string(in.rest()) + f.recommended.substr(at);
    }
    const auto copy = snapshot(f.out / "fixed-extension");
    const std::string plan = korvane::fuzz::read_bytes(f.out / "repair-plan.json");
    const std::string patch = korvane::fuzz::read_bytes(f.out / "fixed-extension.patch");
    try {
        apply_user_resolution(f.out, f.index, text);
    } catch (const KorvaneError&) {
        check(snapshot(f.out / "fixed-extension") == copy, "a refused apply changes no module");
        check(korvane::fuzz::read_bytes(f.out / "repair-plan.json") == plan,
              "a refused apply leaves the plan");
        check(korvane::fuzz::read_bytes(f.out / "fixed-extension.patch") == patch,
              "a refused apply leaves the patch");
        return 0;
    }
    revert_user_resolution(f.out, f.index);
    check(snapshot(f.out / "fixed-extension") == copy, "revert restores the copy byte for byte");
    check(korvane::fuzz::read_bytes(f.out / "fixed-extension.patch") == patch,
          "revert restores the patch");
    return 0;
}
