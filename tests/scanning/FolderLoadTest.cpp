/*
 * Runs folder loads from bookmark to stored results: resolve the folder, list its files, publish
 * the rows, inspect each file and report one outcome. Loads work on a ScanState and a
 * FileStatusCache that several of them may share, and the options let a test replace single steps
 * with ones that fail, block or count. Fixture bundles these parts and pumps the event loop until
 * the outcome arrives. What a stop or a newer load leaves behind depends on how far the load had
 * come, so those tests hold it at a chosen step first.
 */
#include "scanning/FolderLoad.h"

#include "compression/ExtensionCategory.h"
#include "registration/Errors.h"
#include "registration/FileSystemSearcher.h"
#include "registration/SecurityScopedBookmark.h"
#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <fstream>

namespace tolvane::scanning {
namespace {

using namespace testvalues;
using registration::FileCandidate;

// Upper case, the form row ids use, so tests can build cache keys by joining strings.
constexpr const char* itemID = "0A1B2C3D-0000-4000-8000-000000000001";

void waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 30000) {
        // The 10 ms bound on each turn keeps a steady flow of events from holding up the check of
        // done() and of the time limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "content";
}

// Gives fixed figures without opening the file, so stored results are recognisable as 7 and 4096.
FileInspection plainInspection() {
    return [](const std::filesystem::path&) {
        return FileCompressionInfo{FileCompressionStatus::uncompressed(), 7, 4096};
    };
}

struct Fixture {
    ScanState state;
    FileStatusCache cache;
    FolderLoadOptions options;
    std::optional<FolderLoad::Outcome> outcome;
    // Declared last, so the load is destroyed before the state, cache and outcome it works with.
    std::unique_ptr<FolderLoad> load;

    Fixture() { options.inspection.inspect = plainInspection(); }

