#pragma once
// What each cell of the main table shows for a row: its text, tone, tooltip,
// spinner and icon, and for a status cell what a click opens. Pure functions
// of the row, its status entry and the display settings, so the painting
// delegate stays thin and every text is tested without a display.
//
// Texts from outside (names, paths, error messages) are returned as they
// are: the view shows them as plain text.

#include "scanning/DisplayRow.h"
#include "scanning/FileStatusEntry.h"
#include "views/main/TableColumns.h"
#include "views/shared/RatioDisplayMode.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tolvane::views {

enum class CellTone { primary, secondary, tertiary, accent, orange, blue };

// What the status popover shows.
struct StatusDetail {
    enum class Kind { error, datalessCloud };
    Kind kind = Kind::error;
    QString reason;  // error only
    bool operator==(const StatusDetail&) const = default;
};

struct CellContent {
    enum class Badge { none, spinner, clock };

    QString text;
    // Shown instead of `text` where the column is too narrow for it; empty:
    // `text` is elided.
    QString shortText;
    CellTone tone = CellTone::secondary;
    QString toolTip;       // empty: none
    bool spinner = false;  // a small spinner before the text (alone when the text is empty)
    QString symbol;        // SF Symbol before the text; empty: none
    CellTone symbolTone = CellTone::secondary;
    Badge badge = Badge::none;           // on the name cell's icon
    QString symbolToolTip;               // of the name cell's icon
    std::optional<StatusDetail> detail;  // set: a click opens the status popover
    bool monospacedDigits = false;
    bool elideMiddle = false;  // names; paths elide at the head
    bool elideHead = false;

    bool operator==(const CellContent&) const = default;
};

// What cells read besides the row and its entry.
struct CellInputs {
    RatioDisplayMode ratioMode = RatioDisplayMode::remaining;
    std::optional<std::string> scanningFolderID;
    std::string home;  // for the path column's "~"
    // Registered folders (standard identifiers, as their rows carry them)
    // whose last listing failed: nothing more is coming for them.
    std::set<std::string> unlistedFolderIDs;
};

class CellContents {
public:
    CellContents() = delete;

    [[nodiscard]] static CellContent content(TableColumn column, const scanning::DisplayRow& row,
                                             const scanning::FileStatusEntry& entry, const CellInputs& inputs);

    // `unlisted` as for `status`: the icon then says what the status cell says.
    [[nodiscard]] static CellContent name(const scanning::DisplayRow& row,
                                          const std::optional<std::string>& scanningFolderID, bool unlisted = false);
    [[nodiscard]] static CellContent path(const scanning::DisplayRow& row, const std::string& home);
    [[nodiscard]] static CellContent kind(const scanning::DisplayRow& row);
    // `unlisted`: the folder of a folder row could not be listed; its
    // remembered figures are not being checked.
    [[nodiscard]] static CellContent status(const scanning::DisplayRow& row, const scanning::FileStatusEntry& entry,
                                            bool unlisted = false);
    [[nodiscard]] static CellContent logicalSize(const scanning::DisplayRow& row, bool unlisted = false);
    [[nodiscard]] static CellContent physicalSize(const scanning::DisplayRow& row,
                                                  const scanning::FileStatusEntry& entry, bool unlisted = false);
    [[nodiscard]] static CellContent ratio(const scanning::DisplayRow& row, const scanning::FileStatusEntry& entry,
                                           RatioDisplayMode mode, bool unlisted = false);
    [[nodiscard]] static CellContent stars(const scanning::DisplayRow& row);
    [[nodiscard]] static CellContent modifiedDate(const scanning::DisplayRow& row);

    // "★" k times and "☆" 5 − k times, k clamped to 0…5.
    [[nodiscard]] static QString starsText(std::int64_t stars);
    [[nodiscard]] static QString cloneHelpText(std::int64_t cloneCount);
    [[nodiscard]] static QString incompressibleHelpText();
    [[nodiscard]] static QString datalessCloudText();
    // The popover reason of a missing file.
    [[nodiscard]] static QString notFoundReason(std::string_view path);
    // formatBytes of the size held to the largest signed 64-bit value.
    [[nodiscard]] static QString sizeText(std::uint64_t bytes);
    [[nodiscard]] static QString exactSizeText(std::uint64_t bytes);

    // Popover title and symbol of a detail.
    [[nodiscard]] static QString detailTitle(const StatusDetail& detail);
    [[nodiscard]] static QString detailSymbol(const StatusDetail& detail);
    [[nodiscard]] static CellTone detailTone(const StatusDetail& detail);
    [[nodiscard]] static QString detailMessage(const StatusDetail& detail);
};

}  // namespace tolvane::views
