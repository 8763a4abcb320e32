// Walks the review window through its views and takes a screenshot of the
// whole screen at each one with ImageMagick's `import -window root` (run it
// under Xvfb: xvfb-run -a -s "-screen 0 1400x900x24" review_tour ...).
//
//   review_tour SHOTS_DIR OUT_DIR BLOCK_ITEM_INDEX
//
// Shots: review-list (the first item), review-result, review-diff,
// review-extension-block, review-compare3, review-compare6, review-left-hidden.
#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/review/compare_align.hpp"
#include "gui/review/review_window.hpp"

namespace {

std::string shots;

void shoot(const char* name) {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const std::string cmd = "import -window root '" + shots + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "import failed: %s\n", name);
    std::printf("shot %s\n", name);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "review_tour SHOTS_DIR OUT_DIR BLOCK_ITEM_INDEX\n");
        return 2;
    }
    shots = argv[1];
    korvane::gui::RepairReviewWindow window(nullptr, argv[2]);
    window.show();
    const long long block_item = std::atoll(argv[3]);
    QTimer::singleShot(1500, [&] {
        shoot("review-list");
        window.detail_tabs()->setCurrentIndex(3);
        shoot("review-result");
        window.detail_tabs()->setCurrentIndex(6);
        shoot("review-diff");
        QTreeWidget* list = window.list();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == block_item)
                list->setCurrentItem(list->topLevelItem(i));
        window.detail_tabs()->setCurrentIndex(3);
        shoot("review-extension-block");
        window.outer_tabs()->setCurrentIndex(1);
        shoot("review-compare3");
        for (const char* key : korvane::COMPARE_PANE_KEYS)
            window.pane_box(key)->setChecked(true);
        shoot("review-compare6");
        window.toggle_left_panel();
        shoot("review-left-hidden");
        QApplication::quit();
    });
    return QApplication::exec();
}
