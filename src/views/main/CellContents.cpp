/*
 * Works out what a table cell displays from a row, its status entry and the display settings.
 * content() is the entry point: it decides whether the row is a folder that could not be listed,
 * then hands over to the function of the column. For folders, the status, size and ratio functions
 * prefer the live aggregate, then the remembered summary in the tertiary tone with a caption about
 * its age, then a dash or spinner. File rows draw on the row and its entry instead. A status cell
 * may also carry a detail, which the detail functions turn into the title, symbol, tone and
 * message of the popover.
 */
#include "views/main/CellContents.h"

#include "compression/ExtensionCategory.h"
#include "scanning/FolderScanState.h"
#include "scanning/TopItemRef.h"
#include "support/Format.h"
#include "support/Utf8Text.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace tolvane::views {
namespace {

using scanning::DisplayRow;
using scanning::FileStatusEntry;
using Status = compression::FileCompressionStatus::Kind;

// Outside bytes such as names, paths and error messages go through validUtf8 before they become a
// QString, since fromStdString expects UTF-8 and a file name need not be valid UTF-8.
QString text(std::string_view bytes) {
    return QString::fromStdString(support::validUtf8(bytes));
}

bool isFolder(const DisplayRow& row) {
    return row.kind() == DisplayRow::DisplayKind::folder;
}

// The dash means there is no value to show, which keeps it distinct from a real figure such as 0
// bytes and from the spinner of a value still awaited.
CellContent placeholder() {
    CellContent content;
    content.text = QStringLiteral("—");
    content.tone = CellTone::secondary;
    return content;
}

// Shared by the cells that show counts, sizes, ratios and dates; digits of equal width keep such
// figures aligned from row to row and steady while they change.
CellContent figure(QString shown, CellTone tone, QString toolTip = {}) {
    CellContent content;
    content.text = std::move(shown);
    content.tone = tone;
    content.toolTip = std::move(toolTip);
    content.monospacedDigits = true;
    return content;
}

// `unlisted`: the scan again failed, and nothing is being checked now.
QString staleCaption(const DisplayRow& row, bool unlisted) {
    // The summary is dereferenced unchecked, so a caller must first have found that the row has
    // one; the callers here test previousSummary() in the condition that leads to the call.
    const auto& summary = *row.previousSummary();
    return QString::fromStdString(unlisted ? summary.uncheckedCaption() : summary.staleCaption());
}

QString number(std::int64_t value) {
    return QString::number(value);
}

}  // namespace

QString CellContents::sizeText(std::uint64_t bytes) {
    // The formatter takes a signed value, and a size above the signed maximum would turn negative
    // in the cast. Clamping first makes 2^63 bytes read as 2^63 − 1.
    const auto clamped = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
    return QString::fromStdString(support::formatBytes(static_cast<std::int64_t>(clamped)));
}

QString CellContents::exactSizeText(std::uint64_t bytes) {
    // The same clamp as in sizeText(), so that a cell and its tooltip describe the same number of
    // bytes.
    const auto clamped = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
    return QString::fromStdString(support::formatExactBytes(static_cast<std::int64_t>(clamped)));
}

QString CellContents::starsText(std::int64_t stars) {
    // Clamping keeps both repeat counts between 0 and 5, so the text is five characters long for
    // any input: 3 gives "★★★☆☆", 7 gives five filled stars and −1 five hollow ones.
    const auto filled = static_cast<int>(std::clamp<std::int64_t>(stars, 0, 5));
    return QString(filled, QChar(0x2605)) + QString(5 - filled, QChar(0x2606));
}

// The count includes the file itself, hence the minus one: a count of 3 says that 2 other files
// share the content. Below 2 there is no number of others to name, so the text speaks only of a
// possible sharing.
QString CellContents::cloneHelpText(std::int64_t cloneCount) {
    QString head =
        cloneCount < 2
            ? QStringLiteral("ほかのファイルと中身を共有している可能性があるため、安全のため圧縮しません。")
            : QStringLiteral("ほかの ") + number(cloneCount - 1) +
                  QStringLiteral(
                      " 個のファイルと中身を共有しているため、圧縮しても空き容量は増えません（かえって減ります）。");
    return head +
           QStringLiteral(
               "\n\nFinder の「複製」などで作ったコピー（APFS のクローン）がこの状態になります。共有しているほかの"
               "ファイルを削除するか、中身が変わると、圧縮できるようになります。");
}

