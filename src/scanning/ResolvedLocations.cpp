/*
 * Resolves a registered item's bookmark to a path and remembers it per item id for the life of the
 * process. The cache has no lock; it relies on every access coming from the GUI thread, which both
 * public functions assert.
 */
#include "scanning/ResolvedLocations.h"

#include "models/RegisteredItem.h"
#include "models/Uuid.h"
#include "registration/SecurityScopedBookmark.h"

#include <QCoreApplication>
#include <QThread>

#include <unordered_map>

namespace tolvane::scanning {

namespace {

// Without an application object there is no GUI thread to compare with, so the check passes.
void assertGuiThread() {
    Q_ASSERT(QCoreApplication::instance() == nullptr ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

std::unordered_map<std::string, std::string>& resolvedURLCache() {
    static std::unordered_map<std::string, std::string> cache;
    return cache;
}

}  // namespace

std::optional<std::string> resolvedURL(const models::RegisteredItem& item) {
    assertGuiThread();
    // An id that has no standard UUID text serves as its own key.
    const std::string key = models::standardUuidText(item.id()).value_or(item.id());
    auto& cache = resolvedURLCache();
    // A hit doesn't look at the bookmark, so a changed one takes effect only after
    // clearResolvedURLCache().
    if (auto it = cache.find(key); it != cache.end()) {
        return it->second;
    }
    try {
        auto resolved = registration::SecurityScopedBookmark::resolve(item.bookmark());
        std::string path = resolved.url.native();
        cache.emplace(key, path);
        return path;
    } catch (const std::exception&) {
        // Failures aren't cached, so the next call tries again.
        return std::nullopt;
    }
}

void clearResolvedURLCache() {
    assertGuiThread();
    resolvedURLCache().clear();
}

}  // namespace tolvane::scanning
