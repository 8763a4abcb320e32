// The line-level three-way merge over the method triples that
// compare_merge.py extracts from generated dumps (KORVANE_MERGE_CASES names
// the folder: one sub-folder per method with base.txt, theirs.txt = updated
// typical body, ours.txt = extension body). Without it, synthetic triples.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/merge.hpp"

namespace {

namespace fs = std::filesystem;

// Filled by position in triples(), so the field order matters: swapping two fields would swap the
// sides of the merge and still compile.
struct Triple {
    std::vector<std::string> base, updated, extension;
};

std::vector<std::string> lines_of(const fs::path& p) {
    std::string text = korvane::read_file(p);
    std::vector<std::string> lines = korvane::split_lf(text);
    // Drops the empty element left by a final newline, so a text with one and a text without give
    // the same lines. Just one is removed: a blank line before it stays.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

const std::vector<Triple>& triples() {
    static const std::vector<Triple> all = [] {
        std::vector<Triple> out;
        if (const char* dir = std::getenv("KORVANE_MERGE_CASES")) {
            std::vector<fs::path> cases;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_directory()) cases.push_back(e.path());
            // directory_iterator lists entries in an unspecified order; sorting keeps the order of
            // the merges the same from run to run.
            std::sort(cases.begin(), cases.end());
            for (const auto& c : cases)
                out.push_back({lines_of(c / "base.txt"), lines_of(c / "theirs.txt"),
                               lines_of(c / "ours.txt")});
            return out;
        }
        for (int m = 0; m < 300; ++m) {
            Triple t;
            for (int i = 0; i < 60; ++i)
                t.base.push_back("\tСтрока" + std::to_string(m) + "_" + std::to_string(i) + " = 1;");
            t.updated = t.base;
            t.updated.insert(t.updated.begin() + 5, "\tНоваяТиповая();");
            t.extension = t.base;
            t.extension.insert(t.extension.begin() + (m % 2 ? 5 : 40), "\tРасш_Вызов();");
            out.push_back(std::move(t));
        }
        return out;
    }();
    return all;
}

void BM_ThreeWayMerge(benchmark::State& state) {
    const auto& all = triples();
    std::size_t clean = 0;
    for (auto _ : state) {
        // Restarted so that the counter holds the clean merges of one pass.
        clean = 0;
        for (const auto& t : all) {
            korvane::MergeResult r = korvane::three_way_merge_lines(t.base, t.updated, t.extension);
            clean += r.clean ? 1 : 0;
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["methods"] = static_cast<double>(all.size());
    state.counters["clean"] = static_cast<double>(clean);
    // The rate multiplies by the iterations and divides by the elapsed time, and kInvert turns
    // methods per second into seconds per method: 300 methods in a 3 ms pass give 0.00001.
    state.counters["per_method_us"] = benchmark::Counter(
        static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThreeWayMerge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
