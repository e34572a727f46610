// The history-log window and the log export under load, offscreen:
//   - 100,000 history entries: time until shown, the GUI thread's longest
//     stall for each filter change, search keystroke and header sort, copy
//     of all rows, delete all, and a run saving 1,000 entries meanwhile;
//   - the export of a full in-process log store (20,000 entries).
// The stall is the largest gap of a 1 ms heartbeat timer on the GUI thread.
//
//   QT_QPA_PLATFORM=offscreen log-window-bench

#include "common/GuiHeartbeat.h"
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "support/Log.h"
#include "views/info/HistoryStore.h"
#include "views/info/LogExportSection.h"
#include "views/info/LogScreen.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

using bench::Heartbeat;
using bench::runFor;
using bench::threadCpuMs;
using bench::waitUntil;

// Raised by stallOf and set back to 0 by main between the groups of steps, so each printed figure
// covers one group.
double largestStepCpuMs = 0;

// Runs `step` as the event loop would, then lets the loop run a little, and
// returns the longest stall seen; the step's own GUI-thread CPU time goes to
// largestStepCpuMs.
double stallOf(Heartbeat& heartbeat, const std::function<void()>& step) {
    // Lets earlier work settle before the reset, so that it is not charged to this step.
    runFor(20);
    heartbeat.reset();
    // Running the step from the event loop puts it between two heartbeats, so the time it blocks
    // the thread shows as a gap.
    QTimer::singleShot(0, [step] {
        const double start = threadCpuMs();
        step();
        largestStepCpuMs = std::max(largestStepCpuMs, threadCpuMs() - start);
    });
    runFor(60);
    return heartbeat.largest();
}

