/*
 * Packs a row's id, path and name into one immutable shared buffer and reads them back as views by
 * offset and length. The two ways of building a row, from a full set of fields or directly for a
 * listed file, have to agree on layout, hash and flags. A flag bit records whether each optional
 * number is present, since a stored 0 can be a real value. The rarer top-level fields sit in a
 * separate shared block that setters replace instead of editing, so copies of a row don't affect
 * each other.
 */
#include "scanning/DisplayRow.h"

#include "scanning/StandardPaths.h"
#include "support/Utf8Text.h"

#include <cstdlib>
#include <cstring>

namespace tolvane::scanning {

namespace {

// An empty tail matches any text, so an empty name adds no bytes and gets length 0.
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view rawValue(DisplayRow::DisplayKind kind) {
    return kind == DisplayRow::DisplayKind::folder ? "folder" : "file";
}

DisplayRow::DisplayRow() = default;

// With the prefix "child-U-" (8 bytes), the url "/a/b.txt" (8) and the name "b.txt" (5), the
// buffer holds just the 16 id bytes: the url starts at 8 and the name at 16 - 5 = 11.
DisplayRow DisplayRow::fileRow(std::string_view idPrefix, std::string_view url, std::string_view displayName,
                               std::optional<Date> mtime, std::uint64_t logicalSize, std::int64_t stars) {
    DisplayRow row;
    row.m_stars = stars;
    row.m_kind = DisplayKind::file;
    // Converted before the comparison with the url: a name with invalid bytes then differs from
    // the end of the raw path and is stored separately, while the path keeps its original bytes.
    const std::string name = support::validUtf8(displayName);
    const std::size_t idLength = idPrefix.size() + url.size();
    // The name is stored once when it ends the url, as the constructor does.
    const bool nameEndsURL = endsWith(url, name);
    const std::size_t size = idLength + (nameEndsURL ? 0 : name.size());
    // The buffer starts uninitialised; the copies below fill all of its bytes.
    auto text = std::make_shared_for_overwrite<char[]>(size);
    std::memcpy(text.get(), idPrefix.data(), idPrefix.size());
    std::memcpy(text.get() + idPrefix.size(), url.data(), url.size());
    if (!nameEndsURL) {
        std::memcpy(text.get() + idLength, name.data(), name.size());
    }
    row.m_idLength = static_cast<std::uint32_t>(idLength);
    row.m_urlOffset = static_cast<std::uint32_t>(idPrefix.size());
    row.m_urlLength = static_cast<std::uint32_t>(url.size());
    row.m_nameLength = static_cast<std::uint32_t>(name.size());
    row.m_nameOffset = static_cast<std::uint32_t>(nameEndsURL ? idLength - name.size() : idLength);
    // Hashes the id bytes alone, without a name appended after them, and has to run before the
    // buffer is moved into the row.
    row.m_idHash = statusKeyHash(std::string_view(text.get(), idLength));
    row.m_text = std::move(text);
    row.setFlag(standardURL, isStandardPath(url));
    if (mtime) {
        row.m_mtime = mtime->time_since_epoch().count();
        row.setFlag(hasMtime, true);
    }
    row.m_logicalSize = logicalSize;
    // Set even for size 0, so an empty file has a known size rather than none.
    row.setFlag(hasLogicalSize, true);
    return row;
}

// The buffer starts with the id, and the url and name are appended only when they can't be found
// at the end of what precedes them. For the id "registered-U" (12 bytes), the url "/a/b" and the
// name "b", the url is appended at 12 and the name is found at 12 + 4 - 1 = 15, giving 16 bytes.
DisplayRow::DisplayRow(const Fields& fields) : m_stars(fields.stars), m_kind(fields.kind) {
    const std::string name = support::validUtf8(fields.displayName);
    const std::string_view id = fields.id;
    const std::string_view url = fields.url;

    std::string buffer(id);
    m_idLength = static_cast<std::uint32_t>(id.size());
    m_urlLength = static_cast<std::uint32_t>(url.size());
    if (endsWith(id, url)) {
        m_urlOffset = static_cast<std::uint32_t>(id.size() - url.size());
    } else {
        m_urlOffset = static_cast<std::uint32_t>(buffer.size());
        buffer += url;
    }
    m_nameLength = static_cast<std::uint32_t>(name.size());
    // This view points into the buffer, so it must not be used after the name is appended, which
    // may reallocate it.
    const std::string_view urlText = std::string_view(buffer).substr(m_urlOffset, m_urlLength);
    if (endsWith(urlText, name)) {
        m_nameOffset = m_urlOffset + m_urlLength - m_nameLength;
    } else {
        m_nameOffset = static_cast<std::uint32_t>(buffer.size());
        buffer += name;
    }
    // With no text at all the pointer stays null; offsets and lengths are then 0, and the
    // accessors return empty views.
    if (!buffer.empty()) {
        auto text = std::make_shared_for_overwrite<char[]>(buffer.size());
        std::memcpy(text.get(), buffer.data(), buffer.size());
        m_text = std::move(text);
    }
    m_idHash = statusKeyHash(id);
    setFlag(standardURL, isStandardPath(url));

    if (fields.mtime) {
        m_mtime = fields.mtime->time_since_epoch().count();
        setFlag(hasMtime, true);
    }
    if (fields.logicalSize) {
        m_logicalSize = *fields.logicalSize;
        setFlag(hasLogicalSize, true);
    }
    if (fields.physicalSize) {
        m_physicalSize = *fields.physicalSize;
        setFlag(hasPhysicalSize, true);
    }
    if (fields.ratio) {
        m_ratio = *fields.ratio;
        setFlag(hasRatio, true);
    }
    // Two bits hold three states: unknown, known and uncompressed, known and compressed.
    if (fields.isCompressed) {
        setFlag(hasIsCompressed, true);
        setFlag(compressedFlag, *fields.isCompressed);
    }
    // Rows without any of these fields share the null pointer and cost no extra allocation. The
    // initialiser is positional and has to follow the member order of Extras.
    if (fields.registeredItemID || fields.children || fields.folderAggregate || fields.previousSummary) {
        m_extras = std::make_shared<const Extras>(
            Extras{fields.registeredItemID, fields.children, fields.folderAggregate, fields.previousSummary});
    }
}

// The inverse of the constructor, with the text copied out of the shared buffer. The values are
// positional, so their order has to match the declaration of Fields.
DisplayRow::Fields DisplayRow::fields() const {
    return Fields{std::string(id()),
                  std::string(displayName()),
                  m_kind,
                  std::string(url()),
                  mtime(),
                  logicalSize(),
                  physicalSize(),
                  ratio(),
                  isCompressed(),
                  registeredItemID(),
                  m_stars,
                  children(),
                  folderAggregate(),
                  previousSummary()};
}

void DisplayRow::setFlag(Flag flag, bool on) {
    m_flags = static_cast<std::uint8_t>(on ? (m_flags | flag) : (m_flags & ~flag));
}

std::optional<DisplayRow::Date> DisplayRow::mtime() const {
    // The flag decides, not the value: 0 ticks is a valid time, the clock's epoch.
    if (!has(hasMtime)) {
        return std::nullopt;
    }
    return Date(Date::duration(m_mtime));
}

std::optional<std::uint64_t> DisplayRow::logicalSize() const {
    return has(hasLogicalSize) ? std::optional(m_logicalSize) : std::nullopt;
}

std::optional<std::uint64_t> DisplayRow::physicalSize() const {
    return has(hasPhysicalSize) ? std::optional(m_physicalSize) : std::nullopt;
}

std::optional<double> DisplayRow::ratio() const {
    return has(hasRatio) ? std::optional(m_ratio) : std::nullopt;
}

std::optional<bool> DisplayRow::isCompressed() const {
    return has(hasIsCompressed) ? std::optional(has(compressedFlag)) : std::nullopt;
}

// Returns a reference, so the absent case needs an object that outlives the call. A reference into
// the extras lasts only while that block does; a setter on this row may release it.
const std::optional<std::string>& DisplayRow::registeredItemID() const {
    static const std::optional<std::string> none;
    return m_extras ? m_extras->registeredItemID : none;
}

const SharedDisplayRows& DisplayRow::children() const {
    static const SharedDisplayRows none;
    return m_extras ? m_extras->children : none;
}

const std::optional<FolderAggregate>& DisplayRow::folderAggregate() const {
    static const std::optional<FolderAggregate> none;
    return m_extras ? m_extras->folderAggregate : none;
}

const std::optional<registration::FolderSummary>& DisplayRow::previousSummary() const {
    static const std::optional<registration::FolderSummary> none;
    return m_extras ? m_extras->previousSummary : none;
}

DisplayRow::Extras& DisplayRow::mutableExtras() {
    // Copy on write: other rows may share the same extras.
    auto copy = m_extras ? std::make_shared<Extras>(*m_extras) : std::make_shared<Extras>();
    // Writing through this reference after m_extras has taken the block is fine, because no other
    // row holds the new copy yet.
    Extras& extras = *copy;
    m_extras = std::move(copy);
    return extras;
}

// Clears as well as sets: when the entry has no loaded info, figures left from an earlier entry
// are removed, and the row sorts as unknown again.
void DisplayRow::setStatusFigures(const FileStatusEntry& entry) {
    const auto* info = entry.loadedInfo();
    setFlag(hasPhysicalSize, info != nullptr);
    setFlag(hasIsCompressed, info != nullptr);
    setFlag(compressedFlag,
            info != nullptr && info->status.kind == compression::FileCompressionStatus::Kind::compressed);
    const auto ratio = info != nullptr ? info->ratio() : std::nullopt;
    setFlag(hasRatio, ratio.has_value());
    m_physicalSize = info != nullptr ? info->physicalSize : 0;
    m_ratio = ratio.value_or(0);
}

void DisplayRow::setChildren(SharedDisplayRows children) {
    mutableExtras().children = std::move(children);
}

void DisplayRow::setFolderAggregate(std::optional<FolderAggregate> aggregate) {
    mutableExtras().folderAggregate = std::move(aggregate);
}

void DisplayRow::setPreviousSummary(std::optional<registration::FolderSummary> summary) {
    mutableExtras().previousSummary = std::move(summary);
}

std::string DisplayRow::parentPathDisplay() const {
    const char* home = std::getenv("HOME");
    return parentPathDisplay(home != nullptr ? std::string_view(home) : std::string_view());
}

// For the home "/home/a", the url "/home/a/docs/x" gives "~/docs". The slash test keeps "/home/ab"
// from matching: its byte at index 7 is "b", so it is shown unchanged. A url without a slash has
// an empty parent.
std::string DisplayRow::parentPathDisplay(std::string_view home) const {
    std::string_view parent = url();
    const auto slash = parent.rfind('/');
    if (slash == std::string_view::npos) {
        parent = {};
    } else {
        // The parent of "/x" is "/".
        parent = parent.substr(0, slash == 0 ? 1 : slash);
    }
    std::string shown;
    // Without the empty check, an unset home would match as a prefix of everything and show "/usr"
    // as "~/usr".
    if (!home.empty() && parent == home) {
        shown = "~";
    } else if (!home.empty() && parent.size() > home.size() && parent.substr(0, home.size()) == home &&
               parent[home.size()] == '/') {
        shown = "~" + std::string(parent.substr(home.size()));
    } else {
        shown = std::string(parent);
    }
    // Converted last, so the comparison with the home folder works on the raw path bytes.
    return support::validUtf8(shown);
}

std::int64_t DisplayRow::statusSortKey() const {
    // Presence is tested first, because a clear compressed bit alone can also mean that nothing is
    // known.
    if (!has(hasIsCompressed)) {
        return 2;
    }
    return has(compressedFlag) ? 0 : 1;
}

// Compares the values the accessors return, not the buffers or extras pointers, so rows that store
// equal content differently are still equal.
bool operator==(const DisplayRow& a, const DisplayRow& b) {
    if (a.id() != b.id() || a.displayName() != b.displayName() || a.m_kind != b.m_kind || a.url() != b.url() ||
        a.mtime() != b.mtime() || a.logicalSize() != b.logicalSize() || a.physicalSize() != b.physicalSize() ||
        a.ratio() != b.ratio() || a.isCompressed() != b.isCompressed() || a.m_stars != b.m_stars ||
        a.registeredItemID() != b.registeredItemID() || a.folderAggregate() != b.folderAggregate() ||
        a.previousSummary() != b.previousSummary()) {
        return false;
    }
    const auto& left = a.children();
    const auto& right = b.children();
    // The same list, or null on both sides, is settled without visiting the children. Otherwise
    // both lists must exist and match row by row, so null and an empty list are different.
    if (left == right) {
        return true;
    }
    return left && right && *left == *right;
}

}  // namespace tolvane::scanning
