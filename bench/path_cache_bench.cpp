// The warm path cache on generated dumps: the folder check alone (one stat per
// folder of BEFORE and AFTER, the two dumps side by side as the index threads
// run them) and the whole load of both cached .bsl lists.
//
//   KORVANE_BENCH_DUMPS=DIR path_cache_bench
//
// DIR holds before/ and after/ made by gen_dumps.py; the caches are written
// by a walk first when they are missing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/core/json_io.hpp"
#include "engine/dumps/path_cache.hpp"
#include "engine/dumps/path_index.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

struct Dump {
    fs::path root;
    PathCacheContents contents;
};

// Both dumps with their cached contents; empty when KORVANE_BENCH_DUMPS is not set.
const std::vector<Dump>& dumps() {
    static const std::vector<Dump> loaded = [] {
        std::vector<Dump> out;
        const char* dir = std::getenv("KORVANE_BENCH_DUMPS");
        if (!dir) return out;
        for (const char* side : {"before", "after"}) {
            Dump d;
            d.root = fs::path(dir) / side;
            index_bsl_paths(d.root, side, {});
            auto contents = parse_path_cache(read_file(cache_file(d.root, "bsl")));
            if (!contents) return std::vector<Dump>{};
            d.contents = std::move(*contents);
            out.push_back(std::move(d));
        }
        return out;
    }();
    return loaded;
}

template <class Body>
void both_side_by_side(const Body& body) {
    std::thread other([&] { body(dumps()[1]); });
    body(dumps()[0]);
    other.join();
}

void BM_FolderCheckBothDumps(benchmark::State& state) {
    if (dumps().empty()) {
        state.SkipWithError("set KORVANE_BENCH_DUMPS to a folder made by bench/gen_dumps.py");
        return;
    }
    for (auto _ : state) {
        both_side_by_side([](const Dump& d) {
            if (!dirs_unchanged(d.root, d.contents.dirs)) std::abort();
        });
    }
    state.counters["folders"] =
        static_cast<double>(dumps()[0].contents.dirs.size() + dumps()[1].contents.dirs.size());
}
BENCHMARK(BM_FolderCheckBothDumps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmBslListsBothDumps(benchmark::State& state) {
    if (dumps().empty()) {
        state.SkipWithError("set KORVANE_BENCH_DUMPS to a folder made by bench/gen_dumps.py");
        return;
    }
    for (auto _ : state) {
        both_side_by_side([](const Dump& d) {
            if (!load_path_cache(d.root, "bsl")) std::abort();
        });
    }
}
BENCHMARK(BM_WarmBslListsBothDumps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