// Entry i is i seconds old, so higher numbers are older. Every tenth fails and carries an error
// text. Entry 20 is a failed decompression in project-20, from 20,000 to 8,000 bytes.
std::shared_ptr<models::CompressionLog> entry(int i) {
    return std::make_shared<models::CompressionLog>(models::CompressionLogFields{
        models::makeUuid(), std::chrono::system_clock::now() - std::chrono::seconds(i),
        i % 2 ? "compress" : "decompress",
        "/home/user/Documents/project-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".dat", i * 1000LL,
        i * 400LL, "LZFSE", i % 1000, i % 10 != 0,
        i % 10 ? std::nullopt : std::optional<std::string>("書き込みに失敗しました")});
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());

    std::string pattern = "/tmp/tolvane-log-bench-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so pattern holds the created folder's
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path folder = pattern;
    auto container = models::makeModelContainer(folder / "store.sqlite");
    {
        models::ModelContext context(*container);
        for (int i = 0; i < 100'000; ++i) {
            context.insert(entry(i));
        }
        // One save for the 100,000 entries, made before the observer below is set, so it triggers
        // no reload.
        context.save();
    }

    views::LogScreenEnvironment environment;
    // The closure holds its own copy of the store's path, so a read does not go through the
    // container.
    environment.readHistory = [url = container->storeURL()](std::stop_token stop) {
        return views::readHistoryRows(url, std::move(stop));
    };
    environment.deleteAll = [&] { views::deleteAllHistory(*container); };
    std::size_t copied = 0;
    // Only the length is kept, which leaves the system clipboard out of the copy's time.
    environment.copyToClipboard = [&](const QString& text) { copied = static_cast<std::size_t>(text.size()); };
    views::LogScreen screen(std::move(environment));
    screen.resize(960, 640);
    screen.show();
    // Ties the window to the store: a change that touches history entries makes the screen read
    // them again. The wait for 101,000 entries below depends on it.
    auto subscription = container->observeChanges([&](const models::StoreChange& change) {
        if (change.compressionLogs) {
            screen.reload();
        }
    });
    Heartbeat heartbeat;
    runFor(50);

    heartbeat.reset();
    const auto shownStart = Clock::now();
    // The entries were saved before the observer was set, so no change notice announces them and
    // the read is asked for here.
    screen.reload();
    waitUntil([&] { return screen.model().logCount() == 100'000; });
    runFor(1);  // the first paint
    std::printf("100,000 entries shown after %.0f ms (GUI stall %.1f ms)\n",
                std::chrono::duration<double, std::milli>(Clock::now() - shownStart).count(), heartbeat.largest());

    {
        // The same changes on the window's logic alone, without the table.
        views::LogScreenModel logic;
        (void)logic.setSnapshot(views::makeHistorySnapshot(views::readHistoryRows(container->storeURL())));
        double slowest = 0;
        for (int i = 0; i < 12; ++i) {
            const auto start = Clock::now();
            logic.setOperationFilter(views::allOperationFilters[static_cast<std::size_t>(i % 3)]);
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("filter change, logic alone: slowest %.1f ms\n", slowest);
    }

    largestStepCpuMs = 0;
    double worst = 0;
    const auto filterActions = [&](QToolButton* button) { return button->menu()->actions(); };
    // Each menu is gone through twice. In the second pass the operation filters run with the
    // result filter left at its last entry instead of its starting one.
    for (QAction* action : filterActions(screen.operationButton()) + filterActions(screen.resultButton()) +
                               filterActions(screen.operationButton()) + filterActions(screen.resultButton())) {
        worst = std::max(worst, stallOf(heartbeat, [action] { action->trigger(); }));
    }
    std::printf("filter change: largest GUI stall %.1f ms, largest GUI-thread CPU time of one step %.1f ms\n", worst,
                largestStepCpuMs);
    largestStepCpuMs = 0;

    worst = 0;
    // These 17 characters differ in letter case from the stored project-42/file-1 paths. They are
    // typed one by one and then taken back to nothing: 34 steps, which leave the search field
    // empty for the sorts and the copy.
    const QString query = QStringLiteral("PROJECT-42/file-1");
    for (int n = 1; n <= query.size(); ++n) {
        worst = std::max(worst, stallOf(heartbeat, [&, n] { screen.searchField()->setText(query.left(n)); }));
    }
    for (int n = query.size() - 1; n >= 0; --n) {
        worst = std::max(worst, stallOf(heartbeat, [&, n] { screen.searchField()->setText(query.left(n)); }));
    }
    std::printf("search keystroke: largest GUI stall %.1f ms, largest GUI-thread CPU time of one step %.1f ms\n", worst,
                largestStepCpuMs);
    largestStepCpuMs = 0;

    worst = 0;
    QHeaderView* header = screen.table()->horizontalHeader();
    for (const int column : {2, 1, 3, 4, 6, 7, 0}) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // Qt announces a new indicator with the same signal that a header click leads to, so
            // no mouse event is needed. Seven columns in both orders make 14 steps.
            worst = std::max(worst, stallOf(heartbeat, [=] { header->setSortIndicator(column, order); }));
        }
    }
    std::printf("header sort: largest GUI stall %.1f ms, largest GUI-thread CPU time of one step %.1f ms\n", worst,
                largestStepCpuMs);
    largestStepCpuMs = 0;

    // The filter steps left both menus on their last entries. The first entry of each has to be
    // chosen again so that the copy covers the whole history.
    screen.operationButton()->menu()->actions().at(0)->trigger();  // 全て
    screen.resultButton()->menu()->actions().at(0)->trigger();
    const auto copyStart = Clock::now();
    screen.copyTSV();
    std::printf("copy of all %d rows: %.0f ms (%zu characters)\n", screen.model().shownCount(),
                std::chrono::duration<double, std::milli>(Clock::now() - copyStart).count(), copied);

    // A run saving 1,000 entries, one save every 2 ms, while the window is open.
    {
        models::ModelContext runContext(*container);
        int saved = 0;
        QTimer saver;
        saver.setInterval(2);
        QObject::connect(&saver, &QTimer::timeout, &saver, [&] {
            // Numbers from 200,000 on stay clear of the first 100,000 and, at one second each,
            // make these the oldest entries in the log.
            runContext.insert(entry(200'000 + saved));
            // Saving after each entry gives the store 1,000 separate changes to announce while the
            // window is reading.
            runContext.save();
            if (++saved == 1000) {
                saver.stop();
            }
        });
        runFor(20);
        heartbeat.reset();
        const auto runStart = Clock::now();
        saver.start();
        // The last save is not the end: a read may still be running, or the screen may still show
        // an earlier count. The window is up to date only at 100,000 + 1,000 entries with no read
        // under way.
        waitUntil([&] { return saved == 1000 && !screen.isReading() && screen.model().logCount() == 101'000; });
        std::printf("run saving 1,000 entries: window up to date %.0f ms after the run started, GUI stall %.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - runStart).count(), heartbeat.largest());
    }

    const auto deleteStart = Clock::now();
    screen.deleteAll();
    std::printf("delete all: the store's part %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - deleteStart).count());
    // Timed from the same start as the figure above, so this one includes the store's part.
    waitUntil([&] { return !screen.isReading() && screen.model().logCount() == 0; });
    std::printf("delete all 101,000 entries until the window is empty: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - deleteStart).count());

    // The export of a full in-process log store.
    for (std::size_t i = 0; i < support::logStoreCapacity; ++i) {
        // Writes as many messages as the store has room for, so the export works on a full one.
        support::dataLog.info("saved %{public}d entries for %{private}s", static_cast<int>(i), "/home/user/file");
    }
    double best = 1e300;
    std::size_t bytes = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        bytes = views::exportUnifiedLog(168).size();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("export of %zu log entries: best of 5 %.1f ms (%zu bytes)\n", support::logEntries().size(), best,
                bytes);

    views::LogExportEnvironment exportEnvironment;
    bool asked = false;
    exportEnvironment.askSavePath = [&](QWidget*, const QString&, std::function<void(std::optional<QString>)> done) {
        asked = true;
        // Answers at once and without a path, so the time ends where a user would be choosing a
        // file.
        done(std::nullopt);
    };
    views::LogExportSection section(std::move(exportEnvironment));
    section.show();
    runFor(20);
    heartbeat.reset();
    const auto exportStart = Clock::now();
    section.exportLog();
    // asked shows that the export got as far as the panel, and isExporting() that the section has
    // finished with the answer.
    waitUntil([&] { return asked && !section.isExporting(); });
    std::printf("export through the section until the panel: %.0f ms, GUI stall %.1f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - exportStart).count(), heartbeat.largest());

    std::filesystem::remove_all(folder);
    return 0;
}
