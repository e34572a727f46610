/*
 * Drives the storage dialog with detection functions that return made-up volumes, so no real disk
 * is read. Detection runs on a pool thread and its result comes back through the event loop, which
 * is why the tests wait for isLoading to turn false before they look at the list or the detail
 * page. Widgets are found by object name, and those names are therefore part of what is tested.
 * HeldDetection keeps a load unfinished, to show the loading page and to close the dialog in the
 * middle of it. Several tests also save pictures of the states they reach.
 */
#include "views/support/EventWait.h"
#include "views/tools/StorageStatusDialog.h"
#include "views/tools/VolumeDetailView.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>

namespace tolvane::views {
namespace {

namespace fs = std::filesystem;

// The fullest example: root, internal, encrypted, with hardware data, and with compression support
// left unset. The icon, mark and hardware section tests depend on these values.
StorageVolume rootVolume() {
    StorageVolume v;
    v.url = "/";
    v.name = "/";
    v.totalCapacity = 500'000'000'000;
    v.availableCapacity = 120'000'000'000;
    v.fileSystemType = "ext4";
    v.uuid = "0f3c-77aa";
    v.mountSource = "/dev/nvme0n1p2";
    v.mountFlags = {StorageVolume::MountFlag::local, StorageVolume::MountFlag::rootfs,
                    StorageVolume::MountFlag::journaled};
    v.blockSize = 4096;
    // Agrees with the capacity above: 122,070,312 blocks of 4096 bytes are 499,999,997,952 bytes,
    // just under 500 GB. The free blocks come to 122.88 GB, slightly more than the 120 GB
    // available.
    v.totalBlocks = 122070312;
    v.freeBlocks = 30000000;
    v.resourceCount = 812345;
    v.isLocal = true;
    v.isRoot = true;
    v.isInternal = true;
    v.isEncrypted = true;
    v.capabilities.supportsHardLinks = true;
    v.capabilities.supportsSymbolicLinks = true;
    v.capabilities.supportsJournaling = true;
    v.capabilities.isJournaling = true;
    // Only this volume has hardware data; the other two leave it unset, and the dialog then has no
    // hardware section. Designated initialisers must keep the order in which the fields are
    // declared.
    v.hardware = DiskHardwareInfo{.deviceModel = "Samsung SSD 980 PRO 1TB",
                                  .deviceVendor = std::nullopt,
                                  .deviceProtocol = "pcie",
                                  .deviceRevision = "5B2QGXA7",
                                  .bsdName = "nvme0n1p2",
                                  .isSolidState = true,
                                  .mediaSize = 1'000'000'000'000,
                                  .mediaBlockSize = 512,
                                  .isWritable = true};
    return v;
}

// The name contains markup to show that the dialog prints it as plain text. Only this volume
// supports compression, so its row has no warning mark. 80 of 1000 bytes are available, which is 8
// percent.
StorageVolume brismaVolume() {
    StorageVolume v;
    v.url = "/home/ann/Brisma <b>Data</b>";
    v.name = "Brisma <b>Data</b>";
    v.totalCapacity = 1000;
    v.availableCapacity = 80;
    v.fileSystemType = "fuse.brisma";
    v.mountSource = "/home/ann/.brisma";
    v.blockSize = 4096;
    v.isLocal = true;
    v.capabilities.supportsCompression = true;
    return v;
}

// Leaves the local, internal and root flags at their defaults, so its row gets the external drive
// icon and it is not the one selected first. A quarter of its capacity is available.
StorageVolume networkVolume() {
    StorageVolume v;
    v.url = "/mnt/share";
    v.name = "share";
    v.fileSystemType = "nfs4";
    v.mountSource = "server:/export";
    v.totalCapacity = 1000;
    v.availableCapacity = 250;
    return v;
}

// The limit only ends a hung test.
template <typename Predicate>
bool waitFor(Predicate done) {
    return testing::waitFor(done, 30000);
}

// The folder is named after the running test, so two tests can use the same state name without
// overwriting each other's pictures. It must be called from inside a test, as it asks for the
// current one.
void screenshot(QWidget* window, const QString& state) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString dir =
        QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/%1.%2").arg(info->test_suite_name(), info->name());
    QDir().mkpath(dir);
    window->grab().save(dir + QLatin1Char('/') + state + QStringLiteral(".png"));
}

// Takes the first stacked widget found under the dialog, so the dialog must have one.
QWidget* currentPage(StorageStatusDialog& dialog) {
    return dialog.findChild<QStackedWidget*>()->currentWidget();
}

// Without a name label the result is an empty string, and the comparison fails instead of
// crashing. The detail view itself must exist.
QString shownName(StorageStatusDialog& dialog) {
    const auto* label = dialog.findChild<VolumeDetailView*>()->findChild<QLabel*>(QStringLiteral("volumeName"));
    return label == nullptr ? QString() : label->text();
}

// A detection that waits until the test lets it finish.
class HeldDetection {
public:
    StorageStatusModel::Detect detect(std::vector<StorageVolume> volumes) {
        // The future and the volumes are copied into the function, so a pool thread can run it
        // without touching this object. Once the gate is open, later calls return at once.
        return [open = m_open, volumes] {
            open.wait();
            return volumes;
        };
    }
    void release() {
        // Setting a promise twice throws, and the destructor calls release as well, so only the
        // first call may set it.
        if (!m_released) {
            m_released = true;
            m_gate.set_value();
        }
    }
    // A failed ASSERT leaves the test before its own release. Opening the gate here keeps the pool
    // thread from waiting for ever, and the wait gives it up to 5 seconds to finish before the
    // next test.
    ~HeldDetection() {
        release();
        QThreadPool::globalInstance()->waitForDone(5000);
    }

private:
    // Must be declared before m_open, which is made from it.
    std::promise<void> m_gate;
    std::shared_future<void> m_open = m_gate.get_future().share();
    bool m_released = false;
};

TEST(StorageStatusDialogTest, RootIsSelectedFirstAndShown) {
    // The root volume is second on purpose: row 1 shows that it was chosen for being root and not
    // for coming first.
    StorageStatusDialog dialog(nullptr, [] { return std::vector{brismaVolume(), rootVolume(), networkVolume()}; });
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("volumeList"));
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(currentPage(dialog)->objectName(), QStringLiteral("detailView"));
    EXPECT_EQ(shownName(dialog), QStringLiteral("/"));
    EXPECT_NE(dialog.findChild<QWidget*>(QStringLiteral("hardwareSection")), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ストレージステータス"));
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    QTest::qWait(300);  // let the fade finish
    screenshot(&dialog, QStringLiteral("root-selected"));
    auto* detail = dialog.findChild<VolumeDetailView*>();
    // Scrolls to the middle and then to the end, because a picture holds only the part of the page
    // in view.
    detail->verticalScrollBar()->setValue(detail->verticalScrollBar()->maximum() / 2);
    screenshot(&dialog, QStringLiteral("root-mount-state"));
    detail->verticalScrollBar()->setValue(detail->verticalScrollBar()->maximum());
    screenshot(&dialog, QStringLiteral("root-capabilities"));

    list->setCurrentRow(0);
    EXPECT_EQ(shownName(dialog), QStringLiteral("Brisma <b>Data</b>"));  // shown as plain text
    // findChild also finds hidden widgets, so the section has to be gone from the dialog as soon
    // as the selection changes, not merely hidden.
    EXPECT_EQ(dialog.findChild<QWidget*>(QStringLiteral("hardwareSection")), nullptr);
    QTest::qWait(300);
    screenshot(&dialog, QStringLiteral("brisma-volume"));
    list->setCurrentRow(2);
    QTest::qWait(300);
    screenshot(&dialog, QStringLiteral("network-volume"));
}

TEST(StorageStatusDialogTest, RowsShowDriveAndMarks) {
    StorageVolume both = rootVolume();  // encrypted and without compression
    StorageStatusDialog dialog(nullptr, [both] { return std::vector{both, brismaVolume(), networkVolume()}; });
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("volumeList"));
    const auto row = [&](int i) { return list->itemWidget(list->item(i)); };
    // The symbol's name is read from the accessible name, since it cannot be told from the drawn
    // picture.
    const auto icon = [&](int i) { return row(i)->findChild<QLabel*>(QStringLiteral("driveIcon"))->accessibleName(); };
    EXPECT_EQ(icon(0), QStringLiteral("internaldrive.fill"));
    EXPECT_EQ(icon(2), QStringLiteral("externaldrive.fill"));
    // findChildren goes through the children in their order under the parent, so the two positions
    // show which mark was added first. The lock has to come before the warning.
    const QList<QLabel*> marks = row(0)->findChildren<QLabel*>();
    int lock = -1, warning = -1;
    for (int i = 0; i < marks.size(); ++i) {
        if (marks[i]->objectName() == QStringLiteral("encryptedMark"))
            lock = i;
        if (marks[i]->objectName() == QStringLiteral("noCompressionMark"))
            warning = i;
    }
    // -1 means not found. Without these two checks a missing lock would pass the comparison below
    // as -1 < warning.
    ASSERT_GE(lock, 0);
    ASSERT_GE(warning, 0);
    EXPECT_LT(lock, warning);
    EXPECT_EQ(row(1)->findChild<QLabel*>(QStringLiteral("noCompressionMark")), nullptr);
    EXPECT_EQ(row(1)->findChild<QLabel*>(QStringLiteral("rowName"))->textFormat(), Qt::PlainText);
}

