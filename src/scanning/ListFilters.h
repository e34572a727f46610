#pragma once
// The table's filter settings: the compression status of a file, its size
// bucket and the kind of a row. Stored in the settings by raw value
// ("statusFilter", "sizeFilter", "kindFilter"; default "all").

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::scanning {

enum class CompressionStatusFilter { all, compressed, uncompressed, error };
enum class SizeRangeFilter { all, small, medium, large, huge };
enum class KindFilter { all, file, folder };

inline constexpr std::array<CompressionStatusFilter, 4> allCompressionStatusFilters{
    CompressionStatusFilter::all, CompressionStatusFilter::compressed, CompressionStatusFilter::uncompressed,
    CompressionStatusFilter::error};
inline constexpr std::array<SizeRangeFilter, 5> allSizeRangeFilters{SizeRangeFilter::all, SizeRangeFilter::small,
                                                                    SizeRangeFilter::medium, SizeRangeFilter::large,
                                                                    SizeRangeFilter::huge};
inline constexpr std::array<KindFilter, 3> allKindFilters{KindFilter::all, KindFilter::file, KindFilter::folder};

// Raw values equal the case names.
[[nodiscard]] std::string_view rawValue(CompressionStatusFilter filter);
[[nodiscard]] std::string_view rawValue(SizeRangeFilter filter);
[[nodiscard]] std::string_view rawValue(KindFilter filter);

// The case of a raw value, or nothing for any other text (letter case
// counts).
[[nodiscard]] std::optional<CompressionStatusFilter> compressionStatusFilterFromRaw(std::string_view raw);
[[nodiscard]] std::optional<SizeRangeFilter> sizeRangeFilterFromRaw(std::string_view raw);
[[nodiscard]] std::optional<KindFilter> kindFilterFromRaw(std::string_view raw);

// Menu labels; the Japanese ones are translation keys.
[[nodiscard]] QString label(CompressionStatusFilter filter);
[[nodiscard]] QString label(SizeRangeFilter filter);
[[nodiscard]] QString label(KindFilter filter);

// Whether a logical size lies in the bucket (decimal megabytes; lower bound
// included, upper bound excluded); `all` holds every size.
[[nodiscard]] bool contains(SizeRangeFilter filter, std::uint64_t logicalSize);

}  // namespace tolvane::scanning
