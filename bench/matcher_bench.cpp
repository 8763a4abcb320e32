// Benchmarks of korvane::SequenceMatcher on two workloads:
//   MethodBodyOpcodes - opcodes of two 3,000-line method bodies with about 5% of
//                       the lines changed (sequences of lines, autojunk on);
//   PathRatios        - 100,000 ratio() computations between path-like names of
//                       30-80 characters, Cyrillic included (code points).
//
// Input: when KORVANE_DIFFLIB_BENCH_DATA names a folder (bench/compare_difflib.py
// writes one), the data are read from it:
//   method_a.txt, method_b.txt - one line of the method body per line;
//   pairs.tsv                  - "name1<TAB>name2" per line;
// otherwise comparable data are generated here, deterministically.
// Counters "opcodes" and "ratio_sum" let a caller check the results.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/difflib.hpp"

namespace {

// One input set shared by the three benchmarks below: the two line sequences feed the opcodes run,
// the pairs feed both ratio runs.
struct Data {
    std::vector<std::string> method_a, method_b;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// Splits at LF only; with binary mode a CR stays part of its line. A final newline adds no empty
// last line and an empty file gives an empty result, while a file that cannot be opened throws.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

Data read_data(const std::string& dir) {
    Data d;
    d.method_a = read_lines(dir + "/method_a.txt");
    d.method_b = read_lines(dir + "/method_b.txt");
    for (const auto& line : read_lines(dir + "/pairs.tsv")) {
        // The first tab separates the names, so a later tab stays in the second one. A line
        // without a tab is skipped and does not count as a pair.
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        d.pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return d;
}

// splitmix64: the same numbers on every platform.
struct Rng {
    // The whole generator state. Each draw advances it, which is why the helpers take Rng by
    // reference: a copy would repeat the same draws.
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result is 0 to n - 1. n is the divisor and must not be zero, so pick() needs a non-empty
    // vector.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }
};

std::string code_line(Rng& r) {
    static const std::vector<std::string> names{
        "Результат", "Запрос", "Выборка",    "СтрокаТаблицы", "Параметры", "Ссылка",
        "Документ",  "Сумма",  "Количество", "Номенклатура",  "Контрагент"};
    static const std::vector<std::string> popular{
        "", "КонецЕсли;", "Иначе", "КонецЦикла;", "\tКонецЕсли;", "\t\tИначе"};
    // The names and the number are drawn before the case is chosen, even for lines that use none
    // of them. Adding, dropping or reordering a draw shifts the data generated after it, and the
    // counters with it.
    const std::string v = r.pick(names), w = r.pick(names);
    const std::string n = std::to_string(r.below(1000));
    switch (r.below(8)) {
        // Two of eight cases yield a popular line, so about 750 of 3,000 lines share six texts,
        // some 125 copies each. Such heavy repetition is what autojunk acts on.
        case 0:
        case 1:
            return r.pick(popular);
        case 2:
            return "\tЕсли " + v + "." + w + " = " + n + " Тогда";
        case 3:
            return "\t" + v + " = " + w + ".Получить(" + n + ");";
        case 4:
            return "\tДля Каждого " + v + n + " Из " + w + " Цикл";
        case 5:
            return "\t\t" + v + ".Добавить(\"" + w + n + "\");";
        case 6:
            return "\t// " + v + " " + w + " " + n;
        default:
            return "\t\t" + v + "." + w + " = " + v + "." + w + " + " + n + ";";
    }
}

std::string path_like(Rng& r) {
    static const std::vector<std::string> parts{"CommonModules",
                                                "Catalogs",
                                                "Documents",
                                                "DataProcessors",
                                                "Reports",
                                                "ОбщегоНазначения",
                                                "ОбщегоНазначенияСервер",
                                                "ОбщегоНазначенияКлиент",
                                                "РаботаСФайлами",
                                                "Номенклатура",
                                                "Контрагенты",
                                                "Ext",
                                                "Forms",
                                                "ФормаЭлемента",
                                                "ФормаСписка"};
    static const std::vector<std::string> ends{"Module.bsl", "ObjectModule.bsl",
                                               "ManagerModule.bsl", "Form.xml", "Template.xml"};
    // Draws whole names until one fits the length range. Ext/Ext/Form.xml has 16 code points and
    // is rejected; ОбщегоНазначенияСервер/Ext/ManagerModule.bsl has 22 + 5 + 17 = 44 and is
    // returned.
    for (;;) {
        std::string s = r.pick(parts);
        const std::size_t k = r.below(3);
        for (std::size_t i = 0; i < k; ++i)
            s += "/" + r.pick(parts);
        s += "/Ext/" + r.pick(ends);
        // 30-80 code points
        std::size_t cps = 0;
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx); s.size() would count
        // each Cyrillic letter twice.
        for (unsigned char c : s)
            cps += (c & 0xC0) != 0x80;
        if (cps >= 30 && cps <= 80) return s;
    }
}

Data generate_data() {
    Data d;
    Rng r{20240611};
    for (int i = 0; i < 3000; ++i)
        d.method_a.push_back(code_line(r));
    for (const auto& line : d.method_a) {
        // Some 150 of the 3,000 lines are edited: in roughly equal shares replaced, dropped, or
        // kept with a new line after them. Drops and insertions balance out on average, so
        // method_b stays near 3,000 lines.
        if (r.below(100) < 5) {
            switch (r.below(3)) {
                case 0:
                    d.method_b.push_back(code_line(r));
                    break;
                case 1:
                    break;
                default:
                    d.method_b.push_back(line);
                    d.method_b.push_back(code_line(r));
            }
        } else {
            d.method_b.push_back(line);
        }
    }
    for (int i = 0; i < 100000; ++i) {
        std::string a = path_like(r);
        std::string b = r.below(2) ? path_like(r) : a;
        // True for the half of the pairs that start as a copy, and also when two separate draws
        // come out equal, so no generated pair is identical.
        if (b == a) {
            // Puts the insertion in the second half: for a 40-byte name, cut is 0 to 19 and the
            // text goes in at byte 20 to 39.
            const std::size_t cut = r.below(a.size() / 2);
            b = a.substr(0, a.size() / 2 + cut) + "Клиент" + a.substr(a.size() / 2 + cut);
        }
        d.pairs.emplace_back(std::move(a), std::move(b));
    }
    return d;
}

const Data& data() {
    // Built on the first call and then kept, so the benchmarks see the same data. If reading
    // throws, the static stays uninitialised and the next call tries again. An empty variable
    // counts as unset.
    static const Data d = [] {
        if (const char* dir = std::getenv("KORVANE_DIFFLIB_BENCH_DATA"); dir && *dir) {
            return read_data(dir);
        }
        return generate_data();
    }();
    return d;
}

void MethodBodyOpcodes(benchmark::State& state) {
    // Fetched before the timing loop, so reading or generating the data is not measured.
    const Data& d = data();
    std::size_t count = 0;
    for (auto _ : state) {
        // A new matcher in each iteration keeps its construction inside the measured time.
        auto sm = korvane::SequenceMatcher::lines(d.method_a, d.method_b, true);
        count = sm.opcodes().size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["lines_a"] = static_cast<double>(d.method_a.size());
    state.counters["lines_b"] = static_cast<double>(d.method_b.size());
    state.counters["opcodes"] = static_cast<double>(count);
}
BENCHMARK(MethodBodyOpcodes)->Unit(benchmark::kMillisecond);

void PathRatios(benchmark::State& state) {
    const Data& d = data();
    double sum = 0;
    for (auto _ : state) {
        // Restarted in each iteration, so ratio_sum is the total of one pass however many
        // iterations the library runs.
        sum = 0;
        for (const auto& [a, b] : d.pairs)
            sum += korvane::SequenceMatcher::chars(a, b, true).ratio();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.pairs.size()));
    state.counters["pairs"] = static_cast<double>(d.pairs.size());
    state.counters["ratio_sum"] = sum;
}
BENCHMARK(PathRatios)->Unit(benchmark::kMillisecond);

// The same work through the text_ratio() helper.
void PathTextRatio(benchmark::State& state) {
    const Data& d = data();
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        // Takes the pairs in the same order as PathRatios, so the two ratio_sum counters can be
        // set side by side.
        for (const auto& [a, b] : d.pairs)
            sum += korvane::text_ratio(a, b);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.pairs.size()));
    state.counters["ratio_sum"] = sum;
}
BENCHMARK(PathTextRatio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