TEST(StorageStatusDialogTest, SelectionSurvivesRefreshAndFallsBackToRoot) {
    std::vector<StorageVolume> next{rootVolume(), networkVolume()};
    // The detection reads next by reference on a pool thread, so next may be changed only while no
    // load is running. The waits before each change see to that.
    StorageStatusDialog dialog(nullptr, [&next] { return next; });
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("volumeList"));
    list->setCurrentRow(1);
    EXPECT_EQ(dialog.model().selection(), fs::path("/mnt/share"));

    // The share moves from row 1 to row 0 and its available space drops from 250 to 10. The
    // selection must follow the mount point, neither the row nor the old figures.
    next = {networkVolume(), brismaVolume(), rootVolume()};
    next[0].availableCapacity = 10;  // figures changed, same mount point
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("refreshButton")), Qt::LeftButton);
    // Works because the click marks the model as loading before it returns. Otherwise this wait
    // would end at once with the old volumes.
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(shownName(dialog), QStringLiteral("share"));
    EXPECT_EQ(dialog.model().selectedVolume()->availableCapacity, 10);

    next = {brismaVolume(), rootVolume()};  // the share is gone
    dialog.reload();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    // The selected share no longer exists, so the choice falls back to root, which is now at row
    // 1.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(shownName(dialog), QStringLiteral("/"));
}

