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
    return answer(url, status.st_dev);
}

bool SearchCompressionChecker::answer(const std::filesystem::path& url, dev_t device) {
    auto found = m_volumeByDevice.find(device);
    if (found == m_volumeByDevice.end()) {
        found = m_volumeByDevice.emplace(device, m_isCompressionVolume(url)).first;
    }
    return found->second && m_inspect(url);
}

std::function<bool(const std::filesystem::path&, dev_t)> makeSearchCompressionChecker() {
    return [checker = std::make_shared<SearchCompressionChecker>()](const std::filesystem::path& url, dev_t device) {
        return checker->answer(url, device);
    };
}

}  // namespace tolvane::views
