// The form checks of the load check against their floor: stream-parsing the
// same Form.xml files with expat and nothing kept, alternated in one run.
//
//   load_forms_bench DIR [RUNS]
//
// DIR is made by gen_dumps.py (before/, after/, extension/ and
// adopted-forms.tsv). The form modules are read once before the timing: an
// audit has them loaded already. Prints the median wall and CPU time of each
// side, their ratios, and how much the checks raised the peak resident memory.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>

#include "engine/audit/form_xml.hpp"
#include "engine/audit/load_forms.hpp"
#include "engine/core/platform_read.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::AdoptedFormFiles;

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, '\t'))
        out.push_back(cell);
    return out;
}

std::vector<AdoptedFormFiles> read_rows(const fs::path& dir) {
    std::ifstream in(dir / "adopted-forms.tsv");
    std::vector<AdoptedFormFiles> rows;
    std::string line;
    const auto existing = [](const fs::path& p) { return fs::exists(p) ? p : fs::path(); };
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split_tabs(line);
        if (cells.size() < 4) continue;
        AdoptedFormFiles row;
        row.object = cells[0];
        row.part = cells[1];
        row.extension_form = dir / "extension" / cells[2];
        row.extension_form_file = cells[2];
        row.extension_module = existing(dir / "extension" / cells[3]);
        row.before_form = existing(dir / "before" / cells[2]);
        row.before_module = existing(dir / "before" / cells[3]);
        row.after_form = existing(dir / "after" / cells[2]);
        row.after_module = existing(dir / "after" / cells[3]);
        rows.push_back(std::move(row));
    }
    return rows;
}

void XMLCALL count_start(void* data, const XML_Char*, const XML_Char**) {
    ++*static_cast<std::size_t*>(data);
}
void XMLCALL count_end(void*, const XML_Char*) {}

// Parses a file with expat through the bounded reader, keeping nothing; with
// `visit`, every start and end tag is handed to an empty handler (what a
// streaming reader gets at the least).
std::size_t stream_parse(const fs::path& file, bool visit) {
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, '\x1F'), &XML_ParserFree);
    std::size_t tags = 0;
    if (visit) {
        XML_SetUserData(parser.get(), &tags);
        XML_SetElementHandler(parser.get(), count_start, count_end);
    }
    korvane::platform::BoundedFile in(file, korvane::kXmlReadLimit);
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    while (true) {
        const std::size_t got = in.read(buffer.data(), buffer.size());
        total += got;
        if (XML_Parse(parser.get(), buffer.data(), static_cast<int>(got), got == 0) !=
                XML_STATUS_OK ||
            got == 0)
            break;
    }
    return total;
}

std::vector<fs::path> form_files(const std::vector<AdoptedFormFiles>& rows) {
    std::vector<fs::path> files;
    for (const AdoptedFormFiles& row : rows)
        for (const fs::path& p : {row.extension_form, row.before_form, row.after_form})
            if (!p.empty()) files.push_back(p);
    return files;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: load_forms_bench DIR [RUNS]\n";
        return 2;
    }
    const fs::path dir = argv[1];
    const int runs = argc > 2 ? std::stoi(argv[2]) : 15;
    const std::vector<AdoptedFormFiles> rows = read_rows(dir);
    const std::vector<fs::path> files = form_files(rows);
    if (rows.empty()) {
        std::cerr << "no adopted forms in " << (dir / "adopted-forms.tsv") << "\n";
        return 2;
    }

    // The modules an audit has loaded already.
    const korvane::FormModuleSource modules = korvane::cached_form_modules();
    for (const AdoptedFormFiles& row : rows)
        for (const fs::path& p : {row.extension_module, row.before_module, row.after_module})
            if (!p.empty()) modules(p);

    std::size_t bytes = 0;
    for (const fs::path& f : files)
        bytes += stream_parse(f, false);  // warms the page cache
    const long peak_before = peak_kb();
    std::size_t findings = korvane::check_adopted_forms(rows, modules).size();
    const long peak_after = peak_kb();

    // Alternated: the floor without handlers, the floor with empty handlers,
    // the checks, the Form.xml reader alone; wall and CPU seconds of each.
    std::vector<double> wall[4], cpu[4];
    const auto measure = [&](int side, const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        work();
        wall[side].push_back(seconds_since(start));
        cpu[side].push_back(cpu_seconds() - cpu_start);
    };
    for (int i = 0; i < runs; ++i) {
        measure(0, [&] {
            for (const fs::path& f : files)
                stream_parse(f, false);
        });
        measure(1, [&] {
            for (const fs::path& f : files)
                stream_parse(f, true);
        });
        measure(2, [&] { findings = korvane::check_adopted_forms(rows, modules).size(); });
        measure(3, [&] {
            for (const fs::path& f : files)
                korvane::read_form_xml(f, false);
        });
    }
    std::printf("forms %zu, Form.xml files %zu, %.1f MB, findings %zu\n", rows.size(), files.size(),
                static_cast<double>(bytes) / 1e6, findings);
    const char* const names[] = {"parse without handlers", "parse with empty handlers"};
    for (int floor = 0; floor < 2; ++floor) {
        std::printf(
            "%s: median wall %.4f s, cpu %.4f s; form checks: wall %.4f s (x%.3f), cpu "
            "%.4f s (x%.3f)\n",
            names[floor], median(wall[floor]), median(cpu[floor]), median(wall[2]),
            median(wall[2]) / median(wall[floor]), median(cpu[2]),
            median(cpu[2]) / median(cpu[floor]));
    }
    std::printf("the reader alone: median wall %.4f s, cpu %.4f s\n", median(wall[3]),
                median(cpu[3]));
    std::printf("peak resident memory raised by the checks: %ld KB\n", peak_after - peak_before);
    return 0;
}