// One status kind covers several causes, so the text lists them all with what to do for each,
// rather than naming the one that applies.
QString CellContents::incompressibleHelpText() {
    return QStringLiteral(
        "圧縮対象外: LZFSE で縮まない / ハードリンク / 4 KB 未満 / 通常ファイルでない、のいずれかに該当します。\n\n"
        "対処:\n"
        "・既に縮まないフォーマット（画像 / 動画 / .zip 等の圧縮済みフォーマット、または 4 KB "
        "未満の極小ファイル）はこの状態が正常です。そのままで OK です。\n"
        "・ハードリンクの場合は、リンク先の本体ファイルを直接登録すると圧縮できます。\n"
        "・シンボリックリンクは登録対象から外し、リンク先を直接登録してください。");
}

QString CellContents::datalessCloudText() {
    return QStringLiteral(
               "このファイルは Dropbox / iCloud Drive / OneDrive "
               "等のクラウドサービスにより、本体データがローカルから退避されています（macOS の File Provider "
               "機能）。\n\n本体データがローカルに無いため、") +
           QStringLiteral("Brisma") +
           QStringLiteral(
               " では圧縮 / 解除を実行できません。\n\nローカルに戻すには、Finder "
               "でファイルを右クリックし「今すぐダウンロード」を選ぶか、ファイルを開いてください。");
}

// The path is put into the message because the popover shows this reason as its whole text for a
// missing file.
QString CellContents::notFoundReason(std::string_view path) {
    return QStringLiteral("ファイルが見つかりません。\nパス: ") + text(path) +
           QStringLiteral("\n\n移動 / 削除された可能性があります。");
}

QString CellContents::detailTitle(const StatusDetail& detail) {
    return detail.kind == StatusDetail::Kind::error ? QStringLiteral("ステータス取得に失敗")
                                                    : QStringLiteral("クラウドストレージに退避中");
}

QString CellContents::detailSymbol(const StatusDetail& detail) {
    return detail.kind == StatusDetail::Kind::error ? QStringLiteral("exclamationmark.triangle.fill")
                                                    : QStringLiteral("icloud.and.arrow.down");
}

CellTone CellContents::detailTone(const StatusDetail& detail) {
    return detail.kind == StatusDetail::Kind::error ? CellTone::orange : CellTone::blue;
}

// Only an error brings its own reason. The cloud case has a fixed text, which is why status()
// leaves the reason empty there.
QString CellContents::detailMessage(const StatusDetail& detail) {
    return detail.kind == StatusDetail::Kind::error ? detail.reason : datalessCloudText();
}

CellContent CellContents::name(const DisplayRow& row, const std::optional<std::string>& scanningFolderID,
                               bool unlisted) {
    CellContent content;
    content.text = text(row.displayName());
    content.tone = CellTone::primary;
    content.elideMiddle = true;
    // The state depends on the row and on the ID of the folder being scanned now, so the same row
    // can change its icon when only that ID changes.
    const auto state = scanning::folderScanState(row, scanningFolderID);
    content.symbol = isFolder(row) ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill");
    // The tone follows the scan state alone, so an unlisted folder that is still unscanned keeps
    // its dimmed icon although the branches below give it no clock.
    content.symbolTone = state == scanning::FolderScanState::unscanned ? CellTone::tertiary : CellTone::accent;
    // The order matters. A running scan wins over an earlier failed listing, so a retry shows the
    // spinner; the failure in turn wins over the unscanned state, whose clock would promise a
    // check that is not coming.
    if (state == scanning::FolderScanState::scanning) {
        content.badge = CellContent::Badge::spinner;
        content.symbolToolTip = QStringLiteral("中身を確認しています…");
    } else if (unlisted) {
        // Nothing is waiting to be checked: no clock, and the reason the status cell gives.
        content.symbolToolTip = QStringLiteral(
            "中身を読み取れなかったため、確認できませんでした。読み取れるようにしてから右クリックメニューの「最新の状態を取得」を選ぶと、確認し直します。");
    } else if (state == scanning::FolderScanState::unscanned) {
        content.badge = CellContent::Badge::clock;
        content.symbolToolTip =
            QStringLiteral("まだ中身を確認していません。確認が終わると、件数やサイズが最新の値になります。");
    }
    return content;
}

