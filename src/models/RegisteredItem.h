#pragma once
// A registered file or folder.

#include "models/PersistentModel.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::models {

using BookmarkData = std::vector<std::byte>;

struct RegisteredItemFields {
    std::string id;         // UUID text
    BookmarkData bookmark;  // the place's bookmark
    std::string kind;       // "file" or "folder"
    bool includeSubfolders = false;
    Date registeredAt;
    std::string displayName;
    std::optional<std::string> notes;
};

// Its snapshots (the to-many side of FileSnapshot::registeredItem) are read
// through ModelContext::snapshots(of:); deleting the item deletes them.
// Text fields hold valid UTF-8 (see Text.h): a setter converts its input.
class RegisteredItem : public PersistentModel<RegisteredItem, RegisteredItemFields> {
public:
    enum class Field { id, bookmark, kind, includeSubfolders, registeredAt, displayName, notes };

    explicit RegisteredItem(RegisteredItemFields fields);

    [[nodiscard]] const std::string& id() const { return values().id; }
    [[nodiscard]] const BookmarkData& bookmark() const { return values().bookmark; }
    [[nodiscard]] const std::string& kind() const { return values().kind; }
    [[nodiscard]] bool includeSubfolders() const { return values().includeSubfolders; }
    [[nodiscard]] Date registeredAt() const { return values().registeredAt; }
    [[nodiscard]] const std::string& displayName() const { return values().displayName; }
    [[nodiscard]] const std::optional<std::string>& notes() const { return values().notes; }

    void setId(const std::string& value);
    void setBookmark(BookmarkData value) { set(&RegisteredItemFields::bookmark, std::move(value)); }
    void setKind(const std::string& value);
    void setIncludeSubfolders(bool value) { set(&RegisteredItemFields::includeSubfolders, value); }
    void setRegisteredAt(Date value) { set(&RegisteredItemFields::registeredAt, value); }
    void setDisplayName(const std::string& value);
    void setNotes(const std::optional<std::string>& value);
};

}  // namespace tolvane::models
