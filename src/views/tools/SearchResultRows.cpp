/*
 * Orders the found files without moving them: the rows are a permutation of indexes into a vector
 * the caller owns, and a sort rebuilds that permutation from the order found. Sort keys are
 * prepared once per file or per distinct text before any comparison runs, so comparing touches
 * small arrays rather than the file records. The cell texts are separate static functions that
 * work from one file record and need no sorted state.
 */
#include "views/tools/SearchResultRows.h"

#include "compression/ExtensionCategory.h"
#include "registration/PackageTraversalPolicy.h"
#include "support/Format.h"
#include "support/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace tolvane::views {

using registration::FileCandidate;

namespace {

compression::ExtensionCategory categoryOf(const FileCandidate& file) {
    return compression::classify(registration::pathExtension(SearchResultRows::name(file)));
}

QString fromBytes(std::string_view bytes) {
    return QString::fromStdString(support::validUtf8(bytes));
}

// Sorts the indexes in `order` by a key computed once per file. keys is indexed by file number,
// not by row, so each value in `order` must be below files.size().
template <typename Key>
void sortBy(std::vector<std::uint32_t>& order, const std::vector<FileCandidate>& files, bool ascending, Key key) {
    using Value = decltype(key(files.front()));
    std::vector<Value> keys;
    keys.reserve(files.size());
    for (const auto& file : files) {
        keys.push_back(key(file));
    }
    // Stable: equal keys keep the order in which the files were found.
    if (ascending) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    } else {
        // Descending swaps the operands instead of reversing an ascending result, which would also
        // reverse the files with equal keys.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
    }
}

// A text's first 16 bytes as two big-endian numbers beside a view of it:
// most comparisons end in the numbers, without reaching into the file
// records scattered over the heap. Names and paths hold no NUL byte, so the
// zero padding of a short text orders it before its longer extensions.
struct TextKey {
    // "ab" gives head0 = 0x6162000000000000 and head1 = 0. The view does not own its bytes, so a
    // key must not outlive the text it was made from.
    std::uint64_t head0 = 0;
    std::uint64_t head1 = 0;
    std::string_view text;

    explicit TextKey(std::string_view value) : text(value) {
        for (std::size_t i = 0; i < 16 && i < value.size(); ++i) {
            // Through unsigned char first: a byte from 0x80 up could otherwise be sign-extended
            // and set all the higher bits of the number. Byte 0 is shifted by 56 and byte 7 by 0;
            // byte 8 starts again at 56 in head1.
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(value[i]));
            (i < 8 ? head0 : head1) |= byte << (8 * (7 - (i % 8)));
        }
    }
    friend bool operator<(const TextKey& a, const TextKey& b) {
        if (a.head0 != b.head0) {
            return a.head0 < b.head0;
        }
        if (a.head1 != b.head1) {
            return a.head1 < b.head1;
        }
        // With equal heads and no NUL bytes, a text shorter than 16 bytes can only meet an
        // identical one here, and a text of exactly 16 bytes is a prefix of the other. The lengths
        // therefore settle the order, and substr(16) below is reached only by texts longer than
        // that.
        if (a.text.size() <= 16 || b.text.size() <= 16) {
            return a.text.size() < b.text.size();
        }
        return a.text.substr(16) < b.text.substr(16);
    }
};

// Byte order of a text per file. The distinct texts (a folder's files share
// its path) are sorted once as contiguous keys and the files then by rank.
template <typename Text>
void sortByText(std::vector<std::uint32_t>& order, const std::vector<FileCandidate>& files, bool ascending, Text text) {
    // The map's keys are views into the file records, so the files must not change while the sort
    // runs.
    std::unordered_map<std::string_view, std::uint32_t> distinctIndex;
    std::vector<std::uint32_t> textOf(files.size());
    std::vector<std::pair<TextKey, std::uint32_t>> distinct;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string_view value = text(files[i]);
        // A new text gets the next free number, which is also its position in `distinct` until
        // that is sorted; a repeated text gets the number it already has.
        const auto [found, added] = distinctIndex.try_emplace(value, static_cast<std::uint32_t>(distinct.size()));
        if (added) {
            distinct.emplace_back(TextKey(value), found->second);
        }
        textOf[i] = found->second;
    }
    // An unstable sort is enough, because no two entries hold the same text. Ties between files
    // are left to the stable sort in sortBy().
    std::sort(distinct.begin(), distinct.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> rank(distinct.size());
    for (std::size_t r = 0; r < distinct.size(); ++r) {
        // Texts found as "b", "a" have the numbers 0 and 1; sorted, "a" comes first, so rank[1] =
        // 0 and rank[0] = 1.
        rank[distinct[r].second] = static_cast<std::uint32_t>(r);
    }
    // The file's number comes from its address, which works only because sortBy() passes
    // references to the elements of `files` and not copies.
    sortBy(order, files, ascending,
           [&](const FileCandidate& file) { return rank[textOf[static_cast<std::size_t>(&file - files.data())]]; });
}

}  // namespace

