/*
 * Runs persistBulk and pruneLogs against a real SQLite store in a scratch directory, and
 * HistoryRetention::read against an INI file. The fixture counts the store's change notifications
 * as commits, so a test can demand exactly one save, or none. Its read helpers open a fresh
 * context, so they see what reached the store and not what the writing context still holds. Tests
 * that seed rows zero the counter before the call they measure.
 */
#include "operations/HistoryPersistence.h"

#include "models/IncompressibleFile.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvane::operations {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using support::LogCategory;

class HistoryPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::clearLogEntries();
        subscription = container->observeChanges([this](const models::StoreChange&) { ++commits; });
    }

    // Sorted by execution time, so front() is the oldest stored row and back() the newest; the
    // tests below depend on that order.
    std::vector<std::shared_ptr<models::CompressionLog>> storedLogs() {
        models::ModelContext fresh(*container);
        models::FetchDescriptor<models::CompressionLog> oldestFirst;
        oldestFirst.sortField = models::CompressionLog::Field::executedAt;
        return fresh.fetch(oldestFirst);
    }

    std::set<std::string> storedIncompressible() {
        models::ModelContext fresh(*container);
        const auto paths = models::IncompressibleFile::allPaths(fresh);
        return {paths.begin(), paths.end()};
    }

    // Row i gets the path "/f" plus i and an execution time ages[i] before `now`. The seeding save
    // would count as a commit, so the counter is zeroed afterwards. Ids start again at "id-0" on
    // each call; a test that seeds twice removes its earlier rows first.
    void storeLogsAged(const std::vector<std::chrono::hours>& ages, Clock::time_point now) {
        for (std::size_t i = 0; i < ages.size(); ++i) {
            context.insert(
                std::make_shared<models::CompressionLog>(models::CompressionLogFields{"id-" + std::to_string(i),
                                                                                      now - ages[i],
                                                                                      "compress",
                                                                                      "/f" + std::to_string(i),
                                                                                      1,
                                                                                      1,
                                                                                      "-",
                                                                                      0,
                                                                                      true,
                                                                                      {}}));
        }
        context.save();
        commits = 0;
    }

    // The order of these members matters: the container opens a file in the scratch directory and
    // the context belongs to the container. They are destroyed in reverse, so the container goes
    // before its directory does.
    testsupport::ScratchDirectory scratch;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(scratch / "store.sqlite");
    models::ModelContext& context = container->mainContext();
    models::ChangeSubscription subscription;
    int commits = 0;
};

