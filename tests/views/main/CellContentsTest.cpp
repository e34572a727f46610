/*
 * Pins what CellContents puts in the table's cells: text, tone, tooltip, spinner, badge and
 * click-through detail. The tests build rows by hand, pass them to its static functions and
 * compare the returned content, so no widget is involved. A file's status comes from a
 * FileStatusEntry given beside the row, whereas a folder's comes from the row itself, from a live
 * aggregate if there is one and otherwise from a remembered summary. Many expectations are the
 * exact Japanese wording, so a change of wording has to be made here too.
 */
#include "views/main/CellContents.h"

#include "scanning/ScanningTestValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane::views {
namespace {

using namespace scanning::testvalues;
using scanning::DisplayRow;
using scanning::FileStatusEntry;
using scanning::FolderAggregate;
using Status = compression::FileCompressionStatus;

// Stands for the registered item throughout. Lookups by folder, such as unlistedFolderIDs, are
// given this bare id and not the row's own id, which has "registered-" in front.
const std::string item = "AAAAAAAA-0000-4000-8000-000000000001";

// The two optionals select the state under test: neither is a folder with no figures yet, a
// summary alone is one with remembered figures, and an aggregate is one with live figures, whether
// or not a summary is there too.
DisplayRow folderRow(std::optional<FolderAggregate> aggregate,
                     std::optional<registration::FolderSummary> summary = std::nullopt) {
    DisplayRow::Fields fields;
    fields.id = "registered-" + item;
    fields.displayName = "d";
    fields.kind = DisplayRow::DisplayKind::folder;
    fields.url = "/d";
    fields.registeredItemID = item;
    fields.folderAggregate = aggregate;
    fields.previousSummary = summary;
    return DisplayRow(fields);
}

// One expected status cell. An empty toolTip means the cell must have none, and an empty detail
// means a click has nothing to explain.
struct StatusCase {
    const char* name;
    FileStatusEntry entry;
    QString text;
    CellTone tone;
    QString toolTip;
    bool spinner;
    std::optional<StatusDetail::Kind> detail;
};

TEST(CellContentsTest, FileStatusCellShowsEachEntry) {
    const auto file = fileRow(item, "/d/a.txt", 5000);
    // The clone and incompressible rows take their tooltip from CellContents itself, so they check
    // only that the right help text is chosen; the clone wording is pinned in a test of its own.
    // The error row holds markup to show that the message reaches the tooltip unchanged. An entry
    // not inspected yet has no text, just a spinner.
    const StatusCase cases[] = {
        {"compressed", compressed(5000, 100), "● 圧縮済み", CellTone::secondary, {}, false, {}},
        {"uncompressed", uncompressed(5000), "○ 未圧縮", CellTone::secondary, {}, false, {}},
        {"clone 1",
         loadedAs(Status::sharedClone(1)),
         "◌ 共有中",
         CellTone::secondary,
         CellContents::cloneHelpText(1),
         false,
         {}},
        {"incompressible",
         loadedAs(Status::incompressible()),
         "◌ 圧縮不可",
         CellTone::secondary,
         CellContents::incompressibleHelpText(),
         false,
         {}},
        {"cloud", loadedAs(Status::datalessCloud()), "クラウド退避中", CellTone::blue, "クリックで詳細を表示", false,
         StatusDetail::Kind::datalessCloud},
        {"error", FileStatusEntry::error("<b>disk</b> gone"), "⚠ エラー", CellTone::orange, "<b>disk</b> gone", false,
         StatusDetail::Kind::error},
        {"not found", FileStatusEntry::notFound(), "⚠ 見つからない", CellTone::orange, "クリックで詳細を表示", false,
         StatusDetail::Kind::error},
        {"not inspected", FileStatusEntry::notInspected(), "", CellTone::secondary, {}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = CellContents::status(file, c.entry);
        EXPECT_EQ(content.text, c.text);
        EXPECT_EQ(content.tone, c.tone);
        EXPECT_EQ(content.toolTip, c.toolTip);
        EXPECT_EQ(content.spinner, c.spinner);
        EXPECT_EQ(content.detail.has_value(), c.detail.has_value());
        if (c.detail) {
            EXPECT_EQ(content.detail->kind, *c.detail);
        }
    }
    // The entry is built without a path, so the one in this message has to come from the row.
    EXPECT_EQ(CellContents::status(file, FileStatusEntry::notFound()).detail->reason,
              QStringLiteral("ファイルが見つかりません。\nパス: /d/a.txt\n\n移動 / 削除された可能性があります。"));
}

TEST(CellContentsTest, CloneTextNamesTheOtherFiles) {
    // The argument counts the file itself. With 1 no other file is known, so the text only says
    // that content may be shared; with 3 it names 3 - 1 = 2 others. Only the beginnings are
    // compared, which leaves the rest of the help free to change.
    EXPECT_TRUE(CellContents::cloneHelpText(1).startsWith(
        QStringLiteral("ほかのファイルと中身を共有している可能性があるため、安全のため圧縮しません。\n\nFinder")));
    EXPECT_TRUE(CellContents::cloneHelpText(3).startsWith(QStringLiteral("ほかの 2 個のファイルと中身を共有している")));
}

TEST(CellContentsTest, StarsAreClampedToFive) {
    // Values outside 0 to 5 are pulled to the nearer end, so the text keeps five characters: 7
    // gives five full stars and -1 five empty ones.
    EXPECT_EQ(CellContents::starsText(7), QStringLiteral("★★★★★"));
    EXPECT_EQ(CellContents::starsText(-1), QStringLiteral("☆☆☆☆☆"));
    EXPECT_EQ(CellContents::starsText(2), QStringLiteral("★★☆☆☆"));
}

TEST(CellContentsTest, SizesAboveTheSignedLimitShowAsTheLimit) {
    // The largest unsigned value would turn into -1 if it were simply cast to a signed 64-bit
    // size. It has to stop at 9,223,372,036,854,775,807 instead, in the text and in the tooltip.
    const auto huge = std::numeric_limits<std::uint64_t>::max();
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto content = CellContents::logicalSize(fileRow(item, "/d/huge", huge));
    EXPECT_EQ(content.text, CellContents::sizeText(limit));
    EXPECT_EQ(content.toolTip, QStringLiteral("9,223,372,036,854,775,807 Bytes"));
    // A row made without a size shows a dash, not zero bytes.
    EXPECT_EQ(CellContents::logicalSize(fileRow(item, "/d/none")).text, QStringLiteral("—"));
}

TEST(CellContentsTest, FolderStatusTooltipListsItsCountsWhileMeasuring) {
    // 3 + 4 + 1 + 1 makes 9 of 10 files, so one is still unmeasured and the cell spins. The
    // incompressible file counts towards the 9 although the tooltip has no line for it.
    FolderAggregate aggregate;
    aggregate.totalCount = 10;
    aggregate.compressedCount = 3;
    aggregate.uncompressedCount = 4;
    aggregate.incompressibleCount = 1;
    aggregate.datalessCount = 1;
    auto content = CellContents::status(folderRow(aggregate), {});
    EXPECT_EQ(content.text, QStringLiteral("3 / 10"));
    EXPECT_TRUE(content.spinner);
    EXPECT_EQ(content.toolTip, QStringLiteral("圧縮済み: 3 件\n未圧縮: 4 件\nクラウド退避: 1 件\n（計測中…）"));

    // The tenth file ends in an error, which counts as measured: 10 of 10, so the spinner and the
    // closing "measuring" line go away.
    aggregate.errorCount = 1;
    content = CellContents::status(folderRow(aggregate), {});
    EXPECT_FALSE(content.spinner);
    EXPECT_EQ(content.toolTip, QStringLiteral("圧縮済み: 3 件\n未圧縮: 4 件\nクラウド退避: 1 件\nエラー: 1 件"));

    // An aggregate of zero files is a finished answer and shows a dash; no aggregate at all means
    // the answer is still awaited, hence a spinner without text.
    EXPECT_EQ(CellContents::status(folderRow(FolderAggregate{}), {}).text, QStringLiteral("—"));
    const auto waiting = CellContents::status(folderRow(std::nullopt), {});
    EXPECT_TRUE(waiting.spinner);
    EXPECT_TRUE(waiting.text.isEmpty());
}

// Totals remembered from a scan before: 2 of 8 files compressed, 8000 bytes in 2000.
registration::FolderSummary rememberedSummary() {
    registration::FolderSummary summary;
    summary.fileCount = 8;
    summary.compressedCount = 2;
    summary.totalLogical = 8000;
    summary.totalPhysical = 2000;
    return summary;
}

TEST(CellContentsTest, RememberedFiguresAreDimmedWithTheCaption) {
    const registration::FolderSummary summary = rememberedSummary();
    const auto row = folderRow(std::nullopt, summary);
    const QString caption = QString::fromStdString(summary.staleCaption());
    // All four cells must be dimmed and carry the same caption, or an old figure in one column
    // could pass for a current one.
    for (const auto& content :
         {CellContents::status(row, {}), CellContents::logicalSize(row), CellContents::physicalSize(row, {}),
          CellContents::ratio(row, {}, RatioDisplayMode::remaining)}) {
        EXPECT_EQ(content.tone, CellTone::tertiary);
        EXPECT_EQ(content.toolTip, caption);
    }
    EXPECT_EQ(CellContents::status(row, {}).text, QStringLiteral("2 / 8"));
    // The spinner runs beside the old figures because a new measurement is still expected.
    EXPECT_TRUE(CellContents::status(row, {}).spinner);

    // A live aggregate replaces the remembered figures.
    FolderAggregate aggregate;
    aggregate.totalCount = 1;
    aggregate.compressedCount = 1;
    aggregate.totalLogical = 100;
    aggregate.totalPhysical = 10;
    // The row holds both sources here, so 1 / 1 in place of 2 / 8 proves that the aggregate wins.
    const auto live = folderRow(aggregate, summary);
    EXPECT_EQ(CellContents::physicalSize(live, {}).tone, CellTone::accent);
    EXPECT_EQ(CellContents::status(live, {}).text, QStringLiteral("1 / 1"));
}

TEST(CellContentsTest, RememberedFiguresOfAFolderThatCouldNotBeListedSayNothingIsBeingChecked) {
    registration::FolderSummary summary = rememberedSummary();
    // A fixed time, 54 years of 365 days after the clock's epoch, gives both captions the same
    // moment to print.
    summary.checkedAt = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 54));
    const auto row = folderRow(std::nullopt, summary);
    CellInputs inputs;
    // This set reaches the cells through CellInputs, which is why the test goes through content()
    // and not the function of each column.
    inputs.unlistedFolderIDs = {item};
    const std::string caption = summary.uncheckedCaption();
    EXPECT_TRUE(caption.starts_with("前回確認時点（")) << caption;
    EXPECT_TRUE(caption.ends_with("）の値です。最新の状態は確認できませんでした。")) << caption;
    // Up to the closing bracket both captions read the same, time included; they differ only in
    // what they say about checking.
    EXPECT_EQ(caption.substr(0, caption.find("）")), summary.staleCaption().substr(0, caption.find("）")));
    for (const TableColumn column :
         {TableColumn::status, TableColumn::logicalSize, TableColumn::physicalSize, TableColumn::ratio}) {
        const auto content = CellContents::content(column, row, {}, inputs);
        EXPECT_EQ(content.tone, CellTone::tertiary) << static_cast<int>(column);
        EXPECT_EQ(content.toolTip, QString::fromStdString(caption)) << static_cast<int>(column);
    }
    // Unlike the remembered figures above, these wait for no measurement, so a spinner would
    // promise a result that is not coming.
    EXPECT_FALSE(CellContents::content(TableColumn::status, row, {}, inputs).spinner);
    // Its icon waits for nothing either, with or without remembered figures.
    for (const auto& shown : {row, folderRow(std::nullopt)}) {
        const auto name = CellContents::content(TableColumn::name, shown, {}, inputs);
        EXPECT_EQ(name.badge, CellContent::Badge::none);
        EXPECT_TRUE(name.symbolToolTip.startsWith(QStringLiteral("中身を読み取れなかったため、確認できませんでした。")))
            << name.symbolToolTip.toStdString();
    }
}

