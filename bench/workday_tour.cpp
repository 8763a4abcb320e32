// The review window on the workday plan (bench/workday_plan.hpp, 164 items),
// with a screenshot of the whole screen at each step taken by ImageMagick's
// `import -window root` (run it under Xvfb:
// xvfb-run -a -s "-screen 0 1400x900x24" workday_tour SHOTS_DIR OUT_DIR).
// OUT_DIR is emptied and gets the plan. Shots: workday-list (unfiltered),
// workday-critical (severity CRITICAL), workday-grouped (by object),
// workday-reviewed (an item marked with a note), workday-details (its header
// opened) and workday-minimum (the window at its minimum size).
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/workday_plan.hpp"
#include "engine/core/json_io.hpp"
#include "engine/repair/plan.hpp"
#include "gui/dialogs.hpp"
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

// The note typed for "Проверено", without a modal dialog.
class TourDialogs : public korvane::gui::Dialogs {
  public:
    std::optional<QString> ask_text(QWidget*, const QString&, const QString&,
                                    const QString&) override {
        return QStringLiteral("Иванов: предложение подходит");
    }
};

void choose(QComboBox* box, const QString& text) {
    const int at = box->findText(text);
    if (at >= 0) box->setCurrentIndex(at);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("KorvaneTour"));
    QApplication::setApplicationName(QStringLiteral("KorvaneTour"));
    if (argc != 3) {
        std::fprintf(stderr, "workday_tour SHOTS_DIR OUT_DIR\n");
        return 2;
    }
    shots = argv[1];
    namespace fs = std::filesystem;
    const fs::path out = korvane::path_from_text(argv[2]);
    fs::remove_all(out);
    fs::create_directories(out);
    korvane::Record plan = korvane::bench::workday_plan();
    korvane::write_repair_only(plan, out);
    TourDialogs dialogs;
    korvane::gui::set_dialogs(&dialogs);

    korvane::gui::RepairReviewWindow window(nullptr, argv[2]);
    // Every run starts from the default choices.
    for (const char* key :
         {"status", "reviewed", "severity", "kind", "object_kind", "grouping", "sort"})
        window.filter_box(key)->setCurrentIndex(0);
    window.show();
    QTimer::singleShot(1500, [&] {
        shoot("workday-list");
        choose(window.filter_box("severity"), QStringLiteral("КРИТИЧНО"));
        shoot("workday-critical");
        window.filter_box("severity")->setCurrentIndex(0);
        choose(window.filter_box("grouping"), QStringLiteral("По объекту"));
        shoot("workday-grouped");
        window.filter_box("grouping")->setCurrentIndex(0);
        window.toggle_reviewed();
        shoot("workday-reviewed");
        window.button(QStringLiteral("▸"))->click();
        shoot("workday-details");
        window.button(QStringLiteral("▸"))->click();
        window.resize(window.minimumSize());
        shoot("workday-minimum");
        QApplication::quit();
    });
    return QApplication::exec();
}
