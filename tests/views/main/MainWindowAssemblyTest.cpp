// The assembled main window over a real store: a dropped place is stored,
// scanned and shown in the table; the selection reaches the bottom bar.

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "scanning/FileStatusCache.h"
#include "support/ScratchDirectory.h"
#include "views/main/BottomActionBar.h"
#include "views/main/ContentTable.h"
#include "views/main/ContentView.h"
#include "views/main/ContentViewModel.h"
#include "views/main/MainTableModel.h"
#include "views/support/Screenshot.h"
#include "views/main/MainTableView.h"
#include "views/main/MainWindow.h"
#include "views/main/WindowMode.h"
#include "views/support/Screenshot.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::views {
namespace {

bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return done();
}

TEST(MainWindowAssembly, ADroppedFileIsStoredAndShownInTheTable) {
    testsupport::ScratchDirectory scratch;
    const auto file = scratch / "report.txt";
    std::ofstream(file) << std::string(20000, 'a');
    auto container = models::makeModelContainer(scratch / "store.sqlite");
    scanning::FileStatusCache cache;

    ContentEnvironment env;
    env.statusCache = &cache;
    env.runs = machineRunServices();
    env.context = &container->mainContext();
    env.container = container.get();
    env.registerPlaces = [&](std::span<const registration::PlaceRequest> places) {
        return registration::RegistrationCoordinator().registerPlaces(places, container->mainContext());
    };
    env.legacyCopy = scratch / "no-old-copy";
    MainWindow window(std::move(env), PlatformMenuActions{});
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    ContentView& view = *window.contentView();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(file.native()).toPercentEncoding("/") + "\r\n");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_TRUE(processUntil([&] { return view.model()->items().size() == 1; }));
    MainTableView* table = view.contentTable()->table();
    ASSERT_TRUE(processUntil([&] { return table->tableModel().rowCount() == 1; }));

    // At the window's default size the last column ends inside the table.
    {
        QHeaderView* header = table->header();
        int last = -1;
        for (int visual = header->count() - 1; visual >= 0 && last < 0; --visual) {
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                last = header->logicalIndex(visual);
        }
        ASSERT_GE(last, 0);
        EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), table->viewport()->width());
        EXPECT_GE(header->sectionSize(0), 180);
    }

    // Selecting the row reaches the bottom bar.
    const std::string id(table->tableModel().rows()->front().id());
    table->setSelectedIDs(RowIDSet{id});
    ASSERT_TRUE(processUntil([&] { return view.bottomActionBar()->values().selectionCount == 1; }));
    // The window's model shares the table's selection instead of a copy.
    EXPECT_TRUE(view.model()->selection().isSameSnapshot(table->selectedIDs()));
    EXPECT_TRUE(view.bottomActionBar()->compressButton()->isVisibleTo(view.bottomActionBar()));
    // Once the file is inspected, it counts as compressible.
    EXPECT_TRUE(processUntil([&] { return view.bottomActionBar()->values().compressableCount == 1; }))
        << view.bottomActionBar()->values().compressableCount;
    QTest::qWait(50);
    testsupport::saveScreenshot(&window, QStringLiteral("MainWindowAssembly"), QStringLiteral("one-file-selected"));

    // A search that hides the selected row: the bar counts neither the row
    // nor its file, and offers no button for it; the row stays selected and
    // counts again once it shows.
    BottomActionBar* bar = view.bottomActionBar();
    view.model()->setSearchQuery("no-such-name");
    ASSERT_TRUE(processUntil([&] { return table->tableModel().rowCount() == 0; }));
    EXPECT_TRUE(processUntil([&] { return bar->values().selectionCount == 0; }));
    EXPECT_EQ(bar->values().compressableCount, 0);
    EXPECT_TRUE(bar->hintLabel()->isVisibleTo(bar));
    EXPECT_FALSE(bar->compressButton()->isVisibleTo(bar));
    view.model()->setSearchQuery("");
    EXPECT_TRUE(
        processUntil([&] { return bar->values().selectionCount == 1 && bar->values().compressableCount == 1; }));
    EXPECT_EQ(bar->selectionLabel()->text(), QStringLiteral("選択中: 1 件"));
}

}  // namespace
}  // namespace tolvane::views
