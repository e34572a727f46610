// The free-space wizard's two walks on the benchmarks' tree of 200,000
// sparse files (bench/common/BenchTree.h):
//
// 1. The candidate scan with the wizard's criteria (64 KiB and more, hidden
//    and compressed files left out) and the real compression checker,
//    against  find DIR -type f -printf '%s %T@\n'. Measured twice: the
//    search alone on one thread, and the whole page model (worker, mailbox,
//    GUI flushes, 200-row sorts) with a 1 ms heartbeat on the GUI thread and
//    a header click (sort by name) in the middle of the scan; the largest
//    heartbeat gap is the longest GUI stall.
// 2. The nine folder sizes (nine of the tree's top folders, one worker each,
//    as the sheet measures them) against  du -sb  of the same nine folders.
//
//   wizard-bench [DIR]   (default: a new folder under /tmp, removed afterwards)
//
// Speed ratios are the other tool's time / ours (above 1.0: faster). Each
// timing is the best of three rounds with a warm cache, alternating with
// the other tool. Exit status 1 when a goal is missed (ratio below 0.8,
// stall over 50 ms).

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/FileSystemSearcher.h"
#include "views/tools/SearchCompressionChecker.h"
#include "views/tools/WizardFolderSize.h"
#include "views/tools/WizardScanModel.h"

#include "common/BenchTree.h"
#include "common/GuiHeartbeat.h"

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolvane;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double timeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(2);
    }
    return secondsSince(start);
}

views::WizardPreset presetAt(const std::filesystem::path& root) {
    views::WizardPreset preset = views::WizardPreset::all("/nonexistent")[4];  // no extensions
    preset.resolvedPath = root;
    preset.recommendedMinimumAgeDays.reset();
    return preset;
}

struct ScanFigures {
    double seconds = 0;
    double largestStallMs = 0;
    double largestWorkMs = 0;  // GUI-thread CPU time between two heartbeats
    double guiCpuMs = 0;       // GUI-thread CPU time of the whole scan
    std::size_t matches = 0;
};

// The page model's scan alone: the 1 ms probes keep the GUI thread awake,
// which on a loaded machine slows the scanning thread too.
double scanWithoutProbes(const std::filesystem::path& root, models::ModelContext& context) {
    views::WizardScanModel scan(
        presetAt(root), context, {},
        [] { return registration::FileSystemSearcher(views::makeSearchCompressionChecker()); }, "/nonexistent");
    QEventLoop loop;
    QObject::connect(&scan, &views::WizardScanModel::stateChanged, &loop, [&] {
        if (!scan.isScanning()) {
            loop.quit();
        }
    });
    const auto start = Clock::now();
    scan.startScan();
    // Sleeps between events like the application's own loop (a polling
    // loop would keep a core busy and slow the scanning thread).
    loop.exec();
    return secondsSince(start);
}