    FolderItem item(const std::filesystem::path& root, bool includeSubfolders = false) const {
        // The bookmark is made when item() is called. Tests that delete or replace the folder
        // therefore take the item first.
        return {itemID, "Docs", registration::SecurityScopedBookmark::encode(root), includeSubfolders};
    }
    void start(FolderItem folder, ScanActivity* activity = nullptr, std::stop_token stop = {}) {
        // The options are handed over here, so a test must set them before start() or run().
        load = std::make_unique<FolderLoad>(state, cache, options);
        load->start(std::move(folder), activity, std::move(stop),
                    [this](FolderLoad::Outcome value) { outcome = value; });
    }
    void run(FolderItem folder, ScanActivity* activity = nullptr) {
        start(std::move(folder), activity);
        waitFor([this] { return outcome.has_value(); });
        // ASSERT_TRUE leaves run() alone, not the test that called it.
        ASSERT_TRUE(outcome.has_value());
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> result;
        // at() throws if the load has published nothing for the folder, whereas a failed load
        // leaves an empty list.
        for (const DisplayRow& row : *state.folderChildren().at(itemID)) {
            result.emplace_back(row.displayName());
        }
        return result;
    }
};

TEST(FolderLoadTest, ChildRowsTakeTheListingsFiguresAndTheCachedEntry) {
    FileStatusCache cache;
    // Stored under the ids the rows will have, which is how a row finds its entry.
    cache.store(std::string("child-") + itemID + "-/d/a.txt", compressed(5000, 1024), FileStatusCache::nextStamp());
    cache.store(std::string("child-") + itemID + "-/d/empty.txt", uncompressed(0, 0), FileStatusCache::nextStamp());
    cache.store(std::string("child-") + itemID + "-/d/b.xyz", FileStatusEntry::error("x"),
                FileStatusCache::nextStamp());
    const StatusEntries entries = cache.entries();
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

    // Size and date come from the listing, the physical size and the compressed flag from the
    // cache: 5000 from one, 1024 from the other.
    const DisplayRow a = folderChildRow(itemID, FileCandidate{"/d/a.txt", 5000, date, false, false}, entries);
    EXPECT_EQ(a.id(), std::string("child-") + itemID + "-/d/a.txt");
    EXPECT_EQ(a.displayName(), "a.txt");
    EXPECT_EQ(a.url(), "/d/a.txt");
    EXPECT_EQ(a.kind(), DisplayRow::DisplayKind::file);
    EXPECT_EQ(a.mtime(), date);
    EXPECT_EQ(a.logicalSize(), 5000U);
    EXPECT_EQ(a.physicalSize(), 1024U);
    EXPECT_EQ(a.isCompressed(), true);
    EXPECT_EQ(a.stars(), compression::stars(compression::ExtensionCategory::text));

    const DisplayRow empty = folderChildRow(itemID, FileCandidate{"/d/empty.txt", 0, date, false, false}, entries);
    // A size of 0 leaves nothing to divide by, so there is no ratio, although the file is known to
    // be uncompressed.
    EXPECT_FALSE(empty.ratio().has_value());
    EXPECT_EQ(empty.isCompressed(), false);

    // distantPast() marks a listing without a date and becomes an empty mtime. An error entry
    // gives neither a physical size nor a compressed flag, and an unknown extension earns 0 stars.
    const DisplayRow b =
        folderChildRow(itemID, FileCandidate{"/d/b.xyz", 3, registration::distantPast(), false, false}, entries);
    EXPECT_FALSE(b.mtime().has_value());
    EXPECT_FALSE(b.physicalSize().has_value());
    EXPECT_FALSE(b.isCompressed().has_value());
    EXPECT_EQ(b.stars(), 0);
}

// The row as the path library reads the location: name and extension from
// std::filesystem::path, the stars from the extension's category.
DisplayRow pathLibraryRow(const FileCandidate& candidate) {
    const std::filesystem::path path = candidate.location;
    DisplayRow::Fields fields;
    fields.id = std::string("child-") + itemID + "-" + candidate.location;
    fields.displayName = path.filename().native();
    fields.url = candidate.location;
    if (candidate.modificationDate != registration::distantPast()) {
        fields.mtime = candidate.modificationDate;
    }
    fields.logicalSize = candidate.size;
    const std::string extension = path.extension().native();
    // extension() includes the dot. A name such as "trailing." yields just ".", which counts as no
    // extension.
    if (extension.size() > 1) {
        const auto category = compression::classify(extension.substr(1));
        // An unknown category gets 0 stars here without asking stars().
        fields.stars = category == compression::ExtensionCategory::unknown ? 0 : compression::stars(category);
    }
    return DisplayRow(fields);
}

TEST(FolderLoadTest, ChildRowsReadNamesAndExtensionsAsThePathLibraryDoes) {
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    // Names on which splitting by hand can easily differ from the path library: "/d/.hidden" has
    // no extension but "/d/.hidden.jpg" does, "/d/sub/" has an empty file name, and there are dot
    // names, double slashes, bytes that are not UTF-8 and an empty location.
    const std::vector<std::string> locations = {
        "/d/a.txt",
        "/d/.hidden",
        "/d/.hidden.jpg",
        "/d/archive.tar.gz",
        "/d/noext",
        "/d/trailing.",
        "/d/...",
        "/d/..",
        "/d/.",
        "plain.png",
        "/d/sub/",
        "/d/IMAGE.JPG",
        "/d/\xff\xfe.txt",
        "/d/caf\xc3\xa9.mov",
        "/d/a.slimtmp",
        "//d//b.dat",
        "/d/x.jpg",
        "/d/y.dat",
        "/d/z.mp3",
        "",
    };
    std::vector<FileCandidate> files;
    for (std::size_t index = 0; index < locations.size(); ++index) {
        // Sizes of index * 1000 make each row distinct, so rows in the wrong order would fail.
        // Indexes 3, 7, 11 and so on have no date.
        files.push_back(FileCandidate{locations[index], index * 1000,
                                      index % 4 == 3 ? registration::distantPast() : date, false, false});
    }
    // Left empty, because the reference rows carry no status figures.
    const StatusEntries entries;
    const DisplayRows rows = folderChildRows(itemID, files, entries);
    ASSERT_EQ(rows.size(), files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        SCOPED_TRACE(locations[index]);
        const DisplayRow expected = pathLibraryRow(files[index]);
        EXPECT_EQ(rows[index], expected);
        // The single-row builder must agree with the one for whole listings.
        EXPECT_EQ(folderChildRow(itemID, files[index], entries), expected);
        // Hash and URL flag are compared on their own, so the check does not depend on whether row
        // equality covers them.
        EXPECT_EQ(rows[index].idHash(), expected.idHash());
        EXPECT_EQ(rows[index].hasStandardURL(), expected.hasStandardURL());
    }
}

TEST(FolderLoadTest, AFolderIsListedPublishedOnceAndInspected) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    touch(root / "a.txt");
    touch(root / ".hidden");
    std::filesystem::create_directory(root / "sub");
    touch(root / "sub" / "b.txt");
    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders);
        // A new state and cache for each round, so the version and the cached results start afresh
        // on the same directory.
        Fixture f;
        ScanActivity activity;
        std::vector<std::size_t> loadingSeen;
        // Records the size after each change. The expected {1, 0} means the folder was entered
        // once and removed once, with no signal in between.
        QObject::connect(&f.state, &ScanState::loadingFoldersChanged,
                         [&] { loadingSeen.push_back(f.state.loadingFolders().size()); });
        f.run(f.item(root, subfolders), &activity);
        EXPECT_EQ(*f.outcome, FolderLoad::Outcome::completed);
        auto names = f.names();
        // The order of a directory listing is not fixed.
        std::sort(names.begin(), names.end());
        // The hidden file is left out in both rounds; the switch affects just the file in "sub".
        const std::vector<std::string> expected =
            subfolders ? std::vector<std::string>{"a.txt", "b.txt"} : std::vector<std::string>{"a.txt"};
        EXPECT_EQ(names, expected);
        // The rows are published in one step, not file by file.
        EXPECT_EQ(f.state.folderChildrenVersion(), 1);
        EXPECT_TRUE(f.state.isFolderLoaded(itemID));
        EXPECT_EQ(loadingSeen, (std::vector<std::size_t>{1, 0}));
        EXPECT_EQ(f.cache.entry(std::string("child-") + itemID + "-" + (root / "a.txt").native()),
                  uncompressed(7, 4096));
        // Progress must end with as many files inspected as there are rows.
        EXPECT_EQ(activity.phase(), ScanActivity::Phase::inspecting(names.size(), names.size()));
    }
}

