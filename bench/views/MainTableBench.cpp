// The main table under load, offscreen: one registered folder with 200,000
// file rows plus 200 top-level items. Expand the folder, page from top to
// bottom, select all, click a header, show a search result, then 30 new
// results 0.3 s apart (each with 1,000 new status entries). Prints the
// longest GUI-thread stall of each step (largest gap of a 1 ms heartbeat
// timer) and the resident memory per file row (row, status entry, table).
//
// Then the same folder in the assembled table of the main window (the
// window's model computing the rows, ContentTable handing the selection to
// the model, the bottom bar's figures recomputed on each change): select
// all, deselect one row, click one row and Escape, alternated over several
// rounds; each step's longest stall (wall and the GUI thread's own CPU time).
//
//   QT_QPA_PLATFORM=offscreen main-table-bench [files]

#include "common/BenchFigures.h"
#include "common/GuiHeartbeat.h"
#include "models/RegisteredItem.h"
#include "scanning/FileStatusCache.h"
#include "views/main/BottomActionBar.h"
#include "views/main/CellInspection.h"
#include "views/main/MainContentStack.h"
#include "views/main/ContentTable.h"
#include "views/main/ContentViewModel.h"
#include "views/main/MainTableModel.h"
#include "views/main/MainTableView.h"
#include "views/main/WindowMode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using tolvane::bench::loadAverage;
using tolvane::bench::median;

using namespace tolvane;
using bench::Heartbeat;
using bench::runFor;
using scanning::DisplayRow;
using scanning::DisplayRows;

// Takes the resident size from the VmRSS line of /proc/self/status, which the kernel gives in kB.
// Returns 0 when the file cannot be opened or holds no such line, so two failed readings give a
// difference of 0.
long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label. stol passes over the blanks and stops at the
            // unit: "VmRSS:   1234 kB" gives 1234.
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// One identifier ties the parts together: the folder row, the prefix of its file rows' ids, and in
// assembledWindow both the registered item and the key its children are stored under. These must
// stay equal for the model to match rows to the folder.
const std::string folderID = "AAAAAAAA-0000-4000-8000-000000000001";

// Builds a row without touching the disk, so the path need not exist. A child row's id contains
// its path, so paths must differ within one folder; a top-level row's id rests on the item id
// alone, and only such a row carries a registeredItemID.
DisplayRow fileRow(const std::string& itemID, const std::string& path, bool topLevel) {
    DisplayRow::Fields fields;
    fields.id = topLevel ? "registered-" + itemID : "child-" + itemID + "-" + path;
    // A path without a slash becomes the name as a whole, because npos + 1 wraps to 0.
    fields.displayName = path.substr(path.rfind('/') + 1);
    fields.url = path;
    // The size varies a little with the path: 40 characters give 5040 bytes.
    fields.logicalSize = 5000 + path.size();
    fields.mtime = std::chrono::system_clock::now();
    fields.stars = 3;
    if (topLevel) {
        fields.registeredItemID = itemID;
    }
    return DisplayRow(fields);
}

// Pads the number to twelve digits, which keeps the length of a UUID: 7 ends in 000000000007. The
// 36 characters and the terminator fit the buffer, and the leading B's keep these ids apart from
// folderID.
std::string itemID(int i) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "BBBBBBBB-0000-4000-8000-%012d", i);
    return buffer;
}

// Puts the folder first and `tops` plain files after it; callers rely on this and address the
// folder as index (0, 0). The children come in as a shared pointer, so repeated results can be
// built over one vector of file rows while the top-level rows are made anew.
scanning::SharedDisplayRows topRows(const scanning::SharedDisplayRows& children, int tops) {
    DisplayRows rows;
    DisplayRow::Fields folder;
    folder.id = "registered-" + folderID;
    folder.displayName = "Documents";
    folder.kind = DisplayRow::DisplayKind::folder;
    folder.url = "/home/user/Documents";
    folder.registeredItemID = folderID;
    folder.children = children;
    rows.emplace_back(folder);
    for (int i = 0; i < tops; ++i) {
        rows.push_back(fileRow(itemID(i), "/home/user/top/item-" + std::to_string(i) + ".dat", true));
    }
    return std::make_shared<const DisplayRows>(std::move(rows));
}

