// A hand-edited "repair-plan.json": the loader refuses it with a KorvaneError
// or returns a plan that the reports render and the revert check judges
// without crashing.
#include <string>

#include "engine/core/bidi.hpp"
#include "engine/core/record.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/review/review_list.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = korvane::fuzz::scratch_dir();
    korvane::fuzz::write_bytes(dir / "repair-plan.json",
                               std::string_view(reinterpret_cast<const char*>(data), size));
    Record plan;
    try {
        plan = load_repair_plan(dir);
    } catch (const KorvaneError&) {
        return 0;
    }
    // Direction controls in any field are shown by name, never written raw.
    check(!has_bidi_controls(repair_report_txt(plan)), "text report shows controls by name");
    check(!has_bidi_controls(repair_report_html(plan)), "HTML report shows controls by name");
    // The review list either lists the plan or names its damaged index.
    try {
        review_rows(plan);
    } catch (const KorvaneError& e) {
        korvane::fuzz::check(std::string(e.what()).find(" поле index не является целым числом.") !=
                                 std::string::npos,
                             "the list refuses a plan only for a damaged index");
    }
    if (plan.contains("items") && plan["items"].is_array()) {
        long long index = 0;
        for (const Record& item : plan["items"]) {
            try {
                check_revertible(item, ++index);
            } catch (const KorvaneError&) {
            }
        }
    }
    return 0;
}
