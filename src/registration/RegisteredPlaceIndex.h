#pragma once
// The registration rule over many registered places at once: the same
// answer as RegistrationService::decide() for the places added so far (in
// the order they were added), found by looking up the new place's path and
// each of its parent folders instead of trying every registration in turn.
// A batch of registrations adds each accepted place, so later places of the
// batch are measured against it too.

#include "registration/RegistrationService.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace tolvane::registration {

class RegisteredPlaceIndex {
public:
    // Appends a registration: it ranks after every one added before.
    void add(const ExistingRegistration& registration);

    // What RegistrationService::decide() answers for this place against
    // every registration added, in the order added.
    [[nodiscard]] RegistrationDecision decide(const std::filesystem::path& url, ItemKind kind,
                                              bool includeSubfolders) const;

    [[nodiscard]] std::size_t size() const { return m_count; }

private:
    struct Entry {
        std::size_t rank = 0;
        std::filesystem::path standardized;
    };
    // The first registration of each canonical path, of any kind, and the
    // first folder of each: later ones can never decide.
    std::unordered_map<std::string, Entry> m_firstByPath;
    std::unordered_map<std::string, Entry> m_firstFolderByPath;
    std::size_t m_count = 0;
};

}  // namespace tolvane::registration
