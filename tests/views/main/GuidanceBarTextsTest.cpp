/*
 * Checks the pure text side of the guidance bar, with no widgets involved. A Guidance value goes
 * into guidanceLook(), which returns the tint, indicator, title, detail and buttons, and the
 * expected values are spelled out in full for each state. The scan line, the elapsed time and the
 * texts of the compress-all question are checked through their own functions. Numbers are
 * formatted with the default QLocale, a process-wide setting, so tests that depend on it switch to
 * Japanese and set the C locale again at the end.
 */
#include "views/main/GuidanceBarTexts.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

using State = GuidanceState;
using Action = GuidanceButton::Action;

// Leaves the update empty, so a test that wants the newer-version link sets it afterwards.
Guidance guidanceOf(decltype(State::value) value) {
    return Guidance{State{std::move(value)}, std::nullopt};
}

// The defaults describe a single folder, 1 of 1, for which the expected scan lines carry no folder
// suffix. Pass an index and a total to get one.
GuidanceScanProgress progress(GuidanceScanProgress::Phase phase, std::int64_t index = 1, std::int64_t total = 1) {
    GuidanceScanProgress p;
    p.folderName = "写真";
    p.folderIndex = index;
    p.folderTotal = total;
    p.phase = phase;
    return p;
}

// Reduces the buttons to their actions, in order, so that one comparison covers which buttons
// there are and how they are arranged.
std::vector<Action> actions(const GuidanceLook& look) {
    std::vector<Action> result;
    for (const GuidanceButton& button : look.buttons) {
        result.push_back(button.action);
    }
    return result;
}

