// Timings of the review window (not a unit test; run offscreen or under Xvfb).
//
//   review_timing WORK_DIR
//       writes generated plans into WORK_DIR and prints the median of 5 runs of:
//       open_1000_ms (a plan of 1,000 items opened and its first item shown),
//       show_500_ms and show_5000_ms (an item whose methods have that many lines:
//       eight views filled and styled, six panes aligned and tinted) and
//       scroll_step_ms (one synchronous scroll step over six shown panes).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/review/compare_align.hpp"
#include "gui/review/review_window.hpp"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

// A method of `lines` lines; `variant` changes every 7th line and inserts a
// line every 50, so the versions differ the way updated methods do.
std::string method(int lines, int variant) {
    std::string out = "Процедура Обработка(Параметры) Экспорт\n";
    for (int i = 0; i < lines - 2; ++i) {
        if (variant && i % 50 == 0) out += "\t// вставка " + std::to_string(variant) + "\n";
        out += "\tЕсли Значение" + std::to_string(i) + " = " +
               std::to_string(i % 7 == 0 ? i + variant : i) +
               " Тогда Сумма = Сумма + \"текст\"; КонецЕсли;\n";
    }
    return out + "КонецПроцедуры\n";
}

Record item(int index, int lines) {
    return {{"index", index},
            {"status", "PROPOSAL_READY"},
            {"severity", "HIGH"},
            {"annotation", "ИзменениеИКонтроль"},
            {"target_method", "Обработка"},
            {"extension_module", "CommonModules/М/Ext/Module.bsl"},
            {"extension_method", "Расш_Обработка"},
            {"old_method_text", method(lines, 0)},
            {"new_method_text", method(lines, 1)},
            {"extension_method_text", method(lines, 2)},
            {"baseline_method_text", method(lines, 3)},
            {"old_method_lines", {100, 100 + lines}},
            {"new_method_lines", {100, 100 + lines}},
            {"extension_method_lines", {10, 10 + lines}},
            {"proposal",
             {{"recommended_text", method(lines, 4)}, {"alternative_text", method(lines, 5)}}}};
}

void write_plan(const fs::path& dir, std::vector<Record> items) {
    fs::create_directories(dir);
    Record plan = Record::object();
    plan["items"] = std::move(items);
    write_text_file(dir / "repair-plan.json", dump_json(plan));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "review_timing WORK_DIR\n");
        return 2;
    }
    const fs::path work = argv[1];
    std::vector<Record> many;
    for (int i = 1; i <= 1000; ++i)
        many.push_back(item(i, 40));
    write_plan(work / "many", many);
    write_plan(work / "long", {item(1, 500), item(2, 5000)});

    std::vector<double> open, show500, show5000, scroll;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        {
            gui::RepairReviewWindow w(nullptr, path_text(work / "many"));
            open.push_back(t.nsecsElapsed() / 1e6);
        }
        gui::RepairReviewWindow w(nullptr, path_text(work / "long"));
        w.show();
        QApplication::processEvents();
        for (const char* key : COMPARE_PANE_KEYS)
            w.pane_box(key)->setChecked(true);
        t.restart();
        w.show_item(1);
        show500.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        w.show_item(2);
        show5000.push_back(t.nsecsElapsed() / 1e6);
        QApplication::processEvents();
        QScrollBar* bar = w.pane("after")->verticalScrollBar();
        t.restart();
        for (int step = 1; step <= 100; ++step) {
            bar->setValue(step * 10);
            QApplication::processEvents();
        }
        scroll.push_back(t.nsecsElapsed() / 1e6 / 100);
    }
    std::printf("open_1000_ms %.1f\nshow_500_ms %.1f\nshow_5000_ms %.1f\nscroll_step_ms %.2f\n",
                median(open), median(show500), median(show5000), median(scroll));
    return 0;
}
