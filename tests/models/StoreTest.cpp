/*
 * Tests the model store end to end against real SQLite files in a scratch directory. Typically a
 * test opens a container on storeURL, changes objects through its main context, and then looks at
 * the result from a second context, a raw row count or the published change notices. That second
 * view tells what was committed apart from what the first context only holds in memory. The
 * helpers build unsaved objects with fixed values, so a test names just the fields it cares about.
 */
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Schema.h"
#include "models/SqliteDatabase.h"
#include "models/Uuid.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace tolvane::models {
namespace {

using namespace std::chrono_literals;

// An exact nanosecond date, to show dates are stored without loss.
const Date someDate = Date(std::chrono::nanoseconds(1'712'345'678'123'456'789));

// Builds an item that no context knows yet. The bookmark has a zero byte in the middle, so code
// that treated the blob as a C string would cut it to one byte.
std::shared_ptr<RegisteredItem> makeItem(std::string name) {
    return std::make_shared<RegisteredItem>(RegisteredItemFields{
        makeUuid(), {std::byte{1}, std::byte{0}, std::byte{2}}, "folder", true, someDate, std::move(name), {}});
}

// The snapshot points at its item by shared pointer and not by row id, so it can be built and
// inserted before the item has been saved.
std::shared_ptr<FileSnapshot> makeSnapshot(std::shared_ptr<RegisteredItem> item, std::string path) {
    return std::make_shared<FileSnapshot>(FileSnapshotFields{makeUuid(), std::move(item), std::move(path), 42, 100, 8,
                                                             true, "LZFSE", someDate, someDate});
}

// Only the path and the first size vary. The second size is half of it by integer division: 10
// gives 5, and 1 gives 0.
std::shared_ptr<CompressionLog> makeLog(std::string path, std::int64_t before) {
    return std::make_shared<CompressionLog>(CompressionLogFields{makeUuid(), someDate, "compress", std::move(path),
                                                                 before, before / 2, "LZFSE", 12, true, std::nullopt});
}

// Lists the model tables in name order, so callers can compare the result with a fixed list.
// SQLite's internal tables and StoreMetadata are left out because they belong to no model.
std::vector<std::string> tableNames(Database& db) {
    Statement statement(db.handle(),
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                        "AND name != 'StoreMetadata' ORDER BY name");
    std::vector<std::string> names;
    while (statement.step()) {
        names.push_back(statement.textColumn(0));
    }
    return names;
}

// Counts through SQL and not through a context, so pending inserts and deletes do not show. The
// table name is joined into the text because SQLite cannot bind identifiers; pass fixed names
// only.
std::int64_t rowCount(Database& db, const std::string& table) {
    Statement statement(db.handle(), "SELECT count(*) FROM " + table);
    // A count without GROUP BY yields one row even for an empty table, so the step must succeed.
    EXPECT_TRUE(statement.step());
    return statement.intColumn(0);
}

class StoreTest : public ::testing::Test {
protected:
    // Must stay above storeURL, which is initialised from it. As a fixture member it also outlives
    // the containers and connections local to a test body, so these are closed before the
    // directory is deleted.
    testsupport::ScratchDirectory scratch;
    std::filesystem::path storeURL = scratch / "store.sqlite";
};

TEST_F(StoreTest, NewFileIsCreatedAtTheCurrentVersionInWalMode) {
    auto container = makeModelContainer(storeURL);
    Database& db = container->database();
    EXPECT_EQ(recordedSchemaVersion(db), (VersionIdentifier{2, 0, 0}));
    EXPECT_EQ(tableNames(db),
              (std::vector<std::string>{"CompressionLog", "FileSnapshot", "IncompressibleFile", "RegisteredItem"}));
    // In WAL mode SQLite keeps these two files beside the database while a connection is open, so
    // the check has to run before the container goes away.
    EXPECT_TRUE(std::filesystem::exists(scratch / "store.sqlite-wal"));
    EXPECT_TRUE(std::filesystem::exists(scratch / "store.sqlite-shm"));
    // Ties the test to version two. A newer schema with other models needs new expectations here
    // and in the lines above.
    EXPECT_EQ(currentSchema().models, schemaV2().models);
}

TEST_F(StoreTest, VersionOneStoreIsUpgradedKeepingEveryRow) {
    {
        // The enclosing block closes this version one connection before the container opens and
        // upgrades the same file.
        Database db(storeURL);
        createSchemaV1(db);
        ASSERT_EQ(recordedSchemaVersion(db), (VersionIdentifier{1, 0, 0}));
        Statement item(db.handle(),
                       "INSERT INTO RegisteredItem (id, bookmark, kind, includeSubfolders, registeredAt, "
                       "displayName, notes) VALUES (?1, ?2, 'folder', 1, ?3, 'Photos', NULL)");
        const std::byte bookmark[] = {std::byte{7}, std::byte{8}};
        item.bindText(1, "6F9619FF-8B86-4011-B42D-00C04FC964FF");
        item.bindBlob(2, bookmark);
        // Dates are stored as whole nanoseconds, so this value must read back as Date(1s) below.
        item.bindInt(3, 1'000'000'000);
        item.run();
        // The 1 for registeredItem refers to the item inserted above, the first row of a fresh
        // table. After the upgrade, snapshots() has to follow that same link.
        db.execute(
            "INSERT INTO FileSnapshot (id, registeredItem, relativePath, inode, logicalSize, physicalSize, "
            "isCompressed, algorithm, mtime, lastObservedAt) VALUES ('S', 1, 'a/b.txt', 5, 10, 4, 1, NULL, 0, 0);"
            "INSERT INTO CompressionLog (id, executedAt, operation, targetPath, sizeBefore, sizeAfter, algorithm, "
            "durationMs, success, errorMessage) VALUES ('L', 0, 'decompress', '/x', 4, 10, '-', 3, 0, 'boom');");
        // IncompressibleFile does not exist yet, so finding it readable further down proves that
        // the upgrade created it.
        EXPECT_EQ(tableNames(db), (std::vector<std::string>{"CompressionLog", "FileSnapshot", "RegisteredItem"}));
    }

    auto container = makeModelContainer(storeURL);
    EXPECT_EQ(recordedSchemaVersion(container->database()), (VersionIdentifier{2, 0, 0}));
    auto& context = container->mainContext();
    const auto items = context.fetch<RegisteredItem>();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->id(), "6F9619FF-8B86-4011-B42D-00C04FC964FF");
    EXPECT_EQ(items[0]->bookmark(), (BookmarkData{std::byte{7}, std::byte{8}}));
    EXPECT_EQ(items[0]->displayName(), "Photos");
    EXPECT_EQ(items[0]->registeredAt(), Date(1s));
    EXPECT_FALSE(items[0]->notes());
    const auto snapshots = context.snapshots(*items[0]);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]->relativePath(), "a/b.txt");
    // Compares pointers: the parent must be the very object fetched above, not a second one with
    // equal values.
    EXPECT_EQ(snapshots[0]->registeredItem(), items[0]);
    const auto logs = context.fetch<CompressionLog>();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]->errorMessage(), "boom");
    EXPECT_FALSE(logs[0]->success());
    EXPECT_TRUE(context.fetch<IncompressibleFile>().empty());

    // Opening again leaves the upgraded store as it is.
    container.reset();
    container = makeModelContainer(storeURL);
    EXPECT_EQ(container->mainContext().fetch<RegisteredItem>().size(), 1u);
}

