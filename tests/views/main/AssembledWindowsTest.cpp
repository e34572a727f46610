// The program's windows as its user meets them: the window session the
// program starts, a folder on a mounted Brisma volume dropped on the main
// window, a compress run to its end, a decompress run cancelled, the add
// panel and the storage dialog on the Brisma volume and on the ext4 disk.
// Each state is saved as the user sees it under build/screenshots.

#include "app/Commands.h"
#include "operations/OperationProgress.h"
#include "support/MountedVolume.h"
#include "views/main/BottomActionBar.h"
#include "views/main/ContentTable.h"
#include "views/main/ContentView.h"
#include "views/main/ContentViewModel.h"
#include "views/main/FolderRegistrationSheet.h"
#include "views/main/MainTableModel.h"
#include "views/main/MainTableView.h"
#include "views/main/MainWindow.h"
#include "views/main/OperationProgressSheet.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"
#include "views/support/Screenshot.h"
#include "views/tools/StorageStatusDialog.h"
#include "views/tools/StorageStatusModel.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::views {
namespace {

namespace fs = std::filesystem;

bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return done();
}

// Lets the shared 0.2 s transitions finish before a picture is taken.
void settle() {
    QTest::qWait(300);
}

void drop(ContentView& view, const fs::path& path) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(path.native()).toPercentEncoding("/") + "\r\n");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &dropped);
}

OperationProgressSheet* sheetOf(MainWindow& window) {
    for (OperationProgressSheet* sheet : window.findChildren<OperationProgressSheet*>()) {
        if (sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

class AssembledWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings defaults;
        defaults.clear();
        defaults.setValue(QStringLiteral("statusCheckEnabled"), false);  // no network in tests
        defaults.setValue(QStringLiteral("hasShownFirstLaunchAbout"), true);
    }
    static void shoot(QWidget* widget, const char* state) {
        testsupport::saveScreenshotAsShown(widget, QStringLiteral("AssembledWindows"), QString::fromUtf8(state));
    }
};

TEST_F(AssembledWindowsTest, RunsOnABrismaVolumeAndTheToolWindows) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const fs::path folder = volume.path() / "資料";
    fs::create_directory(folder);
    // More than ten files, so a clean run's sheet stays with its result.
    constexpr int fileCount = 24;
    for (int i = 0; i < fileCount; ++i) {
        std::ofstream out(folder / ("記録-" + std::to_string(i) + ".txt"));
        for (int line = 0; line < 4000; ++line)
            out << "line " << line << " of a plain text log that compresses well\n";
    }

    // Where the program keeps its data decides whether its self-check can
    // pass: on a Brisma volume, as its users set it up.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const fs::path onVolume = volume.path() / "data";
    fs::create_directory(onVolume);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(onVolume.native()));
    struct RestoreDataHome {
        QByteArray value;
        ~RestoreDataHome() { qputenv("XDG_DATA_HOME", value); }
    } restoreDataHome{dataHome};

    auto started = WindowSession::start();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WindowSession>>(started)) << std::get<std::string>(started);
    auto session = std::get<std::unique_ptr<WindowSession>>(std::move(started));
    ASSERT_EQ(session->application().mainWindows().size(), 1U);
    MainWindow& window = *session->application().mainWindows().front();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContentView& view = *window.contentView();
    BottomActionBar& bar = *view.bottomActionBar();

    // The self-check passes: new compression is open.
    ASSERT_TRUE(processUntil([&] { return !view.model()->isCompressionBlocked(); }));

    drop(view, folder);
    FolderRegistrationSheet* ask = nullptr;
    ASSERT_TRUE(processUntil([&] {
        ask = window.findChild<FolderRegistrationSheet*>();
        return ask != nullptr && ask->isVisible() && ask->registerButton()->isEnabled();
    }));
    settle();
    shoot(ask, "folder-registration");
    QTest::mouseClick(ask->registerButton(), Qt::LeftButton);
    MainTableView* table = view.contentTable()->table();
    ASSERT_TRUE(processUntil([&] { return table->tableModel().rowCount() == 1; }));
    const std::string folderID(table->tableModel().rows()->front().id());
    table->setSelectedIDs(RowIDSet{folderID});
    ASSERT_TRUE(processUntil([&] { return bar.values().compressableCount == fileCount; }))
        << bar.values().compressableCount;

    // A compress run to its end: the sheet keeps the result.
    QTest::mouseClick(bar.compressButton(), Qt::LeftButton);
    OperationProgressSheet* sheet = nullptr;
    ASSERT_TRUE(processUntil([&] { return (sheet = sheetOf(window)) != nullptr; }));
    QPointer<OperationProgressSheet> running = sheet;
    ASSERT_TRUE(processUntil([&] { return running && running->progress()->isFinished(); }));
    settle();
    EXPECT_FALSE(running->progress()->wasCancelled());
    EXPECT_GT(running->progress()->bytesSavedSoFar(), 0);
    EXPECT_TRUE(running->closeButton()->isVisible());
    shoot(running, "progress-finished");
    QTest::mouseClick(running->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return sheetOf(window) == nullptr; }));
    ASSERT_TRUE(processUntil([&] { return bar.values().decompressableCount == fileCount; }))
        << bar.values().decompressableCount;
    settle();
    shoot(&window, "main-after-run");

    // A decompress run cancelled as soon as it can be.
    QTest::mouseClick(bar.decompressButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return (sheet = sheetOf(window)) != nullptr; }));
    running = sheet;
    ASSERT_TRUE(processUntil([&] { return !running || running->cancelButton()->isEnabled(); }));
    ASSERT_TRUE(running);
    QTest::mouseClick(running->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return running && running->progress()->isFinished(); }));
    settle();
    EXPECT_TRUE(running->progress()->wasCancelled());
    EXPECT_EQ(running->titleText(), QStringLiteral("圧縮の解除を中断しました"));
    shoot(running, "progress-cancelled");
    QTest::mouseClick(running->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return sheetOf(window) == nullptr; }));

    // The add panel.
    app::postCommand(app::Command::openAddPanel);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(processUntil([&] {
        panel = window.findChild<QFileDialog*>();
        return panel != nullptr && panel->isVisible();
    }));
    panel->setDirectory(QString::fromStdString(folder.native()));
    settle();
    shoot(panel, "open-panel");
    panel->reject();
    ASSERT_TRUE(processUntil([&] { return window.findChild<QFileDialog*>() == nullptr; }));

    // The storage dialog, on the Brisma volume and on the ext4 disk.
    app::postCommand(app::Command::openStorageStatus);
    StorageStatusDialog* storage = nullptr;
    ASSERT_TRUE(processUntil([&] {
        storage = window.findChild<StorageStatusDialog*>();
        return storage != nullptr && storage->isVisible() && !storage->model().isLoading() &&
               !storage->model().volumes().empty();
    }));
    struct Shown {
        fs::path mountPoint;
        const char* type;
        const char* state;
    };
    for (const Shown& shown :
         {Shown{volume.path(), "fuse.brisma", "storage-brisma-volume"}, Shown{"/", "ext4", "storage-ext4"}}) {
        SCOPED_TRACE(shown.state);
        storage->model().select(shown.mountPoint);
        const StorageVolume* selected = storage->model().selectedVolume();
        ASSERT_NE(selected, nullptr);
        if (selected->fileSystemType != shown.type)
            GTEST_SKIP() << shown.mountPoint << " is " << selected->fileSystemType << " here";
        settle();
        shoot(storage, shown.state);
    }
    storage->reject();
}

}  // namespace
}  // namespace tolvane::views
