#pragma once
// One row of the main table: a registered item (top level) or a file found
// inside a registered folder. A plain value, rebuilt rather than changed;
// copying one costs two reference-count increments, so lists of rows and
// filtered copies are cheap.
//
// Text is stored as bytes: `id` and `url` (the path) may hold names that
// are not UTF-8, so two files whose names differ only in invalid bytes keep
// two rows (and two status entries). `displayName` is display text and is
// always valid UTF-8 (invalid input is converted on construction).
//
// Row identifiers: "registered-" + item UUID (upper case, 36 characters)
// for a registered item; "child-" + item UUID + "-" + path for a file
// inside a registered folder. The id is also the row's status-cache key.

#include "registration/FolderSummary.h"
#include "scanning/FolderAggregate.h"
#include "scanning/StatusEntries.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::scanning {

class DisplayRow;
// Lists of rows are handed around shared and never copied per refresh.
using DisplayRows = std::vector<DisplayRow>;
using SharedDisplayRows = std::shared_ptr<const DisplayRows>;

class DisplayRow {
public:
    using Date = std::chrono::system_clock::time_point;
    enum class DisplayKind : std::uint8_t { folder, file };

    // All fields, for construction.
    struct Fields {
        std::string id;
        std::string displayName;
        DisplayKind kind = DisplayKind::file;
        std::string url;  // path bytes of the file or folder
        std::optional<Date> mtime;
        std::optional<std::uint64_t> logicalSize;     // absent for folders
        std::optional<std::uint64_t> physicalSize;    // from a loaded entry
        std::optional<double> ratio;                  // physical / logical of that entry
        std::optional<bool> isCompressed;             // absent without a loaded entry
        std::optional<std::string> registeredItemID;  // top-level rows only (UUID text)
        std::int64_t stars = 0;
        SharedDisplayRows children;  // null: nothing to disclose
        std::optional<FolderAggregate> folderAggregate;
        std::optional<registration::FolderSummary> previousSummary;
    };

    DisplayRow();
    explicit DisplayRow(const Fields& fields);

    // The same row as DisplayRow(Fields) of a file whose id is `idPrefix`
    // followed by `url`, with no loaded entry, made without the
    // intermediate strings (a folder listing makes one per file).
    [[nodiscard]] static DisplayRow fileRow(std::string_view idPrefix, std::string_view url,
                                            std::string_view displayName, std::optional<Date> mtime,
                                            std::uint64_t logicalSize, std::int64_t stars);

    [[nodiscard]] Fields fields() const;

    [[nodiscard]] std::string_view id() const { return text(0, m_idLength); }
    // statusKeyHash(id()), computed once.
    [[nodiscard]] std::size_t idHash() const { return m_idHash; }
    [[nodiscard]] HashedStatusKey statusKey() const { return {id(), m_idHash}; }
    // The buffer id(), url() and displayName() point into: holding it keeps
    // a view of them valid without copying the bytes.
    [[nodiscard]] const std::shared_ptr<const char[]>& sharedText() const { return m_text; }
    [[nodiscard]] std::string_view displayName() const { return text(m_nameOffset, m_nameLength); }
    [[nodiscard]] DisplayKind kind() const { return m_kind; }
    // The path of the file or folder, as bytes.
    [[nodiscard]] std::string_view url() const { return text(m_urlOffset, m_urlLength); }
    // Whether url() is standardised already (see standardizedPath()),
    // found once on construction.
    [[nodiscard]] bool hasStandardURL() const { return has(standardURL); }
    [[nodiscard]] std::optional<Date> mtime() const;
    [[nodiscard]] std::optional<std::uint64_t> logicalSize() const;
    [[nodiscard]] std::optional<std::uint64_t> physicalSize() const;
    [[nodiscard]] std::optional<double> ratio() const;
    [[nodiscard]] std::optional<bool> isCompressed() const;
    [[nodiscard]] const std::optional<std::string>& registeredItemID() const;
    [[nodiscard]] std::int64_t stars() const { return m_stars; }
    [[nodiscard]] const SharedDisplayRows& children() const;
    [[nodiscard]] const std::optional<FolderAggregate>& folderAggregate() const;
    [[nodiscard]] const std::optional<registration::FolderSummary>& previousSummary() const;

    // Replaces the three figures taken from the row's status entry: from a
    // loaded entry its allocated size, allocated / logical size (absent for
    // size 0) and whether it is compressed; all absent for any other entry.
    void setStatusFigures(const FileStatusEntry& entry);
    void setChildren(SharedDisplayRows children);
    void setFolderAggregate(std::optional<FolderAggregate> aggregate);
    void setPreviousSummary(std::optional<registration::FolderSummary> summary);

    // The parent folder of `url` for display: "~" for the home folder, "~/…"
    // below it, the path unchanged elsewhere. The home folder is $HOME.
    [[nodiscard]] std::string parentPathDisplay() const;
    [[nodiscard]] std::string parentPathDisplay(std::string_view home) const;

    // Sort values of the table's columns.
    [[nodiscard]] std::int64_t kindSortKey() const { return m_kind == DisplayKind::folder ? 0 : 1; }
    [[nodiscard]] std::int64_t statusSortKey() const;  // compressed 0, uncompressed 1, unknown 2
    [[nodiscard]] std::uint64_t logicalSizeSortKey() const { return logicalSize().value_or(0); }
    [[nodiscard]] std::uint64_t physicalSizeSortKey() const { return physicalSize().value_or(0); }
    [[nodiscard]] double ratioSortKey() const { return ratio().value_or(1.0); }
    [[nodiscard]] Date mtimeSortKey() const { return mtime().value_or(Date::min()); }

    friend bool operator==(const DisplayRow& a, const DisplayRow& b);

private:
    struct Extras {
        std::optional<std::string> registeredItemID;
        SharedDisplayRows children;
        std::optional<FolderAggregate> folderAggregate;
        std::optional<registration::FolderSummary> previousSummary;
    };
    enum Flag : std::uint8_t {
        hasMtime = 1,
        hasLogicalSize = 2,
        hasPhysicalSize = 4,
        hasRatio = 8,
        hasIsCompressed = 16,
        compressedFlag = 32,
        standardURL = 64,
    };

    [[nodiscard]] std::string_view text(std::uint32_t offset, std::uint32_t length) const {
        return {m_text.get() + offset, length};
    }
    [[nodiscard]] bool has(Flag flag) const { return (m_flags & flag) != 0; }
    void setFlag(Flag flag, bool on);
    Extras& mutableExtras();

    // id, url and displayName in one shared buffer; the url is stored once
    // when it ends the id (file rows), the name when it ends the url.
    std::shared_ptr<const char[]> m_text;
    std::size_t m_idHash = 0;
    std::uint32_t m_idLength = 0;
    std::uint32_t m_urlOffset = 0;
    std::uint32_t m_urlLength = 0;
    std::uint32_t m_nameOffset = 0;
    std::uint32_t m_nameLength = 0;
    std::int64_t m_mtime = 0;  // system_clock ticks
    std::uint64_t m_logicalSize = 0;
    std::uint64_t m_physicalSize = 0;
    double m_ratio = 0;
    std::int64_t m_stars = 0;
    std::uint8_t m_flags = 0;
    DisplayKind m_kind = DisplayKind::file;
    // Top-level fields; null for file rows.
    std::shared_ptr<const Extras> m_extras;
};

// "folder" / "file".
[[nodiscard]] std::string_view rawValue(DisplayRow::DisplayKind kind);

}  // namespace tolvane::scanning
