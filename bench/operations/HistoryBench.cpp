// history-bench: the store work at the end of a window run and at start-up.
//
//   persistBulk of 10,000 buffered entries (one transaction)   goal <= 0.25 s
//   pruneLogs from 120,000 rows down to 10,000                   goal <= 1 s
//   pruneLogs with nothing to delete (10,000 rows)               goal <= 50 ms
//
// Each figure is the median of 5 runs on a fresh store in a new folder under
// /tmp. Prints the figures, the core count and the load average; exit status
// 0 when every goal is met, 1 when not.

#include "common/BenchFigures.h"
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "operations/HistoryPersistence.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tolvane::bench::median;

using namespace tolvane;
using Clock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

// Times three pieces of store work, which main hands to measure as pairs of an untimed setup and a
// timed work step on the same context. Each round gets its own folder from this function and
// deletes it afterwards, so no rows carry over between rounds. mkdtemp fills in the X's in place,
// which is why it needs a writable buffer and why the returned pattern names the folder just
// created. Failure exits with 2, apart from the 1 that means a missed goal.
std::filesystem::path freshFolder() {
    std::string pattern = "/tmp/tolvane-history-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
}

// Only the path and the time differ between entries; the sizes, algorithm and duration are fixed,
// so each round stores the same amount of data.
operations::OperationProgress::PendingLog entry(int n, SystemClock::time_point at) {
    return {"compress", "/Users/someone/Documents/project/src/file-" + std::to_string(n) + ".txt",
            65536,      20480,
            "LZFSE",    12,
            true,       std::nullopt,
            at};
}

// Stores `count` rows, one per second back from now.
void fill(models::ModelContext& context, int count) {
    // Read once, so that the rows lie exactly one second apart: row 0 is the newest, and row
    // 119,999 is about 33 hours old.
    const auto now = SystemClock::now();
    for (int i = 0; i < count; ++i) {
        const auto e = entry(i, now - std::chrono::seconds(i));
        context.insert(std::make_shared<models::CompressionLog>(
            models::CompressionLogFields{models::makeUuid(), e.executedAt, e.operation, e.targetPath, e.sizeBefore,
                                         e.sizeAfter, e.algorithm, e.durationMs, e.success, e.errorMessage}));
    }
    // Saving here keeps the cost of writing these rows in the setup, outside the timed work.
    context.save();
}

// Both callables receive the container's main context, so the work sees the rows the setup stored.
template <typename Setup, typename Work>
double measure(Setup setup, Work work) {
    std::vector<double> seconds;
    for (int round = 0; round < 5; ++round) {
        const std::filesystem::path folder = freshFolder();
        {
            // The inner block destroys the container before remove_all deletes the folder that
            // holds its store.
            auto container = models::makeModelContainer(folder / "store.sqlite");
            setup(container->mainContext());
            // Started after the setup and read before the container is destroyed, so neither
            // opening nor closing the store counts.
            const auto start = Clock::now();
            work(container->mainContext());
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        std::filesystem::remove_all(folder);
    }
    return median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double persist = measure([](models::ModelContext&) {},
                                   [](models::ModelContext& context) {
                                       operations::OperationProgress progress(
                                           operations::ActiveOperation::Kind::compress, 10000, 0, 8, 10000);
                                       const auto now = SystemClock::now();
                                       // Filling the buffer is part of the timed work, so the
                                       // figure covers the appends as well as persistBulk.
                                       for (int i = 0; i < 10000; ++i) {
                                           progress.appendPendingLog(entry(i, now));
                                       }
                                       // A result that tests true ends the program with 2 before
                                       // any figure is printed.
                                       if (operations::persistBulk(progress, context)) {
                                           std::exit(2);
                                       }
                                   });
    const double prune = measure([](models::ModelContext& context) { fill(context, 120000); },
                                 [](models::ModelContext& context) {
                                     operations::pruneLogs(context, {90, 10000});
                                 });
    // Same retention as above, but the store holds exactly the 10,000 rows it allows, so this
    // times the check alone.
    const double pruneNothing = measure([](models::ModelContext& context) { fill(context, 10000); },
                                        [](models::ModelContext& context) {
                                            operations::pruneLogs(context, {90, 10000});
                                        });

    // Stays 0 if the file cannot be opened.
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("persistBulk 10,000 entries:        %.3f s (goal <= 0.25 s)\n", persist);
    std::printf("pruneLogs 120,000 -> 10,000 rows:  %.3f s (goal <= 1 s)\n", prune);
    std::printf("pruneLogs, nothing to delete:      %.1f ms (goal <= 50 ms)\n", pruneNothing * 1000);
    std::printf("cores %ld, load average %.2f\n", ::sysconf(_SC_NPROCESSORS_ONLN), load);
    // The goals are compared in seconds and unrounded: 0.2504 s prints as 0.250 but still misses
    // the first goal.
    return persist <= 0.25 && prune <= 1.0 && pruneNothing <= 0.05 ? 0 : 1;
}