TEST(FolderLoadTest, OldWorkFilesAreSweptOnlyWhileNoRunIsShown) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    for (const bool runShown : {false, true}) {
        SCOPED_TRACE(runShown);
        // Created anew in each round, since the sweep in the first round removes one of the files.
        touch(root / "a.txt");
        touch(root / "old.slimtmp");
        touch(root / "new.slimtmp");
        Fixture f;
        // Set before the load starts, because it decides whether the load sweeps at all.
        f.state.setOperationShown(runShown);
        // Atomic, so the count holds whichever thread calls the sweep.
        std::atomic<int> sweeps = 0;
        // Stands in for the age and marker test: only the old one goes.
        f.options.sweep = [&](std::span<const std::filesystem::path> urls, double age, auto) {
            ++sweeps;
            EXPECT_EQ(age, 3600);
            // The two .slimtmp files are offered to the sweep, while a.txt is not.
            EXPECT_EQ(urls.size(), 2U);
            return static_cast<std::int64_t>(std::filesystem::remove(root / "old.slimtmp"));
        };
        f.run(f.item(root));
        auto names = f.names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(sweeps.load(), runShown ? 0 : 1);
        // After a sweep the old file has no row, so the rows must be made from what is left. A
        // leftover the sweep spares is listed like any other file.
        EXPECT_EQ(names, runShown ? (std::vector<std::string>{"a.txt", "new.slimtmp", "old.slimtmp"})
                                  : (std::vector<std::string>{"a.txt", "new.slimtmp"}));
    }
}

