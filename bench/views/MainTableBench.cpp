// The main table under load, offscreen: one registered folder with 200,000
// file rows plus 200 top-level items. Expand the folder, page from top to
// bottom, select all, click a header, show a search result, then 30 new
// results 0.3 s apart (each with 1,000 new status entries). Prints the
// longest GUI-thread stall of each step (largest gap of a 1 ms heartbeat
// timer) and the resident memory per file row (row, status entry, table).
//
//   QT_QPA_PLATFORM=offscreen main-table-bench [files]

#include "common/GuiHeartbeat.h"
#include "scanning/FileStatusCache.h"
#include "views/main/CellInspection.h"
#include "views/main/MainTableModel.h"
#include "views/main/MainTableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace tolvane;
using bench::Heartbeat;
using bench::runFor;
using scanning::DisplayRow;
using scanning::DisplayRows;

long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

const std::string folderID = "AAAAAAAA-0000-4000-8000-000000000001";

DisplayRow fileRow(const std::string& itemID, const std::string& path, bool topLevel) {
    DisplayRow::Fields fields;
    fields.id = topLevel ? "registered-" + itemID : "child-" + itemID + "-" + path;
    fields.displayName = path.substr(path.rfind('/') + 1);
    fields.url = path;
    fields.logicalSize = 5000 + path.size();
    fields.mtime = std::chrono::system_clock::now();
    fields.stars = 3;
    if (topLevel) {
        fields.registeredItemID = itemID;
    }
    return DisplayRow(fields);
}

std::string itemID(int i) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "BBBBBBBB-0000-4000-8000-%012d", i);
    return buffer;
}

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

double stallOf(Heartbeat& heartbeat, const std::function<void()>& step, int settleMs = 60) {
    runFor(20);
    heartbeat.reset();
    QTimer::singleShot(0, step);
    runFor(settleMs);
    return heartbeat.largest();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200'000;
    const int tops = 200;
    std::printf("cores: %u, file rows: %d, top-level items: %d\n", std::thread::hardware_concurrency(), files, tops);

    scanning::FileStatusCache cache;
    views::CellInspection inspection(
        cache,
        [](const std::filesystem::path&) {
            return compression::FileCompressionInfo{compression::FileCompressionStatus::uncompressed(), 5000, 5000};
        },
        [] { return scanning::IncompressibleRule{}; });
    auto view = std::make_unique<views::MainTableView>(cache, inspection, nullptr, nullptr);
    view->resize(1200, 800);
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get());
    runFor(50);

    // Memory: rows, their status entries and the table showing them.
    const long rssBefore = rssKiB();
    DisplayRows children;
    children.reserve(static_cast<std::size_t>(files));
    std::vector<scanning::FileStatusCache::Update> updates;
    updates.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        auto row = fileRow(
            folderID, "/home/user/Documents/project-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + ".txt",
            false);
        updates.push_back({std::string(row.id()),
                           scanning::FileStatusEntry::loaded({compression::FileCompressionStatus::uncompressed(),
                                                              row.logicalSize().value_or(0), 4096}),
                           scanning::FileStatusCache::nextStamp()});
        children.push_back(std::move(row));
    }
    cache.apply(std::move(updates));
    auto shared = std::make_shared<const DisplayRows>(std::move(children));
    view->setRows(topRows(shared, tops));
    view->expand(view->tableModel().index(0, 0));
    runFor(100);
    const long rssAfter = rssKiB();
    std::printf("memory: %.0f bytes per file row (RSS %ld -> %ld KiB)\n",
                static_cast<double>(rssAfter - rssBefore) * 1024.0 / files, rssBefore, rssAfter);

    Heartbeat heartbeat;
    double worst = 0;
    const auto report = [&](const char* step, double stall) {
        worst = std::max(worst, stall);
        std::printf("%-34s longest stall %7.1f ms\n", step, stall);
    };

    view->collapse(view->tableModel().index(0, 0));
    report("expand the 200,000-row folder", stallOf(heartbeat, [&] { view->expand(view->tableModel().index(0, 0)); }));

    {
        double paging = 0;
        auto* bar = view->verticalScrollBar();
        const int pages = 100;
        for (int p = 0; p <= pages; ++p) {
            paging = std::max(paging, stallOf(
                                          heartbeat, [&] { bar->setValue(bar->maximum() * p / pages); }, 10));
        }
        report("page from top to bottom (101 jumps)", paging);
    }

    report("select all", stallOf(heartbeat, [&] {
               QElapsedTimer timer;
               timer.start();
               view->selectAll();
               std::printf("  selectAll itself: %lld ms\n", static_cast<long long>(timer.elapsed()));
           }));
    std::printf("  selected identifiers kept: %zu\n", view->selectedIDs().size());

    report("click a header (sort indicator)", stallOf(heartbeat, [&] {
               auto* header = view->header();
               const int section = 3;
               const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
               QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
           }));

    // A search result: every tenth file still shown.
    DisplayRows filtered;
    for (std::size_t i = 0; i < shared->size(); i += 10) {
        filtered.push_back((*shared)[i]);
    }
    auto searchRows = topRows(std::make_shared<const DisplayRows>(std::move(filtered)), tops / 10);
    report("search result replaces rows", stallOf(heartbeat, [&] { view->setRows(searchRows); }));
    report("search cleared (full rows again)", stallOf(heartbeat, [&] { view->setRows(topRows(shared, tops)); }));

    double replacing = 0;
    for (int r = 0; r < 30; ++r) {
        runFor(20);
        heartbeat.reset();
        QTimer::singleShot(0, [&, r] {
            std::vector<scanning::FileStatusCache::Update> batch;
            for (int i = 0; i < 1000; ++i) {
                const auto& row = (*shared)[static_cast<std::size_t>((r * 1000 + i) % files)];
                batch.push_back({std::string(row.id()),
                                 scanning::FileStatusEntry::loaded({compression::FileCompressionStatus::compressed(
                                                                        codec::CompressionType::lzfseRsrc, 5000),
                                                                    5000, 1500}),
                                 scanning::FileStatusCache::nextStamp()});
            }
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
    }
    report("30 result replacements 0.3 s apart", replacing);
    std::printf("longest stall overall: %.1f ms (goal: at most 50 ms)\n", worst);
    return 0;
}