// Three kinds of file are refused with StoreError: a store whose version is above the current one,
// a valid SQLite database that lacks the store's tables, and bytes that are no database.
TEST_F(StoreTest, FilesThatAreNoStoreOfOursDoNotOpen) {
    {
        Database db(storeURL);
        createSchemaV1(db);
        db.execute("UPDATE StoreMetadata SET value = '3.0.0'");
    }
    EXPECT_THROW((void)makeModelContainer(storeURL), StoreError);

    const auto foreign = scratch / "foreign.sqlite";
    // The temporary connection ends with this statement, so the file is closed before the
    // container tries it.
    Database(foreign).execute("CREATE TABLE t (x)");
    EXPECT_THROW((void)makeModelContainer(foreign), StoreError);

    const auto garbage = scratch / "garbage.sqlite";
    // The content must not be empty, since SQLite accepts an empty file as a new database. These
    // 4096 bytes fail its header check instead. The temporary stream flushes and closes at the end
    // of the statement.
    std::ofstream(garbage) << std::string(4096, 'x');
    EXPECT_THROW((void)makeModelContainer(garbage), StoreError);
}

TEST_F(StoreTest, ChangesArePendingUntilOneSaveCommitsThem) {
    auto container = makeModelContainer(storeURL);
    ModelContext& context = container->mainContext();
    std::vector<StoreChange> published;
    // The callback runs for as long as the returned subscription is held. It captures published by
    // reference, so the vector is declared first and destroyed last.
    auto subscription = container->observeChanges([&](const StoreChange& c) { published.push_back(c); });

    auto item = makeItem("Photos");
    context.insert(item);
    context.insert(makeLog("/a", 10));
    EXPECT_TRUE(context.hasChanges());
    // A second context sees committed rows only, which makes it the witness for whether an insert
    // has reached the database.
    ModelContext other(*container);
    EXPECT_TRUE(other.fetch<RegisteredItem>().empty());
    // Zero marks an object without a row; a successful save replaces it with the real row id.
    EXPECT_EQ(item->rowId(), 0);
    EXPECT_TRUE(published.empty());

    context.save();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_NE(item->rowId(), 0);
    // Two inserts in one save make a single notice, and its flags name the kinds of model that
    // were touched.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].registeredItems);
    EXPECT_TRUE(published[0].compressionLogs);
    EXPECT_FALSE(published[0].incompressibleFiles);

    const auto seen = other.fetch<RegisteredItem>();
    ASSERT_EQ(seen.size(), 1u);
    // someDate ends in 789 nanoseconds, so rounding to microseconds or milliseconds anywhere on
    // the way would break this equality.
    EXPECT_EQ(seen[0]->registeredAt(), someDate);
    EXPECT_EQ(seen[0]->bookmark(), item->bookmark());

    // A field change is pending too, and one save writes it.
    item->setDisplayName("Bilder");
    EXPECT_TRUE(context.hasChanges());
    context.save();
    ModelContext third(*container);
    EXPECT_EQ(third.fetch<RegisteredItem>().at(0)->displayName(), "Bilder");
    EXPECT_EQ(published.size(), 2u);

    // Values saved through another context reach objects fetched earlier.
    third.fetch<RegisteredItem>().at(0)->setDisplayName("Fotos");
    third.save();
    // The fetch returns the object this context already holds and refreshes its fields, so the
    // older pointer shows the new name on the next line. The order of these two checks matters.
    EXPECT_EQ(context.fetch<RegisteredItem>().at(0), item);
    EXPECT_EQ(item->displayName(), "Fotos");
    EXPECT_EQ(published.size(), 3u);

    // A save with nothing to do tells nobody.
    context.save();
    EXPECT_EQ(published.size(), 3u);
    // Assigning an empty subscription ends the old one. The save below still commits a row, but
    // the count of notices stays at 3.
    subscription = {};
    context.insert(makeLog("/b", 1));
    context.save();
    EXPECT_EQ(published.size(), 3u);
}