// Entry n is stamped n seconds after a fixed start, so a higher n is newer, and its path and time
// both tell which entry survived.
OperationProgress::PendingLog pendingLog(int n) {
    return {"compress",
            "/data/f" + std::to_string(n),
            100,
            40,
            "LZFSE",
            3,
            true,
            std::nullopt,
            Clock::time_point(std::chrono::seconds(1'700'000'000 + n))};
}

TEST_F(HistoryPersistenceTest, KeepsTheNewestEntriesOfALongRunInOneSave) {
    struct Case {
        int entries;
        std::size_t stored;
        std::vector<std::string> logLines;
    };
    // With a limit of 10000, a run of 25000 drops the first 15000 and logs it. A run of exactly
    // 10000 drops nothing and must log nothing.
    const Case cases[] = {
        {25000, 10000, {"bulk logs over retention limit: kept=10000 dropped=15000"}},
        {10000, 10000, {}},
        {3, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        support::clearLogEntries();
        // The clean-up save at the end of the previous case also counted as a commit.
        commits = 0;
        OperationProgress progress(ActiveOperation::Kind::compress, c.entries, 0, 8, 10000);
        for (int i = 0; i < c.entries; ++i) {
            progress.appendPendingLog(pendingLog(i));
        }
        EXPECT_EQ(persistBulk(progress, context), std::nullopt);
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(testsupport::loggedMessages(LogCategory::data), c.logLines);
        // The buffer is emptied by the save, its running total included, so the same entries are
        // not left to be written a second time.
        EXPECT_EQ(progress.pendingLogBuffer().totalAppended(), 0);
        EXPECT_TRUE(progress.pendingLogBuffer().storage().empty());

        const auto stored = storedLogs();
        ASSERT_EQ(stored.size(), c.stored);
        const auto& newest = stored.back();
        EXPECT_EQ(newest->targetPath(), "/data/f" + std::to_string(c.entries - 1));
        EXPECT_EQ(newest->executedAt(), pendingLog(c.entries - 1).executedAt);
        EXPECT_EQ(newest->algorithm(), "LZFSE");
        // The oldest survivor is the total less the number kept: 25000 - 10000 gives /data/f15000,
        // while the two smaller cases give /data/f0.
        EXPECT_EQ(stored.front()->targetPath(), "/data/f" + std::to_string(c.entries - static_cast<int>(c.stored)));
        // Remove them again for the next case.
        for (const auto& row : stored) {
            context.remove(row);
        }
        context.save();
    }
}

TEST_F(HistoryPersistenceTest, RecordsAndClearsIncompressibleFiles) {
    // "/old" is to be cleared by the run and "/kept" is not mentioned by it, so the row for
    // "/kept" must come through the save untouched.
    models::IncompressibleFile::record(std::vector<models::IncompressibleFile::PathAndSize>{{"/old", 1}, {"/kept", 2}},
                                       context);
    context.save();

    OperationProgress progress(ActiveOperation::Kind::compress, 3, 0, 1, 100);
    progress.insertClearedIncompressiblePath("/old");
    progress.appendPendingIncompressible({"/new", 5000});
    progress.insertIncompressibleRowID("row-new");
    commits = 0;
    EXPECT_EQ(persistBulk(progress, context), std::nullopt);
    // The removal of "/old" and the insertion of "/new" go into the same save.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(storedIncompressible(), (std::set<std::string>{"/kept", "/new"}));
    EXPECT_TRUE(progress.clearedIncompressiblePaths().empty());
    EXPECT_TRUE(progress.pendingIncompressibleEntries().empty());
    EXPECT_EQ(progress.incompressibleRowIDs().size(), 1u) << "kept for the re-inspection";
}

TEST_F(HistoryPersistenceTest, AFailedSaveIsReportedAndLeavesNothingPending) {
    // A second connection to the same file installs a trigger that aborts every insert into the
    // log table, so persistBulk meets a genuine database error and not a simulated one.
    models::Database saboteur(scratch / "store.sqlite");
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON CompressionLog BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    OperationProgress progress(ActiveOperation::Kind::compress, 1, 0, 1, 100);
    progress.appendPendingLog(pendingLog(1));

    const std::optional<std::string> failure = persistBulk(progress, context);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("refused"), std::string::npos);
    const auto errors = testsupport::loggedMessages(LogCategory::data, support::LogLevel::error);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match at the very start alone, so this tests for a prefix; the
    // database's own text may follow it.
    EXPECT_EQ(errors[0].rfind("bulk persistence save failed: ", 0), 0u);
    // The buffer is emptied on failure too: the entry is given up, not kept for another attempt.
    EXPECT_TRUE(progress.pendingLogBuffer().storage().empty());
    // The failed rows are not carried into the next save of the window.
    EXPECT_FALSE(context.hasChanges());
    saboteur.execute("DROP TRIGGER refuse");
    EXPECT_TRUE(storedLogs().empty());
}

// The same `now` is used for seeding and pruning, so the ages are exact. With a limit of 90 days
// the row aged 91 days goes, and /f1 at 89 days becomes the oldest one left.
TEST_F(HistoryPersistenceTest, PrunesByAgeThenByCount) {
    const Clock::time_point now = Clock::now();
    storeLogsAged({91 * 24h, 89 * 24h, 1h}, now);
    pruneLogs(context, {90, 10000}, now);
    EXPECT_EQ(commits, 1);
    auto stored = storedLogs();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->targetPath(), "/f1");

    for (const auto& row : stored) {
        context.remove(row);
    }
    context.save();
    std::vector<std::chrono::hours> ages;
    // Ages run from 1 to 150 hours, little more than six days, so the age limit removes nothing
    // here and the count limit of 100 decides alone. /f0 to /f99 stay.
    for (int i = 0; i < 150; ++i) {
        ages.push_back(std::chrono::hours(i + 1));
    }
    storeLogsAged(ages, now);
    pruneLogs(context, {90, 100}, now);
    stored = storedLogs();
    ASSERT_EQ(stored.size(), 100u);
    EXPECT_EQ(stored.front()->targetPath(), "/f99") << "the 50 oldest went";
    EXPECT_EQ(stored.back()->targetPath(), "/f0");
}

// Both rows are within both limits, so pruning must not save at all; a needless save would notify
// the store's observers.
TEST_F(HistoryPersistenceTest, NothingToPruneSavesNothing) {
    const Clock::time_point now = Clock::now();
    storeLogsAged({1h, 2h}, now);
    pruneLogs(context, {90, 100}, now);
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(storedLogs().size(), 2u);
}

// Taken literally, a stored 0 would keep no history. Unset, zero, negative and non-numeric values
// therefore give the defaults of 90 days and 10000 entries. Positive values out of range are moved
// to the nearest bound: 1000 days become 365, 50 entries become 100 and 1000000 entries become
// 100000.
TEST(HistoryRetention, StoredValuesOutsideTheirRangeNeverWipeTheHistory) {
    struct Case {
        QVariant days;
        QVariant count;
        HistoryRetention expected;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), {90, 10000}},
        {30, 500, {30, 500}},
        {0, 0, {90, 10000}},
        {-1, -1, {90, 10000}},
        {QStringLiteral("abc"), QStringLiteral("abc"), {90, 10000}},
        {QStringLiteral("45"), QStringLiteral("2000"), {45, 2000}},
        {1000, 50, {365, 100}},
        {1, 1000000, {1, 100000}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QSettings settings(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        // The cases share one file, so the values of the previous case must go first; otherwise
        // the unset case could read leftovers.
        settings.clear();
        if (c.days.isValid()) {
            settings.setValue(QStringLiteral("logRetentionDays"), c.days);
            settings.setValue(QStringLiteral("logRetentionMaxCount"), c.count);
        }
        const HistoryRetention read = HistoryRetention::read(settings);
        EXPECT_EQ(read.days, c.expected.days) << c.days.toString().toStdString();
        EXPECT_EQ(read.maxCount, c.expected.maxCount) << c.count.toString().toStdString();
    }
}

}  // namespace
}  // namespace tolvane::operations
