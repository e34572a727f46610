/*
 * Turns a file extension into a category, and a category into the texts, star count and rating
 * shown for it. An extension is first stripped of leading dots and lower-cased, then looked up in
 * a map built once from a fixed table; whatever the map lacks becomes unknown. The category then
 * serves as an index into a second table, whose row also names a rating, itself an index into a
 * third. The tables are constant, so the only state set up at run time is the map and a locale,
 * both created on first use and kept.
 */
#include "compression/ExtensionCategory.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <unordered_map>
#include <utility>

namespace tolvane::compression {

namespace {

// The views and lists refer to storage that lives as long as the table itself. Extensions must be
// written in lower case without a leading dot, since they are compared with normalized keys.
struct CategoryRow {
    ExtensionCategory category;
    std::initializer_list<std::string_view> extensions;
};

// Forty-one extensions, each in one row.
const CategoryRow extensionTable[] = {
    {ExtensionCategory::text, {"txt", "md", "json", "xml", "csv", "log", "html", "svg"}},
    {ExtensionCategory::sourceCode, {"swift", "py", "js", "ts", "c", "h", "go", "rs"}},
    {ExtensionCategory::binaryExecutable, {"dylib", "framework", "app"}},
    {ExtensionCategory::graphicSource, {"psd", "ai", "sketch"}},
    {ExtensionCategory::compoundCompressed, {"pdf", "docx", "xlsx", "pptx", "epub"}},
    {ExtensionCategory::uncompressedMedia, {"jpg", "png", "heic", "mp4", "mov", "mp3", "m4a"}},
    {ExtensionCategory::uncompressedArchive, {"zip", "7z", "dmg", "pkg", "gz", "xz", "br"}},
};

const std::unordered_map<std::string, ExtensionCategory>& extensionMap() {
    static const auto map = [] {
        std::unordered_map<std::string, ExtensionCategory> m;
        for (const CategoryRow& row : extensionTable) {
            for (const std::string_view ext : row.extensions) {
                // Were an extension listed in two rows, the later row would win.
                m.insert_or_assign(std::string(ext), row.category);
            }
        }
        return m;
    }();
    return map;
}

// UTF-8 decoding for the lower-case mapping; invalid bytes pass through
// unchanged so that no name is ever mangled into another one.
std::string unicodeLower(std::string_view text) {
    // Naming the locale here keeps the mapping independent of the one the process has set. If it
    // cannot be created, ASCII letters are still lowered and other bytes are copied as they are.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        // The lead byte tells the sequence's length; a stray continuation byte (0x80 to 0xBF)
        // counts as 1 and is copied alone.
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length == 1 || i + static_cast<std::size_t>(length) > text.size() || utf8 == nullptr) {
            out += text[i++];
            continue;
        }
        // Keeps the lead byte's payload bits. For "É" (C3 89) the mask is 0x1F, giving 3, and the
        // loop makes (3 << 6) | 9 = 0xC9; its lower case 0xE9 is written back as C3 A9.
        char32_t cp = byte & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = valid && (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Only the lead byte is passed through, so decoding resumes at the very next byte and
            // an ASCII letter there is still lowered.
            out += text[i++];
            continue;
        }
        const auto lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
        // The output length follows the mapped character, not the source: the Kelvin sign U+212A
        // takes three bytes, its lower case "k" one.
        if (lower < 0x80) {
            out += static_cast<char>(lower);
        } else if (lower < 0x800) {
            out += static_cast<char>(0xC0 | (lower >> 6));
            out += static_cast<char>(0x80 | (lower & 0x3F));
        } else if (lower < 0x10000) {
            out += static_cast<char>(0xE0 | (lower >> 12));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (lower & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (lower >> 18));
            out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (lower & 0x3F));
        }
        // Advances by the length read, which may differ from the length written.
        i += static_cast<std::size_t>(length);
    }
    return out;
}

struct RatingInfo {
    std::string_view raw;
    std::string_view label;
    std::string_view symbol;
};