ScanFigures scanWithPage(const std::filesystem::path& root, models::ModelContext& context) {
    views::WizardScanModel scan(
        presetAt(root), context, {},
        [] { return registration::FileSystemSearcher(views::makeSearchCompressionChecker()); }, "/nonexistent");
    bench::Heartbeat heartbeat;
    bench::Heartbeat work(bench::threadCpuMs);
    bench::runFor(50);
    heartbeat.reset();
    work.reset();
    const double cpuStart = bench::threadCpuMs();
    const auto start = Clock::now();
    scan.startScan();
    bool clicked = false;
    QEventLoop loop;
    QObject::connect(&scan, &views::WizardScanModel::rowsChanged, &loop, [&] {
        if (!clicked && scan.candidates().size() >= 60'000) {
            clicked = true;
            scan.setSortOrder({views::WizardSortKey::fileName, false});
        }
    });
    QObject::connect(&scan, &views::WizardScanModel::stateChanged, &loop, [&] {
        if (!scan.isScanning()) {
            loop.quit();
        }
    });
    loop.exec();
    ScanFigures figures;
    figures.seconds = secondsSince(start);
    figures.largestStallMs = heartbeat.largest();
    figures.largestWorkMs = work.largest();
    figures.guiCpuMs = bench::threadCpuMs() - cpuStart;
    figures.matches = scan.candidates().size();
    if (!clicked) {
        std::fprintf(stderr, "the scan ended before the header click\n");
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::filesystem::path root;
    const auto chosen = bench::benchFolder(argc, argv, "/tmp/tolvane-wizard-bench-XXXXXX");
    if (!chosen)
        return 2;
    root = chosen->path;
    const bool temporary = chosen->temporary;
    if (std::filesystem::is_empty(root)) {
        std::printf("building %d files in %s ...\n", bench::fileCount, root.c_str());
        bench::buildTree(root);
    }
    std::string storePattern = "/tmp/tolvane-wizard-store-XXXXXX";
    if (::mkdtemp(storePattern.data()) == nullptr) {
        return 2;
    }
    const auto container = models::makeModelContainer(std::filesystem::path(storePattern) / "store.sqlite");

    const std::string find = "find '" + root.native() + "' -type f -printf '%s %T@\\n' > /dev/null";
    std::vector<std::filesystem::path> nine;
    std::string du = "du -sb";
    for (int i = 0; i < 9; ++i) {
        nine.push_back(root / ("top-" + std::to_string(i)));
        du += " '" + nine.back().native() + "'";
    }
    du += " > /dev/null";
    (void)timeCommand(find);  // warm the cache

    views::WizardScanModel criteriaSource(presetAt(root), container->mainContext(), {}, {}, "/nonexistent");
    const registration::SearchCriteria criteria = criteriaSource.criteria(std::chrono::system_clock::now());

    // The same probe on an idle GUI thread: what the machine's load alone costs.
    double idleStall = 0;
    double idleCpuPerSecond = 0;
    {
        bench::Heartbeat heartbeat;
        bench::Heartbeat work(bench::threadCpuMs);
        bench::runFor(50);
        heartbeat.reset();
        const double cpuStart = bench::threadCpuMs();
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        idleStall = heartbeat.largest();
        idleCpuPerSecond = (bench::threadCpuMs() - cpuStart) / 3;
    }

    double findTime = 1e300;
    double searchTime = 1e300;
    double uncheckedTime = 1e300;
    double quietPageTime = 1e300;
    double duTime = 1e300;
    double sizesTime = 1e300;
    ScanFigures page{1e300, 0, 0};
    double worstStall = 0;
    double worstWork = 0;
    std::size_t found = 0;
    std::int64_t total = 0;
    for (int round = 0; round < 3; ++round) {
        findTime = std::min(findTime, timeCommand(find));
        auto start = Clock::now();
        found = registration::FileSystemSearcher(views::makeSearchCompressionChecker()).search(criteria).size();
        searchTime = std::min(searchTime, secondsSince(start));
        start = Clock::now();
        (void)registration::FileSystemSearcher(registration::alwaysNotCompressed).search(criteria);
        uncheckedTime = std::min(uncheckedTime, secondsSince(start));

        quietPageTime = std::min(quietPageTime, scanWithoutProbes(root, container->mainContext()));
        const ScanFigures figures = scanWithPage(root, container->mainContext());
        worstStall = std::max(worstStall, figures.largestStallMs);
        worstWork = std::max(worstWork, figures.largestWorkMs);
        if (figures.seconds < page.seconds) {
            page = figures;
        }

        duTime = std::min(duTime, timeCommand(du));
        start = Clock::now();
        std::vector<std::int64_t> totals(nine.size());
        {
            std::vector<std::jthread> walks;
            for (std::size_t i = 0; i < nine.size(); ++i) {
                walks.emplace_back([&, i] { totals[i] = views::wizardFolderSize(nine[i]).value_or(-1); });
            }
        }
        sizesTime = std::min(sizesTime, secondsSince(start));
        total = 0;
        for (const std::int64_t t : totals) {
            total += t;
        }
    }

    double load[3] = {};
    (void)::getloadavg(load, 3);
    std::printf("cores: %u, load average %.1f\n", std::thread::hardware_concurrency(), load[0]);
    std::printf("matches: search %zu, page %zu\n", found, page.matches);
    std::printf("find -type f -printf:      %.3f s\n", findTime);
    std::printf("scan, search alone:        %.3f s  speed ratio %.2f\n", searchTime, findTime / searchTime);
    std::printf("scan, search without checker: %.3f s  speed ratio %.2f (what the checker costs)\n", uncheckedTime,
                findTime / uncheckedTime);
    std::printf("scan, page model:          %.3f s  speed ratio %.2f  (without the GUI probes)\n", quietPageTime,
                findTime / quietPageTime);
    std::printf("scan, page model:          %.3f s  speed ratio %.2f  (with the GUI probes)\n", page.seconds,
                findTime / page.seconds);
    std::printf("largest GUI stall (scan with a header click): %.1f ms; idle GUI thread, 3 s: %.1f ms\n", worstStall,
                idleStall);
    std::printf(
        "largest GUI-thread work between two heartbeats: %.1f ms; GUI-thread CPU of the fastest scan: %.0f ms\n",
        worstWork, page.guiCpuMs);
    std::printf("(the probes alone, idle GUI thread: %.0f ms of GUI-thread CPU per second)\n", idleCpuPerSecond);
    std::printf("du -sb (nine folders):     %.3f s\n", duTime);
    std::printf("nine folder sizes:         %.3f s  speed ratio %.2f  (total %lld bytes)\n", sizesTime,
                duTime / sizesTime, static_cast<long long>(total));
    std::filesystem::remove_all(storePattern);
    if (temporary) {
        std::filesystem::remove_all(root);
    }
    const bool met = findTime / quietPageTime >= 0.8 && worstStall <= 50 && duTime / sizesTime >= 0.8;
    return met ? 0 : 1;
}
