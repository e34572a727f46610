/*
 * Decides, one row at a time, whether a row's inspection entry and its name pass the filters and
 * search text chosen for the table. The constructor prepares the search text once, and
 * nameMatches() then takes either a plain byte search or Qt's case-insensitive one.
 * statusMatches() and sizeMatches() work on an entry, which a caller can get through lookup(). No
 * test changes the object, so the order of calls does not matter.
 */
#include "scanning/DisplayRowPredicate.h"

#include "support/Utf8Text.h"

#include <algorithm>

namespace tolvane::scanning {

namespace {

bool isAscii(std::string_view text) {
    // Where char is signed, the byte 0xC3 would compare as -61 and pass for ASCII without the
    // cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lowerNeedle` is lower case already.
bool containsIgnoringAsciiCase(std::string_view haystack, std::string_view lowerNeedle) {
    // This return also guards the unsigned subtraction below, which would wrap around for a needle
    // longer than the haystack.
    if (lowerNeedle.size() > haystack.size()) {
        return false;
    }
    // The last start at which the needle still fits: 10 bytes searched for 3 give 7, so i + k
    // stays at 9 or below.
    const std::size_t last = haystack.size() - lowerNeedle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t k = 0;
        while (k < lowerNeedle.size() && lowerAscii(haystack[i + k]) == lowerNeedle[k]) {
            ++k;
        }
        if (k == lowerNeedle.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

DisplayRowPredicate::DisplayRowPredicate(KindFilter kindFilter, CompressionStatusFilter statusFilter,
                                         SizeRangeFilter sizeFilter, std::int64_t minStars, std::string searchQuery,
                                         CacheLookup cacheLookup)
    : m_kindFilter(kindFilter),
      m_statusFilter(statusFilter),
      m_sizeFilter(sizeFilter),
      m_minStars(minStars),
      m_searchQuery(support::validUtf8(searchQuery)),
      m_cacheLookup(std::move(cacheLookup)) {
    m_queryIsAscii = isAscii(m_searchQuery);
    // m_asciiQuery stays empty for any other query; nameMatches() reads it only when
    // m_queryIsAscii holds.
    if (m_queryIsAscii) {
        m_asciiQuery = m_searchQuery;
        std::transform(m_asciiQuery.begin(), m_asciiQuery.end(), m_asciiQuery.begin(), lowerAscii);
    }
    m_query = QString::fromStdString(m_searchQuery);
}

FileStatusEntry DisplayRowPredicate::lookup(std::string_view id) const {
    // Calling an empty std::function would throw, so a predicate built without a lookup answers
    // here.
    return m_cacheLookup ? m_cacheLookup(id) : FileStatusEntry::notInspected();
}

bool DisplayRowPredicate::isActive() const {
    return m_kindFilter != KindFilter::all || m_statusFilter != CompressionStatusFilter::all ||
           m_sizeFilter != SizeRangeFilter::all || m_minStars > 0 || !m_searchQuery.empty();
}

bool DisplayRowPredicate::statusMatches(const FileStatusEntry& entry) const {
    using Status = compression::FileCompressionStatus::Kind;
    switch (entry.kind()) {
    case FileStatusEntry::Kind::notInspected: return true;
    case FileStatusEntry::Kind::error:
    case FileStatusEntry::Kind::notFound:
        return m_statusFilter == CompressionStatusFilter::all || m_statusFilter == CompressionStatusFilter::error;
    case FileStatusEntry::Kind::loaded: break;
    }
    switch (m_statusFilter) {
    case CompressionStatusFilter::all: return true;
    // A loaded entry with a status other than these two passes only the "all" filter.
    case CompressionStatusFilter::compressed: return entry.isLoaded(Status::compressed);
    case CompressionStatusFilter::uncompressed: return entry.isLoaded(Status::uncompressed);
    case CompressionStatusFilter::error: return false;
    }
    return true;
}

bool DisplayRowPredicate::sizeMatches(const FileStatusEntry& entry) const {
    const auto* info = entry.loadedInfo();
    return m_sizeFilter == SizeRangeFilter::all || info == nullptr || contains(m_sizeFilter, info->logicalSize);
}

bool DisplayRowPredicate::nameMatches(std::string_view displayName) const {
    if (m_searchQuery.empty()) {
        return true;
    }
    // Case folding can map a non-ASCII letter onto an ASCII one (the Kelvin
    // sign onto "k"), so only an all-ASCII name takes the byte search.
    if (m_queryIsAscii && isAscii(displayName)) {
        return containsIgnoringAsciiCase(displayName, m_asciiQuery);
    }
    return QString::fromUtf8(displayName.data(), static_cast<qsizetype>(displayName.size()))
        .contains(m_query, Qt::CaseInsensitive);
}

}  // namespace tolvane::scanning
