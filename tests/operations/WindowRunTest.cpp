/*
 * Drives window runs through the controller with the engine replaced by the `behaviour` function,
 * and checks what each run leaves in the history, the incompressible list, the status cache, the
 * sheet's progress and the sleep inhibitor. A test sets `behaviour` before it starts the run and
 * waits for the run to end before it reads those stores. Two tests hold the engine calls on a
 * latch, so that a cancel or a quit meets files in flight.
 */
#include "models/IncompressibleFile.h"
#include "models/SqliteDatabase.h"
#include "operations/RunFixture.h"
#include "support/LoggedMessages.h"

#include <fstream>
#include <thread>

namespace tolvane::operations {
namespace {

using testing::fileRow;
using Kind = ActiveOperation::Kind;
using compression::FileCompressionError;
using ErrorKind = FileCompressionError::Kind;
using scanning::DisplayRow;
using support::LogCategory;

class WindowRunTest : public testing::RunFixture {
protected:
    // Paths are the folder plus the index, so the first two rows are "/f/0" and "/f/1"; the
    // behaviours below pick out single files by these paths.
    std::vector<DisplayRow> files(int count, const std::string& folder = "/f/") {
        std::vector<DisplayRow> rows;
        for (int i = 0; i < count; ++i) {
            rows.push_back(fileRow(folder + std::to_string(i), 10000));
        }
        return rows;
    }

    // Lets each engine call wait for `latch`, counting those that began.
    void holdEngine(testing::Latch& latch, std::atomic<int>& began) {
        // Copied before `behaviour` is replaced: a lambda that called the member itself would call
        // itself without end. The latch and the counter are held by reference and must outlive the
        // run.
        const Behaviour normal = behaviour;
        behaviour = [&latch, &began, normal](const std::filesystem::path& url, compression::BatchOperationKind op) {
            // Counted before the wait, so a test can see how many calls are in flight while none
            // has returned.
            ++began;
            latch.await();
            return normal(url, op);
        };
    }
};

TEST_F(WindowRunTest, ALongRunKeepsTheNewestHistoryAndSavesOnce) {
    int commits = 0;
    const auto subscription =
        container->observeChanges([&](const models::StoreChange& change) { commits += change.compressionLogs; });
    support::clearLogEntries();
    // The run goes 15,000 rows past the 10,000 the history keeps, and the one message logged names
    // both numbers. The limit holds for the history alone: the cache still gets an entry for each
    // of the 25,000 files.
    controller().startOperation(Kind::compress, files(25000));
    ASSERT_TRUE(waitForRuns());
    const auto progress = controller().operationProgress();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->current(), 25000);
    EXPECT_EQ(storedLogs().size(), 10000u);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(testsupport::loggedMessages(LogCategory::data),
              std::vector<std::string>{"bulk logs over retention limit: kept=10000 dropped=15000"});
    EXPECT_EQ(cache.entryCount(), 25000u) << "every row re-inspected";
}

TEST_F(WindowRunTest, RecordsNewIncompressibleFilesAndClearsChangedOnes) {
    // "/f/0" is on the list before the run and then shrinks from 10000 to 4000 bytes, so it must
    // leave the list; "/f/1" does not shrink and must join it.
    models::IncompressibleFile::record(std::vector<models::IncompressibleFile::PathAndSize>{{"/f/0", 1}},
                                       container->mainContext());
    container->mainContext().save();
    behaviour = [](const std::filesystem::path& url,
                   compression::BatchOperationKind) -> compression::CompressionResult {
        if (url == "/f/1") {
            throw FileCompressionError(ErrorKind::compressionDidNotReduceSize, url);
        }
        return {url, 10000, 4000, codec::CompressionType::lzfseRsrc};
    };
    controller().startOperation(Kind::compress, files(2));
    ASSERT_TRUE(waitForRuns());
    // A second context reads what was saved to the store, not what the main context still holds in
    // memory.
    models::ModelContext fresh(*container);
    const auto paths = models::IncompressibleFile::allPaths(fresh);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), std::set<std::string>{"/f/1"});
    // Idle sleep was held off for the run and is allowed again.
    EXPECT_EQ(inhibitor->acquired(), 1);
    EXPECT_EQ(inhibitor->held(), 0);
}