CellContent CellContents::path(const DisplayRow& row, const std::string& home) {
    CellContent content;
    content.text = text(row.parentPathDisplay(home));
    // The cell cuts a long path at its head, so the tooltip repeats the text in full.
    content.toolTip = content.text;
    content.elideHead = true;
    return content;
}

CellContent CellContents::kind(const DisplayRow& row) {
    CellContent content;
    content.text = isFolder(row) ? QStringLiteral("フォルダ") : QStringLiteral("ファイル");
    return content;
}

// Folder rows are settled from their counts without reading the entry; file rows depend on the
// entry and use the row only for the path of a missing file. The folder branches run from the
// freshest knowledge to none, and the aggregate declared in the first condition stays in scope for
// the later ones.
CellContent CellContents::status(const DisplayRow& row, const FileStatusEntry& entry, bool unlisted) {
    if (isFolder(row)) {
        if (const auto& aggregate = row.folderAggregate(); aggregate && aggregate->totalCount > 0) {
            // Files can be counted before they are inspected. With 7 of 10 inspected, the cell
            // keeps its spinner and the tooltip ends with the measuring line; at 10 of 10 both
            // disappear.
            const bool measuring = aggregate->inspectedCount() < aggregate->totalCount;
            QStringList lines{
                QStringLiteral("圧縮済み: ") + number(aggregate->compressedCount) + QStringLiteral(" 件"),
                QStringLiteral("未圧縮: ") + number(aggregate->uncompressedCount) + QStringLiteral(" 件")};
            // The cloud and error lines appear only when there is something to report, while the
            // compressed and uncompressed lines are there even at 0.
            if (aggregate->datalessCount > 0) {
                lines << QStringLiteral("クラウド退避: ") + number(aggregate->datalessCount) + QStringLiteral(" 件");
            }
            if (aggregate->errorCount > 0) {
                lines << QStringLiteral("エラー: ") + number(aggregate->errorCount) + QStringLiteral(" 件");
            }
            if (measuring) {
                lines << QStringLiteral("（計測中…）");
            }
            auto content =
                figure(number(aggregate->compressedCount) + QStringLiteral(" / ") + number(aggregate->totalCount),
                       CellTone::secondary, lines.join(QLatin1Char('\n')));
            content.spinner = measuring;
            return content;
        } else if (!aggregate && row.previousSummary()) {
            // Without an aggregate the remembered counts fill the gap, in a weaker tone to mark
            // them as old. An aggregate, even one with no files, rules this branch out, so old
            // figures do not replace a current empty result.
            const auto& summary = *row.previousSummary();
            auto content = figure(number(summary.compressedCount) + QStringLiteral(" / ") + number(summary.fileCount),
                                  CellTone::tertiary, staleCaption(row, unlisted));
            // The spinner says that a check is on its way, which is not so for a folder whose
            // listing failed.
            content.spinner = !unlisted;
            return content;
        } else if (aggregate || unlisted) {
            // Reached by a folder known to hold no files, or by an unlisted one with nothing
            // remembered. In both cases no further figure is expected, so a spinner would mislead.
            return placeholder();
        }
        // Nothing is known yet but a result is still expected: the text stays empty, so the
        // spinner stands alone.
        CellContent content;
        content.spinner = true;
        return content;
    }
    CellContent content;
    switch (entry.kind()) {
    case FileStatusEntry::Kind::loaded:
        // loadedInfo() is dereferenced without a test, relying on the loaded kind to come with its
        // info. The tone stays at the secondary default unless a case changes it.
        switch (entry.loadedInfo()->status.kind) {
        case Status::compressed: content.text = QStringLiteral("● 圧縮済み"); break;
        case Status::uncompressed: content.text = QStringLiteral("○ 未圧縮"); break;
        case Status::sharedClone:
            content.text = QStringLiteral("◌ 共有中");
            // Here the whole explanation sits in the tooltip and no detail is set, so a click
            // opens no popover for this status.
            content.toolTip = cloneHelpText(entry.loadedInfo()->status.cloneCount);
            break;
        case Status::incompressible:
            content.text = QStringLiteral("◌ 圧縮不可");
            content.toolTip = incompressibleHelpText();
            break;
        case Status::datalessCloud:
            content.text = QStringLiteral("クラウド退避中");
            content.symbol = QStringLiteral("icloud.and.arrow.down");
            content.tone = CellTone::blue;
            content.symbolTone = CellTone::blue;
            content.toolTip = QStringLiteral("クリックで詳細を表示");
            // The reason stays empty because detailMessage() supplies the cloud text by kind.
            content.detail = StatusDetail{StatusDetail::Kind::datalessCloud, {}};
            break;
        }
        break;
    case FileStatusEntry::Kind::error:
        content.text = QStringLiteral("⚠ エラー");
        content.tone = CellTone::orange;
        content.toolTip = text(entry.errorMessage());
        // Tooltip and popover share the text already converted above, so the two cannot differ.
        content.detail = StatusDetail{StatusDetail::Kind::error, content.toolTip};
        break;
    case FileStatusEntry::Kind::notFound:
        content.text = QStringLiteral("⚠ 見つからない");
        content.tone = CellTone::orange;
        content.toolTip = QStringLiteral("クリックで詳細を表示");
        // A missing file reuses the error kind and so gets the title, symbol and tone of an error;
        // only the reason tells the two apart.
        content.detail = StatusDetail{StatusDetail::Kind::error, notFoundReason(row.url())};
        break;
    // The file has yet to be inspected, so the cell is a spinner without text.
    case FileStatusEntry::Kind::notInspected: content.spinner = true; break;
    }
    return content;
}

