// The review window's list over a plan of 150 items: the rows read from the
// plan, then filtered, sorted and grouped as the window does on every change
// of a filter (the answer should take well under 50 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/workday_plan.hpp"
#include "engine/review/review_list.hpp"

namespace {

using namespace korvane;

const Record& plan_150() {
    static const Record plan = bench::workday_plan(146);  // 146 findings + 4 calls
    return plan;
}

void BM_ReviewRows(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(review_rows(plan_150()));
}
BENCHMARK(BM_ReviewRows)->Unit(benchmark::kMillisecond);

void BM_FilterSortGroup(benchmark::State& state) {
    const std::vector<ReviewRow> rows = review_rows(plan_150());
    const auto sort = static_cast<ReviewSort>(state.range(0));
    const auto grouping = static_cast<ReviewGrouping>(state.range(1));
    ReviewFilter filter;
    filter.text = state.range(2) ? "заказ" : "";
    for (auto _ : state)
        benchmark::DoNotOptimize(review_list_groups(rows, filter, sort, grouping));
}
BENCHMARK(BM_FilterSortGroup)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
