// Parsing of untrusted model answers of growing size; the reported complexity
// should stay linear.
//   ProseThenObject - prose with scattered braces, then a valid object;
//   RawTabsInString - one object whose string value is full of raw tabs, so
//                     only the relaxed pass accepts it;
//   Unparseable     - braces and prose that no pass accepts.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/ai/answer.hpp"

namespace {

std::string prose(std::size_t size) {
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size)
        out += "текст {скобка} ";
    return out;
}

void ProseThenObject(benchmark::State& state) {
    const std::string raw =
        prose(static_cast<std::size_t>(state.range(0))) + R"({"decision": "PROPOSAL"})";
    for (auto _ : state)
        benchmark::DoNotOptimize(korvane::parse_ai_json_with_meta(raw));
    state.SetComplexityN(state.range(0));
}

void RawTabsInString(benchmark::State& state) {
    const std::string raw =
        "{\"s\": \"" + std::string(static_cast<std::size_t>(state.range(0)), '\t') + "\"}";
    for (auto _ : state)
        benchmark::DoNotOptimize(korvane::parse_ai_json_with_meta(raw));
    state.SetComplexityN(state.range(0));
}

void Unparseable(benchmark::State& state) {
    std::string raw = "{";
    raw += prose(static_cast<std::size_t>(state.range(0)));
    raw += "}";
    for (auto _ : state)
        benchmark::DoNotOptimize(korvane::parse_ai_json_with_meta(raw));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(ProseThenObject)->RangeMultiplier(4)->Range(1 << 14, 1 << 24)->Complexity();
BENCHMARK(RawTabsInString)->RangeMultiplier(4)->Range(1 << 14, 1 << 24)->Complexity();
BENCHMARK(Unparseable)->RangeMultiplier(4)->Range(1 << 14, 1 << 24)->Complexity();

BENCHMARK_MAIN();
