#pragma once
// What a batch registration is asked and what it answers per place.

#include "registration/RegistrationService.h"

#include <exception>
#include <filesystem>
#include <variant>

namespace tolvane::registration {

// One place to register: as the arguments of a single registration.
struct PlaceRequest {
    std::filesystem::path url;
    ItemKind kind = ItemKind::file;
    bool includeSubfolders = false;  // callers pass false for a file
    friend bool operator==(const PlaceRequest&, const PlaceRequest&) = default;
};

// The place was not registered because of an error: the error a single
// registration would have thrown (models::StoreError for the fetch or the
// save, BookmarkError for a place that cannot be bookmarked). Rethrow it to
// word it, e.g. std::rethrow_exception(failed.error) inside a try block.
struct RegistrationFailed {
    std::exception_ptr error;
    friend bool operator==(const RegistrationFailed&, const RegistrationFailed&) = default;
};

// Per place: registered (WillRegister), already registered (SkipDuplicate),
// inside a registered folder (SkipChildOfRegistered), or failed.
using RegistrationOutcome = std::variant<WillRegister, SkipDuplicate, SkipChildOfRegistered, RegistrationFailed>;

}  // namespace tolvane::registration
