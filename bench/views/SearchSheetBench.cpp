// search-sheet-bench: the condition search over one tree of 200,000 files
// (nested folders, mixed sizes, sparse so it costs no disk space).
//
//  1. The walk with the search's compression checker (per-device fast path)
//     and with an inspection per file, against
//     find DIR -type f -printf '%s %T@\n'; warm cache, best of three each,
//     alternating. Goal: the fast path at least 0.8x find.
//  2. The sheet itself with every file matching: the largest stall of the
//     GUI thread (1 ms heartbeat) during the search, at its end and on
//     header clicks that sort 200,000 rows. Goal: never over 50 ms.
//  3. 10,000 selected files registered into a store of 10,000 items, the
//     store opened fresh. Goal: under 2 s.
//
//   search-sheet-bench [DIR]   (default: a new folder under /tmp, removed afterwards)

#include "common/BenchTree.h"
#include "common/GuiHeartbeat.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "views/tools/SearchCompressionChecker.h"
#include "views/tools/SearchFormView.h"
#include "views/tools/SearchRegistration.h"
#include "views/tools/SearchSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
// Builds or reuses a tree of sparse files, then takes three measurements in order and prints each
// beside its goal. The tree has its own subfolder of the root, and the stores and registered files
// lie beside it, so neither find nor the searches walk over them. Most timings go through one
// wall-clock helper, while the sheet part drives real widgets and reads a heartbeat between its
// steps. The figures do not affect the exit status: a missed goal still returns 0, and status 2
// means that setup or find failed.
constexpr int fileCount = 200'000;

// The length is set with ftruncate and nothing is written, so a 100 MB file occupies no data
// blocks. The parent folder must exist. Any failure ends the process, because a tree with missing
// files would give figures that cannot be compared.
void makeFile(const fs::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror("create");
        std::exit(2);
    }
    ::close(fd);
}