TEST(CellContentsTest, RatioOnlyForCompressedFilesWithContent) {
    const auto file = fileRow(item, "/d/a", 5000);
    // A dash stands where no ratio makes sense: the file is not compressed, or it is empty and the
    // division would be by zero.
    EXPECT_EQ(CellContents::ratio(file, uncompressed(5000), RatioDisplayMode::remaining).text, QStringLiteral("—"));
    EXPECT_EQ(CellContents::ratio(file, compressed(0, 0), RatioDisplayMode::remaining).text, QStringLiteral("—"));
    // The sizes come from the entry and not from the row's 5000: 250 / 1000 leaves 0.25, the share
    // that remains and not the 0.75 saved.
    const auto ratio = CellContents::ratio(file, compressed(1000, 250), RatioDisplayMode::remaining);
    EXPECT_EQ(ratio.text, formatted(RatioDisplayMode::remaining, 0.25));
    EXPECT_EQ(ratio.shortText, formattedFigure(RatioDisplayMode::remaining, 0.25));
}

TEST(CellContentsTest, FolderStarsTooltipListsTheHistogramFromFiveDown) {
    FolderAggregate aggregate;
    aggregate.totalCount = 3;
    // One file with one star and two with four. The tooltip goes from high to low and leaves out
    // the levels without files, so only four and one appear. The cell's text is compared with
    // averageStars(), so the averaging itself is not pinned here.
    aggregate.starsHistogram = {{1, 1}, {4, 2}};
    const auto content = CellContents::stars(folderRow(aggregate));
    EXPECT_EQ(content.text, CellContents::starsText(*aggregate.averageStars()));
    EXPECT_EQ(content.toolTip, QStringLiteral("配下ファイルの期待度（加重平均）\n★★★★☆: 2 件\n★☆☆☆☆: 1 件"));
    EXPECT_EQ(CellContents::stars(folderRow(std::nullopt)).text, QStringLiteral("—"));
}

TEST(CellContentsTest, NamesAndPathsAreReturnedAsTheyAre) {
    // Names may contain anything that looks like markup, and the cell must hand it on unaltered.
    const auto row = fileRow(item, "/home/u/<b>x<i>.txt", 5000);
    EXPECT_EQ(CellContents::name(row, std::nullopt).text, QStringLiteral("<b>x<i>.txt"));
    // The path column shows the containing folder without the file name, and the home folder
    // passed in is shortened to a tilde.
    EXPECT_EQ(CellContents::path(row, "/home/u").text, QStringLiteral("~"));
    const auto unscanned = CellContents::name(folderRow(std::nullopt), std::nullopt);
    EXPECT_EQ(unscanned.badge, CellContent::Badge::clock);
    EXPECT_EQ(unscanned.symbolTone, CellTone::tertiary);
    // The second argument is an item id; when it matches the folder's registered item, the clock
    // badge gives way to a spinner.
    EXPECT_EQ(CellContents::name(folderRow(std::nullopt), item).badge, CellContent::Badge::spinner);
}

}  // namespace
}  // namespace tolvane::views
