// The main window's start on a store with one registered folder of 200,000
// files (the benchmarks' sparse tree): when the top-level rows are first
// painted, and when the folder's file rows are painted (the folder is
// expanded as soon as its row shows), against the time a warm
// `find DIR -type f` takes on the same tree. Each round starts a new window
// on the same store with an empty status cache.
//
//   QT_QPA_PLATFORM=offscreen main-window-startup-bench [folder] [rounds]

#include "common/BenchFigures.h"
#include "app/UserDefaults.h"
#include "common/BenchTree.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "scanning/FileStatusCache.h"
#include "views/main/ContentTable.h"
#include "views/main/ContentView.h"
#include "views/main/ContentViewModel.h"
#include "views/main/MainTableModel.h"
#include "views/main/MainTableView.h"
#include "views/main/MainWindow.h"
#include "views/main/WindowMode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tolvane::bench::loadAverage;

using namespace tolvane;
using Clock = std::chrono::steady_clock;

// The clock is monotonic, so a change of the system time cannot distort a figure.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs find through the shell and waits for it, so the shell's own start is part of the time. A
// failure is reported on stderr, and the time elapsed is still returned.
double findSeconds(const std::filesystem::path& tree) {
    const std::string command = "find '" + tree.native() + "' -type f > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "find failed\n");
    }
    return secondsSince(start);
}

