#pragma once
// How much a file is likely to shrink, judged from its extension alone.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::compression {

enum class Rating { excellent, good, marginal, unsuitable, unknown };

inline constexpr std::array<Rating, 5> allRatings{Rating::excellent, Rating::good, Rating::marginal, Rating::unsuitable,
                                                  Rating::unknown};

[[nodiscard]] std::string_view rawValue(Rating rating);
[[nodiscard]] std::optional<Rating> ratingFromRaw(std::string_view raw);  // case-sensitive
[[nodiscard]] std::string_view label(Rating rating);
[[nodiscard]] std::string_view symbol(Rating rating);

enum class ExtensionCategory {
    text,
    sourceCode,
    binaryExecutable,
    graphicSource,
    compoundCompressed,
    uncompressedMedia,
    uncompressedArchive,
    unknown,
};

inline constexpr std::array<ExtensionCategory, 8> allExtensionCategories{
    ExtensionCategory::text,
    ExtensionCategory::sourceCode,
    ExtensionCategory::binaryExecutable,
    ExtensionCategory::graphicSource,
    ExtensionCategory::compoundCompressed,
    ExtensionCategory::uncompressedMedia,
    ExtensionCategory::uncompressedArchive,
    ExtensionCategory::unknown,
};

[[nodiscard]] std::string_view displayName(ExtensionCategory category);
[[nodiscard]] std::string_view expectedReductionDescription(ExtensionCategory category);
[[nodiscard]] int stars(ExtensionCategory category);
[[nodiscard]] Rating rating(ExtensionCategory category);

// Drops every leading "." and lower-cases the rest (Unicode mapping).
[[nodiscard]] std::string normalizedExtension(std::string_view extension);

// The category of a path extension as a file name gives it ("txt", "TXT",
// ".txt"); only a whole extension matches ("tar.gz" is unknown). Thread-safe.
[[nodiscard]] ExtensionCategory classify(std::string_view fileExtension);

// n clamped to 0...5 as "★" n times then "☆", always five characters.
[[nodiscard]] std::string starsString(int n);

}  // namespace tolvane::compression
