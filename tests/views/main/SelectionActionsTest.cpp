/*
 * Checks what a selection of table rows means for the commands: the figures and menu shown, the
 * files a command acts on, whether compression has to wait for a scan, and what reinspecting or
 * removing a selection does. A Table gathers rows, inspected statuses, full folder contents and
 * folder totals, and context() hands them to the SelectionActions functions together with a set of
 * identifiers. Several tests put the same selection to more than one function, because figures,
 * menu and targets have to agree. Removal runs against a real database file, so that failed saves
 * can be tested too.
 */
#include "views/main/SelectionActions.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"
#include "models/Uuid.h"
#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"
#include "support/ScratchDirectory.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace tolvane::views {
namespace {

using namespace scanning::testvalues;
using scanning::DisplayRow;
using scanning::DisplayRows;
using scanning::FileStatusEntry;
using scanning::FolderAggregate;
using Status = compression::FileCompressionStatus;

const std::string itemA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string itemB = "BBBBBBBB-0000-4000-8000-000000000002";

// Builds a folder as a top-level row. `children` are the rows the table shows, which a filter may
// have cut down; the full contents go into Table::folderChildren separately. The name is the part
// after the last slash, so "/d" is shown as "d".
DisplayRow folderRow(const std::string& itemID, const std::string& path, DisplayRows children = {},
                     std::optional<FolderAggregate> aggregate = std::nullopt) {
    DisplayRow::Fields fields;
    fields.id = "registered-" + itemID;
    fields.displayName = path.substr(path.rfind('/') + 1);
    fields.kind = DisplayRow::DisplayKind::folder;
    fields.url = path;
    fields.registeredItemID = itemID;
    fields.children = std::make_shared<const DisplayRows>(std::move(children));
    fields.folderAggregate = aggregate;
    return DisplayRow(fields);
}

// Starts from a child file row and replaces its identifiers, because a file registered by itself
// has a "registered-" identifier where a file in a folder has a "child-" one.
DisplayRow topFileRow(const std::string& itemID, const std::string& path, std::optional<std::uint64_t> size,
                      std::optional<bool> isCompressed) {
    auto fields = fileRow(itemID, path, size, 0, isCompressed).fields();
    fields.id = "registered-" + itemID;
    fields.registeredItemID = itemID;
    return DisplayRow(fields);
}

RowIDSet idsOf(std::initializer_list<std::string> ids) {
    return RowIDSet(ids.begin(), ids.end());
}

// A table, its status snapshot and folder state, kept alive for a context.
struct Table {
    DisplayRows rows;
    std::vector<std::pair<std::string, FileStatusEntry>> entries;
    std::map<std::string, scanning::SharedDisplayRows> folderChildren;
    std::unordered_map<std::string, FolderAggregate> aggregates;

