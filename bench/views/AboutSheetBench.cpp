// The About sheet under load, offscreen:
//   - a store with 100,000 history entries and 1,000 registered items: time
//     until the sheet is shown, and the GUI thread's time to bring the
//     figures up to date after a store change;
//   - diagnostics over a resource folder of 10,000 files: one collection's
//     time, and the GUI thread's longest stall while "更新" is pressed ten
//     times;
//   - a 200 KB notices text: the longest stall while it loads and shows.
// The stall is the largest gap of a 1 ms heartbeat timer on the GUI thread.
//
//   QT_QPA_PLATFORM=offscreen about-sheet-bench

#include "common/GuiHeartbeat.h"
#include "models/ModelContainer.h"
#include "models/SqliteDatabase.h"
#include "views/info/AboutStatisticsTab.h"
#include "views/info/AboutView.h"
#include "views/info/NoticesSheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

using bench::Heartbeat;
using bench::runFor;
using bench::threadCpuMs;
using bench::waitUntil;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("about-bench-" + std::to_string(::getpid()));
    // Must come before the store is opened, since the database file goes into root. It also makes
    // the resource folder that the diagnostics are pointed at.
    std::filesystem::create_directories(root / "share/brisma");

    auto container = models::makeModelContainer(root / "store.sqlite");
    // One statement writes the whole history: the recursive n counts from 1 to 100,000. Even
    // entries are compressions, and every tenth has success 0, which gives 10,000 failures. Entry
    // 20 is a failed compression from 20,000 to 8,000 bytes.
    container->database().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO CompressionLog (id, executedAt, operation, targetPath, sizeBefore, sizeAfter, algorithm, "
        "durationMs, success) SELECT 'id' || i, i, CASE i % 2 WHEN 0 THEN 'compress' ELSE 'decompress' END, "
        "'/home/u/file-' || i, i * 1000, i * 400, 'LZFSE', 5, i % 10 != 0 FROM n");
    container->database().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO RegisteredItem (id, bookmark, kind, includeSubfolders, registeredAt, displayName) "
        "SELECT 'r' || i, x'00', 'folder', 1, 0, 'item ' || i FROM n");
    // 100 folders of 100 files, with lengths from 100 to 5,099 bytes. Every length comes up twice,
    // which makes about 26 MB in all.
    for (int i = 0; i < 10000; ++i) {
        const auto folder = root / "share/brisma" / ("d" + std::to_string(i % 100));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i))) << std::string(100 + i % 5000, 'x');
    }

    Heartbeat heartbeat;
    views::AboutEnvironment environment = views::defaultAboutEnvironment(*container);
    // Points the collector at the generated folder instead of the one in the default sources. root
    // is copied into the closure, so a call does not depend on this function's variables.
    environment.collectDiagnostics = [root] {
        views::AboutDiagnostics::Sources sources = views::AboutDiagnostics::defaultSources();
        sources.resourceFolder = root / "share/brisma";
        sources.dataDirectory = root;
        return views::AboutDiagnostics::collect(sources);
    };
    std::function<void()> changed;
    // The view's notice is kept here and an empty subscription returned, so a store change can be
    // played by calling changed() without a write to the store. The view must have called this
    // before then: an empty std::function throws when called.
    environment.observeStore = [&changed](std::function<void()> notice) {
        changed = std::move(notice);
        return models::ChangeSubscription();
    };

    // The main window is up before the sheet opens, so the fonts are loaded.
    QWidget window;
    auto* warm = new QLabel(QStringLiteral("<b>透過圧縮</b> について <code>brisma</code>"), &window);
    warm->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    window.show();
    runFor(100);
    auto start = Clock::now();
    double cpuStart = threadCpuMs();
    auto* about = new views::AboutView(environment, &window);
    about->open();
    // Delivers the events that open() has queued, so their work counts in the figure.
    QApplication::processEvents();
    std::printf("open with 100,000 entries and 1,000 items: %.1f ms wall, %.1f ms GUI-thread CPU (goal <= 300)\n",
                msSince(start), threadCpuMs() - cpuStart);

    // The wall and CPU maxima are taken separately and may come from different rounds.
    double worstUpdate = 0;
    double worstUpdateCpu = 0;
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        cpuStart = threadCpuMs();
        changed();
        QApplication::processEvents();
        worstUpdate = std::max(worstUpdate, msSince(start));
        worstUpdateCpu = std::max(worstUpdateCpu, threadCpuMs() - cpuStart);
    }
    std::printf("store change to updated counts, worst of 5: %.1f ms wall, %.1f ms GUI-thread CPU (goal <= 50)\n",
                worstUpdate, worstUpdateCpu);

    // Called directly on this thread, so the figure is the collection alone, without any hand-over
    // to the sheet.
    start = Clock::now();
    (void)environment.collectDiagnostics();
    std::printf("one collection over 10,000 files: %.1f ms (goal <= 500)\n", msSince(start));

    about->tabs()->setCurrentWidget(about->statisticsTab());
    // The first collection has to be over before the reset, or its work would mix with the ten
    // presses.
    waitUntil([&] { return about->diagnostics().has_value(); });
    runFor(50);
    heartbeat.reset();
    for (int i = 0; i < 10; ++i) {
        about->statisticsTab()->refreshButton()->click();
        runFor(20);
    }
    // Stalls after the last press count too: the figure covers the ten 20 ms pauses and these
    // 1,500 ms.
    runFor(1500);
    std::printf("10 presses of refresh, longest GUI stall: %.1f ms (goal <= 50)\n", heartbeat.largest());

    QByteArray notices;
    // Counts UTF-8 bytes, not characters, and adds whole lines, so the text ends slightly over
    // 204,800 bytes.
    while (notices.size() < 200 * 1024) {
        notices += "Permission is hereby granted, free of charge, to any person obtaining a copy — 日本語\n";
    }
    runFor(50);
    heartbeat.reset();
    auto* sheet = new views::NoticesSheet(
        {.lookup = [notices] { return std::optional<QByteArray>(notices); }, .copyToClipboard = {}}, about);
    sheet->open();
    waitUntil([&] { return sheet->content().size() > 1000; });
    runFor(100);
    std::printf("200 KB notices load and show, longest GUI stall: %.1f ms (goal <= 50)\n", heartbeat.largest());

    // The sheet works on an environment made from the container, so it goes before the store is
    // closed. Left to its parent window, it would outlive the container.
    delete about;
    container.reset();
    std::filesystem::remove_all(root);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
