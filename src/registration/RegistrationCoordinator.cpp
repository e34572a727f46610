#include "registration/RegistrationCoordinator.h"

#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "registration/Errors.h"
#include "registration/PlacePaths.h"
#include "registration/SecurityScopedBookmark.h"

#include <chrono>

namespace tolvane::registration {

RegistrationDecision RegistrationCoordinator::registerPlace(const std::filesystem::path& url, ItemKind kind,
                                                            bool includeSubfolders,
                                                            models::ModelContext& context) const {
    std::vector<ExistingRegistration> existing;
    for (const auto& item : context.fetch<models::RegisteredItem>()) {
        const auto itemKind = itemKindFromRawValue(item->kind());
        if (!itemKind) {
            continue;
        }
        try {
            existing.push_back({SecurityScopedBookmark::resolve(item->bookmark()).url, *itemKind});
        } catch (const BookmarkError&) {
            continue;  // a place that is gone does not block its path
        }
    }

    RegistrationDecision decision = m_service.decide(url, kind, includeSubfolders, existing);
    const auto* accepted = std::get_if<WillRegister>(&decision);
    if (accepted == nullptr) {
        return decision;
    }

    auto item = std::make_shared<models::RegisteredItem>(models::RegisteredItemFields{
        models::makeUuid(), SecurityScopedBookmark::encode(accepted->url), std::string(rawValue(accepted->kind)),
        accepted->includeSubfolders, std::chrono::system_clock::now(), lastPathComponent(accepted->url), std::nullopt});
    context.insert(item);
    try {
        context.save();
    } catch (...) {
        context.remove(item);
        throw;
    }
    return decision;
}

}  // namespace tolvane::registration
