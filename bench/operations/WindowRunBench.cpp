// window-run-bench [FILES [BYTES]]
//
// Mounts a decmpfs volume and compares a window run with the bare batch
// service over FILES text files of BYTES each (default 2,000 of 64 KiB),
// eight files in flight, with the real engine. Each of five pairs writes two
// fresh sets and runs both, alternating which goes first. The window run's
// time is from its start until its history is saved (events, progress
// model, one save); its re-inspection of the files is reported on its own.
// The goal: the median of the five ratios <= 1.05. Prints the figures, the
// usable cores and the load average; exit status 0 when the goal is met, 1
// when not, 2 when the run could not be made.

#include "common/BenchFigures.h"
#include "common/TextFileRows.h"
#include "compression/FileCompressor.h"
#include "compression/batch/CompressionBatchService.h"
#include "models/ModelContainer.h"
#include "operations/OperationController.h"
#include "scanning/FileStatusCache.h"
#include "support/MountedVolume.h"

#include <QCoreApplication>
#include <QThread>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using tolvane::bench::median;

namespace fs = std::filesystem;
using namespace tolvane;
using Clock = std::chrono::steady_clock;

using bench::writeTextFileRows;

double bare(const std::vector<scanning::DisplayRow>& rows) {
    compression::FileCompressor engine;
    const compression::CompressionBatchService service(engine);
    const auto items = operations::batchItems(rows);
    const auto start = Clock::now();
    (void)service.run(items, compression::BatchOperationKind::compress, 8, {});
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct WindowTimes {
    double untilSaved = 0;
    double reinspection = 0;
};

WindowTimes window(const std::vector<scanning::DisplayRow>& rows, const fs::path& storeFolder) {
    fs::create_directories(storeFolder);
    auto container = models::makeModelContainer(storeFolder / "store.sqlite");
    scanning::FileStatusCache cache;
    operations::OperationEnvironment env;
    env.cache = &cache;
    env.context = &container->mainContext();
    operations::OperationController controller(env);

    std::optional<Clock::time_point> saved;
    const auto start = Clock::now();
    controller.startOperation(operations::ActiveOperation::Kind::compress, rows);
    const auto progress = controller.operationProgress();
    QObject::connect(progress.get(), &operations::OperationProgress::fieldChanged, progress.get(),
                     [&, p = progress.get()](operations::OperationProgress::Field field) {
                         // The buffer is emptied by the save, after the last event.
                         if (field == operations::OperationProgress::Field::pendingLogBuffer && !saved &&
                             p->pendingLogBuffer().totalAppended() == 0 && p->current() == p->total()) {
                             saved = Clock::now();
                         }
                     });
    while (controller.activeRunCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const auto end = Clock::now();
    if (!saved) {
        std::fprintf(stderr, "the run did not save its history\n");
        std::exit(2);
    }
    return {std::chrono::duration<double>(*saved - start).count(), std::chrono::duration<double>(end - *saved).count()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::size_t bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64 * 1024;
    try {
        testsupport::MountedVolume volume;
        std::vector<double> ratios;
        std::vector<double> bares;
        std::vector<double> windows;
        std::vector<double> reinspections;
        for (int pair = 0; pair < 5; ++pair) {
            const fs::path root = volume.path() / ("pair-" + std::to_string(pair));
            fs::create_directory(root);
            const auto setA = writeTextFileRows(root / "a", files, bytes, 100 + pair);
            const auto setB = writeTextFileRows(root / "b", files, bytes, 200 + pair);
            ::sync();
            double b = 0;
            WindowTimes w;
            const fs::path store = fs::temp_directory_path() / ("tolvane-window-bench-" + std::to_string(::getpid()));
            if (pair % 2 == 0) {
                b = bare(setA);
                w = window(setB, store);
            } else {
                w = window(setB, store);
                b = bare(setA);
            }
            fs::remove_all(store);
            fs::remove_all(root);
            bares.push_back(b);
            windows.push_back(w.untilSaved);
            reinspections.push_back(w.reinspection);
            ratios.push_back(w.untilSaved / b);
            std::printf("pair %d: bare %.3f s, window %.3f s (ratio %.3f), re-inspection %.3f s\n", pair + 1, b,
                        w.untilSaved, w.untilSaved / b, w.reinspection);
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        ::sched_getaffinity(0, sizeof set, &set);
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        const double ratio = median(ratios);
        std::printf(
            "%d x %zu B, 8 in flight: bare %.3f s, window run %.3f s, median ratio %.3f (goal <= 1.05); "
            "re-inspection %.3f s\n",
            files, bytes, median(bares), median(windows), ratio, median(reinspections));
        std::printf("usable cores %d, load average %.2f\n", CPU_COUNT(&set), load);
        return ratio <= 1.05 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window-run-bench: %s\n", error.what());
        return 2;
    }
}
