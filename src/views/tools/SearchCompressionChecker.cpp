#include "views/tools/SearchCompressionChecker.h"

#include "compression/FileCompressionInspector.h"
#include "platform/Platform.h"

#include <sys/stat.h>

#include <exception>

namespace tolvane::views {

bool isAlreadyCompressed(const std::filesystem::path& url) {
    try {
        return compression::FileCompressionInspector::inspect(url).status.kind ==
               compression::FileCompressionStatus::Kind::compressed;
    } catch (const std::exception&) {
        return false;  // a file that cannot be inspected counts as not compressed
    }
}

SearchCompressionChecker::SearchCompressionChecker(Answer inspect, Answer isCompressionVolume)
    : m_inspect(std::move(inspect)), m_isCompressionVolume(std::move(isCompressionVolume)) {
    if (!m_isCompressionVolume) {
        m_isCompressionVolume = [](const std::filesystem::path& path) {
            return platform::supportsTransparentCompression(path.c_str());
        };
    }
}

bool SearchCompressionChecker::operator()(const std::filesystem::path& url) {
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) {
        return false;  // what the inspection of a missing file answers
    }
    if (!S_ISREG(status.st_mode)) {
        // The volume query follows links, so its answer would belong to
        // another device; these are rare enough to inspect directly.
        return m_inspect(url);
    }
    auto found = m_volumeByDevice.find(status.st_dev);
    if (found == m_volumeByDevice.end()) {
        found = m_volumeByDevice.emplace(status.st_dev, m_isCompressionVolume(url)).first;
    }
    return found->second && m_inspect(url);
}

}  // namespace tolvane::views