// The GUI thread's own CPU time between ticks: on a loaded machine the wall
// gaps also count the time the thread waited for a core.
Heartbeat* cpuHeartbeat = nullptr;
// Side result of stallOf, read by report. Every stallOf call overwrites it, so a step made of
// several calls has to put its own maximum back before reporting.
double lastCpuStall = 0;

// The folder's `files` file rows, each with an uncompressed status in `cache`.
DisplayRows folderFiles(scanning::FileStatusCache& cache, int files) {
    DisplayRows children;
    children.reserve(static_cast<std::size_t>(files));
    std::vector<scanning::FileStatusCache::Update> updates;
    updates.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        // The files are spread over 97 project folders, while the running number keeps each path
        // unique: file 100 is project-3/file-100.txt.
        auto row = fileRow(
            folderID, "/home/user/Documents/project-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".txt",
            false);
        // The id is copied into the update before the row is moved into the list below; after the
        // move the row could no longer be read.
        updates.push_back({std::string(row.id()),
                           scanning::FileStatusEntry::loaded({compression::FileCompressionStatus::uncompressed(),
                                                              row.logicalSize().value_or(0), 4096}),
                           scanning::FileStatusCache::nextStamp()});
        children.push_back(std::move(row));
    }
    // All entries go to the cache in one call rather than one call per file.
    cache.apply(std::move(updates));
    return children;
}

// Measures one step as the event loop sees it. The first 20 ms let work left from the step before
// run out, then both heartbeats start afresh. The step is posted as a zero timer so that it runs
// inside the loop, between ticks, and settleMs leaves time for the layout and painting it causes.
// cpuHeartbeat must be set before the first call.
double stallOf(Heartbeat& heartbeat, const std::function<void()>& step, int settleMs = 60) {
    runFor(20);
    heartbeat.reset();
    cpuHeartbeat->reset();
    QTimer::singleShot(0, step);
    runFor(settleMs);
    lastCpuStall = cpuHeartbeat->largest();
    return heartbeat.largest();
}

