/*
 * Checks which files are inspected again when the set of recorded incompressible paths changes. A
 * refresh compares the earlier set with the new one, inspects the listed files that are in just
 * one of them, and stores the results in the cache through the event loop. FakeDisk notes each
 * path it is asked about, so the tests can tell skipped files from inspected ones.
 */
#include "scanning/RecordedPathsRefresh.h"

#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace tolvane::scanning {
namespace {

using namespace testvalues;

// Every file is an uncompressed 5000-byte file; the paths asked are kept.
struct FakeDisk {
    // Inspections run off the test thread. The tests read `asked` without the lock, which is sound
    // only after the refresh is destroyed and its thread joined.
    std::mutex mutex;
    // A multiset, so that a file inspected twice shows up as a difference.
    std::multiset<std::string> asked;

    FileInspection inspection() {
        return [this](const std::filesystem::path& url) {
            const std::lock_guard lock(mutex);
            asked.insert(url.string());
            return FileCompressionInfo{FileCompressionStatus::uncompressed(), 5000, 8192};
        };
    }
};

SharedIncompressiblePaths paths(IncompressiblePaths value) {
    return std::make_shared<const IncompressiblePaths>(std::move(value));
}

ScanState::FolderChildren folders() {
    ScanState::FolderChildren result;
    result["A"] = std::make_shared<const DisplayRows>(DisplayRows{
        fileRow("A", "/a/added", 5000), fileRow("A", "/a/dropped", 5000), fileRow("A", "/a/kept", 5000),
        fileRow("A", "/a/never", 5000)});
    result["B"] = std::make_shared<const DisplayRows>(DisplayRows{fileRow("B", "/b/added", 5000)});
    return result;
}

TEST(RecordedPathsRefresh, OnlyFilesWhoseRecordCameOrWentAreInspectedAgainAndReadAsAScanWouldShowThem) {
    FakeDisk disk;
    FileStatusCache cache;
    {
        RecordedPathsRefresh refresh(cache, disk.inspection());
        // /a/dropped left the set, /a/added and /b/added joined it, and /a/kept is in both, so
        // three files are inspected. /a/never is in neither.
        refresh.refresh(folders(), paths({"/a/dropped", "/a/kept"}), paths({"/a/kept", "/a/added", "/b/added"}));
        // The results land in one apply.
        QElapsedTimer waited;
        waited.start();
        while (cache.version() == 0 && waited.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // One version step for three results from two folders: they are applied together.
    EXPECT_EQ(cache.version(), 1);
    EXPECT_EQ(disk.asked, (std::multiset<std::string>{"/a/added", "/a/dropped", "/b/added"}));
    // The disk reports uncompressed for each file, so incompressible here comes from the new set,
    // not the old one.
    EXPECT_TRUE(cache.entry("child-A-/a/added").isLoaded(FileCompressionStatus::Kind::incompressible));
    EXPECT_TRUE(cache.entry("child-B-/b/added").isLoaded(FileCompressionStatus::Kind::incompressible));
    EXPECT_TRUE(cache.entry("child-A-/a/dropped").isLoaded(FileCompressionStatus::Kind::uncompressed));
    EXPECT_EQ(cache.stamp("child-A-/a/kept"), 0U);
    EXPECT_EQ(cache.stamp("child-A-/a/never"), 0U);
}

TEST(RecordedPathsRefresh, NothingIsInspectedWithoutAChangeSinceAnEarlierRead) {
    const SharedIncompressiblePaths recorded = paths({"/a/kept", "/a/added"});
    // Without an earlier set there is nothing to compare with, so a first read inspects nothing,
    // though both its paths are listed files. The equal list is a separate object, so contents
    // must be compared, not pointers.
    const struct {
        const char* name;
        SharedIncompressiblePaths before;
        SharedIncompressiblePaths after;
    } cases[] = {
        {"first read", nullptr, recorded},
        {"the same list", recorded, recorded},
        {"an equal list", paths({"/a/added", "/a/kept"}), recorded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk disk;
        FileStatusCache cache;
        {
            RecordedPathsRefresh refresh(cache, disk.inspection());
            refresh.refresh(folders(), c.before, c.after);
        }  // joins its thread
        QCoreApplication::processEvents();
        EXPECT_TRUE(disk.asked.empty());
        EXPECT_EQ(cache.version(), 0);
    }
}

}  // namespace
}  // namespace tolvane::scanning