TEST(GuidanceBarTexts, EachStateHasItsIndicatorTitleDetailButtonsAndTint) {
    gate::StopEntry stop;
    stop.message = {{"ja", "<b>x</b>"}, {"en", "stop"}};
    gate::StopEntry silent;  // no message in any language, no page
    // Used twice: for the row of the failed check, whose detail must not mention the technical
    // values, and later for the separate technical line.
    gate::SelfCheckFailure failure{gate::SelfCheckSample::streaming, gate::SelfCheckStep::compress, "boom"};
    struct Case {
        const char* name;
        Guidance guidance;
        GuidanceTint tint;
        GuidanceIndicator indicator;
        QString title;
        std::optional<QString> detail;
        std::vector<Action> buttons;
    };
    // Sizes are given in bytes and expected in decimal units: 67'108'864 reads as 67.1 MB,
    // 1'500'000 as 1.5 MB and 2'000'000'000 as 2 GB. For insufficient space it is the first of the
    // two numbers that appears in the text. An enumerating scan has no total yet and gets the
    // indeterminate indicator, while an inspecting one is determinate even at 0 of 0.
    const Case cases[] = {
        {"stopped",
         guidanceOf(State::Stopped{stop}),
         GuidanceTint::red,
         GuidanceIndicator::symbol,
         QStringLiteral("<b>x</b>"),
         QStringLiteral("圧縮済みファイルの解除と閲覧はそのまま使えます。"),
         {Action::openStopPage}},
        {"stopped without a message",
         guidanceOf(State::Stopped{silent}),
         GuidanceTint::red,
         GuidanceIndicator::symbol,
         QStringLiteral("この版では、新しい圧縮を止めています。"),
         QStringLiteral("圧縮済みファイルの解除と閲覧はそのまま使えます。"),
         {Action::openStopPage}},
        {"self-check running",
         guidanceOf(State::SelfCheckRunning{}),
         GuidanceTint::secondary,
         GuidanceIndicator::indeterminate,
         QStringLiteral("圧縮が正しく動くかを確認しています…"),
         QStringLiteral("数秒で終わります。終わるまで新しい圧縮はできません。解除と閲覧はそのまま使えます。"),
         {Action::cancelSelfCheck}},
        {"self-check failed",
         guidanceOf(State::SelfCheckFailed{failure}),
         GuidanceTint::red,
         GuidanceIndicator::symbol,
         QStringLiteral("この Mac では圧縮の動作確認に失敗しました"),
         QStringLiteral(
             "安全のため、新しい圧縮を止めています。解除と閲覧はそのまま使えます。もう一度確認しても失敗する場合は、ログを書き出して作者に知らせてください。"),
         {Action::toggleDetail, Action::runSelfCheck}},
        {"insufficient space",
         guidanceOf(State::SelfCheckIncomplete{
             gate::SelfCheckOutcome{gate::SelfCheckOutcome::InsufficientSpace{67'108'864, 1}}}),
         GuidanceTint::orange,
         GuidanceIndicator::symbol,
         QStringLiteral("空き容量が足りないため、圧縮の動作確認ができませんでした"),
         QStringLiteral("67.1 MB 以上空けてから、もう一度確認してください。確認が終わるまで新しい圧縮はできません。"),
         {Action::runSelfCheck}},
        {"timed out",
         guidanceOf(State::SelfCheckIncomplete{gate::SelfCheckOutcome{gate::SelfCheckOutcome::TimedOut{}}}),
         GuidanceTint::orange,
         GuidanceIndicator::symbol,
         QStringLiteral("圧縮の動作確認が時間内に終わりませんでした"),
         QStringLiteral("確認が終わるまで新しい圧縮はできません。確認は数秒で終わります。"),
         {Action::runSelfCheck}},
        {"never checked",
         guidanceOf(State::SelfCheckIncomplete{std::nullopt}),
         GuidanceTint::orange,
         GuidanceIndicator::symbol,
         QStringLiteral("圧縮の動作確認が済んでいません"),
         QStringLiteral("確認が終わるまで新しい圧縮はできません。確認は数秒で終わります。"),
         {Action::runSelfCheck}},
        {"no registrations",
         guidanceOf(State::NoRegistrations{}),
         GuidanceTint::secondary,
         GuidanceIndicator::symbol,
         QStringLiteral("圧縮したい場所を選びましょう"),
         QStringLiteral(
             "よく使われるフォルダから選ぶか、ファイルやフォルダをこのウインドウにドラッグして登録できます。"),
         {Action::openWizard}},
        {"enumerating",
         guidanceOf(State::Scanning{progress(GuidanceScanProgress::Enumerating{12345}), std::nullopt}),
         GuidanceTint::secondary,
         GuidanceIndicator::indeterminate,
         QStringLiteral("「写真」の中身を確認しています…"),
         QStringLiteral("12,345 件見つかりました"),
         {Action::cancelScan}},
        {"inspecting",
         guidanceOf(State::Scanning{progress(GuidanceScanProgress::Inspecting{0, 0}), std::nullopt}),
         GuidanceTint::secondary,
         GuidanceIndicator::determinate,
         QStringLiteral("「写真」の中身を確認しています…"),
         QStringLiteral("0 / 0 件を確認済み"),
         {Action::cancelScan}},
        {"uncompressed",
         guidanceOf(State::Uncompressed{3, 1'500'000}),
         GuidanceTint::secondary,
         GuidanceIndicator::symbol,
         QStringLiteral("未圧縮のファイルが 3 件（合計 1.5 MB）あります"),
         std::nullopt,
         {Action::confirmCompressAll}},
        {"all compressed",
         guidanceOf(State::AllCompressed{2'000'000'000}),
         GuidanceTint::secondary,
         GuidanceIndicator::symbol,
         QStringLiteral("2 GB を節約中です"),
         QStringLiteral("登録した場所に、圧縮できるファイルは残っていません。"),
         {Action::addLocation}},
    };
    // Set before the looks are built, because the digit grouping in 12,345 and the size texts come
    // from the default locale.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuidanceLook look = guidanceLook(c.guidance, "https://example.com/product");
        EXPECT_EQ(look.tint, c.tint);
        EXPECT_EQ(look.indicator, c.indicator);
        EXPECT_EQ(look.title, c.title);
        // Compares optionals, so a missing detail and an empty string are different results. The
        // uncompressed row expects none at all.
        EXPECT_EQ(look.detail, c.detail);
        EXPECT_EQ(actions(look), c.buttons);
    }
    // The determinate indicator never divides by zero.
    const GuidanceLook inspecting =
        guidanceLook(guidanceOf(State::Scanning{progress(GuidanceScanProgress::Inspecting{0, 0}), std::nullopt}), "");
    // With nothing to inspect the total is raised to 1, which gives 0 / 1 for the circle. The
    // detail line in the table above still says 0 / 0.
    EXPECT_EQ(inspecting.done, 0);
    EXPECT_EQ(inspecting.total, 1);
    // A stop entry without a page opens the product page.
    EXPECT_EQ(guidanceLook(guidanceOf(State::Stopped{silent}), "https://example.com/product").stopURL,
              "https://example.com/product");
    // The failed check's technical detail.
    EXPECT_EQ(guidanceLook(guidanceOf(State::SelfCheckFailed{failure}), "").technicalDetail,
              QStringLiteral("sample=streaming step=compress boom"));
    // A failure that belongs to no sample, such as one while preparing, shows "-" in its place, so
    // the line keeps its three parts.
    EXPECT_EQ(guidanceLook(guidanceOf(State::SelfCheckFailed{{std::nullopt, gate::SelfCheckStep::prepare, "x"}}), "")
                  .technicalDetail,
              QStringLiteral("sample=- step=prepare x"));
    // Bytes beyond the signed range are shown at its limit.
    EXPECT_EQ(guidanceLook(guidanceOf(State::Uncompressed{1, std::numeric_limits<std::uint64_t>::max()}), "").title,
              guidanceLook(guidanceOf(State::Uncompressed{1, 9'223'372'036'854'775'807ULL}), "").title);
    // The newer-version link.
    Guidance withUpdate = guidanceOf(State::Uncompressed{1, 5000});
    // The link is independent of the state's own texts: the version {2, 1} is written as 2.1 into
    // the sentence.
    withUpdate.update = GuidanceUpdate{gate::VersionNumber({2, 1}), "https://example.com/2.1"};
    EXPECT_EQ(guidanceLook(withUpdate, "").updateLink, QStringLiteral("新しいバージョン 2.1 があります"));
    // Has to come last, since the checks above format numbers too. Without it the Japanese locale
    // would leak into tests that run later in the same process.
    QLocale::setDefault(QLocale::c());
}

TEST(GuidanceBarTexts, ScanLineAndElapsedTime) {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Both counts are grouped, and the folder suffix appears because this is folder 2 of 3.
    EXPECT_EQ(scanLine(progress(GuidanceScanProgress::Inspecting{1200, 34567}, 2, 3), std::nullopt),
              QStringLiteral("1,200 / 34,567 件を確認済み（フォルダ 2/3）"));
    GuidancePreviousTotals previous;
    previous.compressableCount = 42;
    // The date is the current time and its wording depends on clock and locale, so only the text
    // before and after it is compared.
    previous.checkedAt = std::chrono::system_clock::now();
    // Without known bytes the line ends after the count. Once they are set, the size follows in
    // parentheses: 3'000'000 becomes 3 MB.
    const QString withoutBytes = scanLine(progress(GuidanceScanProgress::Enumerating{5}), previous);
    EXPECT_TRUE(withoutBytes.startsWith(QStringLiteral("5 件見つかりました ・ 前回確認時点（")));
    EXPECT_TRUE(withoutBytes.endsWith(QStringLiteral("）: 未圧縮 42 件")));
    previous.compressableBytes = 3'000'000;
    EXPECT_TRUE(scanLine(progress(GuidanceScanProgress::Enumerating{5}), previous)
                    .endsWith(QStringLiteral("）: 未圧縮 42 件（3 MB）")));
    QLocale::setDefault(QLocale::c());

    // The seconds run up to 59 and 60 starts the first minute, which still shows its 0 seconds. A
    // negative value, as a clock set back during a scan would give, is shown as 0.
    EXPECT_EQ(elapsedText(59), QStringLiteral("経過 59 秒"));
    EXPECT_EQ(elapsedText(60), QStringLiteral("経過 1 分 0 秒"));
    EXPECT_EQ(elapsedText(3725), QStringLiteral("経過 62 分 5 秒"));
    EXPECT_EQ(elapsedText(-4), QStringLiteral("経過 0 秒"));
}

TEST(GuidanceBarTexts, CompressAllFromTheMenuInEveryState) {
    // Kept in a variable because this state needs a phase to be built, unlike the others in the
    // table, which are written in place.
    const auto scanning = State{State::Scanning{progress(GuidanceScanProgress::Enumerating{1}), std::nullopt}};
    struct Case {
        State state;
        std::optional<QString> reason;
    };
    // The four states in which new compression is blocked share one reason, which points to the
    // bar for the particulars.
    const QString gate = QStringLiteral("新しい圧縮を止めています。画面上部の案内を確認してください。");
    const Case cases[] = {
        {State{State::Stopped{}}, gate},
        {State{State::SelfCheckRunning{}}, gate},
        {State{State::SelfCheckFailed{}}, gate},
        {State{State::SelfCheckIncomplete{}}, gate},
        {State{State::NoRegistrations{}}, QStringLiteral("まだ場所が登録されていません。")},
        {scanning, QStringLiteral("登録した場所の確認が終わると使えます。")},
        {State{State::Uncompressed{2, 2000}}, std::nullopt},
        {State{State::AllCompressed{1}}, QStringLiteral("圧縮できるファイルは残っていません。")},
    };
    // An empty reason means the command is available, and of the seven states only the
    // uncompressed one has it. A new state needs a row here.
    for (const Case& c : cases) {
        EXPECT_EQ(compressAllUnavailableReason(c.state), c.reason);
    }
    // 2000 bytes read as 2 KB. The counts exist only in the uncompressed state, so another state
    // gets the bare command name as its title and no made-up numbers.
    EXPECT_EQ(compressAllConfirmationTitle(State{State::Uncompressed{2, 2000}}),
              QStringLiteral("2 件（合計 2 KB）を圧縮しますか？"));
    EXPECT_EQ(compressAllConfirmationTitle(State{State::AllCompressed{1}}), QStringLiteral("すべて圧縮"));
}

}  // namespace
}  // namespace tolvane::views