CellContent CellContents::logicalSize(const DisplayRow& row, bool unlisted) {
    if (!isFolder(row)) {
        const auto size = row.logicalSize();
        // The optional is tested, not the number in it: an empty file shows a size of 0, and only
        // an unknown size gives the dash.
        return size ? figure(sizeText(*size), CellTone::secondary, exactSizeText(*size)) : placeholder();
    }
    if (const auto& aggregate = row.folderAggregate()) {
        // For folders a total of 0 does give the dash. The function returns here either way, so an
        // existing aggregate keeps the remembered summary from being used.
        return aggregate->totalLogical != 0 ? figure(sizeText(aggregate->totalLogical), CellTone::secondary,
                                                     exactSizeText(aggregate->totalLogical))
                                            : placeholder();
    }
    if (const auto& summary = row.previousSummary(); summary && summary->totalLogical != 0) {
        return figure(sizeText(summary->totalLogical), CellTone::tertiary, staleCaption(row, unlisted));
    }
    return placeholder();
}

CellContent CellContents::physicalSize(const DisplayRow& row, const FileStatusEntry& entry, bool unlisted) {
    if (!isFolder(row)) {
        const auto* info = entry.loadedInfo();
        // The physical size of a file is known only from a loaded entry, so a file that is
        // missing, failed or not inspected gets the dash, even where logicalSize() has a value
        // from the row.
        if (info == nullptr) {
            return placeholder();
        }
        return figure(sizeText(info->physicalSize),
                      info->physicalSize < info->logicalSize ? CellTone::accent : CellTone::secondary,
                      exactSizeText(info->physicalSize));
    }
    if (const auto& aggregate = row.folderAggregate()) {
        // The test is on the number of files, unlike the one in logicalSize(): a folder whose
        // files occupy 0 bytes still shows that figure, and only a folder without files gets the
        // dash.
        if (aggregate->totalCount == 0) {
            return placeholder();
        }
        return figure(sizeText(aggregate->totalPhysical),
                      aggregate->totalPhysical < aggregate->totalLogical ? CellTone::accent : CellTone::secondary,
                      exactSizeText(aggregate->totalPhysical));
    }
    if (const auto& summary = row.previousSummary(); summary && summary->fileCount >= 1) {
        return figure(sizeText(summary->totalPhysical), CellTone::tertiary, staleCaption(row, unlisted));
    }
    return placeholder();
}