TEST(StorageStatusDialogTest, EmptyDetectionShowsThePlaceholder) {
    StorageStatusDialog dialog(nullptr, [] { return std::vector<StorageVolume>{}; });
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    EXPECT_EQ(currentPage(dialog)->objectName(), QStringLiteral("emptyPlaceholder"));
    EXPECT_EQ(dialog.model().selection(), std::nullopt);
    QTest::qWait(300);
    screenshot(&dialog, QStringLiteral("empty"));
}

TEST(StorageStatusDialogTest, LoadingShowsProgressAndDisablesRefresh) {
    // Declared before the dialog, so it is destroyed after it: should the test stop early, the
    // gate opens once the dialog is gone.
    HeldDetection held;
    StorageStatusDialog dialog(nullptr, held.detect({rootVolume()}));
    dialog.show();
    auto* refresh = dialog.findChild<QPushButton*>(QStringLiteral("refreshButton"));
    // Read before the event loop runs, so the dialog must already be loading when show returns.
    EXPECT_TRUE(dialog.model().isLoading());
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(currentPage(dialog)->objectName(), QStringLiteral("loadingPage"));
    QTest::qWait(300);
    screenshot(&dialog, QStringLiteral("loading"));
    held.release();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(currentPage(dialog)->objectName(), QStringLiteral("detailView"));
}

TEST(StorageStatusDialogTest, ClosingDuringASlowLoadIsClean) {
    HeldDetection held;
    // Allocated with new because WA_DeleteOnClose makes the dialog delete itself, which must not
    // happen to a local variable. The QPointer turns null when it does.
    QPointer<StorageStatusDialog> dialog = new StorageStatusDialog(nullptr, held.detect({rootVolume()}));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(dialog->model().isLoading());
    QTest::keyClick(dialog, Qt::Key_Escape);  // Escape closes
    // The detection is still held here, so the dialog has to go without waiting for it.
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
    held.release();
    QThreadPool::globalInstance()->waitForDone(5000);
    // The detection has now ended without a dialog. Handling the queued events here gives a late
    // result its chance to arrive while the test still runs.
    QCoreApplication::processEvents();
}

TEST(StorageStatusDialogTest, CloseButtonClosesAndNothingIsWritten) {
    // Collects the paths under the configuration and data folders, hidden ones and subfolders
    // included. It is taken once before the dialog exists and once after it closes, so a file
    // added in between makes the lists differ.
    const auto listing = [] {
        QStringList files;
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            QDirIterator it(qEnvironmentVariable(variable), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
        return files;
    };
    const QStringList before = listing();
    StorageStatusDialog dialog(nullptr, [] { return std::vector{rootVolume(), brismaVolume()}; });
    dialog.open();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    dialog.findChild<QListWidget*>(QStringLiteral("volumeList"))->setCurrentRow(1);
    // A second load and a changed selection come before closing, so that neither can leave a file
    // behind unnoticed.
    dialog.reload();
    ASSERT_TRUE(waitFor([&] { return !dialog.model().isLoading(); }));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Closing accepts nothing, so the result is the same as for Escape.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace tolvane::views
