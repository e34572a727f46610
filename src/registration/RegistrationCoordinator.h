#pragma once
// Registration of a place: the rule applied to every registered item, and
// the new item written to the store when the rule allows it.

#include "registration/RegistrationOutcome.h"
#include "registration/RegistrationService.h"

#include <filesystem>
#include <span>
#include <vector>

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::registration {

class RegistrationCoordinator {
public:
    explicit RegistrationCoordinator(RegistrationService service = {}) : m_service(service) {}

    // Fetches every registered item, resolves its bookmark (items whose kind
    // is unknown or whose bookmark does not resolve are left out; a stale
    // bookmark is used as it resolves) and applies the rule. When it allows
    // the place, makes its bookmark, inserts a new RegisteredItem and saves.
    //
    // Returns the decision (WillRegister once the item is saved). Throws
    // models::StoreError when the fetch or the save fails, BookmarkError
    // (creationFailed) when the place cannot be bookmarked. A failed save
    // takes the new item out of the context again, so no later save can
    // store a registration reported as failed; other pending changes of the
    // context stay as they were. Runs on the thread that owns the context.
    [[nodiscard]] RegistrationDecision registerPlace(const std::filesystem::path& url, ItemKind kind,
                                                     bool includeSubfolders, models::ModelContext& context) const;

    // Registers many places in one transaction: the registered items are
    // fetched and their bookmarks resolved once, each place is decided by
    // the same rule against them and against the places of this batch
    // accepted before it, and the store is saved once. Returns one outcome
    // per place, in order; each is what registerPlace() would have returned
    // or thrown for that place had the places been registered one by one.
    //
    // A place that cannot be bookmarked fails alone; the others go on. When
    // the fetch or the save fails, every place of the batch fails with that
    // error and none of the batch is stored or left pending in the context
    // (other pending changes stay as they were). No save happens when no
    // place was accepted. Never throws for a store or bookmark failure.
    // Runs on the thread that owns the context.
    [[nodiscard]] std::vector<RegistrationOutcome> registerPlaces(std::span<const PlaceRequest> places,
                                                                  models::ModelContext& context) const;

    [[nodiscard]] const RegistrationService& service() const { return m_service; }

private:
    RegistrationService m_service;
};

}  // namespace tolvane::registration
