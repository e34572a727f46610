/*
 * Checks the history window's storage side in two parts. The store tests seed a real SQLite file
 * through the main context, then read it back or empty it by way of the container and its path.
 * The loader tests need no store: they hand the loader small functions in place of a reading and
 * count what it delivers. Those tests pump the event loop by hand, so each one builds its own
 * application object first.
 */
#include "models/CompressionLog.h"
#include "models/IncompressibleFile.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"
#include "models/Uuid.h"
#include "support/ScratchDirectory.h"
#include "views/info/HistoryLoader.h"
#include "views/info/HistoryRows.h"
#include "views/info/HistoryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace tolvane::views {
namespace {

// The fields are passed by position, so their order here must match the declaration of
// CompressionLogFields.
std::shared_ptr<models::CompressionLog> storedEntry(const LogRow& r) {
    return std::make_shared<models::CompressionLog>(
        models::CompressionLogFields{r.id, r.executedAt, r.operation, r.targetPath, r.sizeBefore, r.sizeAfter,
                                     r.algorithm, r.durationMs, r.success, r.errorMessage});
}

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_container = models::makeModelContainer(m_scratch / "store.sqlite");
        auto& context = m_container->mainContext();
        LogRow failed = testing::row("old", 5, "decompress", "/v/old", false);
        failed.errorMessage = "denied";
        // Both tie rows lie one minute before the base time and go in first and second, so only
        // the order of storing can separate them. The failed row is four minutes older.
        for (const LogRow& r : {testing::row("tie-first", 1), testing::row("tie-second", 1), failed}) {
            context.insert(storedEntry(r));
        }
        // A record of another model, there to show that deleting the history leaves it alone.
        context.insert(std::make_shared<models::IncompressibleFile>(
            models::IncompressibleFileFields{"/v/kept", testing::baseTime(), 10}));
        // The tests read through the store's path, which shows only what has been saved.
        context.save();
    }

    // Declared before the container so that it is destroyed after it: the store closes before its
    // directory goes away.
    testsupport::ScratchDirectory m_scratch;
    std::unique_ptr<models::ModelContainer> m_container;
};

TEST_F(HistoryStoreTest, ReadsEveryEntryNewestFirstOnAConnectionOfItsOwn) {
    const std::vector<LogRow> rows = readHistoryRows(m_container->storeURL());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "tie-second");  // same time: the later stored first
    EXPECT_EQ(rows[1].id, "tie-first");
    EXPECT_EQ(rows[2].id, "old");
    EXPECT_EQ(rows[2].executedAt, testing::baseTime() - std::chrono::minutes(5));
    EXPECT_EQ(rows[2].errorMessage, std::optional<std::string>("denied"));
    EXPECT_FALSE(rows[2].success);
    EXPECT_EQ(rows[0].sizeBefore, 2000);
    // A missing store must raise an error; an empty list would look like an empty history.
    EXPECT_THROW((void)readHistoryRows(m_scratch / "missing.sqlite"), models::StoreError);
}

TEST_F(HistoryStoreTest, DeleteAllRemovesOnlyHistoryEntries) {
    bool told = false;
    // Each notice overwrites the flag, so it holds what the latest change said about log entries.
    auto subscription =
        m_container->observeChanges([&](const models::StoreChange& change) { told = change.compressionLogs; });
    deleteAllHistory(*m_container);
    EXPECT_TRUE(told);
    EXPECT_TRUE(readHistoryRows(m_container->storeURL()).empty());
    EXPECT_EQ(m_container->mainContext().fetch<models::IncompressibleFile>().size(), 1u);
}

TEST_F(HistoryStoreTest, AFailingDeleteAllLeavesEveryEntryAndNothingPending) {
    // A second connection to the same file. BEGIN IMMEDIATE takes the write lock at once, without
    // waiting for a first write, so the deletion cannot be written.
    models::Database other(m_container->storeURL());
    other.execute("BEGIN IMMEDIATE");  // holds the write lock
    EXPECT_THROW(deleteAllHistory(*m_container), models::StoreError);
    // The lock has to go before the save further down, which needs it.
    other.execute("ROLLBACK");
    EXPECT_FALSE(m_container->mainContext().hasChanges());
    EXPECT_EQ(m_container->mainContext().fetch<models::CompressionLog>().size(), 3u);
    // The next unrelated save commits no deletion.
    m_container->mainContext().insert(storedEntry(testing::row("new", 0)));
    m_container->mainContext().save();
    // Three old entries plus the new one. Deletions still pending in the context would have gone
    // out with this save and left one.
    EXPECT_EQ(readHistoryRows(m_container->storeURL()).size(), 4u);
}

TEST(HistoryLoaderTest, RequestsDuringAReadingCostOneMoreReadingAndDeliverTheNewest) {
    // Qt keeps a reference to argc and uses argv for as long as the application lives, so both are
    // locals declared ahead of it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::atomic<int> readings = 0;
    HistoryLoader loader([&](std::stop_token) {
        // The row count equals the number of the reading, so a delivered size tells which reading
        // it came from.
        const int n = ++readings;
        std::vector<LogRow> rows(static_cast<std::size_t>(n));
        return rows;
    });
    std::vector<std::size_t> delivered;
    QObject::connect(&loader, &HistoryLoader::loaded, &app,
                     [&](const HistorySnapshot& snapshot) { delivered.push_back(snapshot.rows->size()); });
    // No events run between these calls. The first starts reading 1, and the other two share
    // reading 2, hence sizes 1 and 2 and no third reading.
    loader.reload();
    loader.reload();
    loader.reload();
    QElapsedTimer timer;
    timer.start();
    // The time limit turns a lost delivery into a failed expectation instead of a hang.
    while ((loader.isReading() || delivered.size() < 2) && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(readings.load(), 2);
    EXPECT_EQ(delivered, (std::vector<std::size_t>{1, 2}));
}

TEST(HistoryLoaderTest, AFailingReadingDeliversNothingAndAClosedWindowDropsTheResult) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int delivered = 0;
    {
        // The return type is spelled out because a body that only throws would be deduced as void.
        HistoryLoader failing([](std::stop_token) -> std::vector<LogRow> { throw std::runtime_error("gone"); });
        QObject::connect(&failing, &HistoryLoader::loaded, &app, [&] { ++delivered; });
        failing.reload();
        QElapsedTimer timer;
        timer.start();
        while (failing.isReading() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    {
        // Ends only on a stop request, so leaving the block without one would never finish
        // joining.
        HistoryLoader slow([](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return std::vector<LogRow>(1);
        });
        QObject::connect(&slow, &HistoryLoader::loaded, &app, [&] { ++delivered; });
        slow.reload();
    }  // destroyed while reading: stops and joins
    // Gives a delivery that was still queued its chance to be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace tolvane::views