// Indexed by Rating, in declaration order.
constexpr RatingInfo ratingInfos[] = {
    {"excellent", "強", "◎"},    {"good", "中", "○"},      {"marginal", "弱", "△"},
    {"unsuitable", "なし", "×"}, {"unknown", "不明", "?"},
};

struct CategoryInfo {
    std::string_view displayName;
    std::string_view expectedReduction;
    int stars;
    Rating rating;
};

// Indexed by ExtensionCategory, in declaration order.
constexpr CategoryInfo categoryInfos[] = {
    {"テキスト系", "60〜90% 圧縮されます", 5, Rating::excellent},
    {"ソースコード", "60〜80% 圧縮されます", 5, Rating::excellent},
    {"実行ファイル / バイナリ", "30〜50% 圧縮されます", 4, Rating::good},
    {"グラフィック原本", "30〜70% 圧縮の可能性（実測推奨）", 3, Rating::good},
    {"圧縮済みドキュメント", "0〜10% しか縮みません", 2, Rating::marginal},
    {"圧縮済みメディア", "ほぼ縮みません（既圧縮メディア）", 1, Rating::unsuitable},
    {"圧縮済みアーカイブ", "ほぼ縮みません（既圧縮アーカイブ）", 1, Rating::unsuitable},
    {"不明", "圧縮率は不明", 0, Rating::unknown},
};
// These catch a missing or extra row, not a wrong order: a new enumerator needs its place in the
// enum, the header's array and the table alike.
static_assert(std::size(ratingInfos) == allRatings.size());
static_assert(std::size(categoryInfos) == allExtensionCategories.size());

// The index is unchecked, so the value must be a declared enumerator.
const RatingInfo& info(Rating rating) {
    return ratingInfos[static_cast<std::size_t>(rating)];
}
const CategoryInfo& info(ExtensionCategory category) {
    return categoryInfos[static_cast<std::size_t>(category)];
}

}  // namespace

std::string_view rawValue(Rating rating) {
    return info(rating).raw;
}
std::string_view label(Rating rating) {
    return info(rating).label;
}
std::string_view symbol(Rating rating) {
    return info(rating).symbol;
}

// Compares with each rating's raw text, so those texts must stay distinct; an unmatched or empty
// string gives nothing.
std::optional<Rating> ratingFromRaw(std::string_view raw) {
    for (const Rating r : allRatings) {
        if (rawValue(r) == raw) {
            return r;
        }
    }
    return std::nullopt;
}

std::string_view displayName(ExtensionCategory category) {
    return info(category).displayName;
}
std::string_view expectedReductionDescription(ExtensionCategory category) {
    return info(category).expectedReduction;
}
int stars(ExtensionCategory category) {
    return info(category).stars;
}
Rating rating(ExtensionCategory category) {
    return info(category).rating;
}

// "..TXT" becomes "txt", while "" and "..." become empty. Inner dots stay, which is why "tar.gz"
// matches no key.
std::string normalizedExtension(std::string_view extension) {
    const std::size_t firstKept = extension.find_first_not_of('.');
    return firstKept == std::string_view::npos ? std::string() : unicodeLower(extension.substr(firstKept));
}

ExtensionCategory classify(std::string_view fileExtension) {
    const std::string key = normalizedExtension(fileExtension);
    if (key.empty()) {
        return ExtensionCategory::unknown;
    }
    const auto& map = extensionMap();
    const auto it = map.find(key);
    return it == map.end() ? ExtensionCategory::unknown : it->second;
}

// For 3 the result is "★★★☆☆"; 7 gives five filled stars and -1 none. Each star takes three bytes
// in UTF-8, so size() is 15, not 5.
std::string starsString(int n) {
    const int filled = std::clamp(n, 0, 5);
    std::string out;
    for (int i = 0; i < 5; ++i) {
        out += i < filled ? "★" : "☆";
    }
    return out;
}

}  // namespace tolvane::compression
