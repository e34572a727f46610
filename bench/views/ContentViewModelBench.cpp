// The main window's model with 200,000 file rows in one registered folder:
// how long the GUI thread works for one recomputation of the rows and
// totals (key comparison, input, applying the four results), and how the
// window holds up while a simulated scan applies 1,000 results every 0.25 s
// (recomputation starts per 0.3 s, longest gap of a 1 ms timer).

#include "models/RegisteredItem.h"
#include "scanning/FileStatusCache.h"
#include "scanning/TopItemRef.h"
#include "compression/FileCompressor.h"
#include "operations/MemoryMonitor.h"
#include "operations/logind/LogindIdleInhibitor.h"
#include "views/main/ContentViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace tolvane;
using namespace tolvane::scanning;
using Clock = std::chrono::steady_clock;
using Status = tolvane::compression::FileCompressionStatus;

namespace {

// The registered item, the row ids and the scan state's folder entry use this same id. They have
// to agree, or the rows would not belong to the item.
constexpr const char* folderID = "6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B";
constexpr std::size_t fileCount = 200'000;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times every event the GUI thread delivers while `recording` is set.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool recording = false;
    double total = 0;
    double largest = 0;

    // Outside a recorded round, events go straight through without a clock reading. Work called
    // directly from main is not an event and has to be timed there.
    bool notify(QObject* receiver, QEvent* event) override {
        if (!recording) {
            return QCoreApplication::notify(receiver, event);
        }
        const auto start = Clock::now();
        const bool handled = QCoreApplication::notify(receiver, event);
        const double spent = millisecondsSince(start);
        total += spent;
        largest = std::max(largest, spent);
        return handled;
    }
};

// One draw in four gives a compressed file at a third of its size, one in four an error, and the
// other two an uncompressed file. A size of 9,000 is stored as 9,000 and 3,000 when compressed.
// Over 200,000 rows that is about 50,000 compressed, 50,000 errors and 100,000 uncompressed.
FileStatusEntry entryFor(std::mt19937_64& random, std::uint64_t size) {
    switch (random() % 4) {
    case 0:
        return FileStatusEntry::loaded({Status::compressed(codec::CompressionType::lzfseRsrc, size), size, size / 3});
    case 1: return FileStatusEntry::error("Operation not permitted");
    default: return FileStatusEntry::loaded({Status::uncompressed(), size, size});
    }
}

