// The desktop program: one main window and the toolkit's event loop.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/desktop/runs.hpp"
#include "gui/app.hpp"
#include "gui/posting.hpp"
#include "gui/review/review_window.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The review window keeps its filters and column widths per output folder here.
    QApplication::setOrganizationName(QStringLiteral("Korvane"));
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    // The standard buttons and file dialogs speak Russian like the rest.
    QTranslator qt_translator;
    if (qt_translator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                           QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_translator);

    std::vector<std::string> args;
    for (const QString& a : QApplication::arguments().mid(1))
        args.push_back(a.toStdString());
    // korvane --review ПАПКА: the review of an output folder alone.
    if (args.size() == 2 && args[0] == "--review") {
        korvane::gui::RepairReviewWindow review(nullptr, args[1]);
        review.show();
        return QApplication::exec();
    }
    const korvane::desktop::StartValues start = korvane::desktop::parse_start_args(args);

    int status = 0;
    {
        korvane::gui::App window({start.before, start.after, start.extension, start.out});
        window.show();
        status = QApplication::exec();
    }
    // A run or an AI request still in progress is abandoned: leave without
    // running the static destructors under its feet.
    if (korvane::gui::RunningWorkers::count() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
