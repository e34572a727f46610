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
    window.resize(1000, 600);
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
}

}  // namespace
}  // namespace tolvane::views
