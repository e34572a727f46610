/*
 * Holds the registration rule in its plain form, a walk over the existing places in order, and the
 * text form of item kinds. Both sides go through standardizedPath() and canonicalPath() before
 * they are compared, so spelling differences such as "/a/./b/" and "/a/b" vanish.
 * RegisteredPlaceIndex gives the same answers by lookup, so a change to decide() has to be made
 * there too.
 */
#include "registration/RegistrationService.h"

#include "registration/PlacePaths.h"

namespace tolvane::registration {

std::string_view rawValue(ItemKind kind) {
    return kind == ItemKind::file ? "file" : "folder";
}

std::optional<ItemKind> itemKindFromRawValue(std::string_view text) {
    if (text == "file") {
        return ItemKind::file;
    }
    if (text == "folder") {
        return ItemKind::folder;
    }
    return std::nullopt;
}

std::string RegistrationService::canonicalPath(const std::filesystem::path& url) {
    return trimmedPathText(url);
}

RegistrationDecision RegistrationService::decide(const std::filesystem::path& url, ItemKind kind,
                                                 bool includeSubfolders,
                                                 const std::vector<ExistingRegistration>& existing) const {
    const std::filesystem::path standardized = standardizedPath(url);
    const std::string newPath = canonicalPath(standardized);
    // Order matters more than closeness: with folder "/a" listed before file "/a/b", a new "/a/b"
    // is SkipChildOfRegistered of "/a", not a duplicate.
    for (const auto& registration : existing) {
        const std::filesystem::path registered = standardizedPath(registration.url);
        const std::string registeredPath = canonicalPath(registered);
        if (newPath == registeredPath) {
            return SkipDuplicate{registered};
        }
        // For the root "/" this prefix is "//", which no canonical path has:
        // nothing counts as inside a registered root folder.
        if (registration.kind == ItemKind::folder && newPath.starts_with(registeredPath + "/")) {
            return SkipChildOfRegistered{registered};
        }
    }
    return WillRegister{standardized, kind, includeSubfolders};
}

}  // namespace tolvane::registration