CellContent CellContents::ratio(const DisplayRow& row, const FileStatusEntry& entry, RatioDisplayMode mode,
                                bool unlisted) {
    // Divides without checking, so each caller below first makes sure that the logical size is not
    // 0. The quotient is what is left, not what is saved: 25 of 100 bytes gives 0.25 in either
    // mode, and the mode is applied by the formatters. The short form comes from the same
    // quotient, so both texts agree.
    const auto shown = [mode](std::uint64_t physical, std::uint64_t logical, CellTone tone, QString toolTip = {}) {
        const double ratio = static_cast<double>(physical) / static_cast<double>(logical);
        CellContent content = figure(formatted(mode, ratio), tone, std::move(toolTip));
        content.shortText = formattedFigure(mode, ratio);
        return content;
    };
    if (!isFolder(row)) {
        const auto* info = entry.loadedInfo();
        // A file gets a ratio only when its status is compressed; other files show the dash even
        // where their sizes differ.
        if (info == nullptr || info->status.kind != Status::compressed || info->logicalSize == 0) {
            return placeholder();
        }
        return shown(info->physicalSize, info->logicalSize, CellTone::secondary);
    }
    if (const auto& aggregate = row.folderAggregate()) {
        // The folder ratio is taken from the totals, so large files weigh more than small ones;
        // 300 of 400 bytes gives 0.75 however the files are divided.
        return aggregate->totalLogical != 0
                   ? shown(aggregate->totalPhysical, aggregate->totalLogical, CellTone::secondary)
                   : placeholder();
    }
    if (const auto& summary = row.previousSummary(); summary && summary->totalLogical != 0) {
        return shown(summary->totalPhysical, summary->totalLogical, CellTone::tertiary, staleCaption(row, unlisted));
    }
    return placeholder();
}

CellContent CellContents::stars(const DisplayRow& row) {
    CellContent content;
    if (!isFolder(row)) {
        content.text = starsText(row.stars());
        // The tooltip of a file is derived from its extension alone, so it describes what is
        // expected of that category and not a measured result.
        const auto category = compression::classify(scanning::pathExtension(row.url()));
        content.toolTip = text(compression::displayName(category)) + QStringLiteral(" — ") +
                          text(compression::expectedReductionDescription(category));
        return content;
    }
    const auto& aggregate = row.folderAggregate();
    const auto average = aggregate ? aggregate->averageStars() : std::nullopt;
    // Covers both a missing aggregate and one that has no average. Past this point the aggregate
    // is known to exist, which the histogram lookups below rely on.
    if (!average) {
        return placeholder();
    }
    content.text = starsText(*average);
    QStringList lines;
    // Counting down lists the best rating first, and ratings without files are left out: 2 files
    // at 5 stars and 4 at 3 stars give two lines. Using find() leaves the histogram unchanged,
    // where indexing would have to insert missing keys.
    for (std::int64_t stars = 5; stars >= 0; --stars) {
        const auto found = aggregate->starsHistogram.find(stars);
        if (found != aggregate->starsHistogram.end() && found->second > 0) {
            lines << starsText(stars) + QStringLiteral(": ") + number(found->second) + QStringLiteral(" 件");
        }
    }
    content.toolTip = QStringLiteral("配下ファイルの期待度（加重平均）\n") + lines.join(QLatin1Char('\n'));
    return content;
}

CellContent CellContents::modifiedDate(const DisplayRow& row) {
    const auto mtime = row.mtime();
    // A row without a modification time gets the dash instead of a made-up date.
    return mtime ? figure(QString::fromStdString(support::formatDateTime(*mtime)), CellTone::secondary) : placeholder();
}

CellContent CellContents::content(TableColumn column, const DisplayRow& row, const FileStatusEntry& entry,
                                  const CellInputs& inputs) {
    // The ID is tested before it is dereferenced, so the order of the conditions matters. A file
    // row, or a folder row without a registered ID, counts as listed.
    const bool unlisted =
        isFolder(row) && row.registeredItemID() && inputs.unlistedFolderIDs.contains(*row.registeredItemID());
    switch (column) {
    case TableColumn::name: return name(row, inputs.scanningFolderID, unlisted);
    case TableColumn::path: return path(row, inputs.home);
    case TableColumn::kind: return kind(row);
    case TableColumn::status: return status(row, entry, unlisted);
    case TableColumn::logicalSize: return logicalSize(row, unlisted);
    case TableColumn::physicalSize: return physicalSize(row, entry, unlisted);
    case TableColumn::ratio: return ratio(row, entry, inputs.ratioMode, unlisted);
    case TableColumn::stars: return stars(row);
    case TableColumn::mtime: return modifiedDate(row);
    }
    // Reached only by a value outside the cases above; it gives such a column a dash, so that the
    // function returns on every path.
    return placeholder();
}

}  // namespace tolvane::views