// Records when the table's viewport paints with top-level rows and with
// the folder's file rows, expanding the folder once it shows.
class PaintWatch final : public QObject {
public:
    // `start` should be taken before the window is constructed, because all three times are
    // counted from it.
    PaintWatch(views::MainTableView& table, std::size_t files, Clock::time_point start)
        : m_table(table), m_files(files), m_start(start) {}
    // In these three fields -1 means not seen yet. Each is set at most once, and main waits for
    // allFileRows to leave -1.
    double topRows = -1;
    double firstFileRows = -1;
    double allFileRows = -1;

protected:
    // Sees each event before the viewport does, so the times mark the start of a paint, not its
    // end. Events are only observed: the base class's result is passed on and the viewport still
    // paints.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return QObject::eventFilter(watched, event);
        }
        auto& model = m_table.tableModel();
        if (topRows < 0 && model.rowCount() > 0) {
            topRows = secondsSince(m_start);
        }
        if (model.rowCount() > 0) {
            // The store holds a single registered place, so the folder is the first row.
            const QModelIndex folder = model.index(0, 0);
            // Expands only when the folder has children to show. The paint that triggers the
            // expansion records no file rows; those times come from a later paint, when the folder
            // is already open.
            if (!m_table.isExpanded(folder) && model.rowCount(folder) > 0) {
                m_table.expand(folder);
            } else if (m_table.isExpanded(folder)) {
                const auto count = static_cast<std::size_t>(model.rowCount(folder));
                if (firstFileRows < 0 && count > 0) {
                    firstFileRows = secondsSince(m_start);
                }
                // Counts the rows the model holds under the folder, not those visible on screen.
                // When all rows arrive together, this paint also sets firstFileRows and the two
                // times are practically equal.
                if (allFileRows < 0 && count >= m_files) {
                    allFileRows = secondsSince(m_start);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    views::MainTableView& m_table;
    std::size_t m_files;
    Clock::time_point m_start;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Holds the configuration, the data and the store of this run. Declared first, so it is
    // removed only after the application and the container are gone.
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // The variables above must be set before this point, so that the application and its defaults
    // find the temporary folders instead of the user's own, and no session bus.
    QApplication application(argc, argv);
    app::configureUserDefaults();

    const auto folder = bench::benchFolder(argc, argv, "/tmp/brisma-startup-XXXXXX");
    if (!folder) {
        return 1;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto tree = folder->path / "tree";
    // A tree that is already there is used as it stands, so a folder given on the command line
    // saves the building time on later runs.
    if (!std::filesystem::exists(tree)) {
        std::printf("building the tree of %d files...\n", bench::fileCount);
        bench::buildTree(tree);
    }
    std::printf("cores: %u, load average: %.1f\n", std::thread::hardware_concurrency(), loadAverage());

    const std::filesystem::path storeFolder(home.path().toStdString());
    auto container = models::makeModelContainer(storeFolder / "store.sqlite");
    // Registered once, ahead of the rounds, so that every window opens on the same stored folder.
    const std::vector<registration::PlaceRequest> places{{tree, registration::ItemKind::folder, true}};
    (void)registration::RegistrationCoordinator().registerPlaces(places, container->mainContext());

    for (int round = 0; round < rounds; ++round) {
        (void)findSeconds(tree);  // warm
        // The run before this one has filled the system's file caches, so this one gives the warm
        // time used as the yardstick.
        const double find = findSeconds(tree);
        // New in each round, so no status carries over. It is declared before the window, which
        // uses it through the pointer in env.
        scanning::FileStatusCache cache;
        views::ContentEnvironment env;
        env.statusCache = &cache;
        env.runs = views::machineRunServices();
        env.context = &container->mainContext();
        env.container = container.get();
        env.legacyCopy = storeFolder / "no-old-copy";
        // Taken before the constructor runs, so building the window counts towards every time
        // below.
        const auto start = Clock::now();
        auto window = std::make_unique<views::MainWindow>(std::move(env), views::PlatformMenuActions{});
        views::MainTableView& table = *window->contentView()->contentTable()->table();
        PaintWatch watch(table, bench::fileCount, start);
        // An item view paints on its viewport, so a filter on the table itself would miss these
        // paint events.
        table.viewport()->installEventFilter(&watch);
        window->resize(1200, 800);
        window->show();
        // With a find time of 0.4 s the goal is 1.6 s.
        const double limit = 1.5 * find + 1.0;
        // Where the time goes: the folder's rows loaded by the scan, then
        // the rows the table shows computed from them.
        const views::ContentViewModel& model = *window->contentView()->model();
        double loaded = -1;
        double computed = -1;
        // Ends when all file rows have been painted, or gives up after three times the goal plus
        // 10 s: 14.8 s for a goal of 1.6 s. Events run in slices of about 5 ms, and the two checks
        // below look at the model between slices, so a long event delays the times they record.
        while (watch.allFileRows < 0 && secondsSince(start) < 3 * limit + 10) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (loaded < 0) {
                for (const auto& [itemID, rows] : model.scanState().folderChildren()) {
                    if (rows && rows->size() >= static_cast<std::size_t>(bench::fileCount)) {
                        loaded = secondsSince(start);
                    }
                }
            }
            // The tests run from left to right, so front() is reached only when the rows exist and
            // are not empty. Once `computed` is set, the block is skipped.
            if (const auto& shown = model.displayRowsCache(); computed < 0 && shown && !shown->empty()) {
                if (const auto& files = shown->front().children();
                    files && files->size() >= static_cast<std::size_t>(bench::fileCount)) {
                    computed = secondsSince(start);
                }
            }
        }
        // A time of -1.00 means that the stage was not reached before the loop gave up.
        std::printf(
            "round %d (load %.1f): find %.2f s; top-level rows painted %.2f s (goal <= 1 s); file rows painted: "
            "first %.2f s, all %.2f s (goal <= 1.5 x find + 1 s = %.2f s)\n"
            "  the folder's rows loaded by the scan at %.2f s, the table's rows computed at %.2f s\n",
            round + 1, loadAverage(), find, watch.topRows, watch.firstFileRows, watch.allFileRows, limit, loaded,
            computed);
        // The filter is taken off while the table still exists; `watch` itself lives until the end
        // of the round.
        table.viewport()->removeEventFilter(&watch);
        window.reset();
        // Handles events still queued after the window has gone, while this round's cache is alive
        // and before the next round's clock starts.
        QCoreApplication::processEvents();
    }
    // Only a temporary folder is deleted; one given by the caller stays. The error code keeps a
    // failed removal from throwing.
    if (folder->temporary) {
        std::error_code ignored;
        std::filesystem::remove_all(folder->path, ignored);
    }
    return 0;
}
