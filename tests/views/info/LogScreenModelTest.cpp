/*
 * Checks the state behind the log screen without any widget: filters, search, sorting, selection,
 * footer texts and the rows to copy. Rows go through makeHistorySnapshot into a LogScreenModel,
 * the test changes filters, sort or selection, and the results are read back as ids in shown
 * order. The selection is kept by id and not by position, so it outlives the hiding of its rows.
 * Total, history count and delete message cover the whole history, whereas copying is limited to
 * shown rows.
 */
#include "views/info/HistoryTotals.h"
#include "views/info/LogScreenModel.h"
#include "views/info/HistoryRows.h"
#include "support/Format.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane::views {
namespace {

using testing::row;

// Positions count the rows left after filtering, in the current sort order, so one list of ids
// checks both at once.
std::vector<std::string> shownIds(const LogScreenModel& model) {
    std::vector<std::string> ids;
    for (int i = 0; i < model.shownCount(); ++i) {
        ids.push_back(model.shownRow(i).id);
    }
    return ids;
}

// Takes the size from formatBytes, so these tests pin the label and the byte count but not how
// units are written.
QString savedText(std::int64_t bytes) {
    return QStringLiteral("累計削減: ") + QString::fromStdString(support::formatBytes(bytes));
}

LogScreenModel modelOf(std::vector<LogRow> rows) {
    LogScreenModel model;
    model.setSnapshot(makeHistorySnapshot(std::move(rows)));
    return model;
}

// Newest first: a (compress ok), b (decompress ok), c (compress failed), d (decompress failed).
std::vector<LogRow> mixedRows() {
    LogRow a = row("a", 1, "compress", "/Users/ann/Report Final.txt");
    a.errorMessage = "report";  // messages are never searched
    LogRow b = row("b", 2, "decompress", "/srv/report.log");
    LogRow c = row("c", 3, "compress", "/srv/data.bin", false);
    c.errorMessage = "REPORT denied";
    LogRow d = row("d", 4, "decompress", "/srv/x", false);
    d.algorithm = "report";
    return {c, a, d, b};  // any input order: the history is newest first
}

struct FilterCase {
    OperationFilter operation;
    ResultFilter result;
    QString query;
    std::vector<std::string> expected;
};

// A row has to pass the operation filter, the result filter and the search together. Compress with
// "report" leaves only a: b has the word in its path but is a decompression.
TEST(LogScreenModelTest, FiltersAndSearchKeepEntriesPassingAllThree) {
    const std::vector<FilterCase> cases = {
        {OperationFilter::all, ResultFilter::all, {}, {"a", "b", "c", "d"}},
        {OperationFilter::compress, ResultFilter::all, {}, {"a", "c"}},
        {OperationFilter::decompress, ResultFilter::all, {}, {"b", "d"}},
        {OperationFilter::all, ResultFilter::success, {}, {"a", "b"}},
        {OperationFilter::all, ResultFilter::failure, {}, {"c", "d"}},
        {OperationFilter::decompress, ResultFilter::failure, {}, {"d"}},
        // Capitals find lower case; only the path is searched.
        {OperationFilter::all, ResultFilter::all, QStringLiteral("REPORT"), {"a", "b"}},
        {OperationFilter::compress, ResultFilter::all, QStringLiteral("report"), {"a"}},
        // Never trimmed: one blank finds only paths with a blank.
        {OperationFilter::all, ResultFilter::all, QStringLiteral(" "), {"a"}},
        {OperationFilter::all, ResultFilter::all, QStringLiteral(" report"), {}},
    };
    for (const FilterCase& c : cases) {
        // A new model for each case keeps the filters of one case from leaking into the next.
        LogScreenModel model = modelOf(mixedRows());
        model.setOperationFilter(c.operation);
        model.setResultFilter(c.result);
        model.setSearchQuery(c.query);
        EXPECT_EQ(shownIds(model), c.expected)
            << rawValue(c.operation).toStdString() << " " << rawValue(c.result).toStdString() << " '"
            << c.query.toStdString() << "'";
    }
}

// Display labels are no raw values, and case matters: "Success" is not found although "success" is
// the stored form.
TEST(LogScreenModelTest, FilterCasesAreFoundByRawValueOnly) {
    EXPECT_EQ(operationFilterFromRaw(u"decompress"), OperationFilter::decompress);
    EXPECT_EQ(resultFilterFromRaw(u"failure"), ResultFilter::failure);
    EXPECT_EQ(operationFilterFromRaw(u"圧縮"), std::nullopt);
    EXPECT_EQ(resultFilterFromRaw(u"Success"), std::nullopt);
}

struct SortCase {
    LogColumn column;
    LogScreenModel::SortOrder order;
    std::vector<std::string> expected;
};

TEST(LogScreenModelTest, SortsAreStableWithTiesNewestFirstAndTextsInCodePointOrder) {
    // Newest first: p1 .. p5. Paths: capitals sort before small letters, and
    // "É" (U+00C9) after "z".
    std::vector<LogRow> rows = {row("p1", 1, "decompress", "/b"), row("p2", 2, "compress", "/B"),
                                row("p3", 3, "decompress", "/a"), row("p4", 4, "compress", "/É"),
                                row("p5", 5, "compress", "/z")};
    // Two rows share size 10 and the other three keep the helper's equal default, which makes two
    // groups of ties. Descending order is therefore not the ascending list reversed: the groups
    // swap places, but p1 stays before p3 and p2 before p4 and p5.
    rows[0].sizeBefore = 10;
    rows[2].sizeBefore = 10;
    using O = LogScreenModel::SortOrder;
    const std::vector<SortCase> cases = {
        {LogColumn::executedAt, O::descending, {"p1", "p2", "p3", "p4", "p5"}},
        {LogColumn::executedAt, O::ascending, {"p5", "p4", "p3", "p2", "p1"}},
        {LogColumn::targetPath, O::ascending, {"p2", "p3", "p1", "p5", "p4"}},
        {LogColumn::targetPath, O::descending, {"p4", "p5", "p1", "p3", "p2"}},
        // Stored values, not labels; equal values newest first both ways.
        {LogColumn::operation, O::ascending, {"p2", "p4", "p5", "p1", "p3"}},
        {LogColumn::operation, O::descending, {"p1", "p3", "p2", "p4", "p5"}},
        {LogColumn::sizeBefore, O::ascending, {"p1", "p3", "p2", "p4", "p5"}},
        {LogColumn::sizeBefore, O::descending, {"p2", "p4", "p5", "p1", "p3"}},
    };
    for (const SortCase& c : cases) {
        LogScreenModel model = modelOf(rows);
        ASSERT_TRUE(model.setSort(c.column, c.order));
        EXPECT_EQ(shownIds(model), c.expected) << columnTitle(c.column).toStdString();
    }
}

// A refused column returns false and leaves the earlier sort as it was, here the initial one by
// time with the newest first.
TEST(LogScreenModelTest, ReductionResultAndDetailDoNotSort) {
    for (const LogColumn column : {LogColumn::reduction, LogColumn::result, LogColumn::detail}) {
        LogScreenModel model = modelOf(mixedRows());
        EXPECT_FALSE(model.setSort(column, LogScreenModel::SortOrder::ascending));
        EXPECT_EQ(model.sortColumn(), LogColumn::executedAt);
        EXPECT_EQ(shownIds(model), (std::vector<std::string>{"a", "b", "c", "d"}));
    }
}

struct TotalCase {
    const char* name;
    std::vector<LogRow> rows;
    std::int64_t expected;
};

// The helper's rows shrink from 2000 to 500 bytes and save 1500 each. The grown row would count as
// -1000, but it adds 0, so the total is 1500 and not 500. The huge row overflows already in its
// own subtraction, max - (-5), and the next 1500 would overflow the sum; both have to stop at the
// maximum instead of wrapping.
TEST(LogScreenModelTest, TotalSavedCountsPositiveSavingsOfSuccessfulCompressions) {
    LogRow grown = row("g", 1);
    grown.sizeAfter = 3000;
    LogRow failed = row("f", 2, "compress", "/f", false);
    LogRow decompressed = row("d", 3, "decompress");
    LogRow huge = row("h", 4);
    huge.sizeBefore = std::numeric_limits<std::int64_t>::max();
    huge.sizeAfter = -5;
    const std::vector<TotalCase> cases = {
        {"empty", {}, 0},
        {"two compressions", {row("a", 1), row("b", 2)}, 3000},
        {"grown file adds nothing", {row("a", 1), grown}, 1500},
        {"failures and decompressions add nothing", {failed, decompressed}, 0},
        {"saturates", {huge, row("a", 1)}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const TotalCase& c : cases) {
        EXPECT_EQ(totalSaved(c.rows), c.expected) << c.name;
    }
}

// Hiding rows changes only the shown count. The selection of a and c still counts 2 while a is
// hidden, the total stays at 1500 although its only source is hidden, and the delete message names
// all 4 entries, since deleting ignores the filters.
TEST(LogScreenModelTest, TotalAndFooterIgnoreFiltersAndCountHiddenSelectedIds) {
    LogScreenModel model = modelOf(mixedRows());
    EXPECT_EQ(model.footerCounts(), QStringLiteral("履歴: 4 件 / 表示: 4 件"));
    EXPECT_EQ(model.footerTotal(), savedText(1500));
    EXPECT_EQ(model.copyHelp(), QStringLiteral("表示中の 4 件を TSV としてコピー"));

    model.setSelection({"a", "c"});
    model.setResultFilter(ResultFilter::failure);  // hides a, and the only saving
    EXPECT_EQ(model.footerCounts(), QStringLiteral("履歴: 4 件 / 表示: 2 件 / 選択: 2 件"));
    EXPECT_EQ(model.footerTotal(), savedText(1500));
    EXPECT_EQ(model.copyHelp(), QStringLiteral("選択中の 2 件を TSV としてコピー"));
    // A menu title names its choice only while a filter is set; with "all" it is just the bare
    // word.
    EXPECT_EQ(model.resultMenuTitle(), QStringLiteral("結果: 失敗"));
    EXPECT_EQ(model.operationMenuTitle(), QStringLiteral("操作"));
    EXPECT_EQ(model.deleteConfirmMessage(),
              QStringLiteral("履歴ログ 4 件を全て削除します。実ファイルには影響しません。"));

    // Deselecting shown rows leaves the hidden id; relaxing shows it again.
    model.selectShown({0}, false);  // c
    // Position 0 was c, because only c and d are shown under the failure filter. Changing shown
    // rows must touch their ids alone, or hidden selected rows would be lost.
    EXPECT_EQ(model.selection(), (LogIdSet{"a"}));
    model.setResultFilter(ResultFilter::all);
    EXPECT_TRUE(model.isSelected(model.shownRow(0)));
}

// An empty history and a search without a match are different placeholders. Copying needs a shown
// row, while deleting needs only a history, so it stays possible when the search hides everything.
// The total is left blank when nothing was saved.
TEST(LogScreenModelTest, PlaceholdersAndEnabling) {
    LogScreenModel empty;
    EXPECT_EQ(empty.placeholder(), LogScreenModel::Placeholder::noHistory);
    EXPECT_FALSE(empty.canCopy());
    EXPECT_FALSE(empty.canDeleteAll());
    EXPECT_EQ(empty.footerCounts(), QStringLiteral("履歴: 0 件 / 表示: 0 件"));
    EXPECT_TRUE(empty.footerTotal().isEmpty());

    LogScreenModel model = modelOf({row("d", 1, "decompress")});
    EXPECT_TRUE(model.footerTotal().isEmpty());
    model.setSearchQuery(QStringLiteral("nothing"));
    EXPECT_EQ(model.placeholder(), LogScreenModel::Placeholder::noMatch);
    EXPECT_FALSE(model.canCopy());
    EXPECT_TRUE(model.canDeleteAll());
}

// In "given", nullopt means that the caller passed no set, so the selection decides. A set that is
// passed replaces the selection, even if none of its rows is shown.
struct CopyCase {
    const char* name;
    LogIdSet selection;
    std::optional<LogIdSet> given;
    std::vector<std::string> expected;
};

// The choice falls back to all shown rows only when the selection itself is empty. A selection
// with only hidden ids copies nothing, as otherwise the user would get rows that were never
// selected. The order is the shown one, not that of the set.
TEST(LogScreenModelTest, CopyTakesGivenSetElseShownSelectionElseAllShown) {
    const std::vector<CopyCase> cases = {
        {"all shown", {}, std::nullopt, {"a", "b"}},
        {"selection in shown order", {"b", "a"}, std::nullopt, {"a", "b"}},
        {"hidden selected ids left out", {"a", "c"}, std::nullopt, {"a"}},
        {"only hidden selected: nothing", {"c", "d"}, std::nullopt, {}},
        {"given set wins over selection", {"a"}, LogIdSet{"b"}, {"b"}},
        {"given hidden ids: nothing", {}, LogIdSet{"c"}, {}},
    };
    for (const CopyCase& c : cases) {
        LogScreenModel model = modelOf(mixedRows());
        model.setResultFilter(ResultFilter::success);  // shows a, b
        model.setSelection(c.selection);
        std::vector<std::string> ids;
        for (const LogRow* r : model.rowsToCopy(c.given)) {
            ids.push_back(r->id);
        }
        EXPECT_EQ(ids, c.expected) << c.name;
        // Without rows copyText gives nullopt and not a text with just the header line, which lets
        // a caller leave the clipboard alone.
        EXPECT_EQ(model.copyText(c.given).has_value(), !c.expected.empty()) << c.name;
    }
}

// The count is the argument, so the label can differ from the selection count when the menu acts
// on a single row.
TEST(LogScreenModelTest, ContextMenuLabelCountsItsRows) {
    EXPECT_EQ(LogScreenModel::contextMenuLabel(3), QStringLiteral("選択行をコピー (3 件)"));
}

}  // namespace
}  // namespace tolvane::views
