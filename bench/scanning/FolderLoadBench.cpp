// scanning-folder-load-bench [FILES]: mounts a volume in a temporary folder,
// fills one folder with FILES small text files (default 15,000) and prints,
// in one run:
//  - the file search alone and a whole folder load (list, build rows,
//    inspect, publish), each with the attribute cache cold (runs more than
//    a second apart), and their ratio;
//  - the inspection's rate against 8 bare threads inspecting the same list
//    (best of three alternating rounds);
//  - the longest GUI-thread step of the load and the cache version changes
//    per second per worker.

#include "compression/FileCompressionInspector.h"
#include "registration/FileSystemSearcher.h"
#include "registration/SecurityScopedBookmark.h"
#include "scanning/FileStatusCache.h"
#include "scanning/FolderLoad.h"
#include "support/MountedVolume.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace tolvane;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Measures every event the GUI thread delivers.
class TimedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const auto start = Clock::now();
        const bool result = QCoreApplication::notify(receiver, event);
        longest = std::max(longest, seconds(Clock::now() - start));
        return result;
    }
    double longest = 0;
};

void coolDown() {
    // Longer than the volume's attribute cache keeps entries.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 15'000;
    TimedApplication app(argc, argv);
    testsupport::MountedVolume volume;
    const fs::path root = volume.path() / "folder";
    fs::create_directories(root);
    const std::string text(5000, 'a');
    for (int index = 0; index < files; ++index) {
        std::ofstream(root / ("file-" + std::to_string(index) + ".txt")) << text;
    }
    std::printf("files=%d processors=%d workers=%d\n", files, scanning::activeProcessorCount(),
                scanning::inspectionWorkerCount(scanning::activeProcessorCount()));

    registration::SearchCriteria criteria;
    criteria.rootURL = root;
    criteria.excludeHidden = true;
    coolDown();
    auto start = Clock::now();
    const auto found = registration::FileSystemSearcher(registration::alwaysNotCompressed).search(criteria);
    const double searchSec = seconds(Clock::now() - start);
    std::printf("search alone:            %.3f s (%zu files)\n", searchSec, found.size());

    coolDown();
    scanning::ScanState state;
    scanning::FileStatusCache cache;
    std::int64_t versions = 0;
    QObject::connect(&cache, &scanning::FileStatusCache::versionChanged, [&] { ++versions; });
    scanning::ScanActivity activity;
    Clock::time_point inspectStart;
    QObject::connect(&activity, &scanning::ScanActivity::phaseChanged, [&] {
        if (activity.phase() == scanning::ScanActivity::Phase::inspecting(0, activity.phase().total)) {
            inspectStart = Clock::now();
        }
    });
    bool done = false;
    app.longest = 0;
    start = Clock::now();
    scanning::FolderLoad load(state, cache);
    load.start(
        {"00000000-0000-4000-8000-000000000000", "folder", registration::SecurityScopedBookmark::encode(root), false},
        &activity, {}, [&](scanning::FolderLoad::Outcome) { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const auto end = Clock::now();
    const double loadSec = seconds(end - start);
    const double inspectSec = seconds(end - inspectStart);
    const int workers = scanning::inspectionWorkerCount(scanning::activeProcessorCount());
    std::printf("whole folder load:       %.3f s (ratio to search %.2f, goal <= 1.30)\n", loadSec, loadSec / searchSec);
    std::printf("  of which inspection:   %.3f s\n", inspectSec);
    std::printf("longest GUI-thread step: %.1f ms (goal <= 16)\n", app.longest * 1000);
    std::printf("cache versions: %lld, %.2f per second per worker (goal <= 4)\n", static_cast<long long>(versions),
                static_cast<double>(versions) / std::max(inspectSec, 1e-9) / workers);

    // Warm inspection rates: the folder's rows through the workers, then 8
    // bare threads on the same list.
    const auto rows = state.folderChildren().at("00000000-0000-4000-8000-000000000000");
    // Three alternating rounds; the best of each counts.
    double oursSec = 1e300;
    double bareSec = 1e300;
    double bareLoweredSec = 1e300;
    // 8 bare threads on the list; `lowered`: at the workers' own priority.
    const auto bare = [&rows](bool lowered) {
        const auto begin = Clock::now();
        std::vector<std::jthread> threads;
        const auto chunks = scanning::inspectionChunks(rows->size(), 8);
        for (const auto& [first, count] : chunks) {
            threads.emplace_back([&rows, lowered, first = first, count = count] {
                if (lowered) {
                    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
                }
                for (std::size_t index = first; index < first + count; ++index) {
                    try {
                        (void)compression::FileCompressionInspector::inspect(std::string((*rows)[index].url()));
                    } catch (...) {
                    }
                }
            });
        }
        threads.clear();
        return seconds(Clock::now() - begin);
    };
    for (int round = 0; round < 3; ++round) {
        scanning::FileStatusCache warmCache;
        scanning::ParallelInspection inspection(warmCache);
        done = false;
        start = Clock::now();
        inspection.start(rows, nullptr, nullptr, {}, [&](const scanning::InspectionStats&) { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        oursSec = std::min(oursSec, seconds(Clock::now() - start));
        bareSec = std::min(bareSec, bare(false));
        bareLoweredSec = std::min(bareLoweredSec, bare(true));
    }
    std::printf("inspection: ours %.0f files/s, 8 bare threads %.0f files/s, ratio %.2f (goal >= 0.90)\n",
                static_cast<double>(rows->size()) / oursSec, static_cast<double>(rows->size()) / bareSec,
                bareSec / oursSec);
    std::printf("            8 bare threads at the workers' priority %.0f files/s, ratio %.2f\n",
                static_cast<double>(rows->size()) / bareLoweredSec, bareLoweredSec / oursSec);
    return 0;
}
