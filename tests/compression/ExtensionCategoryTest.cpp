/*
 * Pins down how a file extension becomes a category, and which texts, star counts and ratings go
 * with each category. classify is tried first on awkward spellings and then on a list of known
 * extensions. The rows of the category table are compared with the library in the library's own
 * order. The last two tests cover the rating conversions and the star string. Expected values are
 * written out as literals, so a changed wording fails here.
 */
#include "compression/ExtensionCategory.h"

#include <gtest/gtest.h>

using namespace tolvane::compression;

// An extension has to match as a whole, after leading dots and letter case are set aside. "..Txt"
// is looked up as "txt" and found, while "tar.gz" stays unknown although "gz" is listed, since
// nothing is split at an inner dot. "jpeg" gets no help from "jpg". An input that is empty or only
// a dot gives unknown, and so does one with the byte 0xFF, which is not valid UTF-8.
TEST(ExtensionCategory, ClassifiesWholeNormalizedExtensions) {
    const std::pair<const char*, ExtensionCategory> cases[] = {
        {"TXT", ExtensionCategory::text},
        {".txt", ExtensionCategory::text},
        {"..Txt", ExtensionCategory::text},
        {"", ExtensionCategory::unknown},
        {".", ExtensionCategory::unknown},
        {"tar.gz", ExtensionCategory::unknown},
        {"gz", ExtensionCategory::uncompressedArchive},
        {"jpeg", ExtensionCategory::unknown},
        {"tiff", ExtensionCategory::unknown},
        {"jpg", ExtensionCategory::uncompressedMedia},
        {"RS", ExtensionCategory::sourceCode},
        {"framework", ExtensionCategory::binaryExecutable},
        {"S\u212AETCH", ExtensionCategory::graphicSource},  // KELVIN SIGN lower-cases to "k"
        {"EPUB", ExtensionCategory::compoundCompressed},
        {"t\xffxt", ExtensionCategory::unknown},
    };
    for (const auto& [extension, expected] : cases) {
        EXPECT_EQ(classify(extension), expected) << extension;
    }
}

TEST(ExtensionCategory, TableHoldsFortyOneExtensionsWithTheirCategoryValues) {
    const char* extensions[] = {"txt", "md",  "json", "xml",    "csv", "log",  "html", "svg",   "swift",
                                "py",  "js",  "ts",   "c",      "h",   "go",   "rs",   "dylib", "framework",
                                "app", "psd", "ai",   "sketch", "pdf", "docx", "xlsx", "pptx",  "epub",
                                "jpg", "png", "heic", "mp4",    "mov", "mp3",  "m4a",  "zip",   "7z",
                                "dmg", "pkg", "gz",   "xz",     "br"};
    // Counts the list in this test, so an entry dropped from it by accident shows up.
    EXPECT_EQ(std::size(extensions), 41u);
    for (const char* extension : extensions) {
        EXPECT_NE(classify(extension), ExtensionCategory::unknown) << extension;
    }
    struct Row {
        ExtensionCategory category;
        const char* name;
        const char* reduction;
        int stars;
        Rating rating;
    };
    const Row rows[] = {
        {ExtensionCategory::text, "テキスト系", "60〜90% 圧縮されます", 5, Rating::excellent},
        {ExtensionCategory::sourceCode, "ソースコード", "60〜80% 圧縮されます", 5, Rating::excellent},
        {ExtensionCategory::binaryExecutable, "実行ファイル / バイナリ", "30〜50% 圧縮されます", 4, Rating::good},
        {ExtensionCategory::graphicSource, "グラフィック原本", "30〜70% 圧縮の可能性（実測推奨）", 3, Rating::good},
        {ExtensionCategory::compoundCompressed, "圧縮済みドキュメント", "0〜10% しか縮みません", 2, Rating::marginal},
        {ExtensionCategory::uncompressedMedia, "圧縮済みメディア", "ほぼ縮みません（既圧縮メディア）", 1,
         Rating::unsuitable},
        {ExtensionCategory::uncompressedArchive, "圧縮済みアーカイブ", "ほぼ縮みません（既圧縮アーカイブ）", 1,
         Rating::unsuitable},
        {ExtensionCategory::unknown, "不明", "圧縮率は不明", 0, Rating::unknown},
    };
    // Stops the test when the lengths differ, because the loop indexes allExtensionCategories with
    // positions taken from rows.
    ASSERT_EQ(std::size(rows), allExtensionCategories.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // Ties the order of allExtensionCategories to that of the rows, with unknown last;
        // reordering one means reordering the other.
        EXPECT_EQ(allExtensionCategories[i], row.category);
        EXPECT_EQ(displayName(row.category), row.name);
        EXPECT_EQ(expectedReductionDescription(row.category), row.reduction);
        EXPECT_EQ(stars(row.category), row.stars);
        EXPECT_EQ(rating(row.category), row.rating);
    }
}

TEST(Rating, RawValuesLabelsAndSymbols) {
    const std::tuple<Rating, const char*, const char*, const char*> rows[] = {
        {Rating::excellent, "excellent", "強", "◎"}, {Rating::good, "good", "中", "○"},
        {Rating::marginal, "marginal", "弱", "△"},   {Rating::unsuitable, "unsuitable", "なし", "×"},
        {Rating::unknown, "unknown", "不明", "?"},
    };
    for (const auto& [r, raw, text, mark] : rows) {
        EXPECT_EQ(rawValue(r), raw);
        EXPECT_EQ(ratingFromRaw(raw), r);
        EXPECT_EQ(label(r), text);
        EXPECT_EQ(symbol(r), mark);
    }
    // Raw values match exactly, unlike extensions: a capital letter is enough to give nothing. The
    // word "unknown" is itself a valid raw value and gives Rating::unknown, not nothing.
    EXPECT_EQ(ratingFromRaw("Excellent"), std::nullopt);
    EXPECT_EQ(ratingFromRaw(""), std::nullopt);
}

// Length is counted in characters: five stars take 15 bytes in UTF-8. Counts outside 0 to 5 are
// pulled to the nearer end, so -2 fills none and 9 fills five.
TEST(StarsString, ClampsToFiveCharacters) {
    EXPECT_EQ(starsString(3), "★★★☆☆");
    EXPECT_EQ(starsString(-2), "☆☆☆☆☆");
    EXPECT_EQ(starsString(9), "★★★★★");
    EXPECT_EQ(starsString(0), "☆☆☆☆☆");
}
