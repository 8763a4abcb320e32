// Walks the review window through its views and takes a screenshot of the
// whole screen at each one with ImageMagick's `import -window root` (run it
// under Xvfb: xvfb-run -a -s "-screen 0 1400x900x24" review_tour ...).
//
//   review_tour SHOTS_DIR OUT_DIR
//
// The items are picked from the plan: the list shot shows the first row; the
// "Результат" shot an item whose result differs from the extension (markers in
// the gutter); the "Diff" shot an item with a diff; the block shot an item
// whose result holds an extension block.
// Shots: review-list, review-load-after and review-load-compare (when the plan
// has an item of the load check), review-result, review-diff, review-diff-spaces
// (its "Не учитывать пробелы" on), review-extension-block, review-compare3,
// review-compare3-spaces (white space counted), review-compare6, review-left-hidden,
// review-search-code, review-search-list, review-context-menu, review-ai-wait and review-ai-result
// (when KORVANE_TOUR_AI_URL names an Ollama-style server; model "m"),
// review-moved and review-moved-compare (an item whose typical logic moved
// into another method), review-nothing-to-apply (a proposal equal to the
// extension method, its apply button's tooltip shown), review-apply-question
// and review-after-apply (the tour applies a proposal: run it on a copy of an
// output folder).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/core/json_io.hpp"
#include "engine/repair/plan.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/item_texts.hpp"
#include "gui/review/review_window.hpp"

namespace {

using korvane::Record;

std::string shots;

void shoot(const char* name) {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const std::string cmd = "import -window root '" + shots + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "import failed: %s\n", name);
    std::printf("shot %s\n", name);
    std::fflush(stdout);
}

// The index of the first item of the plan that `fits`, or -1.
long long pick(const Record& plan, const std::function<bool(const Record&)>& fits) {
    for (const Record& item : plan["items"])
        if (fits(item) && item["index"].is_number_integer()) return item["index"].get<long long>();
    return -1;
}

void select(korvane::gui::RepairReviewWindow& window, long long index) {
    window.select_item(index);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "review_tour SHOTS_DIR OUT_DIR\n");
        return 2;
    }
    shots = argv[1];
    const Record plan = korvane::load_repair_plan(korvane::path_from_text(argv[2]));
    using namespace korvane;
    const long long changed = pick(plan, [](const Record& item) {
        return review_result_text(item) != review_extension_text(item);
    });
    const long long with_diff =
        pick(plan, [](const Record& item) { return !review_diff_text(item).empty(); });
    const long long with_block = pick(plan, [](const Record& item) {
        return review_result_text(item).find("#Вставка") != std::string::npos;
    });
    ReviewAiSettings ai;
    if (const char* url = std::getenv("KORVANE_TOUR_AI_URL")) {
        ai.provider = "Ollama";
        ai.url = url;
        ai.model = "m";
    }
    const long long with_proposal = pick(plan, [](const Record& item) {
        return item["status"] == "PROPOSAL_READY" && !review_recommended_text(item).empty() &&
               review_recommended_text(item) != review_extension_text(item);
    });
    const long long load_item =
        pick(plan, [](const Record& item) { return item["type"] == "load"; });
    const long long moved =
        pick(plan, [](const Record& item) { return !review_moved_after_text(item).empty(); });
    const long long nothing_to_apply = pick(plan, [](const Record& item) {
        return review_text_changes_nothing(item, review_recommended_text(item));
    });
    gui::RepairReviewWindow window(nullptr, argv[2], ai);
    window.show();
    QTimer::singleShot(1500, [&] {
        shoot("review-list");
        if (load_item > 0) {  // an item of the load check: XML in the ДО/ПОСЛЕ/Расширение views
            select(window, load_item);
            window.detail_tabs()->setCurrentIndex(1);
            shoot("review-load-after");
            window.outer_tabs()->setCurrentIndex(1);
            shoot("review-load-compare");
            window.outer_tabs()->setCurrentIndex(0);
        }
        select(window, changed);
        window.detail_tabs()->setCurrentIndex(3);
        shoot("review-result");
        select(window, with_diff);
        window.detail_tabs()->setCurrentIndex(6);
        shoot("review-diff");
        window.diff_space_box()->setChecked(true);
        shoot("review-diff-spaces");
        window.diff_space_box()->setChecked(false);
        select(window, with_block);
        window.detail_tabs()->setCurrentIndex(3);
        shoot("review-extension-block");
        window.outer_tabs()->setCurrentIndex(1);
        shoot("review-compare3");
        window.compare_space_box()->setChecked(false);
        shoot("review-compare3-spaces");
        window.compare_space_box()->setChecked(true);
        for (const char* key : kComparePaneKeys)  // every box a person can tick
            if (!window.pane_box(key)->isHidden()) window.pane_box(key)->setChecked(true);
        shoot("review-compare6");
        window.toggle_left_panel();
        shoot("review-left-hidden");
        window.toggle_left_panel();
        window.outer_tabs()->setCurrentIndex(0);

        select(window, with_block);
        window.detail_tabs()->setCurrentIndex(1);
        window.view("after")->setFocus();
        window.focus_code_search();
        window.search_entry()->setText(QStringLiteral("Если"));
        window.find_in_current_tab(1);
        window.find_in_current_tab(1);
        shoot("review-search-code");
        window.hide_code_search();
        window.activateWindow();  // no window manager under Xvfb
        window.list()->setFocus();
        QApplication::processEvents();
        window.focus_code_search();
        window.search_entry()->setText(QStringLiteral("контроль"));
        window.find_in_current_tab(1);
        window.find_in_current_tab(1);
        shoot("review-search-list");
        window.hide_code_search();

        gui::CodeView* code = window.view("after");
        QMenu* menu = code->make_context_menu();
        menu->popup(code->mapToGlobal(QPoint(120, 80)));
        shoot("review-context-menu");
        menu->close();
        delete menu;

        if (std::getenv("KORVANE_TOUR_AI_URL")) {
            window.run_ai_analysis();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 2300)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            shoot("review-ai-wait");
            while (window.ai_busy())
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            shoot("review-ai-result");
        }

        if (moved >= 0) {
            select(window, moved);
            window.detail_tabs()->setCurrentIndex(9);
            shoot("review-moved");
            window.outer_tabs()->setCurrentIndex(1);
            shoot("review-moved-compare");
            window.outer_tabs()->setCurrentIndex(0);
        }
        if (nothing_to_apply >= 0) {
            select(window, nothing_to_apply);
            window.detail_tabs()->setCurrentIndex(4);
            QPushButton* apply = window.button(QStringLiteral("Применить предложение"));
            QToolTip::showText(apply->mapToGlobal(QPoint(10, apply->height() / 2)),
                               apply->toolTip(), apply);
            shoot("review-nothing-to-apply");
            QToolTip::hideText();
        }

        select(window, with_proposal);
        window.detail_tabs()->setCurrentIndex(4);
        QTimer::singleShot(800, [] {
            shoot("review-apply-question");
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Yes)->click();
        });
        window.apply_recommended();
        shoot("review-after-apply");
        QApplication::quit();
    });
    return QApplication::exec();
}
