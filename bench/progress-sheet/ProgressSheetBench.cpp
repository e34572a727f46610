// progress-sheet-bench [FILES [BYTES]]
//
// Mounts a decmpfs volume and runs window compress runs of FILES text files
// of BYTES each (default 2,000 of 64 KiB, eight in flight, the real engine),
// alternately with the progress sheet shown (offscreen) and without it, three
// pairs. A 1 ms heartbeat timer on the GUI thread records the longest gap.
// Goals: no gap over 50 ms while the sheet is shown; the runs with the sheet
// take at most 2 % longer (median of the pairs). Prints the figures, the
// usable cores and the load average; exit status 0 when both goals are met.

#include "common/BenchFigures.h"
#include "common/TextFileRows.h"
#include "models/ModelContainer.h"
#include "operations/OperationController.h"
#include "scanning/FileStatusCache.h"
#include "support/MountedVolume.h"
#include "views/main/ProgressSheetPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using tolvane::bench::median;

namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

using bench::writeTextFileRows;

struct RunFigures {
    double seconds = 0;
    double longestGapMs = 0;
};

RunFigures run(const std::vector<scanning::DisplayRow>& rows, bool withSheet, const fs::path& storeFolder) {
    fs::create_directories(storeFolder);
    auto container = models::makeModelContainer(storeFolder / "store.sqlite");
    scanning::FileStatusCache cache;
    operations::OperationEnvironment env;
    env.cache = &cache;
    env.context = &container->mainContext();
    operations::OperationController controller(env);
    QMainWindow window;
    window.resize(900, 600);
    window.show();
    std::unique_ptr<views::ProgressSheetPresenter> presenter;
    if (withSheet)
        presenter = std::make_unique<views::ProgressSheetPresenter>(&controller, &window, [] {});

    QElapsedTimer beat;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (beat.isValid())
            longest = std::max(longest, static_cast<double>(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });
    heartbeat.start();
    const auto start = Clock::now();
    controller.startOperation(operations::ActiveOperation::Kind::compress, rows);
    while (controller.activeRunCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    heartbeat.stop();
    return {seconds, longest};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64 * 1024;
    try {
        testsupport::MountedVolume volume;
        std::vector<double> ratios;
        double longestWithSheet = 0;
        for (int pair = 0; pair < 3; ++pair) {
            const fs::path root = volume.path() / ("pair-" + std::to_string(pair));
            fs::create_directory(root);
            const auto setA = writeTextFileRows(root / "a", files, bytes, 10 + pair);
            const auto setB = writeTextFileRows(root / "b", files, bytes, 20 + pair);
            ::sync();
            const fs::path store = fs::temp_directory_path() / ("tolvane-sheet-bench-" + std::to_string(::getpid()));
            RunFigures with;
            RunFigures without;
            if (pair % 2 == 0) {
                with = run(setA, true, store / "with");
                without = run(setB, false, store / "without");
            } else {
                without = run(setB, false, store / "without");
                with = run(setA, true, store / "with");
            }
            fs::remove_all(store);
            fs::remove_all(root);
            longestWithSheet = std::max(longestWithSheet, with.longestGapMs);
            ratios.push_back(with.seconds / without.seconds);
            std::printf("pair %d: with sheet %.3f s (longest GUI gap %.1f ms), without %.3f s (%.1f ms), ratio %.3f\n",
                        pair + 1, with.seconds, with.longestGapMs, without.seconds, without.longestGapMs,
                        with.seconds / without.seconds);
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        ::sched_getaffinity(0, sizeof set, &set);
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        const double ratio = median(ratios);
        std::printf(
            "%d x %zu B: median ratio with/without sheet %.3f (goal <= 1.02); longest GUI gap with the sheet "
            "%.1f ms (goal <= 50)\n",
            files, bytes, ratio, longestWithSheet);
        std::printf("usable cores %d, load average %.2f\n", CPU_COUNT(&set), load);
        return ratio <= 1.02 && longestWithSheet <= 50 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "progress-sheet-bench: %s\n", error.what());
        return 2;
    }
}
