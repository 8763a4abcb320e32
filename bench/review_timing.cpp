// Timings of the review window (not a unit test; run offscreen or under Xvfb).
//
//   review_timing WORK_DIR
//       writes generated plans into WORK_DIR and prints the median of 5 runs of:
//       open_1000_ms (a plan of 1,000 items opened, its first item shown and painted),
//       show_500_ms and show_5000_ms (an item whose six method texts have that many
//       lines shown: the tab in front filled, styled and painted),
//       tab_first_visit_5000_ms (the slowest first visit of another detail tab),
//       compare_6_panes_5000_ms (the comparison brought to front: six texts aligned,
//       six panes filled, tinted and painted),
//       all_views_and_panes_5000_ms (the item shown and all eight views and six panes
//       filled and styled at once) and scroll_step_ms (one synchronous scroll step
//       over six shown panes, each pane and its gutter repainted), search_all_5000 (the word
//       "Если" typed into the search entry with a 5,000-line view in front: every
//       match highlighted and the view painted) and search_step_5000 (one step to
//       the next match, painted).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/item_texts.hpp"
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

// Wall time and this thread's CPU time: the machine is shared, so the CPU time
// shows what the work costs without waiting for a core.
struct Timer {
    QElapsedTimer wall;
    double cpu0 = 0;
    static double cpu_ms() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    void start() {
        wall.start();
        cpu0 = cpu_ms();
    }
    void restart() { start(); }
    struct Both {
        double wall, cpu;
    };
    Both elapsed() const { return {wall.nsecsElapsed() / 1e6, cpu_ms() - cpu0}; }
};

struct Series {
    std::vector<double> wall, cpu;
    void add(Timer::Both b, double div = 1) {
        wall.push_back(b.wall / div);
        cpu.push_back(b.cpu / div);
    }
};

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

    Series open, show500, show5000, tab5000, compare5000, full5000, scroll, search_all, search_step;
    for (int run = 0; run < 5; ++run) {
        Timer t;
        t.start();
        {
            gui::RepairReviewWindow w(nullptr, path_text(work / "many"));
            w.show();
            QApplication::processEvents();
            open.add(t.elapsed());
        }
        gui::RepairReviewWindow w(nullptr, path_text(work / "long"));
        w.show();
        QApplication::processEvents();
        for (const char* key : kComparePaneKeys)
            w.pane_box(key)->setChecked(true);
        // Showing an item: the tab in front filled, styled and painted.
        t.restart();
        w.show_item(1);
        QApplication::processEvents();
        show500.add(t.elapsed());
        t.restart();
        w.show_item(2);
        QApplication::processEvents();
        show5000.add(t.elapsed());
        // The slowest first visit of another detail tab.
        Timer::Both worst{0, 0};
        for (int i = 1; i < w.detail_tabs()->count(); ++i) {
            t.restart();
            w.detail_tabs()->setCurrentIndex(i);
            QApplication::processEvents();
            const Timer::Both e = t.elapsed();
            worst = {std::max(worst.wall, e.wall), std::max(worst.cpu, e.cpu)};
        }
        tab5000.add(worst);
        w.detail_tabs()->setCurrentIndex(0);
        // The comparison brought to front: six panes aligned, filled, tinted, painted.
        t.restart();
        w.outer_tabs()->setCurrentIndex(1);
        QApplication::processEvents();
        compare5000.add(t.elapsed());
        // Everything at once: the item shown, then all eight views and six panes.
        w.outer_tabs()->setCurrentIndex(0);
        w.show_item(1);
        QApplication::processEvents();
        t.restart();
        w.show_item(2);
        for (const char* key : kReviewViewKeys)
            w.view(key);
        for (const char* key : kComparePaneKeys)
            w.pane(key);
        full5000.add(t.elapsed());
        // Search of a common word in the 5,000-line view in front: all matches
        // highlighted and painted, then one step to the next match.
        w.outer_tabs()->setCurrentIndex(0);
        w.detail_tabs()->setCurrentIndex(1);
        QApplication::processEvents();
        t.restart();
        w.search_entry()->setText(QStringLiteral("Если"));
        w.view("after")->viewport()->repaint();
        search_all.add(t.elapsed());
        w.find_in_current_tab(1);
        t.restart();
        for (int step = 0; step < 20; ++step) {
            w.find_in_current_tab(1);
            w.view("after")->viewport()->repaint();
        }
        search_step.add(t.elapsed(), 20);
        w.search_entry()->clear();
        // One synchronous step over six shown panes, painted.
        w.outer_tabs()->setCurrentIndex(1);
        QApplication::processEvents();
        QScrollBar* bar = w.pane("after")->verticalScrollBar();
        t.restart();
        for (int step = 1; step <= 50; ++step) {
            bar->setValue(step * 10);
            for (const char* key : kComparePaneKeys) {
                w.pane(key)->viewport()->repaint();
                if (QWidget* gutter = w.pane(key)->gutter()) gutter->repaint();
            }
        }
        scroll.add(t.elapsed(), 50);
    }
    std::printf("figure                          wall_ms   cpu_ms  target_ms\n");
    auto row = [](const char* name, const Series& s, double target) {
        if (target > 0)
            std::printf("%-30s %8.1f %8.1f %8.0f  (cpu/target %.2f)\n", name, median(s.wall),
                        median(s.cpu), target, median(s.cpu) / target);
        else
            std::printf("%-30s %8.1f %8.1f\n", name, median(s.wall), median(s.cpu));
    };
    row("open_1000", open, 300);
    row("show_500", show500, 30);
    row("show_5000", show5000, 250);
    row("tab_first_visit_5000", tab5000, 0);
    row("compare_6_panes_5000", compare5000, 0);
    row("all_views_and_panes_5000", full5000, 250);
    row("scroll_step_6_panes", scroll, 16);
    row("search_all_5000", search_all, 100);
    row("search_step_5000", search_step, 16);
    return 0;
}
