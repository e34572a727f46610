#pragma once
// The rule that says whether a place may be registered, given the places
// already registered. Pure: no store, no file system.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::registration {

enum class ItemKind { file, folder };
inline constexpr std::array<ItemKind, 2> allItemKinds = {ItemKind::file, ItemKind::folder};

// "file" or "folder": what RegisteredItem::kind stores.
[[nodiscard]] std::string_view rawValue(ItemKind kind);
// Exactly "file" or "folder" (case-sensitive); nothing otherwise.
[[nodiscard]] std::optional<ItemKind> itemKindFromRawValue(std::string_view text);

// One registered place as the rule sees it.
struct ExistingRegistration {
    std::filesystem::path url;  // where its bookmark resolves to now
    ItemKind kind = ItemKind::file;
    friend bool operator==(const ExistingRegistration&, const ExistingRegistration&) = default;
};

struct WillRegister {
    std::filesystem::path url;  // the standardized new place
    ItemKind kind = ItemKind::file;
    bool includeSubfolders = false;
    friend bool operator==(const WillRegister&, const WillRegister&) = default;
};
struct SkipDuplicate {
    std::filesystem::path canonical;  // the standardized registration it duplicates
    friend bool operator==(const SkipDuplicate&, const SkipDuplicate&) = default;
};
struct SkipChildOfRegistered {
    std::filesystem::path parent;  // the standardized registered folder
    friend bool operator==(const SkipChildOfRegistered&, const SkipChildOfRegistered&) = default;
};
using RegistrationDecision = std::variant<WillRegister, SkipDuplicate, SkipChildOfRegistered>;

class RegistrationService {
public:
    // The first existing registration (in the order given) that the new
    // place duplicates (same canonical path) or lies inside (a folder whose
    // canonical path followed by "/" begins the new one) decides; otherwise
    // the place may be registered. The new place's kind plays no part, nor
    // the existing folder's include-subfolders setting. Paths compare as
    // bytes, case-sensitively, after standardization.
    [[nodiscard]] RegistrationDecision decide(const std::filesystem::path& url, ItemKind kind, bool includeSubfolders,
                                              const std::vector<ExistingRegistration>& existing) const;

    // The path's text with trailing "/" removed while longer than one
    // character.
    [[nodiscard]] static std::string canonicalPath(const std::filesystem::path& url);
};

}  // namespace tolvane::registration
