#include "registration/RegisteredPlaceIndex.h"

#include "registration/PlacePaths.h"

namespace tolvane::registration {

void RegisteredPlaceIndex::add(const ExistingRegistration& registration) {
    std::filesystem::path standardized = standardizedPath(registration.url);
    std::string path = RegistrationService::canonicalPath(standardized);
    const std::size_t rank = m_count++;
    if (registration.kind == ItemKind::folder) {
        m_firstFolderByPath.try_emplace(path, Entry{rank, standardized});
    }
    m_firstByPath.try_emplace(std::move(path), Entry{rank, std::move(standardized)});
}

RegistrationDecision RegisteredPlaceIndex::decide(const std::filesystem::path& url, ItemKind kind,
                                                  bool includeSubfolders) const {
    std::filesystem::path standardized = standardizedPath(url);
    const std::string path = RegistrationService::canonicalPath(standardized);

    const Entry* duplicate = nullptr;
    if (const auto found = m_firstByPath.find(path); found != m_firstByPath.end()) {
        duplicate = &found->second;
    }
    // A registered folder E holds the place when E + "/" begins its path:
    // E is the text before one of the path's "/" (a standardized path has
    // no empty component, so the root "/" never qualifies, as in decide()).
    const Entry* parent = nullptr;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const auto found = m_firstFolderByPath.find(path.substr(0, slash));
        if (found != m_firstFolderByPath.end() && (parent == nullptr || found->second.rank < parent->rank)) {
            parent = &found->second;
        }
    }
    // The registration tried first decides.
    if (duplicate != nullptr && (parent == nullptr || duplicate->rank < parent->rank)) {
        return SkipDuplicate{duplicate->standardized};
    }
    if (parent != nullptr) {
        return SkipChildOfRegistered{parent->standardized};
    }
    return WillRegister{std::move(standardized), kind, includeSubfolders};
}

}  // namespace tolvane::registration