TEST_F(WindowRunTest, TheCacheShowsEachFileAsItIsAfterTheRun) {
    const auto write = [](const std::filesystem::path& path) { std::ofstream(path) << std::string(20000, 'x'); };
    const auto kept = scratch / "kept.txt";
    const auto stubborn = scratch / "stubborn.bin";
    const auto vanishing = scratch / "vanishing.txt";
    // These files are really on disk, since the cache inspects the paths themselves once the run
    // is over.
    for (const auto& path : {kept, stubborn, vanishing}) {
        write(path);
    }
    behaviour = [&](const std::filesystem::path& url,
                    compression::BatchOperationKind) -> compression::CompressionResult {
        if (url == stubborn) {
            throw FileCompressionError(ErrorKind::compressionDidNotReduceSize, url);
        }
        if (url == vanishing) {
            // Removed before the throw, so the inspection after the run finds nothing at the path
            // either and enters it as not found.
            std::filesystem::remove(url);
            throw FileCompressionError(ErrorKind::fileNotFound, url);
        }
        return {url, 20000, 20000, std::nullopt};
    };
    const std::vector<DisplayRow> rows{fileRow(kept, 20000), fileRow(stubborn, 20000), fileRow(vanishing, 20000)};
    controller().startOperation(Kind::compress, rows);
    ASSERT_TRUE(waitForRuns());

    const auto status = [&](const DisplayRow& row) { return cache.entry(row.id()); };
    ASSERT_TRUE(status(rows[0]).isLoaded(compression::FileCompressionStatus::Kind::uncompressed));
    EXPECT_TRUE(status(rows[1]).isLoaded(compression::FileCompressionStatus::Kind::incompressible))
        << "found incompressible in this run";
    EXPECT_EQ(status(rows[2]).kind(), scanning::FileStatusEntry::Kind::notFound);
    EXPECT_EQ(cache.version(), 1) << "one apply for the whole run";

    // A file that vanished is a failure of the run, with its history row.
    const auto progress = controller().operationProgress();
    ASSERT_TRUE(progress) << "a failure keeps the sheet";
    // Two of the three calls threw, yet one failure is listed: a file that would not get smaller
    // does not count as one.
    ASSERT_EQ(progress->failures().size(), 1u);
    EXPECT_EQ(progress->failures()[0].reason, "見つかりません");
    EXPECT_EQ(progress->skippedCount(), 1);
    EXPECT_EQ(storedLogs().size(), 2u);
}