// The folder in the assembled table: model, ContentTable and bottom bar.
void assembledWindow(int files) {
    // Declared before the model and the table, which are given its address or a reference, so that
    // it is destroyed after them.
    scanning::FileStatusCache cache;
    DisplayRows children = folderFiles(cache, files);
    models::RegisteredItemFields item;
    item.id = folderID;
    item.kind = "folder";
    item.includeSubfolders = true;
    item.displayName = "Documents";
    auto registered = std::make_shared<models::RegisteredItem>(item);
    views::ContentModelEnvironment env;
    env.cache = &cache;
    env.runs = views::machineRunServices();
    env.fetchItems = [registered] { return views::RegisteredItems{registered}; };
    // Reports completion at once, before returning, and reads nothing from disk. The rows come
    // from setFolderChildren below instead.
    env.folderLoader = [](const scanning::FolderItem&, scanning::ScanActivity*, std::stop_token,
                          std::function<void(scanning::FolderLoad::Outcome)> done) -> std::shared_ptr<void> {
        done(scanning::FolderLoad::Outcome::completed);
        return nullptr;
    };
    env.loadSummaries = [] { return views::FolderSummaries{}; };
    env.saveSummaries = [](const views::FolderSummaries&, const std::set<std::string>&) {};
    views::ContentViewModel model(env);
    // Rows and condition are in place before windowShown, so the model starts from a folder that
    // is already loaded.
    model.scanState().setFolderChildren(folderID, std::make_shared<const DisplayRows>(std::move(children)));
    model.scanState().setFolderCondition(folderID, scanning::ScanState::FolderCondition::complete);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    views::ContentTable table(model, cache, nullptr, &window);
    layout->addWidget(table.content());
    auto* bar = new views::BottomActionBar(&window);
    layout->addWidget(bar);
    // The braced list needs all three signals to have the same pointer-to-member type. The bar is
    // the context object, so the connections end with it. Each signal recomputes the bar's values
    // on the GUI thread, which makes that work part of the measured stalls.
    for (auto signal : {&views::ContentViewModel::selectionChanged, &views::ContentViewModel::derivedAggregatesChanged,
                        &views::ContentViewModel::deferredCompressionChanged}) {
        QObject::connect(&model, signal, bar, [&table, bar] { bar->setValues(table.bottomBarValues()); });
    }
    window.resize(1200, 800);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    model.windowShown();
    auto* view = table.table();
    // The model computes its rows while the event loop runs. Both conditions are needed: a first
    // row for index (0, 0) below, and a drained scheduler so that start-up work does not leak into
    // the first step.
    while (view->tableModel().rowCount() == 0 || model.derivedScheduler().isDraining()) {
        runFor(20);
    }
    // A plain QModelIndex holds only while the model's structure stays the same. It is reused in
    // every round, and the steps change nothing but the selection.
    const QModelIndex folderIndex = view->tableModel().index(0, 0);
    view->expand(folderIndex);
    runFor(200);
    std::printf("assembled window: %d file rows shown in the folder\n", view->tableModel().rowCount(folderIndex));

    Heartbeat wall;
    Heartbeat cpu(bench::threadCpuMs);
    // The same procedure as stallOf, but with this function's own two heartbeats and a longer
    // settling time, returning both maxima together.
    const auto step = [&](const std::function<void()>& fn) {
        runFor(20);
        wall.reset();
        cpu.reset();
        QTimer::singleShot(0, fn);
        runFor(80);
        return std::pair{wall.largest(), cpu.largest()};
    };
    struct Figures {
        const char* name;
        std::vector<double> wallMs, cpuMs;
    };
    // The order must match `steps` below, since the loop pairs the two lists by index.
    std::vector<Figures> figures{
        {"select all", {}, {}}, {"deselect one file", {}, {}}, {"click one file", {}, {}}, {"Escape", {}, {}}};
    std::int64_t selectedCount = 0;
    std::int64_t compressable = 0;
    for (int round = 0; round < 7; ++round) {
        // Each step starts from the selection the one before it left: all rows, all but row 5, row
        // 7 alone, then none. Changing the order changes what is measured, for instance the cost
        // of dropping a nearly full selection for a single row.
        const std::vector<std::function<void()>> steps{
            [&] { view->selectAll(); },
            [&] {
                // The Rows flag widens the single index to its whole row, so no cell of it stays
                // selected.
                view->selectionModel()->select(view->tableModel().index(5, 0, folderIndex),
                                               QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            },
            [&] {
                // ClearAndSelect replaces the selection as a plain click does, so this step pays
                // for clearing nearly every row as well as for selecting one.
                view->selectionModel()->select(view->tableModel().index(7, 0, folderIndex),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            },
            [&] { view->clearRowSelection(); },
        };
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const auto [w, c] = step(steps[s]);
            figures[s].wallMs.push_back(w);
            figures[s].cpuMs.push_back(c);
            // Read after the step has settled, when the selection signals have reached the bar.
            // Each round overwrites the values, so the last round's are printed.
            if (s == 0) {
                selectedCount = bar->values().selectionCount;
                compressable = bar->values().compressableCount;
            }
        }
    }
    std::printf("  after select all the bottom bar shows %lld selected, %lld compressable\n",
                static_cast<long long>(selectedCount), static_cast<long long>(compressable));
    for (const auto& f : figures) {
        std::printf("  %-20s longest stall: median %6.1f ms, max %6.1f ms (GUI thread CPU: median %6.1f ms)\n", f.name,
                    median(f.wallMs), *std::max_element(f.wallMs.begin(), f.wallMs.end()), median(f.cpuMs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin here, so the variable has to be set first. The 0 passed to
    // setenv leaves a platform chosen by the caller in force.
    QApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200'000;
    const int tops = 200;
    std::printf("cores: %u, load average: %.1f, file rows: %d, top-level items: %d\n",
                std::thread::hardware_concurrency(), loadAverage(), files, tops);

    scanning::FileStatusCache cache;
    // The rows' paths are made up, so a fixed answer stands in for looking at a file.
    views::CellInspection inspection(
        cache,
        [](const std::filesystem::path&) {
            return compression::FileCompressionInfo{compression::FileCompressionStatus::uncompressed(), 5000, 5000};
        });
    // Held by pointer so that it can be destroyed before the assembled window is measured.
    auto view = std::make_unique<views::MainTableView>(cache, inspection, nullptr, views::ColumnLayoutStorage{});
    view->resize(1200, 800);
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get());
    // Lets the empty table finish its first layout and paint, which would otherwise count towards
    // the memory of the rows.
    runFor(50);

    // Memory: rows, their status entries and the table showing them.
    const long rssBefore = rssKiB();
    DisplayRows children = folderFiles(cache, files);
    auto shared = std::make_shared<const DisplayRows>(std::move(children));
    view->setRows(topRows(shared, tops));
    // Expanded before the second reading so that what the view keeps for shown rows is included.
    view->expand(view->tableModel().index(0, 0));
    runFor(100);
    const long rssAfter = rssKiB();
    // Growth of 100,000 KiB over 200,000 files would print 512 bytes. The top-level rows are in
    // the growth but not in the divisor; 200 of them add about 0.1 % to the row count.
    std::printf("memory: %.0f bytes per file row (RSS %ld -> %ld KiB)\n",
                static_cast<double>(rssAfter - rssBefore) * 1024.0 / files, rssBefore, rssAfter);

    Heartbeat heartbeat;
    Heartbeat cpu(bench::threadCpuMs);
    // stallOf uses this pointer without a check, so it is set before the first step.
    cpuHeartbeat = &cpu;
    double worst = 0;
    // The stall argument is evaluated before the body runs, so stallOf has already stored the
    // matching lastCpuStall when it is printed here.
    const auto report = [&](const char* step, double stall) {
        worst = std::max(worst, stall);
        std::printf("%-36s longest stall %7.1f ms (GUI thread CPU %6.1f ms)\n", step, stall, lastCpuStall);
    };

    // The memory part left the folder open. Closing it outside the measurement makes the next step
    // a real expansion.
    view->collapse(view->tableModel().index(0, 0));
    report("expand the 200,000-row folder", stallOf(heartbeat, [&] {
               const double start = bench::threadCpuMs();
               view->expand(view->tableModel().index(0, 0));
               // Paints immediately instead of posting an update, so that layout and paint fall
               // inside the CPU time printed next.
               view->viewport()->repaint();
               std::printf("  expand, layout and paint: %.1f ms CPU\n", bench::threadCpuMs() - start);
           }));

    {
        double paging = 0;
        double pagingCpu = 0;
        auto* bar = view->verticalScrollBar();
        const int pages = 100;
        // Both ends are included, hence 101 jumps. With a maximum of 20,000, jump 50 goes to
        // 10,000. The maximum is read anew each time, so the last jump lands on the end even if
        // the range has changed.
        for (int p = 0; p <= pages; ++p) {
            paging = std::max(paging, stallOf(
                                          heartbeat, [&] { bar->setValue(bar->maximum() * p / pages); }, 10));
            pagingCpu = std::max(pagingCpu, lastCpuStall);
        }
        // Each jump overwrote the CPU figure, so the largest of them is put back for report.
        lastCpuStall = pagingCpu;
        report("page from top to bottom (101 jumps)", paging);
    }

    report("select all", stallOf(heartbeat, [&] {
               QElapsedTimer timer;
               timer.start();
               view->selectAll();
               // Covers the call alone; the reported stall can also include the painting that
               // follows it.
               std::printf("  selectAll itself: %lld ms\n", static_cast<long long>(timer.elapsed()));
           }));
    std::printf("  selected identifiers kept: %zu\n", view->selectedIDs().size());

    report("click a header (sort indicator)", stallOf(heartbeat, [&] {
               auto* header = view->header();
               const int section = 3;
               // The middle of the section, in viewport coordinates. Near a section's edge the
               // press would take hold of the resize handle instead of clicking the header.
               const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
               QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
           }));

    // A search result: every tenth file still shown.
    DisplayRows filtered;
    // 200,000 files leave 20,000 rows. They are copied, so the full list stays intact for the
    // steps after this one.
    for (std::size_t i = 0; i < shared->size(); i += 10) {
        filtered.push_back((*shared)[i]);
    }
    // Built ahead of the step, so its cost is in neither the stall nor the CPU figures.
    auto searchRows = topRows(std::make_shared<const DisplayRows>(std::move(filtered)), tops / 10);
    // The new rows, then the view's deferred layout and one paint, on the
    // spot (CPU time): what a new result costs the GUI thread.
    const auto timedSetRows = [&](const scanning::SharedDisplayRows& next) {
        const double start = bench::threadCpuMs();
        view->setRows(next);
        const double set = bench::threadCpuMs();
        view->viewport()->repaint();
        std::printf("  setRows itself: %.1f ms CPU, then layout and paint %.1f ms CPU\n", set - start,
                    bench::threadCpuMs() - set);
    };
    report("search result replaces rows", stallOf(heartbeat, [&] { timedSetRows(searchRows); }));
    // Here the top-level rows are built inside the step, so they count towards the stall, but
    // before timedSetRows starts its clock, so they are missing from the figure it prints.
    report("search cleared (full rows again)", stallOf(heartbeat, [&] { timedSetRows(topRows(shared, tops)); }));

    double replacing = 0;
    double replacingCpu = 0;
    // Does not use stallOf, because the spacing matters: 20 ms plus 280 ms make the 0.3 s between
    // results.
    for (int r = 0; r < 30; ++r) {
        runFor(20);
        heartbeat.reset();
        cpu.reset();
        QTimer::singleShot(0, [&, r] {
            std::vector<scanning::FileStatusCache::Update> batch;
            for (int i = 0; i < 1000; ++i) {
                // Each round takes the next 1,000 files, and round 29 ends at row 29,999. The
                // remainder wraps around for smaller folders: with 10,000 files, round 10 starts
                // again at row 0.
                const auto& row = (*shared)[static_cast<std::size_t>((r * 1000 + i) % files)];
                batch.push_back({std::string(row.id()),
                                 scanning::FileStatusEntry::loaded({compression::FileCompressionStatus::compressed(
                                                                        codec::CompressionType::lzfseRsrc, 5000),
                                                                    5000, 1500}),
                                 scanning::FileStatusCache::nextStamp()});
            }
            // Applied in the same callback as setRows, so the stall covers both, while the timer
            // started below leaves the status batch out.
            cache.apply(std::move(batch));
            QElapsedTimer timer;
            timer.start();
            view->setRows(topRows(shared, tops));
            if (r < 3) {
                std::printf("  setRows itself: %lld ms\n", static_cast<long long>(timer.elapsed()));
            }
        });
        runFor(280);
        replacing = std::max(replacing, heartbeat.largest());
        replacingCpu = std::max(replacingCpu, cpu.largest());
    }
    // Replaces the value left by the last stallOf call with this loop's own maximum.
    lastCpuStall = replacingCpu;
    report("30 result replacements 0.3 s apart", replacing);
    // Covers the steps passed to report; the assembled window prints its figures separately.
    std::printf("longest stall overall: %.1f ms (goal: at most 50 ms)\n", worst);
    // Removes the first table so that it no longer takes part in the event loop during the second
    // half.
    view.reset();
    assembledWindow(files);
    std::printf("load average at the end: %.1f\n", loadAverage());
    return 0;
}
