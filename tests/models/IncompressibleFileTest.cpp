/*
 * Checks how paths and their sizes are recorded in an SQLite store through a model context.
 * IncompressibleFile::record updates the row of a known path or adds a new one, and nothing is
 * expected in the store until the context is saved. Checks on stored content use a second context,
 * so that they see saved rows and not objects held in memory. The rule behind most tests is one
 * row per path, which has to survive repeated paths, rows inserted directly and a removal followed
 * by a new record in the same save.
 */
#include "models/IncompressibleFile.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace tolvane::models {
namespace {

using Pairs = std::vector<IncompressibleFile::PathAndSize>;

// Call it after save(), because the new context does not share the unsaved objects of the main
// one. A failing emplace means that the store holds two rows for one path.
std::map<std::string, std::int64_t> storedSizes(ModelContainer& container) {
    ModelContext fresh(container);
    std::map<std::string, std::int64_t> sizes;
    for (const auto& row : fresh.fetch<IncompressibleFile>()) {
        EXPECT_TRUE(sizes.emplace(row->targetPath(), row->sizeAtRecord()).second) << "two rows for one path";
    }
    return sizes;
}

class IncompressibleFileTest : public ::testing::Test {
protected:
    // Order matters: the container opens a file in this directory, and the context belongs to the
    // container. Members are destroyed in reverse, so the container is gone before the directory.
    testsupport::ScratchDirectory scratch;
    std::unique_ptr<ModelContainer> container = makeModelContainer(scratch / "store.sqlite");
    ModelContext& context = container->mainContext();
};

TEST_F(IncompressibleFileTest, RecordingFollowsTheRules) {
    struct Case {
        const char* name;
        Pairs stored;
        Pairs recorded;
        std::map<std::string, std::int64_t> expected;
    };
    // In the last case "/b" comes twice in one call and keeps 2, not 9, while the stored "/a" is
    // left alone. The first size wins within a call, but a later call overwrites, as the update
    // from 1 to 5 shows.
    const Case cases[] = {
        {"empty list changes nothing", {{"/a", 1}}, {}, {{"/a", 1}}},
        {"a repeated path keeps its first size", {}, {{"/a", 1}, {"/a", 2}}, {{"/a", 1}}},
        {"a stored path is updated, not added", {{"/a", 1}}, {{"/a", 5}}, {{"/a", 5}}},
        {"new paths get one row each",
         {{"/a", 1}},
         {{"/b", 2}, {"/c", 3}, {"/b", 9}},
         {{"/a", 1}, {"/b", 2}, {"/c", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate store for each case keeps rows from one case out of the next.
        testsupport::ScratchDirectory dir;
        auto store = makeModelContainer(dir / "store.sqlite");
        IncompressibleFile::record(c.stored, store->mainContext());
        // Saved in between so that the second call meets a row that is already stored.
        store->mainContext().save();
        IncompressibleFile::record(c.recorded, store->mainContext());
        store->mainContext().save();
        EXPECT_EQ(storedSizes(*store), c.expected);
    }
}

TEST_F(IncompressibleFileTest, OneCallStampsEveryRowWithOneDateAndUpdatesInPlace) {
    IncompressibleFile::record(Pairs{{"/old", 1}}, context);
    context.save();
    const auto before = IncompressibleFile::recordsByPath(context);
    ASSERT_EQ(before.size(), 1u);
    const auto oldRow = before.at("/old");
    // Copied now, because the next record() call changes this same object.
    const auto firstDate = oldRow->recordedAt();

    IncompressibleFile::record(Pairs{{"/new", 2}, {"/old", 3}}, context);
    context.save();
    const auto after = IncompressibleFile::recordsByPath(context);
    // Compares the pointers: the row must be the same object with new values, so that holders of
    // the old pointer see the update.
    EXPECT_EQ(after.at("/old"), oldRow);
    // Not strictly greater, since both calls may fall on the same clock reading.
    EXPECT_GE(oldRow->recordedAt(), firstDate);
    // Exact equality holds because the time is taken once per call; a separate reading for each
    // row could differ.
    EXPECT_EQ(after.at("/new")->recordedAt(), oldRow->recordedAt());
    EXPECT_EQ(IncompressibleFile::allPaths(context), (std::unordered_set<std::string>{"/old", "/new"}));
}

TEST_F(IncompressibleFileTest, TheStoreKeepsOnePathOnceEvenWhenTwoNewRowsCarryIt) {
    // What happens after a failed fetch: record() cannot see the stored row
    // and inserts a second object for the same path.
    IncompressibleFile::record(Pairs{{"/x", 1}}, context);
    context.save();
    context.insert(
        std::make_shared<IncompressibleFile>(IncompressibleFileFields{"/x", std::chrono::system_clock::now(), 7}));
    context.insert(
        std::make_shared<IncompressibleFile>(IncompressibleFileFields{"/x", std::chrono::system_clock::now(), 8}));
    context.save();
    // Three objects carried the path with sizes 1, 7 and 8. The one inserted last wins, and the
    // save neither fails nor leaves a second row.
    EXPECT_EQ(storedSizes(*container), (std::map<std::string, std::int64_t>{{"/x", 8}}));
    EXPECT_EQ(IncompressibleFile::recordsByPath(context).at("/x")->sizeAtRecord(), 8);
}

TEST_F(IncompressibleFileTest, APathDeletedAndRecordedAgainInOneSaveStaysStored) {
    IncompressibleFile::record(Pairs{{"/x", 1}, {"/y", 1}}, context);
    context.save();
    // Removal and new record reach the store in a single save. If the deletion by path took effect
    // after the insertion, "/x" would be lost; "/y" shows that other rows are not touched.
    context.remove(IncompressibleFile::recordsByPath(context).at("/x"));
    IncompressibleFile::record(Pairs{{"/x", 2}}, context);
    context.save();
    EXPECT_EQ(storedSizes(*container), (std::map<std::string, std::int64_t>{{"/x", 2}, {"/y", 1}}));
}

TEST_F(IncompressibleFileTest, AFailedFetchGivesEmptyResults) {
    IncompressibleFile::record(Pairs{{"/x", 1}}, context);
    context.save();
    // A second connection drops the table behind the context's back, so the next fetch fails with
    // a real database error.
    Database(scratch / "store.sqlite").execute("DROP TABLE IncompressibleFile");
    EXPECT_TRUE(IncompressibleFile::allPaths(context).empty());
    EXPECT_TRUE(IncompressibleFile::recordsByPath(context).empty());
    // record() looks up known paths first, and that failed lookup must count as "none known"
    // instead of throwing. Nothing is saved afterwards, as the table no longer exists.
    EXPECT_NO_THROW(IncompressibleFile::record(Pairs{{"/y", 1}}, context));
}

TEST_F(IncompressibleFileTest, NamesThatAreNotUtf8AreStoredWithReplacementCharacters) {
    // Linux file names are bytes; the stored text replaces what is not UTF-8
    // with U+FFFD, so such a path is compared in that text form.
    IncompressibleFile::record(Pairs{{std::filesystem::path("/d/caf\xE9.bin"), 4}}, context);
    context.save();
    EXPECT_EQ(IncompressibleFile::allPaths(context), (std::unordered_set<std::string>{"/d/caf\xEF\xBF\xBD.bin"}));
}

}  // namespace
}  // namespace tolvane::models
