/*
 * Standardises paths by their text alone and keeps a set of the results. isStandard() spares the
 * usual case a copy: such a path is stored as a view of the caller's bytes, and only a rewritten
 * one gets storage here.
 */
#include "scanning/StandardPaths.h"

#include <vector>

namespace tolvane::scanning {

namespace {

// True when standardizedPath(path) == path, in one scan without copying.
bool isStandard(std::string_view path) {
    // A lone "/" is standard, hence the size test.
    if (path.size() > 1 && path.back() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        // An empty part is allowed at the start (the leading slash) and at the very end, so "/a"
        // passes while "a//b" fails.
        if (part == "." || part == ".." || (part.empty() && start != 0 && end != path.size())) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string standardizedPath(std::string_view path) {
    if (isStandard(path)) {
        return std::string(path);
    }
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // ".." removes the part before it; with none left it is dropped under the root but
            // kept in a relative path. "/a/../../b" becomes "/b", "a/../../b" becomes "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += parts[i];
    }
    return result;
}

bool StandardPathSet::insert(std::string_view path) {
    if (isStandard(path)) {
        return m_paths.insert(path).second;
    }
    std::string standard = standardizedPath(path);
    if (m_paths.contains(standard)) {
        return false;
    }
    // A deque's push_back leaves existing strings where they are, so the views in m_paths stay
    // valid.
    m_owned.push_back(std::move(standard));
    m_paths.insert(m_owned.back());
    return true;
}

}  // namespace tolvane::scanning
