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
// Shots: review-list, review-result, review-diff, review-extension-block,
// review-compare3, review-compare6, review-left-hidden.
#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>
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
    QTreeWidget* list = window.list();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == index)
            list->setCurrentItem(list->topLevelItem(i));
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
    gui::RepairReviewWindow window(nullptr, argv[2]);
    window.show();
    QTimer::singleShot(1500, [&] {
        shoot("review-list");
        select(window, changed);
        window.detail_tabs()->setCurrentIndex(3);
        shoot("review-result");
        select(window, with_diff);
        window.detail_tabs()->setCurrentIndex(6);
        shoot("review-diff");
        select(window, with_block);
        window.detail_tabs()->setCurrentIndex(3);
        shoot("review-extension-block");
        window.outer_tabs()->setCurrentIndex(1);
        shoot("review-compare3");
        for (const char* key : kComparePaneKeys)
            window.pane_box(key)->setChecked(true);
        shoot("review-compare6");
        window.toggle_left_panel();
        shoot("review-left-hidden");
        QApplication::quit();
    });
    return QApplication::exec();
}
