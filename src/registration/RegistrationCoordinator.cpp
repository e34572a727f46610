/*
 * Registers places in a store: it builds an index of the places already there, asks it about the
 * new ones in turn, and saves the accepted ones together. registerPlaces() does the work and
 * reports store and bookmark errors as outcomes; registerPlace() sends it a batch of one and turns
 * a failure back into an exception. Between insert() and save() the new items are pending in the
 * context, so a failed save has to remove them.
 */
#include "registration/RegistrationCoordinator.h"

#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "registration/Errors.h"
#include "registration/PlacePaths.h"
#include "registration/RegisteredPlaceIndex.h"
#include "registration/SecurityScopedBookmark.h"

#include <chrono>

namespace tolvane::registration {

namespace {

// Every registered item as the rule sees it, in the store's order. Items
// whose kind is unknown are left out, and so are places that are gone: a
// place that no longer resolves does not block its path. A stale bookmark
// is used as it resolves.
RegisteredPlaceIndex registeredPlaces(models::ModelContext& context) {
    RegisteredPlaceIndex index;
    for (const auto& item : context.fetch<models::RegisteredItem>()) {
        const auto itemKind = itemKindFromRawValue(item->kind());
        if (!itemKind) {
            continue;
        }
        // BookmarkError alone is caught: another exception leaves the loop and makes
        // registerPlaces() fail the whole batch.
        try {
            index.add({SecurityScopedBookmark::resolve(item->bookmark()).url, *itemKind});
        } catch (const BookmarkError&) {
            continue;
        }
    }
    return index;
}

// Built in place: g++ 12 warns (falsely) about moving a temporary outcome.
void append(std::vector<RegistrationOutcome>& outcomes, RegistrationDecision decision) {
    // The alternatives of a decision are also alternatives of an outcome, so the visited type
    // picks the matching one.
    std::visit(
        [&](auto&& value) {
            outcomes.emplace_back(std::in_place_type<std::decay_t<decltype(value)>>, std::move(value));
        },
        std::move(decision));
}

}  // namespace

std::vector<RegistrationOutcome> RegistrationCoordinator::registerPlaces(std::span<const PlaceRequest> places,
                                                                         models::ModelContext& context) const {
    if (places.empty()) {
        return {};
    }
    const auto everyPlaceFailed = [&](std::exception_ptr error) {
        return std::vector<RegistrationOutcome>(places.size(), RegistrationFailed{std::move(error)});
    };

    RegisteredPlaceIndex index;
    try {
        index = registeredPlaces(context);
    } catch (...) {
        return everyPlaceFailed(std::current_exception());
    }

    std::vector<RegistrationOutcome> outcomes;
    outcomes.reserve(places.size());
    std::vector<std::shared_ptr<models::RegisteredItem>> added;
    for (const PlaceRequest& place : places) {
        RegistrationDecision decision = index.decide(place.url, place.kind, place.includeSubfolders);
        // This points into decision, so decision may be moved away only after the last use of
        // accepted.
        const auto* accepted = std::get_if<WillRegister>(&decision);
        if (accepted == nullptr) {
            append(outcomes, std::move(decision));
            continue;
        }
        models::BookmarkData bookmark;
        try {
            bookmark = SecurityScopedBookmark::encode(accepted->url);
        } catch (const BookmarkError&) {
            // The place is not added to the index, so a later place inside it is not held back by
            // it.
            outcomes.emplace_back(std::in_place_type<RegistrationFailed>, std::current_exception());
            continue;
        }
        auto item = std::make_shared<models::RegisteredItem>(models::RegisteredItemFields{
            models::makeUuid(), std::move(bookmark), std::string(rawValue(accepted->kind)), accepted->includeSubfolders,
            std::chrono::system_clock::now(), lastPathComponent(accepted->url), std::nullopt});
        context.insert(item);
        added.push_back(std::move(item));
        // Later places now see this one although it is not saved yet: once a new folder
        // "/a/Photos" is accepted, "/a/Photos/x.jpg" in the same batch becomes
        // SkipChildOfRegistered.
        index.add({accepted->url, accepted->kind});
        append(outcomes, std::move(decision));
    }
    // Skips and bookmark failures leave nothing to store, and saving here could also write other
    // changes pending in the context.
    if (added.empty()) {
        return outcomes;
    }
    try {
        context.save();
    } catch (...) {
        // Out of the context again, so no later save can store a
        // registration reported as failed.
        for (const auto& item : added) {
            context.remove(item);
        }
        return everyPlaceFailed(std::current_exception());
    }
    return outcomes;
}

RegistrationDecision RegistrationCoordinator::registerPlace(const std::filesystem::path& url, ItemKind kind,
                                                            bool includeSubfolders,
                                                            models::ModelContext& context) const {
    const PlaceRequest place{url, kind, includeSubfolders};
    // One request gives exactly one outcome on each path through registerPlaces(), so front() has
    // an element.
    RegistrationOutcome outcome = std::move(registerPlaces(std::span(&place, 1), context).front());
    if (auto* registered = std::get_if<WillRegister>(&outcome)) {
        return std::move(*registered);
    }
    if (auto* duplicate = std::get_if<SkipDuplicate>(&outcome)) {
        return std::move(*duplicate);
    }
    if (auto* child = std::get_if<SkipChildOfRegistered>(&outcome)) {
        return std::move(*child);
    }
    // Failure is the one alternative left, so std::get finds it.
    std::rethrow_exception(std::get<RegistrationFailed>(outcome).error);
}

}  // namespace tolvane::registration
