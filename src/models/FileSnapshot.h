#pragma once
// A per-file record of a registered item. Part of the schema so that every
// store keeps one shape; nothing in the application fills it yet.

#include "models/PersistentModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::models {

class RegisteredItem;

struct FileSnapshotFields {
    std::string id;
    std::shared_ptr<RegisteredItem> registeredItem;  // the owning item, or none
    std::string relativePath;
    std::int64_t inode = 0;
    std::int64_t logicalSize = 0;
    std::int64_t physicalSize = 0;
    bool isCompressed = false;
    std::optional<std::string> algorithm;
    Date mtime;
    Date lastObservedAt;
};

class FileSnapshot : public PersistentModel<FileSnapshot, FileSnapshotFields> {
public:
    enum class Field {
        id,
        registeredItem,
        relativePath,
        inode,
        logicalSize,
        physicalSize,
        isCompressed,
        algorithm,
        mtime,
        lastObservedAt
    };

    explicit FileSnapshot(FileSnapshotFields fields);

    [[nodiscard]] const std::string& id() const { return values().id; }
    [[nodiscard]] const std::shared_ptr<RegisteredItem>& registeredItem() const { return values().registeredItem; }
    [[nodiscard]] const std::string& relativePath() const { return values().relativePath; }
    [[nodiscard]] std::int64_t inode() const { return values().inode; }
    [[nodiscard]] std::int64_t logicalSize() const { return values().logicalSize; }
    [[nodiscard]] std::int64_t physicalSize() const { return values().physicalSize; }
    [[nodiscard]] bool isCompressed() const { return values().isCompressed; }
    [[nodiscard]] const std::optional<std::string>& algorithm() const { return values().algorithm; }
    [[nodiscard]] Date mtime() const { return values().mtime; }
    [[nodiscard]] Date lastObservedAt() const { return values().lastObservedAt; }

    void setRegisteredItem(std::shared_ptr<RegisteredItem> value) {
        set(&FileSnapshotFields::registeredItem, std::move(value));
    }
    void setRelativePath(const std::string& value);
    void setInode(std::int64_t value) { set(&FileSnapshotFields::inode, value); }
    void setLogicalSize(std::int64_t value) { set(&FileSnapshotFields::logicalSize, value); }
    void setPhysicalSize(std::int64_t value) { set(&FileSnapshotFields::physicalSize, value); }
    void setIsCompressed(bool value) { set(&FileSnapshotFields::isCompressed, value); }
    void setAlgorithm(const std::optional<std::string>& value);
    void setMtime(Date value) { set(&FileSnapshotFields::mtime, value); }
    void setLastObservedAt(Date value) { set(&FileSnapshotFields::lastObservedAt, value); }
};

}  // namespace tolvane::models
