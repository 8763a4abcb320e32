// Timings of the desktop window (not a unit test; run under Xvfb or offscreen).
//
//   gui_timing startup
//       time from the start of this process (which loads the same libraries as
//       `korvane`) to the first paint of the main window; prints "startup_ms N"
//       and the moments main() was entered, the application and the window built.
//   gui_timing baseline
//       the same for a bare label window of the toolkit: the reference to
//       compare with in the same run on a loaded machine.
//   gui_timing stall BEFORE AFTER EXTENSION OUT
//       clicks «Анализировать и исправлять» and, while the source checks and
//       then the repair run on their workers, probes the interface thread with
//       a 5 ms timer; prints the time of the source checks, the time from the
//       click to the end, the worst gap between two probe ticks, the number of
//       progress deliveries and the number of ticks.
//   gui_timing stall-reference BEFORE AFTER EXTENSION OUT
//       the same repair on a plain thread beside a bare event loop with the
//       same probe: what the machine's load alone costs, for comparison.
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <atomic>
#include <thread>

#include "engine/desktop/runs.hpp"

#include "gui/app.hpp"
#include "gui/dialogs.hpp"

namespace {

// Milliseconds since this process started (Linux: /proc).
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    // Field 22 (starttime) counts clock ticks since boot; skip past the
    // command name, which may hold spaces, up to its closing parenthesis.
    std::istringstream rest(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22; ++i) {
        rest >> field;
        if (i == 22) start_ticks = std::stoull(field);
    }
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (uptime - static_cast<double>(start_ticks) / ticks) * 1000.0;
}

class FirstPaint : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !seen) {
            seen = true;
            const double ms = ms_since_process_start();
            QTimer::singleShot(0, [ms] {
                std::printf("startup_ms %.0f\n", ms);
                QApplication::quit();
            });
        }
        return false;
    }
    bool seen = false;
};

class SilentDialogs : public korvane::gui::Dialogs {
  public:
    void message(QWidget*, korvane::gui::BoxKind kind, const QString&,
                 const QString& text) override {
        ++boxes;
        last = text;
        last_kind = kind;
    }
    int boxes = 0;
    QString last;
    korvane::gui::BoxKind last_kind = korvane::gui::BoxKind::Information;
};

}  // namespace

int main(int argc, char** argv) {
    const double at_main = ms_since_process_start();
    QApplication app(argc, argv);
    const double at_app = ms_since_process_start();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup") {
        korvane::gui::App window;
        std::printf("main_entered_ms %.0f\napplication_ms %.0f\nwindow_built_ms %.0f\n", at_main,
                    at_app, ms_since_process_start());
        FirstPaint probe;
        window.installEventFilter(&probe);
        window.show();
        return QApplication::exec();
    }
    if (mode == "baseline") {
        // The reference in the same run: the smallest window of the same toolkit.
        QLabel window(QStringLiteral("Korvane"));
        FirstPaint probe;
        window.installEventFilter(&probe);
        window.show();
        return QApplication::exec();
    }
    if (mode == "stall-reference" && argc >= 6) {
        // The same repair on a plain thread with no window: the gaps a bare
        // event loop sees on this machine at the same time.
        korvane::desktop::RunInputs in;
        in.before = argv[2];
        in.after = argv[3];
        in.extension = argv[4];
        in.out = argv[5];
        in.workers = korvane::desktop::default_reader_threads(std::thread::hardware_concurrency());
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        std::thread([&] {
            try {
                korvane::desktop::run_repair(in, {});
            } catch (const std::exception& e) {
                std::printf("failed: %s\n", e.what());
            }
            done = true;
        }).detach();
        qint64 last = -1, worst = 0;
        long long over_50 = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0) {
                worst = std::max(worst, now - last);
                if (now - last > 50'000'000) ++over_50;
            }
            last = now;
            if (done) {
                std::printf(
                    "reference_run_ms %.0f\nreference_worst_gap_ms %.1f\n"
                    "reference_gaps_over_50ms %lld\n",
                    clock.nsecsElapsed() / 1e6, worst / 1e6, over_50);
                QApplication::quit();
            }
        });
        probe.start();
        return QApplication::exec();
    }
    if (mode != "stall" || argc < 6) {
        std::fprintf(stderr,
                     "usage: gui_timing startup | baseline | stall BEFORE AFTER EXTENSION OUT\n");
        return 2;
    }
    SilentDialogs dialogs;
    korvane::gui::set_dialogs(&dialogs);
    korvane::gui::App window({argv[2], argv[3], argv[4], argv[5]});
    window.show();

    QElapsedTimer clock;
    qint64 last_tick = -1;
    qint64 worst_gap = 0;
    long long ticks = 0;
    long long over_50 = 0;
    QString worst_stage;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last_tick >= 0) {
            const qint64 gap = now - last_tick;
            if (gap > 50'000'000) ++over_50;
            if (gap > worst_gap) {
                worst_gap = gap;
                worst_stage = window.findChild<QLabel*>("progress_text")->text();
            }
        }
        last_tick = now;
        ++ticks;
        if (!window.busy() && dialogs.boxes >= 2) {
            probe.stop();
            std::printf(
                "run_ms %.0f\nworst_gap_ms %.1f (at: %s)\ngaps_over_50ms %lld\n"
                "progress_events %lld\nprobe_ticks %lld\nresult %s\n",
                clock.nsecsElapsed() / 1e6, worst_gap / 1e6, worst_stage.toStdString().c_str(),
                over_50, window.progress_events(), ticks,
                dialogs.last.section('\n', 0, 0).toStdString().c_str());
            QApplication::quit();
        }
    });
    QTimer::singleShot(100, [&] {
        QPushButton* repair = nullptr;
        for (QPushButton* b : window.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Анализировать и исправлять")) repair = b;
        QElapsedTimer check;
        check.start();
        // The probe covers the source checks too: they run on a worker while
        // the click waits for them with the event loop turning.
        clock.start();
        probe.start();
        repair->click();
        std::printf("source_check_ms %lld\n", static_cast<long long>(check.elapsed()));
        if (!window.busy()) {
            probe.stop();
            std::printf("run not started: %s\n", dialogs.last.toStdString().c_str());
            QApplication::exit(1);
            return;
        }
    });
    const int status = QApplication::exec();
    std::fflush(nullptr);
    std::_Exit(status);
}
