#include "scanning/StandardPaths.h"

#include <functional>
#include <vector>

namespace tolvane::scanning {

// No empty, "." or ".." component and no trailing "/".
bool isStandardPath(std::string_view path) {
    const std::size_t n = path.size();
    if (n > 1 && path[n - 1] == '/') {
        return false;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (path[i] != '/') {
            continue;
        }
        const char next = path[i + 1];
        if (next == '/') {
            return false;
        }
        if (next == '.') {
            // "/." or "/.." followed by "/" or the end.
            const std::size_t dots = (i + 2 < n && path[i + 2] == '.') ? 2 : 1;
            if (i + 1 + dots == n || path[i + 1 + dots] == '/') {
                return false;
            }
        }
    }
    // A relative path may begin with "./" or "../".
    return !(path == "." || path == ".." || path.starts_with("./") || path.starts_with("../"));
}

std::string standardizedPath(std::string_view path) {
    if (isStandardPath(path)) {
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
    if (isStandardPath(path)) {
        return insertStandard(path);
    }
    std::string standard = standardizedPath(path);
    m_owned.push_back(std::move(standard));
    if (!insertStandard(m_owned.back())) {
        m_owned.pop_back();
        return false;
    }
    return true;
}

bool StandardPathSet::insertStandard(std::string_view path) {
    // At most half full, so probes stay short.
    if ((m_paths.size() + 1) * 2 > m_slots.size()) {
        grow();
    }
    const auto full = std::hash<std::string_view>{}(path);
    const auto hash = static_cast<std::uint32_t>(full ^ (full >> 32));
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.index == 0) {
            m_paths.push_back(path);
            slot = Slot{static_cast<std::uint32_t>(m_paths.size()), hash};
            return true;
        }
        if (slot.hash == hash && m_paths[slot.index - 1] == path) {
            return false;
        }
    }
}

void StandardPathSet::grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.index == 0) {
            continue;
        }
        // The stored hash places the slot: no path is read again.
        std::size_t i = slot.hash & mask;
        while (m_slots[i].index != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = slot;
    }
}

}  // namespace tolvane::scanning
