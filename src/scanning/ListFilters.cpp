/*
 * Converts the table's three filter settings between enum, stored text and menu label, and decides
 * which size bucket a file belongs to. The rawValue overloads are the one source of the stored
 * text: reading a setting back compares it with rawValue of each listed case, so the two
 * directions can't drift apart. The code keeps no state of its own.
 */
#include "scanning/ListFilters.h"

#include <QCoreApplication>

namespace tolvane::scanning {

namespace {

// Searches linearly for the case whose rawValue equals `raw`. Only cases listed in `cases` can be
// found, so a new enum case must also be added to its array in the header.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, std::string_view raw) {
    for (const Enum value : cases) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

// The Japanese text is both the lookup key and the fallback: translate() returns it unchanged when
// no translation is installed.
QString localized(const char* key) {
    return QCoreApplication::translate("ListFilters", key);
}

}  // namespace

std::string_view rawValue(CompressionStatusFilter filter) {
    switch (filter) {
    case CompressionStatusFilter::all: return "all";
    case CompressionStatusFilter::compressed: return "compressed";
    case CompressionStatusFilter::uncompressed: return "uncompressed";
    case CompressionStatusFilter::error: return "error";
    }
    // Reached only by a value outside the enum, which then counts as no filtering.
    return "all";
}

std::string_view rawValue(SizeRangeFilter filter) {
    switch (filter) {
    case SizeRangeFilter::all: return "all";
    case SizeRangeFilter::small: return "small";
    case SizeRangeFilter::medium: return "medium";
    case SizeRangeFilter::large: return "large";
    case SizeRangeFilter::huge: return "huge";
    }
    return "all";
}

std::string_view rawValue(KindFilter filter) {
    switch (filter) {
    case KindFilter::all: return "all";
    case KindFilter::file: return "file";
    case KindFilter::folder: return "folder";
    }
    return "all";
}

std::optional<CompressionStatusFilter> compressionStatusFilterFromRaw(std::string_view raw) {
    return fromRaw(allCompressionStatusFilters, raw);
}

std::optional<SizeRangeFilter> sizeRangeFilterFromRaw(std::string_view raw) {
    return fromRaw(allSizeRangeFilters, raw);
}

std::optional<KindFilter> kindFilterFromRaw(std::string_view raw) {
    return fromRaw(allKindFilters, raw);
}

QString label(CompressionStatusFilter filter) {
    switch (filter) {
    case CompressionStatusFilter::all: return localized("全て");
    case CompressionStatusFilter::compressed: return localized("圧縮済み");
    case CompressionStatusFilter::uncompressed: return localized("未圧縮");
    case CompressionStatusFilter::error: return localized("エラー");
    }
    return {};
}

QString label(SizeRangeFilter filter) {
    switch (filter) {
    case SizeRangeFilter::all: return localized("全て");
    case SizeRangeFilter::small: return QStringLiteral("< 1 MB");
    // The escape is the wave dash, so this reads 1〜10 MB.
    case SizeRangeFilter::medium: return QString::fromUtf8("1\u301c10 MB");
    case SizeRangeFilter::large: return QString::fromUtf8("10\u301c100 MB");
    case SizeRangeFilter::huge: return QStringLiteral("> 100 MB");
    }
    return {};
}

QString label(KindFilter filter) {
    switch (filter) {
    case KindFilter::all: return localized("全て");
    case KindFilter::file: return localized("ファイル");
    case KindFilter::folder: return localized("フォルダ");
    }
    return {};
}

// The buckets meet without gap or overlap: 999'999 is small, 1'000'000 medium, 10'000'000 large
// and 100'000'000 huge. The bounds are repeated in label(), so change both together.
bool contains(SizeRangeFilter filter, std::uint64_t logicalSize) {
    constexpr std::uint64_t megabyte = 1'000'000;
    switch (filter) {
    case SizeRangeFilter::all: return true;
    case SizeRangeFilter::small: return logicalSize < megabyte;
    case SizeRangeFilter::medium: return logicalSize >= megabyte && logicalSize < 10 * megabyte;
    case SizeRangeFilter::large: return logicalSize >= 10 * megabyte && logicalSize < 100 * megabyte;
    case SizeRangeFilter::huge: return logicalSize >= 100 * megabyte;
    }
    return true;
}

}  // namespace tolvane::scanning
