/*
 * Turns the form's values into search criteria. makeCriteria copies the plain switches and sends
 * the rest through modifiedBeforeDate, parseMegabytes and presetExtensions; a limit that cannot be
 * worked out is left empty and does not stop the others. The form is read afresh on each call, the
 * clock included, so an age limit belongs to the moment the criteria were made.
 */
#include "views/tools/SearchForm.h"

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace tolvane::views {

namespace {

// Line breaks are in other Unicode categories, so they stay; a no-break or ideographic space goes.
bool isTrimmed(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// The "C" locale, made once: strtod would otherwise read "1,5" where the
// process runs under a locale with a decimal comma.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

SearchForm::SearchForm(std::filesystem::path home, Now now) : rootURL(std::move(home)), m_now(std::move(now)) {
    // Calling an empty std::function would throw, so the system clock stands in.
    if (!m_now) {
        m_now = [] { return QDateTime::currentDateTime(); };
    }
}

bool SearchForm::canSearch(bool isSearching) const {
    // stat() follows links: a link whose target is gone counts as nothing there.
    struct stat status {};
    return !isSearching && ::stat(rootURL.c_str(), &status) == 0;
}

registration::SearchCriteria SearchForm::makeCriteria() const {
    registration::SearchCriteria criteria;
    criteria.rootURL = rootURL;
    criteria.recursive = recursive;
    criteria.modifiedBefore = modifiedBeforeDate();
    criteria.minSize = parseMegabytes(minSizeMB);
    criteria.maxSize = parseMegabytes(maxSizeMB);
    // For `all` the filter keeps its default, because presetExtensions gives an empty list for it.
    if (extPreset != ExtPreset::all) {
        criteria.extensionFilter = registration::ExtensionFilter::including(presetExtensions(extPreset));
    }
    criteria.excludeAlreadyCompressed = excludeAlreadyCompressed;
    criteria.excludeHidden = excludeHidden;
    return criteria;
}

std::optional<registration::Date> SearchForm::modifiedBeforeDate() const {
    if (dateMode == DateMode::none) {
        return std::nullopt;
    }
    // QDateTime counts in int years and months; a larger number is a date
    // no calendar gives.
    if (dateValue > std::numeric_limits<int>::max() || dateValue < -std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    // The range checked above is symmetric and leaves out the smallest int, so this negation
    // cannot overflow. 3 becomes -3, a past date; a negative number gives a future one.
    const int units = -static_cast<int>(dateValue);
    const QDateTime now = m_now();
    // 29 February 2024 minus one year is 28 February 2023.
    const QDateTime limit = dateUnit == DateUnit::year ? now.addYears(units) : now.addMonths(units);
    if (!limit.isValid()) {
        return std::nullopt;
    }
    using Date = registration::Date;
    const qint64 milliseconds = limit.toMSecsSinceEpoch();
    // The bounds are compared in milliseconds, before converting, because the multiplication to a
    // finer tick could overflow. With nanosecond ticks, for example, `largest` would be
    // 9,223,372,036,854.
    constexpr auto largest = std::chrono::duration_cast<std::chrono::milliseconds>(Date::duration::max()).count();
    if (milliseconds >= largest) {
        return Date::max();
    }
    if (milliseconds <= -largest) {
        return Date::min();
    }
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(milliseconds)));
}

std::optional<std::uint64_t> SearchForm::parseMegabytes(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmed(text[end - 1])) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    const QByteArray bytes = text.mid(begin, end - begin).toUtf8();
    // strtod skips leading white space of its own; the whole text must be
    // the number, so a line break in front is not one.
    if (std::isspace(static_cast<unsigned char>(bytes.front()))) {
        return std::nullopt;
    }
    char* stop = nullptr;
    // strtod also reads exponents and "inf": "1e3" is 1000 MB, and "inf" ends up as the largest
    // limit below.
    const double megabytes = ::strtod_l(bytes.constData(), &stop, cLocale());
    // `stop` must reach the end, so "10 MB" is refused rather than read as 10.
    if (stop != bytes.constData() + bytes.size() || std::isnan(megabytes) || megabytes < 0) {
        return std::nullopt;
    }
    const double byteCount = megabytes * 1'000'000.0;
    // 2^64 and beyond (infinity too) do not convert: the largest limit is
    // what such a number asks for.
    constexpr double twoTo64 = 18446744073709551616.0;
    if (byteCount >= twoTo64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // NaN, negatives and values from 2^64 up are gone by now; converting any of them would be
    // undefined. "1.5" gives 1500000.
    return static_cast<std::uint64_t>(byteCount);
}

std::vector<std::string> SearchForm::presetExtensions(ExtPreset preset) {
    switch (preset) {
    case ExtPreset::all: return {};
    case ExtPreset::text: return {"txt", "md", "json", "xml", "csv", "log", "html", "svg"};
    case ExtPreset::sourceCode: return {"swift", "py", "js", "ts", "c", "h", "go", "rs"};
    case ExtPreset::binary: return {"dylib", "framework", "app"};
    }
    // Reached only by a value outside the enum.
    return {};
}

QString SearchForm::label(DateMode mode) {
    return mode == DateMode::none ? QStringLiteral("指定しない") : QStringLiteral("○以上前");
}

QString SearchForm::label(DateUnit unit) {
    return unit == DateUnit::month ? QStringLiteral("ヶ月") : QStringLiteral("年");
}

QString SearchForm::label(ExtPreset preset) {
    switch (preset) {
    case ExtPreset::all: return QStringLiteral("全て");
    case ExtPreset::text: return QStringLiteral("テキスト系のみ");
    case ExtPreset::sourceCode: return QStringLiteral("ソースコードのみ");
    case ExtPreset::binary: return QStringLiteral("バイナリ実行ファイルのみ");
    }
    return {};
}

}  // namespace tolvane::views
