/*
 * Translates a Guidance into plain data that the bar can draw without knowing the individual
 * messages. guidanceLook fills one GuidanceLook according to the case held by the state, leaving
 * untouched fields at their defaults, and then adds the update link. scanLine and elapsedText
 * supply the texts of a running scan. The functions for compressing everything read the same
 * state, so the menu command and the banner's button follow the same facts. Nothing is stored
 * between calls.
 */
#include "views/main/GuidanceBarTexts.h"

#include "compression/FileCompressing.h"
#include "support/Format.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace tolvane::views {

namespace {

using State = GuidanceState;
using Action = GuidanceButton::Action;

// The application's one localisation.
constexpr std::string_view languageCode = "ja";

// Writes plain digits without separators, whatever the locale: 12345 stays "12345".
QString number(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

// Uses the application's default QLocale, so 12345 becomes "12,345" where the locale groups with
// commas.
QString grouped(std::int64_t value) {
    return QLocale().toString(static_cast<qlonglong>(value));
}

// The value is capped before the conversion to a signed type; a figure of 2^63 or more would
// otherwise turn negative. The overload below takes values that are signed already, such as the
// saved bytes.
QString bytes(std::uint64_t value) {
    const auto limited = static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    return QString::fromStdString(support::formatBytes(limited));
}

QString bytes(std::int64_t value) {
    return QString::fromStdString(support::formatBytes(value));
}

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shared by the timed-out and the not-yet-done messages, which differ only in their title.
const QString selfCheckPending = QStringLiteral("確認が終わるまで新しい圧縮はできません。確認は数秒で終わります。");

}  // namespace

// There is no hour part: 3725 seconds become 62 minutes and 5 seconds. The minute form starts at
// exactly 60, which gives 1 minute 0 seconds.
QString elapsedText(std::int64_t seconds) {
    const std::int64_t elapsed = std::max<std::int64_t>(seconds, 0);
    if (elapsed < 60) {
        return QStringLiteral("経過 ") + number(elapsed) + QStringLiteral(" 秒");
    }
    return QStringLiteral("経過 ") + number(elapsed / 60) + QStringLiteral(" 分 ") + number(elapsed % 60) +
           QStringLiteral(" 秒");
}

// Builds the line from left to right: the phase's count, the folder position, then the previous
// totals. Inspecting 40 of 90 in folder 2 of 3 without previous totals gives "40 / 90 件を確認済み（フォルダ
// 2/3）".
QString scanLine(const GuidanceScanProgress& progress, const std::optional<GuidancePreviousTotals>& previous) {
    QString line;
    if (const auto* inspecting = std::get_if<GuidanceScanProgress::Inspecting>(&progress.phase)) {
        line = grouped(inspecting->done) + QStringLiteral(" / ") + grouped(inspecting->total) +
               QStringLiteral(" 件を確認済み");
    } else {
        // Phase has only two alternatives, so std::get finds the right one here; a third would
        // make it throw.
        line = grouped(std::get<GuidanceScanProgress::Enumerating>(progress.phase).found) +
               QStringLiteral(" 件見つかりました");
    }
    // With a single folder the position would always read 1/1, so it is left out.
    if (progress.folderTotal > 1) {
        line += QStringLiteral("（フォルダ ") + number(progress.folderIndex) + QStringLiteral("/") +
                number(progress.folderTotal) + QStringLiteral("）");
    }
    if (previous) {
        line += QStringLiteral(" ・ 前回確認時点（") +
                QString::fromStdString(support::formatDateTime(previous->checkedAt)) + QStringLiteral("）: 未圧縮 ") +
                number(previous->compressableCount);
        // Without a byte figure only the count is written, so an unknown size is not mistaken for
        // zero.
        line += previous->compressableBytes
                    ? QStringLiteral(" 件（") + bytes(*previous->compressableBytes) + QStringLiteral("）")
                    : QStringLiteral(" 件");
    }
    return line;
}

// The variant holds one case, so exactly one branch runs and their order does not affect the
// result; the priority was settled when the state was chosen. A case added to GuidanceState needs
// its own branch, or the bar would show an empty title and no buttons.
GuidanceLook guidanceLook(const Guidance& guidance, const std::string& productPage) {
    GuidanceLook look;
    const auto& value = guidance.state.value;
    if (const auto* stopped = std::get_if<State::Stopped>(&value)) {
        look.tint = GuidanceTint::red;
        look.symbol = QStringLiteral("hand.raised.fill");
        // The entry may have no message for this language, in which case a general sentence takes
        // its place.
        const auto message = stopped->entry.localizedMessage(languageCode);
        look.title = message ? fromStd(*message) : QStringLiteral("この版では、新しい圧縮を止めています。");
        look.detail = QStringLiteral("圧縮済みファイルの解除と閲覧はそのまま使えます。");
        look.stopURL = stopped->entry.url.value_or(productPage);
        // The braces fill title, action, prominent, linkStyle and help in that order. The two
        // flags are both bool, so swapping them would still compile.
        look.buttons.push_back({QStringLiteral("最新版を確認"), Action::openStopPage, true, false, {}});
    } else if (std::holds_alternative<State::SelfCheckRunning>(value)) {
        look.indicator = GuidanceIndicator::indeterminate;
        look.title = QStringLiteral("圧縮が正しく動くかを確認しています…");
        look.detail =
            QStringLiteral("数秒で終わります。終わるまで新しい圧縮はできません。解除と閲覧はそのまま使えます。");
        look.buttons.push_back({QStringLiteral("キャンセル"), Action::cancelSelfCheck, false, false, {}});
    } else if (const auto* failed = std::get_if<State::SelfCheckFailed>(&value)) {
        look.tint = GuidanceTint::red;
        look.symbol = QStringLiteral("xmark.octagon.fill");
        look.title = QStringLiteral("この Mac では圧縮の動作確認に失敗しました");
        look.detail = QStringLiteral(
            "安全のため、新しい圧縮を止めています。解除と閲覧はそのまま使えます。もう一度確認しても失敗する場合は、ログを書き出して作者に知らせてください。");
        // For this failure the specific explanation replaces the general advice set just above;
        // the title, the technical line and the buttons stay the same.
        if (const auto& mountPoint = failed->failure.volumeOfAnotherBuild) {
            look.detail = fromStd(compression::volumeOfAnotherBuildText(*mountPoint));
        }
        // The dash keeps the sample field present when the failure names none, so the line reads
        // "sample=- step=…".
        const QString sample = failed->failure.sample ? fromStd(std::string(gate::rawValue(*failed->failure.sample)))
                                                      : QStringLiteral("-");
        look.technicalDetail = QStringLiteral("sample=") + sample + QStringLiteral(" step=") +
                               fromStd(std::string(gate::rawValue(failed->failure.step))) + QStringLiteral(" ") +
                               fromStd(failed->failure.detail);
        look.buttons.push_back({QStringLiteral("詳細を表示"), Action::toggleDetail, false, true, {}});
        look.buttons.push_back({QStringLiteral("もう一度確認"), Action::runSelfCheck, true, false, {}});
    } else if (const auto* incomplete = std::get_if<State::SelfCheckIncomplete>(&value)) {
        look.tint = GuidanceTint::orange;
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        // Null when there is no outcome at all, so both tests below check the pointer before
        // looking into it.
        const auto* outcome = incomplete->outcome ? &incomplete->outcome->value : nullptr;
        if (const auto* space = outcome ? std::get_if<gate::SelfCheckOutcome::InsufficientSpace>(outcome) : nullptr) {
            look.title = QStringLiteral("空き容量が足りないため、圧縮の動作確認ができませんでした");
            look.detail =
                bytes(space->requiredBytes) +
                QStringLiteral(" 以上空けてから、もう一度確認してください。確認が終わるまで新しい圧縮はできません。");
        } else if (outcome != nullptr && std::holds_alternative<gate::SelfCheckOutcome::TimedOut>(*outcome)) {
            look.title = QStringLiteral("圧縮の動作確認が時間内に終わりませんでした");
            look.detail = selfCheckPending;
        } else {
            // Taken when no outcome exists and also for an outcome that is neither of the two
            // above.
            look.title = QStringLiteral("圧縮の動作確認が済んでいません");
            look.detail = selfCheckPending;
        }
        look.buttons.push_back({QStringLiteral("確認する"), Action::runSelfCheck, true, false, {}});
    } else if (std::holds_alternative<State::NoRegistrations>(value)) {
        look.symbol = QStringLiteral("folder.badge.plus");
        look.title = QStringLiteral("圧縮したい場所を選びましょう");
        look.detail = QStringLiteral(
            "よく使われるフォルダから選ぶか、ファイルやフォルダをこのウインドウにドラッグして登録できます。");
        look.buttons.push_back({QStringLiteral("容量解放ウィザードを開く"), Action::openWizard, true, false, {}});
    } else if (const auto* scanning = std::get_if<State::Scanning>(&value)) {
        const auto& phase = scanning->progress.phase;
        if (const auto* inspecting = std::get_if<GuidanceScanProgress::Inspecting>(&phase)) {
            look.indicator = GuidanceIndicator::determinate;
            look.done = inspecting->done;
            // An empty folder gives 0 of 0, which becomes 0 of 1 for the circle. The detail line
            // still takes the unadjusted total from the progress.
            look.total = std::max<std::int64_t>(inspecting->total, 1);
        } else {
            // While files are still being found there is no total to measure against, only a
            // growing count.
            look.indicator = GuidanceIndicator::indeterminate;
        }
        look.title =
            QStringLiteral("「") + fromStd(scanning->progress.folderName) + QStringLiteral("」の中身を確認しています…");
        look.detail = scanLine(scanning->progress, scanning->previous);
        // Makes the bar run its one-second timer; no other case sets it.
        look.showsElapsed = true;
        look.buttons.push_back({QStringLiteral("キャンセル"), Action::cancelScan, false, false,
                                QStringLiteral("確認を中断します。ここまでに取得した内容はそのまま表示され、Ctrl+R "
                                               "でいつでも再開できます。")});
    } else if (const auto* uncompressed = std::get_if<State::Uncompressed>(&value)) {
        look.symbol = QStringLiteral("arrow.down.right.and.arrow.up.left");
        look.title = QStringLiteral("未圧縮のファイルが ") + number(uncompressed->count) +
                     QStringLiteral(" 件（合計 ") + bytes(uncompressed->bytes) + QStringLiteral("）あります");
        // The action leads to the confirmation box, not straight to compressing. This case sets no
        // detail, so the bar hides that label.
        look.buttons.push_back({QStringLiteral("すべて圧縮"), Action::confirmCompressAll, true, false, {}});
    } else if (const auto* all = std::get_if<State::AllCompressed>(&value)) {
        look.symbol = QStringLiteral("checkmark.circle.fill");
        look.title = bytes(all->savedBytes) + QStringLiteral(" を節約中です");
        look.detail = QStringLiteral("登録した場所に、圧縮できるファイルは残っていません。");
        look.buttons.push_back({QStringLiteral("場所を追加"), Action::addLocation, false, false, {}});
    }
    // Added after the branches, independent of the state. Which states may carry an update is not
    // checked here; it has to be settled when the Guidance is built.
    if (guidance.update) {
        look.updateLink = QStringLiteral("新しいバージョン ") + fromStd(guidance.update->version.description()) +
                          QStringLiteral(" があります");
        look.updateURL = guidance.update->url;
    }
    return look;
}

// Works by exclusion: the gate cases first, then three others, and what remains counts as usable.
// A new state that should block the command must be added here, or the menu would go on to the
// confirmation.
std::optional<QString> compressAllUnavailableReason(const GuidanceState& state) {
    if (state.isGateRelated()) {
        return QStringLiteral("新しい圧縮を止めています。画面上部の案内を確認してください。");
    }
    if (std::holds_alternative<State::NoRegistrations>(state.value)) {
        return QStringLiteral("まだ場所が登録されていません。");
    }
    if (std::holds_alternative<State::Scanning>(state.value)) {
        return QStringLiteral("登録した場所の確認が終わると使えます。");
    }
    if (std::holds_alternative<State::AllCompressed>(state.value)) {
        return QStringLiteral("圧縮できるファイルは残っていません。");
    }
    return std::nullopt;
}

QString compressAllConfirmationTitle(const GuidanceState& state) {
    // The count and size are the ones the banner's title shows for the same state. For another
    // state the text falls back to the bare command name.
    if (const auto* uncompressed = std::get_if<State::Uncompressed>(&state.value)) {
        return number(uncompressed->count) + QStringLiteral(" 件（合計 ") + bytes(uncompressed->bytes) +
               QStringLiteral("）を圧縮しますか？");
    }
    return QStringLiteral("すべて圧縮");
}

}  // namespace tolvane::views