TEST_F(StoreTest, FailedSaveChangesNothingAndKeepsChangesPendingUntilRollback) {
    auto container = makeModelContainer(storeURL);
    ModelContext& context = container->mainContext();
    // Saved beforehand so that the failing save further down mixes an update of an existing row
    // with two inserts.
    auto kept = makeLog("/kept", 1);
    context.insert(kept);
    context.save();

    // Another connection makes every new history row fail.
    Database saboteur(storeURL);
    // A trigger lives in the database file, so it also acts on the container's connection. It
    // refuses only new CompressionLog rows; the item and the changed size could be written on
    // their own, and the checks show that the item was undone with the rest.
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON CompressionLog BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    auto item = makeItem("A");
    context.insert(item);
    context.insert(makeLog("/new", 2));
    kept->setSizeBefore(99);
    EXPECT_THROW(context.save(), StoreError);
    // An id left over from the undone transaction would make the item look saved although it has
    // no row.
    EXPECT_EQ(item->rowId(), 0);
    EXPECT_EQ(rowCount(saboteur, "RegisteredItem"), 0);
    EXPECT_TRUE(context.hasChanges());

    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    // The saved value comes back into the same object, so pointers held by callers stay usable
    // after a rollback.
    EXPECT_EQ(kept->sizeBefore(), 1);
    saboteur.execute("DROP TRIGGER refuse");
    // With the trigger gone, anything still pending would now be written. The counts of 0 items
    // and 1 log show that the rollback really dropped both inserts.
    context.save();
    EXPECT_EQ(rowCount(saboteur, "RegisteredItem"), 0);
    EXPECT_EQ(rowCount(saboteur, "CompressionLog"), 1);
}

TEST_F(StoreTest, CancelledRemovalIsFetchedAgainAndNotDeletedByALaterSave) {
    auto container = makeModelContainer(storeURL);
    ModelContext& context = container->mainContext();
    auto kept = makeItem("kept");
    auto other = makeItem("other");
    context.insert(kept);
    context.insert(other);
    context.save();

    context.remove(kept);
    context.remove(other);
    context.insert(makeLog("/pending", 3));
    // Withdraws the delete of this one object and, unlike rollback(), leaves the other pending
    // work alone: the removal of other and the new log are still saved below.
    context.cancelRemoval(kept);
    context.cancelRemoval(kept);  // a second call changes nothing

    const auto items = context.fetch<RegisteredItem>();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items.front(), kept);
    context.save();
    EXPECT_EQ(rowCount(container->database(), "RegisteredItem"), 1);
    EXPECT_EQ(rowCount(container->database(), "CompressionLog"), 1);
}