// Delivers events between the checks, so done may wait for results that reach this thread through
// its event loop. There is no time limit: a condition that is never met keeps the program here.
void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    TimedApplication app(argc, argv);
    // The fixed seed gives the same sequence of draws in every run, so the figures of two runs can
    // be compared.
    std::mt19937_64 random(7);

    FileStatusCache cache;
    DisplayRows rows;
    rows.reserve(fileCount);
    std::vector<std::string> keys;
    keys.reserve(fileCount);
    const std::string root = "/home/morgan/Archive";
    for (std::size_t i = 0; i < fileCount; ++i) {
        const std::string name = "report_" + std::to_string(i) + ".txt";
        // Spreads the files over 97 subfolders: file 100 is sub3/report_100.txt.
        const std::string path = root + "/sub" + std::to_string(i % 97) + "/" + name;
        DisplayRow::Fields fields;
        fields.id = childRowID(folderID, path);
        fields.displayName = name;
        fields.url = path;
        fields.logicalSize = 5000 + random() % 5'000'000;
        rows.emplace_back(fields);
        // rows is moved into the scan state later, so the ids are kept apart for the cache updates
        // of the simulated scan.
        keys.push_back(fields.id);
    }
    {
        std::vector<FileStatusCache::Update> all;
        all.reserve(fileCount);
        for (std::size_t i = 0; i < fileCount; ++i) {
            all.push_back({keys[i], entryFor(random, *rows[i].logicalSize()), FileStatusCache::nextStamp()});
        }
        cache.apply(std::move(all));
    }

    models::RegisteredItemFields item;
    item.id = folderID;
    item.kind = "folder";
    item.includeSubfolders = true;
    item.displayName = "Archive";
    auto registered = std::make_shared<models::RegisteredItem>(item);

    views::ContentModelEnvironment env;
    env.cache = &cache;
    env.runs.makeCompressor = []() -> std::unique_ptr<compression::FileCompressing> {
        return std::make_unique<compression::FileCompressor>();
    };
    env.runs.inhibitor = std::make_shared<operations::LogindIdleInhibitor>();
    env.runs.memory = operations::MemoryReadings::system();
    env.runs.physicalMemory = &operations::MemoryMonitor::machineBytes;
    env.fetchItems = [registered] { return views::RegisteredItems{registered}; };
    // Reports completion before it returns and lists nothing. The rows are put into the scan state
    // by hand, so the path need not exist on disk.
    env.folderLoader = [](const FolderItem&, ScanActivity*, std::stop_token,
                          std::function<void(FolderLoad::Outcome)> done) -> std::shared_ptr<void> {
        done(FolderLoad::Outcome::completed);
        return nullptr;
    };
    env.loadSummaries = [] { return views::FolderSummaries{}; };
    env.saveSummaries = [](const views::FolderSummaries&, const std::set<std::string>&) {};
    views::ContentViewModel model(env);
    // Has to come before windowShown(), so that the first computation already finds the 200,000
    // rows. rows must not be used from here on.
    model.scanState().setFolderChildren(folderID, std::make_shared<const DisplayRows>(std::move(rows)));
    model.scanState().setFolderCondition(folderID, ScanState::FolderCondition::complete);

    int applied = 0;
    QObject::connect(&model, &views::ContentViewModel::derivedAggregatesChanged, [&] { ++applied; });
    model.windowShown();
    // One applied result is not enough: the scheduler may still be working off another
    // recomputation, which would then fall into the first round.
    waitUntil([&] { return applied >= 1 && !model.derivedScheduler().isDraining(); });
    std::printf("rows: %zu file rows in one registered folder, cache entries: %zu\n", fileCount, cache.entryCount());
    std::printf("cores: %u\n", std::thread::hardware_concurrency());

    // One recomputation at a time, started by a change of the search text.
    std::vector<double> gui;
    std::vector<double> largestEvent;
    std::vector<double> wall;
    for (int round = 0; round < 15; ++round) {
        runFor(350);
        const int before = applied;
        app.total = 0;
        app.largest = 0;
        app.recording = true;
        const auto start = Clock::now();
        // Alternating the text makes each round a real change; 111,111 of the 200,000 names begin
        // with report_1. Round 14, the last, sets that text again, so the simulated scan runs with
        // this search in place.
        model.setSearchQuery(round % 2 == 0 ? "report_1" : "");
        // The call does not pass through notify(), so its time is taken here and added to the
        // events' total.
        const double direct = millisecondsSince(start);
        waitUntil([&] { return applied > before && !model.derivedScheduler().isDraining(); });
        app.recording = false;
        wall.push_back(millisecondsSince(start));
        gui.push_back(direct + app.total);
        largestEvent.push_back(std::max(direct, app.largest));
    }
    std::sort(gui.begin(), gui.end());
    std::sort(largestEvent.begin(), largestEvent.end());
    std::sort(wall.begin(), wall.end());
    // There are 15 sorted values, so index 7 is the median.
    std::printf("one recomputation, GUI thread (key, input, apply): median %.2f ms, max %.2f ms\n", gui[gui.size() / 2],
                gui.back());
    std::printf("  longest single GUI-thread step: median %.2f ms, max %.2f ms\n",
                largestEvent[largestEvent.size() / 2], largestEvent.back());
    std::printf("  whole recomputation (off the GUI thread): median %.1f ms\n", wall[wall.size() / 2]);

    // A simulated scan: 1,000 results every 0.25 s for 10 s.
    std::vector<Clock::time_point> starts;
    // Connected only now, so the starts of the rounds above are not in the list.
    QObject::connect(&model, &views::ContentViewModel::derivedRefreshStarted, [&] { starts.push_back(Clock::now()); });
    std::size_t next = 0;
    QTimer batches;
    batches.setInterval(250);
    QObject::connect(&batches, &QTimer::timeout, [&] {
        std::vector<FileStatusCache::Update> batch;
        batch.reserve(1000);
        // 7,919 shares no factor with 200,000, so the walk reaches every key before it repeats
        // one: 0, 7,919, on to 197,975, then 5,894. next lives outside the closure and carries on
        // from batch to batch, so the roughly 40 batches of the 10 s touch about 40,000 different
        // rows.
        for (int i = 0; i < 1000; ++i, next = (next + 7919) % fileCount) {
            batch.push_back({keys[next], entryFor(random, 5000 + random() % 100000), FileStatusCache::nextStamp()});
        }
        cache.apply(std::move(batch));
    });
    double largestGap = 0;
    auto last = Clock::now();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    // Work that holds the GUI thread delays this tick, so the longest stall shows as the largest
    // gap.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        largestGap = std::max(largestGap, millisecondsSince(last));
        last = Clock::now();
    });
    runFor(400);
    batches.start();
    heartbeat.start();
    // Without this, the first gap would include the 400 ms that passed before the timers started.
    last = Clock::now();
    runFor(10'000);
    batches.stop();
    heartbeat.stop();
    double shortestStartGap = 1e9;
    std::size_t mostPerWindow = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (i > 0) {
            shortestStartGap = std::min(shortestStartGap,
                                        std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
        }
        std::size_t inWindow = 0;
        // The window opens at start i and excludes its end: starts at 0, 250 and 300 ms give 2
        // from the first and 2 from the second.
        for (std::size_t j = i; j < starts.size() && starts[j] - starts[i] < std::chrono::milliseconds(300); ++j) {
            ++inWindow;
        }
        mostPerWindow = std::max(mostPerWindow, inWindow);
    }
    std::printf(
        "simulated scan (1,000 results / 0.25 s, 10 s): %zu recomputation starts, at most %zu per 0.3 s, "
        "shortest gap between starts %.1f ms\n",
        starts.size(), mostPerWindow, shortestStartGap);
    std::printf("  longest GUI-thread stall (gap of a 1 ms timer): %.1f ms\n", largestGap);
    return 0;
}