TEST(FolderLoadTest, FailuresShowTheirTextAndLeaveTheFolderUnloaded) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    {
        Fixture f;
        // Fails before any listing. The error's own text, "gone", does not appear in the message,
        // which names the folder instead.
        f.options.resolve = [](const models::BookmarkData&) -> std::filesystem::path {
            throw registration::BookmarkError(registration::BookmarkError::Kind::resolutionFailed, "gone");
        };
        f.run(f.item(root));
        EXPECT_EQ(*f.outcome, FolderLoad::Outcome::failed);
        EXPECT_EQ(
            f.state.errorMessage(),
            "「Docs」にアクセスできませんでした。\n対処: フォルダが移動または削除されていないか確認し、登録し直してください。");
        // A failure publishes an empty list rather than none.
        EXPECT_TRUE(f.state.folderChildren().at(itemID)->empty());
        EXPECT_FALSE(f.state.isFolderLoaded(itemID));
        // Not pending either: that state belongs to a load that was cut short, not to one that
        // failed.
        EXPECT_FALSE(f.state.isFolderPending(itemID));
        EXPECT_TRUE(f.state.loadingFolders().empty());
    }
    // A deleted folder: its bookmark no longer resolves.
    {
        Fixture f;
        FolderItem folder = f.item(root);
        std::filesystem::remove_all(root);
        f.run(folder);
        EXPECT_EQ(*f.outcome, FolderLoad::Outcome::failed);
        EXPECT_EQ(f.state.errorMessage(), folderAccessFailureText("Docs"));
    }
    // A file now stands where the folder was: the listing fails.
    {
        // The block before deleted the directory, so it is made again for the new bookmark.
        std::filesystem::create_directory(root);
        Fixture f;
        FolderItem folder = f.item(root);
        std::filesystem::remove_all(root);
        // The path exists again, so the bookmark resolves and the failure comes from the listing,
        // with a different text and a detail line.
        touch(root);
        f.run(folder);
        std::filesystem::remove(root);
        EXPECT_EQ(*f.outcome, FolderLoad::Outcome::failed);
        EXPECT_EQ(f.state.errorMessage(),
                  std::string(
                      "「Docs」の中身を取得できませんでした。\n対処: フォルダがまだ存在するか確認してください。\n詳細: "
                      "フォルダではありません。"));
        EXPECT_TRUE(f.state.folderChildren().at(itemID)->empty());
        EXPECT_FALSE(f.state.isFolderLoaded(itemID));
    }
}

// A listing that waits until it is stopped.
FolderLoadOptions::Search blockingSearch(std::atomic<int>& started) {
    // The counter is captured by reference and must outlive the load.
    return [&started](const registration::SearchCriteria&, std::stop_token stop,
                      const auto&) -> std::vector<FileCandidate> {
        // Tells the test that the listing is under way, so whatever it does next hits this step.
        ++started;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A stopped listing has to throw. Returning an empty vector would look like an empty
        // folder.
        throw registration::OperationCancelled();
    };
}

TEST(FolderLoadTest, AStopWhileListingChangesNothing) {
    QTemporaryDir dir;
    Fixture f;
    std::atomic<int> started = 0;
    f.options.search = blockingSearch(started);
    std::stop_source stop;
    f.start(f.item(dir.path().toStdString()), nullptr, stop.get_token());
    // Without this wait the stop could come before the listing has begun and test something else.
    waitFor([&] { return started.load() == 1; });
    stop.request_stop();
    waitFor([&] { return f.outcome.has_value(); });
    EXPECT_EQ(f.outcome, FolderLoad::Outcome::cancelled);
    // No entry at all, unlike a failure, which leaves an empty list.
    EXPECT_FALSE(f.state.folderChildren().contains(itemID));
    EXPECT_TRUE(f.state.loadingFolders().empty());
}

TEST(FolderLoadTest, AStopDuringInspectionKeepsTheRowsButNotTheFolderLoaded) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    for (int index = 0; index < 50; ++index) {
        touch(root / ("f" + std::to_string(index)));
    }
    Fixture f;
    std::stop_source stop;
    // With two workers and a stop from the first file on, many of the 50 files are still untouched
    // when the stop takes effect.
    f.options.inspection.workers = 2;
    f.options.inspection.inspect = [&](const std::filesystem::path& url) {
        // Comes from inside an inspection, so the rows are already published. Repeated requests
        // have no further effect, and workers may make them at the same time.
        stop.request_stop();
        return plainInspection()(url);
    };
    f.start(f.item(root), nullptr, stop.get_token());
    waitFor([&] { return f.outcome.has_value(); });
    // Not `cancelled`, which is the outcome of a stop before the rows are out.
    EXPECT_EQ(f.outcome, FolderLoad::Outcome::cutShort);
    EXPECT_EQ(f.state.folderChildren().at(itemID)->size(), 50U);
    // The rows stay visible, and the pending mark records that their inspection is unfinished.
    EXPECT_TRUE(f.state.isFolderPending(itemID));
    EXPECT_FALSE(f.state.isFolderLoaded(itemID));
}