TEST_F(StoreTest, DeletingAnItemDeletesItsSnapshots) {
    auto container = makeModelContainer(storeURL);
    ModelContext& context = container->mainContext();
    auto doomed = makeItem("Doomed");
    auto survivor = makeItem("Survivor");
    context.insert(doomed);
    context.insert(survivor);
    context.insert(makeSnapshot(doomed, "a"));
    context.insert(makeSnapshot(doomed, "b"));
    context.insert(makeSnapshot(survivor, "c"));
    context.save();
    // An item that was never saved has no row to look up, and the answer is an empty list and not
    // an error.
    EXPECT_TRUE(context.snapshots(*makeItem("unsaved")).empty());

    context.remove(doomed);
    EXPECT_EQ(context.fetch<RegisteredItem>().size(), 1u);  // pending deletes are left out
    context.save();

    // Nobody removed snapshots a and b by hand; they go with their item. This is checked in the
    // context that held them, in the table itself and in a fresh context.
    const auto left = context.fetch<FileSnapshot>();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->relativePath(), "c");
    EXPECT_EQ(rowCount(container->database(), "FileSnapshot"), 1);
    ModelContext fresh(*container);
    EXPECT_EQ(fresh.fetch<FileSnapshot>().size(), 1u);
}

TEST_F(StoreTest, ObjectsAreEqualExactlyWhenTheyStandForTheSameRow) {
    auto container = makeModelContainer(storeURL);
    ModelContext& context = container->mainContext();
    auto a = makeLog("/same", 5);
    // A separate object with the same values, identifier included. Equality must therefore rest on
    // the row, and two unsaved objects have none to share.
    auto b = std::make_shared<CompressionLog>(a->values());
    EXPECT_FALSE(*a == *b);
    context.insert(a);
    context.insert(b);
    context.save();
    EXPECT_FALSE(*a == *b);

    ModelContext other(*container);
    const auto fetched = other.fetch<CompressionLog>();
    ASSERT_EQ(fetched.size(), 2u);
    // Expects a, which was inserted first, to be fetched first. The two objects belong to
    // different contexts, yet they stand for one row and so are equal.
    EXPECT_TRUE(*fetched[0] == *a);
    EXPECT_FALSE(*fetched[1] == *a);
    // One object per row within a context.
    EXPECT_EQ(other.fetch<CompressionLog>()[0], fetched[0]);
}

TEST_F(StoreTest, FetchFiltersByAListOfValuesAndSortsByOneField) {
    auto container = makeModelContainer(storeURL);
    ModelContext& context = container->mainContext();
    // Inserted in neither ascending nor descending size, so a fetch that ignored the sort could
    // not pass by luck.
    for (const auto& [path, size] :
         std::vector<std::pair<std::string, std::int64_t>>{{"/c", 30}, {"/a", 10}, {"/b", 20}, {"/d", 40}}) {
        context.insert(makeLog(path, size));
    }
    context.save();

    FetchDescriptor<CompressionLog> descriptor;
    descriptor.sortField = CompressionLog::Field::sizeBefore;
    descriptor.order = SortOrder::reverse;
    std::vector<std::string> paths;
    for (const auto& log : context.fetch(descriptor)) {
        paths.push_back(log->targetPath());
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/d", "/c", "/b", "/a"}));

    descriptor.filterField = CompressionLog::Field::targetPath;
    // Values that look like SQL are only ever compared.
    descriptor.filterValues = {std::string("/a"), std::string("/c"), std::string("') OR 1=1 --")};
    descriptor.order = SortOrder::forward;
    paths.clear();
    for (const auto& log : context.fetch(descriptor)) {
        paths.push_back(log->targetPath());
    }
    // A row matches when its field equals one of the listed values, so /b and /d drop out. The
    // sort field is still sizeBefore: /a with 10 comes before /c with 30.
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/c"}));

    descriptor.filterField = CompressionLog::Field::executedAt;
    // makeLog gives every row this same date, so all four match, and only if the filter value is
    // converted as exactly as the stored one.
    descriptor.filterValues = {someDate};
    EXPECT_EQ(context.fetch(descriptor).size(), 4u);
}

}  // namespace
}  // namespace tolvane::models