    // Rows and entries go into the context as copies, but the two maps are passed by address. The
    // Table has to outlive the context, and a later change to a map shows through a context taken
    // earlier.
    [[nodiscard]] SelectionContext context() const {
        return {std::make_shared<const DisplayRows>(rows), scanning::StatusEntries::fromPairs(entries), &folderChildren,
                &aggregates};
    }
};

// One file row alone: entry and row fields decide counts and targets.
struct SingleFileCase {
    const char* name;
    // Without a value the file gets no status entry, as if it had not been inspected.
    std::optional<FileStatusEntry> entry;
    std::optional<std::uint64_t> rowSize;
    std::optional<bool> rowCompressed;
    // The figures are files that can be compressed, files already compressed, and files too large,
    // in that order. A file may count in none of them.
    SelectionStatistics stats;
    bool compressTarget;
    bool decompressTarget;
};

TEST(SelectionActionsTest, OneFileCountsAndTargetsByItsEntryElseItsOwnFields) {
    const std::uint64_t limit = 2'147'483'648;
    // Sizes from 4096 up to 2147483647 can be compressed; 4095 counts nowhere, and 2147483648
    // counts as too large. A loaded entry decides alone, so a size of 100 beats the row's 5000. An
    // error or not-found entry falls back to the row's own size and flag, and an unknown size does
    // not rule a file out. With neither entry nor flag, the file counts nowhere.
    const SingleFileCase cases[] = {
        {"uncompressed 5000", uncompressed(5000), 5000, false, {1, 0, 0}, true, false},
        {"uncompressed 4095", uncompressed(4095), 4095, false, {0, 0, 0}, false, false},
        {"uncompressed 4096", uncompressed(4096), 4096, false, {1, 0, 0}, true, false},
        {"uncompressed 2^31-1", uncompressed(limit - 1), limit - 1, false, {1, 0, 0}, true, false},
        {"uncompressed 2^31", uncompressed(limit), limit, false, {0, 0, 1}, false, false},
        {"compressed", compressed(10, 4), 10, true, {0, 1, 0}, false, true},
        {"shared clone", loadedAs(Status::sharedClone(3)), 5000, false, {0, 0, 0}, false, false},
        {"incompressible", loadedAs(Status::incompressible()), 5000, false, {0, 0, 0}, false, false},
        {"cloud", loadedAs(Status::datalessCloud()), 5000, false, {0, 0, 0}, false, false},
        // The entry's size decides over the row's.
        {"loaded size wins", uncompressed(100), 5000, false, {0, 0, 0}, false, false},
        {"error, row uncompressed, no size", FileStatusEntry::error("x"), std::nullopt, false, {1, 0, 0}, true, false},
        {"error, row uncompressed, 2^31", FileStatusEntry::error("x"), limit, false, {0, 0, 1}, false, false},
        {"error, row uncompressed, 4095", FileStatusEntry::error("x"), 4095, false, {0, 0, 0}, false, false},
        {"not inspected, no flag", std::nullopt, 5000, std::nullopt, {0, 0, 0}, false, false},
        {"not found, row compressed", FileStatusEntry::notFound(), 5000, true, {0, 1, 0}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table table;
        table.rows = {topFileRow(itemA, "/f.txt", c.rowSize, c.rowCompressed)};
        if (c.entry) {
            table.entries.emplace_back("registered-" + itemA, *c.entry);
        }
        const auto ids = idsOf({"registered-" + itemA});
        EXPECT_EQ(SelectionActions::selectionStatistics(table.context(), ids), c.stats);
        EXPECT_EQ(SelectionActions::compressTargets(table.context(), ids).size(), c.compressTarget ? 1U : 0U);
        EXPECT_EQ(SelectionActions::decompressTargets(table.context(), ids).size(), c.decompressTarget ? 1U : 0U);
    }
}

TEST(SelectionActionsTest, RowsAFilterHidesCountNeitherAsSelectedNorInTheFileCounts) {
    const std::string itemC = "CCCCCCCC-0000-4000-8000-000000000003";
    const DisplayRow plain = topFileRow(itemA, "/a.txt", 5000, false);
    const DisplayRow packed = topFileRow(itemB, "/b.txt", 5000, true);
    const DisplayRow other = topFileRow(itemC, "/c.txt", 5000, false);
    // All three stay selected in each case; only the rows shown differ.
    const auto ids = idsOf({"registered-" + itemA, "registered-" + itemB, "registered-" + itemC});
    struct Case {
        const char* shown;
        DisplayRows rows;
        SelectionSummary summary;
    };
    const Case cases[] = {
        {"all three", {plain, packed, other}, {3, {2, 1, 0}, false}},
        {"the compressed one", {packed}, {1, {0, 1, 0}, false}},
        {"an unselected one only",
         {topFileRow("DDDDDDDD-0000-4000-8000-000000000004", "/d.txt", 5000, false)},
         {0, {0, 0, 0}, false}},
        {"none", {}, {0, {0, 0, 0}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Table table;
        table.rows = c.rows;
        // The statuses cover hidden rows too, so counting from the entries instead of the shown
        // rows would give {2, 1, 0} in every case.
        table.entries = {{"registered-" + itemA, uncompressed(5000)},
                         {"registered-" + itemB, compressed(5000, 1000)},
                         {"registered-" + itemC, uncompressed(5000)}};
        // nullopt means that no folder is being scanned, so nothing in the summary waits.
        const SelectionSummary summary = SelectionActions::selectionSummary(table.context(), ids, std::nullopt);
        EXPECT_EQ(summary, c.summary);
        // The commands act on the same rows the figures count.
        EXPECT_EQ(static_cast<std::int64_t>(SelectionActions::compressTargets(table.context(), ids).size()),
                  summary.statistics.compressableCount);
    }
}

TEST(SelectionActionsTest, MenuTitlesFollowTheCountsAndEmptySpaceHasNoMenu) {
    Table table;
    table.rows = {topFileRow(itemA, "/a.txt", 5000, false), topFileRow(itemB, "/b.txt", 5000, false)};
    // With nothing selected there is no menu at all, not one with disabled entries.
    EXPECT_FALSE(SelectionActions::contextMenu(table.context(), {}, std::nullopt, true));

    const auto one =
        SelectionActions::contextMenu(table.context(), idsOf({"registered-" + itemA}), std::nullopt, false);
    ASSERT_TRUE(one);
    // A single file gets the plain title; the number appears from two files on.
    EXPECT_EQ(one->compressTitle, QStringLiteral("圧縮"));
    EXPECT_TRUE(one->compressEnabled);
    EXPECT_EQ(one->decompressTitle, QStringLiteral("圧縮を解除"));
    // The entry stays in the menu, disabled, as the file is not compressed.
    EXPECT_FALSE(one->decompressEnabled);
    EXPECT_EQ(one->urls, std::vector<std::string>{"/a.txt"});
    // The last argument says whether the question entry may be offered. It also needs exactly one
    // location, as the two checks further down show.
    EXPECT_FALSE(one->showsAskAI);

    const auto two = SelectionActions::contextMenu(
        table.context(), idsOf({"registered-" + itemA, "registered-" + itemB}), std::nullopt, true);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->compressTitle, QStringLiteral("2 件を圧縮"));
    EXPECT_TRUE(two->compressEnabled);
    EXPECT_FALSE(two->showsAskAI);  // two locations
    EXPECT_TRUE(
        SelectionActions::contextMenu(table.context(), idsOf({"registered-" + itemA}), std::nullopt, true)->showsAskAI);
}

TEST(SelectionActionsTest, UnresolvedLocationsAreLeftOutOfTheFinderGroup) {
    Table table;
    // A location under /__unresolved__/ stands for a place that could not be found, so there is no
    // path to hand on and nothing to ask about.
    table.rows = {folderRow(itemA, "/__unresolved__/Gone", {}, FolderAggregate{})};
    const auto menu =
        SelectionActions::contextMenu(table.context(), idsOf({"registered-" + itemA}), std::nullopt, true);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->urls.empty());
    EXPECT_FALSE(menu->showsAskAI);
}

TEST(SelectionActionsTest, AFolderAndOneOfItsFilesCountAndCompressThatFileOnce) {
    Table table;
    const auto child = fileRow(itemA, "/d/x.bin", 5000, 0, false);
    FolderAggregate aggregate;
    aggregate.totalCount = 1;
    aggregate.uncompressedCount = 1;
    aggregate.compressableCount = 1;
    // The same child appears as a shown row, in the full contents and in the totals. Adding the
    // folder's total of 1 to the selected file's 1 would give 2, so the overlap has to be taken
    // out.
    table.rows = {folderRow(itemA, "/d", {child}, aggregate)};
    table.folderChildren[itemA] = std::make_shared<const DisplayRows>(DisplayRows{child});
    table.aggregates[itemA] = aggregate;
    table.entries = {{std::string(child.id()), uncompressed(5000)}};
    const auto ids = idsOf({"registered-" + itemA, std::string(child.id())});

    EXPECT_EQ(SelectionActions::selectionStatistics(table.context(), ids), (SelectionStatistics{1, 0, 0}));
    const auto targets = SelectionActions::compressTargets(table.context(), ids);
    ASSERT_EQ(targets.size(), 1U);
    EXPECT_EQ(targets.front().url(), "/d/x.bin");
    const auto menu = SelectionActions::contextMenu(table.context(), ids, std::nullopt, false);
    // The title follows the files to compress, one here, and not the two selected rows.
    EXPECT_EQ(menu->compressTitle, QStringLiteral("圧縮"));
    EXPECT_TRUE(menu->compressEnabled);
}

TEST(SelectionActionsTest, TwoRowsOfOneStandardisedLocationAreOneFile) {
    Table table;
    // "/d/./x.bin" names the same file as "/d/x.bin" once the dot is removed, so comparing the
    // paths as text would compress the file twice.
    table.rows = {topFileRow(itemA, "/d/x.bin", 5000, false), topFileRow(itemB, "/d/./x.bin", 5000, false)};
    const auto ids = idsOf({"registered-" + itemA, "registered-" + itemB});
    EXPECT_EQ(SelectionActions::selectionStatistics(table.context(), ids), (SelectionStatistics{1, 0, 0}));
    EXPECT_EQ(SelectionActions::compressTargets(table.context(), ids).size(), 1U);
}

TEST(SelectionActionsTest, FolderTargetsAreItsLoadedFilesIncludingHiddenOnesAndNeverUninspectedOnes) {
    Table table;
    const auto shown = fileRow(itemA, "/d/a", 5000, 0, false);
    const auto hidden = fileRow(itemA, "/d/b", 6000, 0, false);
    const auto pending = fileRow(itemA, "/d/c", 7000, 0, false);
    const auto packed = fileRow(itemA, "/d/e", 7000, 0, true);
    // The row shows one child, as if a filter hid the rest, while the full contents hold four.
    // Targets come from the full contents.
    table.rows = {folderRow(itemA, "/d", {shown}, FolderAggregate{})};
    table.folderChildren[itemA] = std::make_shared<const DisplayRows>(DisplayRows{shown, hidden, pending, packed});
    // /d/c gets no entry on purpose: its row says it is uncompressed, yet inside a folder a file
    // without a status is no target until it has been inspected.
    table.entries = {{std::string(shown.id()), uncompressed(5000)},
                     {std::string(hidden.id()), uncompressed(6000)},
                     {std::string(packed.id()), compressed(7000, 100)}};
    const auto ids = idsOf({"registered-" + itemA});
    const auto targets = SelectionActions::compressTargets(table.context(), ids);
    ASSERT_EQ(targets.size(), 2U);
    // Targets keep the order of the folder's contents.
    EXPECT_EQ(targets[0].url(), "/d/a");
    EXPECT_EQ(targets[1].url(), "/d/b");
    const auto back = SelectionActions::decompressTargets(table.context(), ids);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back[0].url(), "/d/e");
    // A folder never listed contributes nothing.
    table.folderChildren.clear();
    EXPECT_TRUE(SelectionActions::compressTargets(table.context(), ids).empty());
}

// A folder counts as listed once it has an entry in folderChildren, even an empty one. B has such
// an entry and A has none, so A alone holds the request back.
TEST(SelectionActionsTest, AFolderStillBeingScannedMakesTheRequestWait) {
    Table table;
    table.rows = {folderRow(itemA, "/d"), folderRow(itemB, "/e")};
    table.folderChildren[itemB] = std::make_shared<const DisplayRows>();
    const auto ids = idsOf({"registered-" + itemA, "registered-" + itemB});

    const auto menu = SelectionActions::contextMenu(table.context(), ids, itemA, false);
    // The title announces that compression follows the check, and the entry stays enabled so that
    // the request can be made now.
    EXPECT_EQ(menu->compressTitle, QStringLiteral("圧縮（確認後）"));
    EXPECT_TRUE(menu->compressEnabled);

    CompressState state;
    state.scanningFolderID = itemA;
    state.scanRunning = true;
    state.scanPriority = {"OTHER", itemA};
    // The request is kept and not run: it remembers the rows, the folder names for display and
    // both folders, while `remaining` lists just those still to be checked.
    auto decision = SelectionActions::compressSelection(table.context(), ids, state);
    EXPECT_EQ(decision.kind, CompressDecision::Kind::defer);
    EXPECT_EQ(decision.remaining, std::vector<std::string>{itemA});  // B is listed already
    // A moves to the front of the scan order and loses its old place, so it is not listed twice.
    EXPECT_EQ(decision.scanPriority, (std::vector<std::string>{itemA, "OTHER"}));
    EXPECT_EQ(decision.deferred.waitingFolderIDs, (std::set<std::string>{itemA, itemB}));
    EXPECT_EQ(decision.deferred.folderNames, (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(decision.deferred.rowIDs.size(), 2U);
    EXPECT_FALSE(decision.preemptScan);  // the folder being scanned is the one waited for
    EXPECT_FALSE(decision.loadFolders);

    state.scanningFolderID = "OTHER";
    decision = SelectionActions::compressSelection(table.context(), ids, state);
    // The running scan is on a folder nobody waits for, so it has to give way to A.
    EXPECT_TRUE(decision.preemptScan);

    state = {};
    decision = SelectionActions::compressSelection(table.context(), ids, state);
    // No scan is running after the reset, so the folders have to be loaded for the request to be
    // carried out at all.
    EXPECT_TRUE(decision.loadFolders);

    // Being blocked comes before waiting: the same selection would otherwise be deferred.
    state.compressionBlocked = true;
    EXPECT_EQ(SelectionActions::compressSelection(table.context(), ids, state).kind, CompressDecision::Kind::blocked);
}

TEST(SelectionActionsTest, AFolderThatCouldNotBeListedIsWaitedForOnlyWhileItIsListedAgain) {
    Table table;
    table.rows = {folderRow(itemA, "/d"), topFileRow(itemB, "/f", 5000, false)};
    table.folderChildren[itemA] = std::make_shared<const DisplayRows>();
    SelectionContext context = table.context();
    // The empty contents alone would read as an empty folder that was listed. This set tells a
    // failed listing from that.
    context.unlistedFolderIDs = {itemA};
    const auto folderOnly = idsOf({"registered-" + itemA});
    const QString why = QString::fromUtf8(unlistedFolderCompressHelp);

    auto menu = SelectionActions::contextMenu(context, folderOnly, std::nullopt, false);
    EXPECT_EQ(menu->compressTitle, QStringLiteral("圧縮"));
    EXPECT_FALSE(menu->compressEnabled);
    EXPECT_EQ(menu->compressHelp, why);
    const auto summary = SelectionActions::selectionSummary(context, folderOnly, std::nullopt);
    EXPECT_FALSE(summary.compressWaits);
    EXPECT_TRUE(summary.holdsUnlistedFolder);
    const auto decision = SelectionActions::compressSelection(context, folderOnly, {});
    // Waiting would never end, as no scan is on its way to the folder, so the decision is to run
    // with no rows. The menu is disabled with an explanation for the same reason.
    EXPECT_EQ(decision.kind, CompressDecision::Kind::run);
    EXPECT_TRUE(decision.rows.empty());

    // Being listed again by the scan: its contents are being checked.
    menu = SelectionActions::contextMenu(context, folderOnly, itemA, false);
    EXPECT_EQ(menu->compressTitle, QStringLiteral("圧縮（確認後）"));
    EXPECT_TRUE(menu->compressEnabled);
    EXPECT_TRUE(menu->compressHelp.isEmpty());

    // Beside a file that can be compressed, the file is.
    const auto both = idsOf({"registered-" + itemA, "registered-" + itemB});
    menu = SelectionActions::contextMenu(context, both, std::nullopt, false);
    EXPECT_EQ(menu->compressTitle, QStringLiteral("圧縮"));
    EXPECT_TRUE(menu->compressEnabled);
    EXPECT_TRUE(menu->compressHelp.isEmpty());
    // The file alone is compressed; the unlisted folder neither adds rows nor holds the file back.
    EXPECT_EQ(SelectionActions::compressSelection(context, both, {}).rows.size(), 1U);
}

TEST(SelectionActionsTest, WholeListsSelectedReadLikeTheSameIdentifiersOneByOne) {
    Table table;
    DisplayRows children;
    for (int i = 0; i < 12; ++i) {
        // Sizes run from 5000 to 16000, all within the limits. Numbers 0, 3, 6 and 9 are
        // compressed, which gives the 4 and 8 in the totals below; the totals have to match the
        // rows, or the two rounds would test different tables.
        children.push_back(fileRow(itemA, "/d/f" + std::to_string(i), 5000 + 1000 * i, 0, i % 3 == 0));
        table.entries.emplace_back(std::string(children.back().id()),
                                   i % 3 == 0 ? compressed(5000 + 1000 * i, 100) : uncompressed(5000 + 1000 * i));
    }
    FolderAggregate aggregate;
    aggregate.totalCount = 12;
    aggregate.compressableCount = 8;
    aggregate.compressedCount = 4;
    table.rows = {folderRow(itemA, "/d", children, aggregate), topFileRow(itemB, "/t/x", 9000, false)};
    // The very list the folder row holds, not a copy, so a marked list is recognised as the
    // folder's contents.
    table.folderChildren[itemA] = table.rows.front().children();
    table.aggregates[itemA] = aggregate;
    // The round with totals has to come first, because the other one clears them for good.
    for (const bool withTotals : {true, false}) {
        SCOPED_TRACE(withTotals ? "folder totals known" : "no folder totals");
        if (!withTotals) {
            table.aggregates.clear();
        }
        const SelectionContext context = table.context();
        const auto& files = context.rows->front().children();
        RowSelection marked;
        // Top-level rows have no parent, so their list is marked under an empty identifier.
        marked.selectWholeList(context.rows, "", {});
        marked.selectWholeList(files, "registered-" + itemA, {});
        marked.erase((*files)[4], files, "registered-" + itemA);
        const RowSelection single(marked.ids());
        // Two top-level rows and twelve files, less the one taken out.
        ASSERT_EQ(single.size(), 13U);
        // Reduces rows to their paths, so the comparisons below cover the order of the targets as
        // well as their number.
        const auto urls = [](const std::vector<DisplayRow>& rows) {
            std::vector<std::string> result;
            for (const auto& row : rows) {
                result.emplace_back(row.url());
            }
            return result;
        };
        EXPECT_EQ(SelectionActions::selectionStatistics(context, marked),
                  SelectionActions::selectionStatistics(context, single));
        EXPECT_EQ(urls(SelectionActions::compressTargets(context, marked)),
                  urls(SelectionActions::compressTargets(context, single)));
        EXPECT_EQ(urls(SelectionActions::decompressTargets(context, marked)),
                  urls(SelectionActions::decompressTargets(context, single)));
        EXPECT_EQ(SelectionActions::collectSelectedURLs(*context.rows, marked),
                  SelectionActions::collectSelectedURLs(*context.rows, single));
        const auto decision = SelectionActions::compressSelection(context, marked, {});
        EXPECT_EQ(decision.kind, SelectionActions::compressSelection(context, single, {}).kind);
        // Whether the menu says it waits and what the command then does are worked out by two
        // functions, and they must not disagree.
        EXPECT_EQ(SelectionActions::compressWaits(context, marked, std::nullopt),
                  decision.kind != CompressDecision::Kind::run);
    }
}

TEST(SelectionActionsTest, ReinspectionMarksEverythingInOneCacheChange) {
    Table table;
    const auto loose = topFileRow(itemB, "/loose.txt", 5000, false);
    DisplayRows children;
    for (int i = 0; i < 1000; ++i) {
        children.push_back(fileRow(itemA, "/d/f" + std::to_string(i), 5000, 0, false));
    }
    // Just the first of the thousand files is shown, while folderChildren holds them all;
    // reinspection has to reach the hidden ones too.
    table.rows = {folderRow(itemA, "/d", {children.front()}, FolderAggregate{}), loose};
    table.folderChildren[itemA] = std::make_shared<const DisplayRows>(children);

    scanning::FileStatusCache cache;
    cache.store(std::string(loose.id()), uncompressed(5000), scanning::FileStatusCache::nextStamp());
    cache.store(std::string(children[5].id()), uncompressed(5000), scanning::FileStatusCache::nextStamp());
    // Created after the two store() calls, so their changes are not counted.
    QSignalSpy versions(&cache, &scanning::FileStatusCache::versionChanged);

    std::vector<std::string> inspected;
    std::vector<std::string> removed;
    std::vector<std::string> loaded;
    int folderChanges = 0;
    ReinspectEffects effects;
    effects.hasItem = [](const std::string& id) { return id == itemA; };
    // Notes the path and stores nothing, so the entries keep the state that reinspect() gave them
    // and can be checked afterwards.
    effects.inspectAndStore = [&](const DisplayRow& row) { inspected.emplace_back(row.url()); };
    effects.removeFolderChildren = [&](const std::string& id) { removed.push_back(id); };
    effects.loadChildren = [&](const std::string& id) { loaded.push_back(id); };
    effects.folderChildrenChanged = [&] { ++folderChanges; };

    SelectionActions::reinspect(table.context(), idsOf({"registered-" + itemA, "registered-" + itemB}), cache, effects);
    // One signal for more than a thousand rows; one per row would make each listener update as
    // often.
    EXPECT_EQ(versions.count(), 1);
    EXPECT_EQ(cache.entry(loose.id()).kind(), FileStatusEntry::Kind::notInspected);
    EXPECT_EQ(cache.entry(children[5].id()).kind(), FileStatusEntry::Kind::notInspected);
    EXPECT_TRUE(cache.entries().contains("registered-" + itemA));
    // The file registered by itself is inspected directly. The folder's files are not, as the
    // folder's contents are dropped and loaded again instead.
    EXPECT_EQ(inspected, std::vector<std::string>{"/loose.txt"});
    EXPECT_EQ(removed, std::vector<std::string>{itemA});
    EXPECT_EQ(loaded, std::vector<std::string>{itemA});
    // Dropping and reloading the contents is reported once, at whatever point reinspect() chooses.
    EXPECT_EQ(folderChanges, 1);
}

class RemovalTest : public ::testing::Test {
protected:
    // Puts the item into the context without saving, so a test calls save() before it counts on a
    // stored row.
    std::shared_ptr<models::RegisteredItem> makeItem(const std::string& name) {
        auto item = std::make_shared<models::RegisteredItem>(models::RegisteredItemFields{
            models::makeUuid(), {std::byte{1}}, "folder", true, models::Date(std::chrono::seconds(1)), name, {}});
        context().insert(item);
        return item;
    }
    models::ModelContext& context() { return container->mainContext(); }
    std::int64_t storedItems() {
        // Asks the table itself and not the context, so the number shows what reached the
        // database.
        models::Statement statement(container->database().handle(), "SELECT count(*) FROM RegisteredItem");
        EXPECT_TRUE(statement.step());
        return statement.intColumn(0);
    }

    // Declared before the container, which opens its file in this directory, so the database is
    // closed before the directory goes.
    testsupport::ScratchDirectory scratch;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(scratch / "store.sqlite");
};

TEST_F(RemovalTest, OnlyRegisteredRowsAreRemovedAndTheContextIsSavedOnce) {
    const auto kept = makeItem("kept");
    const auto gone = makeItem("gone");
    context().save();
    const std::vector items{kept, gone};
    // A file inside a folder and a malformed identifier remove nothing.
    EXPECT_FALSE(SelectionActions::removeRegistration(context(), items,
                                                      idsOf({"child-" + kept->id() + "-/d/x", "registered-nonsense"})));
    EXPECT_EQ(storedItems(), 2);
    std::string lower = "registered-" + gone->id();
    // Identifiers match whatever their letter case. The lambda takes an unsigned char because
    // tolower() is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_FALSE(SelectionActions::removeRegistration(context(), items, idsOf({lower})));
    EXPECT_EQ(storedItems(), 1);
}

TEST_F(RemovalTest, AFailedSaveLeavesTheItemsAlsoAfterALaterSave) {
    const auto item = makeItem("item");
    // The item has to be stored first, so that its removal sends a DELETE the trigger can refuse.
    context().save();
    // A second connection to the same file. The trigger becomes part of the database, so it also
    // stops the delete made through the context's connection.
    models::Database saboteur(scratch / "store.sqlite");
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE DELETE ON RegisteredItem BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    const auto message = SelectionActions::removeRegistration(context(), {item}, idsOf({"registered-" + item->id()}));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->startsWith(QStringLiteral(
        "登録の削除を保存できませんでした。\n対処: アプリを再起動してから再度お試しください。\n詳細: ")));
    // The item is back in the context, so the list keeps showing what is still stored.
    EXPECT_EQ(context().fetch<models::RegisteredItem>().size(), 1U);

    saboteur.execute("DROP TRIGGER refuse");
    makeItem("later");
    context().save();
    // The old item and the new one. Had the refused removal stayed pending, this save would have
    // carried it out now that the trigger is gone, leaving 1.
    EXPECT_EQ(storedItems(), 2);
}

}  // namespace
}  // namespace tolvane::views