TEST(FolderLoadTest, ANewerLoadOfTheFolderTakesOver) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    touch(root / "a.txt");
    Fixture first;
    std::atomic<int> started = 0;
    first.options.search = blockingSearch(started);
    // No stop token is passed, so this blocked listing can end only when the newer load stops it.
    first.start(first.item(root));
    waitFor([&] { return started.load() == 1; });
    // The second load shares the first one's state and cache.
    std::optional<FolderLoad::Outcome> second;
    // Takes over the inspection but not the blocking search, so this load lists the folder
    // normally.
    FolderLoad newer(first.state, first.cache, FolderLoadOptions{{}, {}, {}, {}, first.options.inspection});
    std::vector<std::size_t> loadingSeen;
    // Connected after the first load entered the folder. The second finds it already loading and
    // sends no signal for it, and the superseded load must not remove it, which leaves the single
    // 0 at the end.
    QObject::connect(&first.state, &ScanState::loadingFoldersChanged,
                     [&] { loadingSeen.push_back(first.state.loadingFolders().size()); });
    newer.start(first.item(root), nullptr, {}, [&](FolderLoad::Outcome value) { second = value; });
    waitFor([&] { return first.outcome.has_value() && second.has_value(); });
    EXPECT_EQ(first.outcome, FolderLoad::Outcome::superseded);
    EXPECT_EQ(second, FolderLoad::Outcome::completed);
    // One publication for two loads: the superseded one added none.
    EXPECT_EQ(first.state.folderChildrenVersion(), 1);
    EXPECT_EQ(loadingSeen, std::vector<std::size_t>{0});
    EXPECT_TRUE(first.state.isFolderLoaded(itemID));
}

TEST(FolderLoadTest, ASupersededInspectionPublishesNothing) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    touch(root / "a.txt");
    Fixture first;
    std::atomic<bool> inspecting = false;
    std::latch release(1);
    first.options.inspection.inspect = [&](const std::filesystem::path& url) {
        inspecting = true;
        // Holds the worker inside its file until the test has started the second load.
        release.wait();
        return plainInspection()(url);
    };
    first.start(first.item(root));
    waitFor([&] { return inspecting.load(); });
    // A second load of the folder begins; its listing waits.
    std::atomic<bool> listingMayEnd = false;
    FolderLoadOptions options;
    options.inspection.inspect = plainInspection();
    options.search = [&](const registration::SearchCriteria& criteria, std::stop_token stop, const auto& progress) {
        // Keeps the second load in its listing, so it cannot store results of its own before the
        // first load's outcome has been checked.
        while (!listingMayEnd.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return registration::FileSystemSearcher(registration::alwaysNotCompressed).search(criteria, stop, progress);
    };
    std::optional<FolderLoad::Outcome> second;
    FolderLoad newer(first.state, first.cache, options);
    newer.start(first.item(root), nullptr, {}, [&](FolderLoad::Outcome value) { second = value; });
    // Released only after the newer load has started, so the first load finishes its file when the
    // folder is no longer its own.
    release.count_down();
    waitFor([&] { return first.outcome.has_value(); });
    EXPECT_EQ(first.outcome, FolderLoad::Outcome::superseded);
    // The finished inspection is thrown away instead of being stored.
    EXPECT_EQ(first.cache.entryCount(), 0U);
    // The folder still counts as loading on behalf of the second load, and the first must not
    // clear that.
    EXPECT_EQ(first.state.loadingFolders().size(), 1U);
    listingMayEnd = true;
    waitFor([&] { return second.has_value(); });
    EXPECT_EQ(second, FolderLoad::Outcome::completed);
    // The single entry comes from the second load's inspection of a.txt.
    EXPECT_EQ(first.cache.entryCount(), 1U);
    EXPECT_TRUE(first.state.loadingFolders().empty());
}

}  // namespace
}  // namespace tolvane::scanning
