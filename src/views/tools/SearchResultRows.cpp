#include "views/tools/SearchResultRows.h"

#include "compression/ExtensionCategory.h"
#include "registration/PackageTraversalPolicy.h"
#include "support/Format.h"
#include "support/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tolvane::views {

using registration::FileCandidate;

namespace {

compression::ExtensionCategory categoryOf(const FileCandidate& file) {
    return compression::classify(registration::pathExtension(SearchResultRows::name(file)));
}

QString fromBytes(std::string_view bytes) {
    return QString::fromStdString(support::validUtf8(bytes));
}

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
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[b] < keys[a]; });
    }
}

}  // namespace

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
    std::iota(m_order.begin(), m_order.end(), 0u);
    const auto& files = *m_files;
    switch (key.column) {
    case Column::name: sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return name(f); }); break;
    case Column::path:
        sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return parentPath(f); });
        break;
    case Column::size: sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return f.size; }); break;
    case Column::modified:
        sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return f.modificationDate; });
        break;
    case Column::stars: sortBy(m_order, files, key.ascending, [](const FileCandidate& f) { return stars(f); }); break;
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

std::string_view SearchResultRows::name(const FileCandidate& file) {
    const std::string_view location = file.location;
    const auto slash = location.rfind('/');
    return slash == std::string_view::npos ? location : location.substr(slash + 1);
}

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
        return QString::fromUtf8(compression::displayName(category).data(),
                                 static_cast<qsizetype>(compression::displayName(category).size())) +
               QStringLiteral(" — ") +
               QString::fromUtf8(compression::expectedReductionDescription(category).data(),
                                 static_cast<qsizetype>(compression::expectedReductionDescription(category).size()));
    }
    return {};
}

}  // namespace tolvane::views
