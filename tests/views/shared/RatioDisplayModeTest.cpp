/*
 * Checks the percentages shown for a compression ratio, the stored choice between the two display
 * modes, and the button titles that carry a count. The last two depend on state outside the test,
 * so the settings test removes its key before and after, and the title test puts the default
 * locale back.
 */
#include "views/shared/RatioDisplayMode.h"

#include <QLocale>
#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvane::views {
namespace {

// The ratio is the remaining size over the original size: 0.25 means 25% is left and 75% is saved.
struct RatioCase {
    double ratio;
    const char* remaining;
    const char* reduction;
    // The figures alone, for a cell too narrow for the words.
    const char* remainingFigure;
    const char* reductionFigure;
};

TEST(RatioDisplayModeTest, FormatsEachModeWithItsOwnRounding) {
    // Each mode rounds its own percentage: 0.125 gives 12.5 and 87.5, shown as 13% and 88%, which
    // add up to 101. Ratios outside 0 to 1 are clamped, and NaN or infinity reads as nothing
    // saved.
    const RatioCase cases[] = {
        {0.25, "オリジナルの 25%", "75% 削減", "25%", "75%"},
        {0.125, "オリジナルの 13%", "88% 削減", "13%", "88%"},
        {1.5, "オリジナルの 100%", "0% 削減", "100%", "0%"},
        {0.0, "オリジナルの 0%", "100% 削減", "0%", "100%"},
        {-0.2, "オリジナルの 0%", "100% 削減", "0%", "100%"},
        {std::nan(""), "オリジナルの 100%", "0% 削減", "100%", "0%"},
        {std::numeric_limits<double>::infinity(), "オリジナルの 100%", "0% 削減", "100%", "0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatted(RatioDisplayMode::remaining, c.ratio), QString::fromUtf8(c.remaining)) << c.ratio;
        EXPECT_EQ(formatted(RatioDisplayMode::reduction, c.ratio), QString::fromUtf8(c.reduction)) << c.ratio;
        EXPECT_EQ(formattedFigure(RatioDisplayMode::remaining, c.ratio), QString::fromUtf8(c.remainingFigure))
            << c.ratio;
        EXPECT_EQ(formattedFigure(RatioDisplayMode::reduction, c.ratio), QString::fromUtf8(c.reductionFigure))
            << c.ratio;
    }
}

TEST(RatioDisplayModeTest, RawValuesRoundTripAndUnknownTextReadsAsDefault) {
    for (RatioDisplayMode mode : allRatioDisplayModes)
        EXPECT_EQ(ratioDisplayModeFromRaw(rawValue(mode)), mode);
    // Raw values are case-sensitive. Text that matches no mode yields no value here; the default
    // comes in only when the setting is read.
    EXPECT_FALSE(ratioDisplayModeFromRaw(QStringLiteral("Remaining")));
    EXPECT_FALSE(ratioDisplayModeFromRaw(QString()));

    QSettings settings;
    // Clears what an earlier run may have left, so that the next line really tests a missing key.
    settings.remove(QString::fromLatin1(ratioDisplayModeKey));
    EXPECT_EQ(storedRatioDisplayMode(settings), RatioDisplayMode::remaining);
    settings.setValue(QString::fromLatin1(ratioDisplayModeKey), QStringLiteral("reduction"));
    EXPECT_EQ(storedRatioDisplayMode(settings), RatioDisplayMode::reduction);
    settings.setValue(QString::fromLatin1(ratioDisplayModeKey), QStringLiteral("bogus"));
    EXPECT_EQ(storedRatioDisplayMode(settings), RatioDisplayMode::remaining);
    settings.remove(QString::fromLatin1(ratioDisplayModeKey));
}

TEST(RatioDisplayModeTest, ButtonTitlesFollowTheCountAndTheLocale) {
    // Copies the current default locale, so it must be made before the first setDefault call.
    // Without the restore at the end, later tests in this process would format numbers the German
    // way.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // The flag is false for counts of zero and below. The number enters the title only from 2 up.
    EXPECT_EQ(compressButtonTitle(-1), (ButtonTitle{QStringLiteral("圧縮"), false}));
    EXPECT_EQ(compressButtonTitle(0), (ButtonTitle{QStringLiteral("圧縮"), false}));
    EXPECT_EQ(compressButtonTitle(1), (ButtonTitle{QStringLiteral("圧縮"), true}));
    EXPECT_EQ(compressButtonTitle(2), (ButtonTitle{QStringLiteral("2 件を圧縮"), true}));
    EXPECT_EQ(compressButtonTitle(1234), (ButtonTitle{QStringLiteral("1,234 件を圧縮"), true}));
    EXPECT_EQ(decompressButtonTitle(0), (ButtonTitle{QStringLiteral("圧縮を解除"), false}));
    EXPECT_EQ(decompressButtonTitle(1), (ButtonTitle{QStringLiteral("圧縮を解除"), true}));
    EXPECT_EQ(decompressButtonTitle(1234), (ButtonTitle{QStringLiteral("1,234 件の圧縮を解除"), true}));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Only the grouping mark follows the locale; the words stay Japanese.
    EXPECT_EQ(compressButtonTitle(1234).title, QStringLiteral("1.234 件を圧縮"));
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace tolvane::views
