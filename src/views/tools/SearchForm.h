#pragma once
// The condition search's form: what the user set, and the search criteria
// it stands for. No widgets; the sheet shows it and writes to it.

#include "registration/SearchCriteria.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::views {

class SearchForm {
public:
    enum class DateMode { none, olderThan };
    enum class DateUnit { month, year };
    enum class ExtPreset { all, text, sourceCode, binary };

    static constexpr DateMode allDateModes[] = {DateMode::none, DateMode::olderThan};
    static constexpr DateUnit allDateUnits[] = {DateUnit::month, DateUnit::year};
    static constexpr ExtPreset allExtPresets[] = {ExtPreset::all, ExtPreset::text, ExtPreset::sourceCode,
                                                  ExtPreset::binary};

    // The current local date and time; tests fix it.
    using Now = std::function<QDateTime()>;

    // The initial values: `home` searched with its subfolders, any age, at
    // least 10 MB, any extension, compressed and hidden files left out.
    explicit SearchForm(std::filesystem::path home, Now now = {});

    std::filesystem::path rootURL;
    bool recursive = true;
    DateMode dateMode = DateMode::none;
    // Any integer: the field beside the 1-100 stepper takes 0 and negatives.
    long long dateValue = 1;
    DateUnit dateUnit = DateUnit::year;
    QString minSizeMB = QStringLiteral("10");
    QString maxSizeMB;
    ExtPreset extPreset = ExtPreset::all;
    bool excludeAlreadyCompressed = true;
    bool excludeHidden = true;

    // Whether something exists at rootURL and no search runs.
    [[nodiscard]] bool canSearch(bool isSearching) const;

    // The criteria of the form as it is now.
    [[nodiscard]] registration::SearchCriteria makeCriteria() const;

    // The age limit: nothing for DateMode::none or when the calendar cannot
    // go that far (a number beyond what it counts); otherwise now minus
    // dateValue calendar months or years in local time, a month end clamped
    // (31 May minus 3 months is the last day of February). A limit outside
    // the dates a file's time can hold becomes the earliest or latest one.
    [[nodiscard]] std::optional<registration::Date> modifiedBeforeDate() const;

    // The byte count of a size field: spaces (any Unicode space separator)
    // and tabs trimmed, line breaks not; the whole rest read as a "C"
    // locale floating-point number in megabytes of 1,000,000 bytes,
    // truncated. Empty, unreadable, negative and not-a-number give nothing;
    // a count beyond 64 bits gives the largest one.
    [[nodiscard]] static std::optional<std::uint64_t> parseMegabytes(const QString& text);

    [[nodiscard]] static std::vector<std::string> presetExtensions(ExtPreset preset);

    [[nodiscard]] static QString label(DateMode mode);
    [[nodiscard]] static QString label(DateUnit unit);
    [[nodiscard]] static QString label(ExtPreset preset);

private:
    Now m_now;
};

}  // namespace tolvane::views
