// Walks the main window through its states and takes a screenshot of the
// whole screen at each one with ImageMagick's `import -window root` (run it
// under Xvfb: xvfb-run -a -s "-screen 0 1280x860x24" gui_tour ...).
//
//   gui_tour SHOTS_DIR EXAMPLES_DIR BIG_BEFORE BIG_AFTER BIG_EXTENSION WORK_DIR
//
// Shots: start, ollama, repair-box (the examples repaired, with the final
// box), done (the same after the box), mid-run (a repair of the big dumps in progress), help,
// other.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/app.hpp"

namespace {

std::string shots;

void shoot(const char* name) {
    QApplication::processEvents();
    const std::string cmd = "import -window root '" + shots + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "import failed: %s\n", name);
    std::printf("shot %s\n", name);
    std::fflush(stdout);
}

QMessageBox* open_box() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

QPushButton* button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: gui_tour SHOTS EXAMPLES BIG_BEFORE BIG_AFTER BIG_EXT WORK\n");
        return 2;
    }
    shots = argv[1];
    const std::string examples = argv[2];
    const std::string work = argv[6];
    korvane::gui::App window(
        {examples + "/before", examples + "/after", examples + "/extension", work + "/out"});
    window.show();

    int state = 0;
    int waited = 0;
    auto click_later = [&](const QString& text) {
        QTimer::singleShot(0, [&window, text] { button(&window, text)->click(); });
    };
    QTimer tick;
    tick.setInterval(250);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++waited;
        switch (state) {
            case 0:
                if (waited < 4) return;
                shoot("start");
                window.findChild<QComboBox*>("ai_provider")->setCurrentText("Ollama");
                state = 1;
                return;
            case 1:
                shoot("ollama");
                window.findChild<QComboBox*>("ai_provider")->setCurrentText("GigaChat");
                click_later(QStringLiteral("Анализировать и исправлять"));
                state = 2;
                return;
            case 2:  // the final box of the repair
                if (auto* box = open_box(); box && box->text().startsWith("Подготовка")) {
                    shoot("repair-box");
                    box->accept();
                    QApplication::processEvents();
                    shoot("done");
                    window.findChild<QLineEdit*>("before")->setText(argv[3]);
                    window.findChild<QLineEdit*>("after")->setText(argv[4]);
                    window.findChild<QLineEdit*>("extension")->setText(argv[5]);
                    window.findChild<QLineEdit*>("out")->setText(
                        QString::fromStdString(work + "/big"));
                    click_later(QStringLiteral("Анализировать и исправлять"));
                    waited = 0;
                    state = 3;
                }
                return;
            case 3:  // the big repair under way (a question about the folder is accepted)
                if (auto* box = open_box()) box->accept();
                if (!window.busy()) waited = 0;  // still checking the dumps
                if (waited < 8) return;
                shoot("mid-run");
                window.findChild<QTabWidget*>()->setCurrentIndex(1);
                state = 4;
                return;
            case 4:
                shoot("help");
                window.findChild<QTabWidget*>()->setCurrentIndex(2);
                state = 5;
                return;
            default:
                shoot("other");
                std::fflush(nullptr);
                std::_Exit(0);  // the big repair is abandoned, as when the window closes
        }
    });
    tick.start();
    return QApplication::exec();
}