// 40 x 10 x 5 leaf folders of 95 files, 25 more files in each middle folder.
void buildTree(const fs::path& root) {
    // The fixed seed gives the same sequence of sizes on each build with the same standard
    // library, so runs on rebuilt trees stay comparable.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int> sizeClass(0, 9);
    int made = 0;
    const auto add = [&](const fs::path& folder, int index) {
        const int c = sizeClass(random);
        // Classes 0 to 3 give 0 to 3,000 bytes, 4 to 7 give 100,000 to 400,000 bytes, and 8 and 9
        // give 50 and 100 million. For example, class 6 gives (6 - 3) * 100,000 = 300,000 bytes.
        const off_t size = c < 4 ? c * 1000 : c < 8 ? (c - 3) * 100'000 : (c - 7) * 50'000'000;
        makeFile(folder / ("file-" + std::to_string(index) + (index % 3 ? ".dat" : ".txt")), size);
        ++made;
    };
    for (int a = 0; a < 40 && made < fileCount; ++a) {
        for (int b = 0; b < 10 && made < fileCount; ++b) {
            const auto middle = root / ("top-" + std::to_string(a)) / ("mid-" + std::to_string(b));
            for (int c = 0; c < 5 && made < fileCount; ++c) {
                const auto leaf = middle / ("leaf-" + std::to_string(c));
                fs::create_directories(leaf);
                for (int i = 0; i < 95 && made < fileCount; ++i) {
                    add(leaf, i);
                }
            }
            for (int i = 0; i < 25 && made < fileCount; ++i) {
                add(middle, i);
            }
        }
    }
    // Tops up in the root if the folder counts are ever lowered. With the present numbers each
    // middle folder holds 5 * 95 + 25 = 500 files, and 40 * 10 * 500 is already 200,000, so
    // nothing is added here.
    for (int extra = 0; made < fileCount; ++extra) {
        add(root, extra);
    }
}

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Spreads the files over folders of 100, creating each folder just before its first file: 10,000
// files make 100 folders. The paths are returned in creation order.
std::vector<fs::path> makeFlatFiles(const fs::path& root, const std::string& prefix, int count) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const auto folder = root / (prefix + "-" + std::to_string(i / 100));
        if (i % 100 == 0) {
            fs::create_directories(folder);
        }
        files.push_back(folder / ("f-" + std::to_string(i) + ".txt"));
        makeFile(files.back(), 1);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    fs::path root;
    const auto chosen = bench::benchFolder(argc, argv, "/tmp/tolvane-search-bench-XXXXXX");
    if (!chosen)
        return 2;
    root = chosen->path;
    const bool temporary = chosen->temporary;
    fs::create_directories(root);
    const fs::path tree = root / "tree";
    if (!fs::exists(tree)) {
        std::printf("building %d files in %s ...\n", fileCount, tree.c_str());
        fs::create_directories(tree);
        buildTree(tree);
    }
    std::printf("cores: %u, load: ", std::thread::hardware_concurrency());
    // The child process writes to the same output directly, so the buffered text must go out first
    // or the load would appear ahead of its label.
    std::fflush(stdout);
    (void)std::system("cut -d' ' -f1-3 /proc/loadavg");

    // 1. The walk.
    const std::string findCommand = "find '" + tree.native() + "' -type f -printf '%s %T@\\n' > /dev/null";
    const auto runFind = [&] {
        if (std::system(findCommand.c_str()) != 0) {
            std::exit(2);
        }
    };
    // An untimed run fills the cache, so the first timed round is not charged for reading the tree
    // from disk.
    runFind();
    registration::SearchCriteria criteria;
    criteria.rootURL = tree;
    criteria.recursive = true;
    criteria.excludeAlreadyCompressed = true;
    std::size_t found = 0;
    double find = 1e300, fast = 1e300, inspecting = 1e300;
    // Each round runs the three walks in turn, so a change in machine load touches them alike. The
    // minimum is kept because interference can only add time.
    for (int round = 0; round < 3; ++round) {
        find = std::min(find, secondsOf(runFind));
        fast = std::min(
            fast, secondsOf([&] {
                // Searcher and checker are built anew inside the timed work, so the cost of
                // setting them up counts and no round profits from the one before.
                found = registration::FileSystemSearcher(views::makeSearchCompressionChecker()).search(criteria).size();
            }));
        inspecting = std::min(inspecting, secondsOf([&] {
                                  (void)registration::FileSystemSearcher(views::isAlreadyCompressed).search(criteria);
                              }));
    }
    std::printf("files found: %zu\n", found);
    std::printf("find -type f -printf:          %.3f s\n", find);
    // The ratio is find's time over ours: 0.40 s for find and 0.50 s for the search give 0.80,
    // just on the goal.
    std::printf("search, per-device checker:    %.3f s  speed ratio %.2f (goal >= 0.8)\n", fast, find / fast);
    std::printf("search, inspection per file:   %.3f s  speed ratio %.2f\n", inspecting, find / inspecting);

    // 2. The sheet.
    {
        const fs::path storeFolder = root / "sheet-store";
        fs::remove_all(storeFolder);
        fs::create_directories(storeFolder);
        auto container = models::makeModelContainer(storeFolder / "store.sqlite");
        QWidget parent;
        parent.resize(1000, 760);
        parent.show();
        views::SearchSheet::Environment environment;
        environment.home = tree;
        // Declared after the container and the parent, so it is destroyed before both. That order
        // keeps the context alive for the sheet and stops the parent from deleting an object that
        // lives on the stack.
        views::SearchSheet sheet(&parent, container->mainContext(), environment);
        sheet.open();
        // With the minimum size cleared and the compressed filter off, neither condition leaves a
        // file out, so the table gets the full row count.
        sheet.formView()->minSizeField()->setText(QString());
        sheet.formView()->excludeCompressedToggle()->setChecked(false);
        bench::runFor(200);
        bench::Heartbeat heartbeat;
        heartbeat.reset();
        const auto start = Clock::now();
        sheet.startSearch();
        bench::waitUntil([&] { return !sheet.run().isSearching(); });
        const double searchSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The search time is already taken. This extra wait lets the work that follows the end of
        // the search still show up in the largest stall.
        bench::runFor(100);
        const double duringSearch = heartbeat.largest();
        std::printf("sheet search: %zu rows in %.3f s, largest GUI stall during the search and its end: %.1f ms\n",
                    sheet.run().results().size(), searchSeconds, duringSearch);
        auto* header = sheet.table()->horizontalHeader();
        for (int column = 0; column < 5; ++column) {
            // A second click on the same header section flips the order, so both sort directions
            // are timed.
            for (int click = 0; click < 2; ++click) {
                heartbeat.reset();
                // CPU time beside wall time tells the sort's own work from time spent waiting for
                // a core.
                const double cpuBefore = bench::threadCpuMs();
                const auto clickStart = Clock::now();
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                  QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
                const double clickMs = std::chrono::duration<double, std::milli>(Clock::now() - clickStart).count();
                const double cpuMs = bench::threadCpuMs() - cpuBefore;
                // The click is handled synchronously, so no timer can fire during it. The stall is
                // recorded only by a later beat, which needs this time to arrive.
                bench::runFor(30);
                std::printf(
                    "header click on column %d (%s): %.1f ms (GUI thread CPU %.1f ms), largest GUI stall "
                    "%.1f ms\n",
                    column, header->model()->headerData(column, Qt::Horizontal).toString().toStdString().c_str(),
                    clickMs, cpuMs, heartbeat.largest());
            }
        }
    }

    // 3. Registration.
    {
        // A fresh store and fresh files on every run, also in a kept folder.
        for (const char* name : {"registration-store", "registered", "picked"}) {
            fs::remove_all(root / name);
        }
        const fs::path storeFolder = root / "registration-store";
        fs::create_directories(storeFolder);
        const auto existing = makeFlatFiles(root / "registered", "existing", 10'000);
        {
            // The inner scope closes this container before the timing starts, so the timed part
            // has to open the store from disk.
            auto container = models::makeModelContainer(storeFolder / "store.sqlite");
            std::vector<registration::PlaceRequest> places;
            for (const auto& file : existing) {
                places.push_back({file, registration::ItemKind::file, false});
            }
            (void)registration::RegistrationCoordinator().registerPlaces(places, container->mainContext());
        }
        const auto picked = makeFlatFiles(root / "picked", "picked", 10'000);
        views::SearchRegistrationSummary summary;
        // The container is local to the timed work, so closing the store counts as well as opening
        // it. The picked files were made beforehand and do not count.
        const double seconds = secondsOf([&] {
            auto container = models::makeModelContainer(storeFolder / "store.sqlite");
            summary = views::registerSearchResults(picked, container->mainContext());
        });
        std::printf("registration of 10000 picked files into 10000 items: %.3f s (%s) (goal < 2 s)\n", seconds,
                    summary.text().toStdString().c_str());
    }
    if (temporary) {
        fs::remove_all(root);
    }
    return 0;
}
