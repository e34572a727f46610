/*
 * Turns the ratio mode and a file count into the text shown to the user. Stored text is matched
 * against rawValue(), so the spelling of each mode is kept in one place. Both percentage texts
 * take their number from figureOf, so the short form agrees with the long one.
 */
#include "views/shared/RatioDisplayMode.h"

#include <QLocale>
#include <QSettings>

#include <cmath>

namespace tolvane::views {

QString rawValue(RatioDisplayMode mode) {
    return mode == RatioDisplayMode::remaining ? QStringLiteral("remaining") : QStringLiteral("reduction");
}

std::optional<RatioDisplayMode> ratioDisplayModeFromRaw(const QString& raw) {
    for (RatioDisplayMode mode : allRatioDisplayModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

RatioDisplayMode storedRatioDisplayMode(const QSettings& settings) {
    const QVariant value = settings.value(QString::fromLatin1(ratioDisplayModeKey));
    // A missing value converts to an empty string, which matches no mode and so takes the default.
    return ratioDisplayModeFromRaw(value.toString()).value_or(RatioDisplayMode::remaining);
}

QString menuExample(RatioDisplayMode mode) {
    return mode == RatioDisplayMode::remaining ? QStringLiteral("オリジナル比（例: オリジナルの 25%）")
                                               : QStringLiteral("削減率（例: 75% 削減）");
}

namespace {

long long figureOf(RatioDisplayMode mode, double ratio) {
    // NaN has to go first: it fails both comparisons below and would reach the integer cast.
    double r = std::isnan(ratio) ? 1.0 : ratio;
    r = r < 0 ? 0 : (r >= 1 ? 1 : r);
    // std::round rounds halves away from zero.
    return static_cast<long long>(std::round((mode == RatioDisplayMode::remaining ? r : 1 - r) * 100));
}

}  // namespace

QString formatted(RatioDisplayMode mode, double ratio) {
    // A ratio of 0.125 reads 13% remaining and 88% reduction: 12.5 and 87.5 both round up, so the
    // two need not add up to 100.
    const long long n = figureOf(mode, ratio);
    return mode == RatioDisplayMode::remaining ? QStringLiteral("オリジナルの %1%").arg(n)
                                               : QStringLiteral("%1% 削減").arg(n);
}

QString formattedFigure(RatioDisplayMode mode, double ratio) {
    return QStringLiteral("%1%").arg(figureOf(mode, ratio));
}

namespace {

ButtonTitle buttonTitle(long long count, const QString& plain, const QString& counted) {
    // One item gets the plain title; zero or a negative count gets it too, but disabled.
    if (count < 2)
        return {plain, count >= 1};
    return {QLocale().toString(count) + counted, true};
}

}  // namespace

ButtonTitle compressButtonTitle(long long count) {
    return buttonTitle(count, QStringLiteral("圧縮"), QStringLiteral(" 件を圧縮"));
}

ButtonTitle decompressButtonTitle(long long count) {
    return buttonTitle(count, QStringLiteral("圧縮を解除"), QStringLiteral(" 件の圧縮を解除"));
}

}  // namespace tolvane::views
