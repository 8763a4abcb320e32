// parse_methods throughput. KORVANE_BENCH_MODULE names a .bsl file (the
// largest module of a real dump); without it a synthetic module of similar
// size and shape is generated.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/signatures.hpp"

namespace {

// Appends whole methods until the text holds at least 3.5 million bytes; the size is tested only
// between methods, so the last one is complete. Comment, directive, kind and export marker follow
// m modulo 7, 5, 2 and 3: method 0 is an exported procedure with both a comment and a directive,
// method 1 a plain function with neither.
std::string synthetic_module() {
    std::string text;
    for (int m = 0; text.size() < 3'500'000; ++m) {
        if (m % 7 == 0) text += "// Комментарий к методу номер " + std::to_string(m) + "\r\n//\r\n";
        if (m % 5 == 0) text += "&НаСервере\r\n";
        text += (m % 2 ? "Функция" : "Процедура");
        text += " МетодНомер" + std::to_string(m) + "(Параметр1, Знач Параметр2 = Неопределено)";
        text += (m % 3 == 0 ? " Экспорт\r\n" : "\r\n");
        text += "\t\r\n\tПеременная = Новый Структура(\"Поле1, Поле2\");\r\n";
        for (int l = 0; l < 40; ++l) {
            text += "\tЕсли Переменная.Свойство(\"Поле" + std::to_string(l) +
                    "\") Тогда\r\n\t\tОбщегоНазначения.СообщитьПользователю(НСтр(\"ru = "
                    "'Текст'\"));\r\n\tКонецЕсли;\r\n";
        }
        text +=
            (m % 2 ? "\tВозврат Переменная;\r\nКонецФункции\r\n\r\n" : "КонецПроцедуры\r\n\r\n");
    }
    return text;
}

const std::string& module_text() {
    // Initialised on the first call and shared after that, so the variable is read once and
    // loading or generating the text stays outside the timed loop.
    static const std::string text = [] {
        if (const char* p = std::getenv("KORVANE_BENCH_MODULE")) return korvane::read_text(p);
        return synthetic_module();
    }();
    return text;
}

void BM_ParseMethods(benchmark::State& state) {
    const std::string& text = module_text();
    std::size_t methods = 0;
    // The map is built and destroyed inside the loop body, so freeing it counts towards the time
    // too.
    for (auto _ : state) {
        korvane::MethodMap m = korvane::parse_methods(text);
        methods = m.size();
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["methods"] = static_cast<double>(methods);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseMethods)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadText(benchmark::State& state) {
    const char* p = std::getenv("KORVANE_BENCH_MODULE");
    // There is no generated fallback here, since the read needs a file on disk; the return keeps a
    // null path from reaching the loop.
    if (!p) {
        state.SkipWithError("KORVANE_BENCH_MODULE is not set");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string t = korvane::read_text(p);
        bytes = t.size();
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
