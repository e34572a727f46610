#pragma once
// A file that compression skips from now on (it did not shrink, or it has a
// resource fork). The store holds at most one row per `targetPath`: saving a
// new object whose path is already stored updates that row instead.

#include "models/PersistentModel.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tolvane::models {

struct IncompressibleFileFields {
    std::string targetPath;  // text form of the path (Text.h)
    Date recordedAt;
    std::int64_t sizeAtRecord = 0;
};

class ModelContext;

class IncompressibleFile : public PersistentModel<IncompressibleFile, IncompressibleFileFields> {
public:
    enum class Field { targetPath, recordedAt, sizeAtRecord };

    explicit IncompressibleFile(IncompressibleFileFields fields);

    [[nodiscard]] const std::string& targetPath() const { return values().targetPath; }
    [[nodiscard]] Date recordedAt() const { return values().recordedAt; }
    [[nodiscard]] std::int64_t sizeAtRecord() const { return values().sizeAtRecord; }

    void setTargetPath(const std::string& value);
    void setRecordedAt(Date value) { set(&IncompressibleFileFields::recordedAt, value); }
    void setSizeAtRecord(std::int64_t value) { set(&IncompressibleFileFields::sizeAtRecord, value); }

    // Paths are compared in their stored text form, support::pathText() (support/Utf8Text.h).
    using PathAndSize = std::pair<std::filesystem::path, std::int64_t>;

    // Every stored row by its path (the first fetched wins a tie). A failed
    // fetch gives an empty table, silently. Never throws.
    [[nodiscard]] static std::unordered_map<std::string, std::shared_ptr<IncompressibleFile>> recordsByPath(
        ModelContext& context);
    // The set of recorded paths; empty, silently, when the fetch fails.
    [[nodiscard]] static std::unordered_set<std::string> allPaths(ModelContext& context);
    // Records each (path, size) pair in order, all with one date: a stored
    // path gets the new date and size, a new one a new row; a path repeated
    // in the list keeps its first pair. One fetch per call, however long the
    // list; an empty list fetches nothing. Does not save and never throws.
    static void record(std::span<const PathAndSize> files, ModelContext& context);
};

}  // namespace tolvane::models