TEST_F(WindowRunTest, SmallCleanRunsCloseTheirSheet) {
    struct Case {
        const char* name;
        int files;
        std::int64_t savedByFirst;  // every other file saves 10,000,000
        bool oneFails;
        bool dismissed;
    };
    // A sheet closes by itself up to 10 files and below 100,000,000 bytes saved, without failures.
    // The first case saves 9,999,999 + 9 × 10,000,000 = 99,999,999 bytes and the third one byte
    // more. The last stays far below both limits, so only its failure can keep the sheet.
    const Case cases[] = {
        {"10 files, 99,999,999 bytes", 10, 9'999'999, false, true},
        {"11 files", 11, 0, false, false},
        {"100,000,000 bytes", 10, 10'000'000, false, false},
        {"one failure", 3, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        behaviour = [c](const std::filesystem::path& url, compression::BatchOperationKind) {
            if (c.oneFails && url == "/f/1") {
                throw FileCompressionError(ErrorKind::noSpace, url);
            }
            // With 11 files the others save one byte each, 10 bytes in all, so that case tests the
            // file count and not the bytes.
            const std::int64_t saved = url == "/f/0" ? c.savedByFirst : (c.files > 10 ? 1 : 10'000'000);
            return compression::CompressionResult{url, 20'000'000, 20'000'000 - saved,
                                                  codec::CompressionType::lzfseRsrc};
        };
        controller().startOperation(Kind::compress, files(c.files));
        // Taken before the wait, because a run that closes its sheet leaves operationProgress()
        // null.
        const auto progress = controller().operationProgress();
        ASSERT_TRUE(waitForRuns());
        EXPECT_TRUE(progress->isFinished());
        EXPECT_EQ(controller().operationProgress() == nullptr, c.dismissed);
        // The next case then starts on a new controller, free of a sheet this one left open.
        destroyController();
    }
}

TEST_F(WindowRunTest, ACancelledRunSavesWhatFinishedAndStillClosesProperly) {
    testing::Latch latch;
    std::atomic<int> began{0};
    holdEngine(latch, began);
    const std::vector<DisplayRow> rows = files(20);
    controller().startOperation(Kind::compress, rows);
    const auto progress = controller().operationProgress();
    // With the latch shut no call returns, so the count stands at 8, the number of files worked on
    // at once, while 12 still wait.
    ASSERT_TRUE(testing::processUntil([&] { return began.load() == 8 && inhibitor->held() == 1; }));
    EXPECT_EQ(inhibitor->lastReason(), QStringLiteral("Brisma: 圧縮 in progress"));
    // The cancel has to come before the latch opens. The other way round, finished calls could let
    // further files start, and the count of 8 below would not hold.
    progress->cancel();
    latch.open();
    ASSERT_TRUE(waitForRuns());

    EXPECT_EQ(progress->current(), 8) << "files in flight finish, no further file starts";
    EXPECT_TRUE(progress->wasCancelled());
    EXPECT_TRUE(progress->isFinished());
    EXPECT_EQ(storedLogs().size(), 8u);
    EXPECT_EQ(cache.entryCount(), 20u) << "every kept row is re-inspected";
    EXPECT_EQ(inhibitor->held(), 0);
    EXPECT_EQ(controller().operationProgress(), progress) << "a cancelled run keeps its sheet";
    // Two readings 50 ms apart must agree; a sampler still running would go on raising the count.
    const std::uint64_t reads = memoryReads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(memoryReads.load(), reads) << "the sampler has stopped";
}

TEST_F(WindowRunTest, AFailedHistorySaveIsShown) {
    // A second connection to the same store adds a trigger that aborts each insert into the
    // history, so the run's own save fails, and the trigger's text "refused" must reach the
    // message shown.
    models::Database saboteur(scratch / "store.sqlite");
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON CompressionLog BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    controller().startOperation(Kind::compress, files(1));
    ASSERT_TRUE(waitForRuns());
    EXPECT_TRUE(controller().errorMessage().startsWith(QStringLiteral("履歴を保存できませんでした。\n詳細: ")))
        << controller().errorMessage().toStdString();
    EXPECT_TRUE(controller().errorMessage().contains(QStringLiteral("refused")));
    EXPECT_EQ(cache.entryCount(), 1u) << "the run finishes as usual";
}

TEST_F(WindowRunTest, AnEngineThatCannotBeMadeStillEndsTheRun) {
    behaviour = nullptr;
    controller().startOperation(Kind::compress, files(3));
    const auto progress = controller().operationProgress();
    ASSERT_TRUE(waitForRuns());
    EXPECT_TRUE(progress->isFinished());
    // No file was reached, yet the run still ends its progress and gives back the inhibitor it had
    // taken.
    EXPECT_EQ(progress->current(), 0);
    EXPECT_EQ(inhibitor->acquired(), 1);
    EXPECT_EQ(inhibitor->held(), 0);
    EXPECT_TRUE(storedLogs().empty());
}

TEST_F(WindowRunTest, QuittingMidRunSavesWhatFinished) {
    testing::Latch latch;
    std::atomic<int> began{0};
    holdEngine(latch, began);
    controller().startOperation(Kind::compress, files(20));
    ASSERT_TRUE(testing::processUntil([&] { return began.load() == 8; }));
    // The files in flight end a little later, on their own.
    std::jthread release([&latch] {
        // The pause lets destroyController() begin while the eight calls are still held. The latch
        // is opened from a second thread because the test's own is busy in that call, and the
        // jthread is joined before the latch goes out of scope.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        latch.open();
    });
    destroyController();
    EXPECT_EQ(inhibitor->held(), 0);
    // The controller is already gone here, so these rows were saved while it was being destroyed.
    EXPECT_EQ(storedLogs().size(), 8u);
}

}  // namespace
}  // namespace tolvane::operations