// A null pointer leaves no rows but keeps the sort key, so the next files appear in the order last
// chosen.
void SearchResultRows::reset(const std::vector<FileCandidate>* files) {
    m_files = files;
    m_order.resize(files ? files->size() : 0);
    std::iota(m_order.begin(), m_order.end(), 0u);
    sort(m_key);
}

void SearchResultRows::sort(SortKey key) {
    m_key = key;
    if (!m_files || m_files->empty()) {
        return;
    }
    // Starting again from the order found makes ties independent of earlier sorts: by size after
    // by name gives the same rows as by size alone.
    std::iota(m_order.begin(), m_order.end(), 0u);
    const auto& files = *m_files;
    switch (key.column) {
    case Column::name: sortByText(m_order, files, key.ascending, [](const FileCandidate& f) { return name(f); }); break;
    case Column::path:
        sortByText(m_order, files, key.ascending, [](const FileCandidate& f) { return parentPath(f); });
        break;
    case Column::size: sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return f.size; }); break;
    case Column::modified:
        sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return f.modificationDate; });
        break;
    case Column::stars: {
        // Classified once per distinct extension, not once per file.
        std::unordered_map<std::string_view, int> starsByExtension;
        sortBy(m_order, files, key.ascending, [&](const FileCandidate& f) {
            const std::string_view extension = registration::pathExtension(name(f));
            const auto [found, added] = starsByExtension.try_emplace(extension, 0);
            if (added) {
                found->second = compression::stars(compression::classify(extension));
            }
            return found->second;
        });
        break;
    }
    }
}

QString SearchResultRows::title(Column column) {
    switch (column) {
    case Column::name: return QStringLiteral("名前");
    case Column::path: return QStringLiteral("パス");
    case Column::size: return QStringLiteral("サイズ");
    case Column::modified: return QStringLiteral("最終更新");
    case Column::stars: return QStringLiteral("期待度");
    }
    return {};
}

// "/a/b.txt" gives "b.txt", and a location without a slash is returned whole. The view points into
// file.location and is valid no longer than that string.
std::string_view SearchResultRows::name(const FileCandidate& file) {
    const std::string_view location = file.location;
    const auto slash = location.rfind('/');
    return slash == std::string_view::npos ? location : location.substr(slash + 1);
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/" rather than an empty text, and "b.txt" gives an empty
// view.
std::string_view SearchResultRows::parentPath(const FileCandidate& file) {
    const std::string_view location = file.location;
    const auto slash = location.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return slash == 0 ? location.substr(0, 1) : location.substr(0, slash);
}

int SearchResultRows::stars(const FileCandidate& file) {
    return compression::stars(categoryOf(file));
}

QString SearchResultRows::text(const FileCandidate& file, Column column) {
    switch (column) {
    case Column::name: return fromBytes(name(file));
    case Column::path: return fromBytes(parentPath(file));
    case Column::size: {
        // formatBytes() is given a signed number here. A size above the signed maximum is lowered
        // to it first, as the cast alone would make it negative.
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return QString::fromStdString(support::formatBytes(static_cast<std::int64_t>(std::min(file.size, largest))));
    }
    case Column::modified: return QString::fromStdString(support::formatDate(file.modificationDate));
    case Column::stars: return QString::fromStdString(compression::starsString(stars(file)));
    }
    return {};
}

QString SearchResultRows::toolTip(const FileCandidate& file, Column column) {
    if (column == Column::path) {
        return fromBytes(file.location);
    }
    if (column == Column::stars) {
        const auto category = categoryOf(file);
        // The length is passed along because a string view need not end in a NUL byte.
        return QString::fromUtf8(compression::displayName(category).data(),
                                 static_cast<qsizetype>(compression::displayName(category).size())) +
               QStringLiteral(" — ") +
               QString::fromUtf8(compression::expectedReductionDescription(category).data(),
                                 static_cast<qsizetype>(compression::expectedReductionDescription(category).size()));
    }
    return {};
}

}  // namespace tolvane::views
