#pragma once
// How each model maps to its table: the column names in field order and
// the binding and reading of field values. Internal to the store.

#include "models/CompressionLog.h"
#include "models/FileSnapshot.h"
#include "models/IncompressibleFile.h"
#include "models/RegisteredItem.h"
#include "models/SqliteDatabase.h"

#include <array>
#include <chrono>
#include <string_view>

namespace tolvane::models::detail {

[[nodiscard]] inline std::int64_t storedDate(Date date) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}
[[nodiscard]] inline Date dateFromStored(std::int64_t nanoseconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

inline void bindOptionalText(Statement& s, int index, const std::optional<std::string>& text) {
    if (text) {
        s.bindText(index, *text);
    } else {
        s.bindNull(index);
    }
}

template <typename Model>
struct EntityTable;

// bind() binds the fields to parameters first..first+n-1 in column order;
// read() reads them from columns first..first+n-1. A relationship column is
// bound and read by the context, which knows the related rows.

template <>
struct EntityTable<RegisteredItem> {
    static constexpr std::string_view name = "RegisteredItem";
    static constexpr std::array<std::string_view, 7> columns = {
        "id", "bookmark", "kind", "includeSubfolders", "registeredAt", "displayName", "notes"};
    static constexpr std::string_view uniqueColumn{};
    static constexpr int relationshipColumn = -1;

    static void bind(Statement& s, int first, const RegisteredItemFields& f) {
        s.bindText(first, f.id);
        s.bindBlob(first + 1, f.bookmark);
        s.bindText(first + 2, f.kind);
        s.bindInt(first + 3, f.includeSubfolders ? 1 : 0);
        s.bindInt(first + 4, storedDate(f.registeredAt));
        s.bindText(first + 5, f.displayName);
        bindOptionalText(s, first + 6, f.notes);
    }
    static RegisteredItemFields read(const Statement& s, int first) {
        RegisteredItemFields f;
        f.id = s.textColumn(first);
        const auto blob = s.blobColumn(first + 1);
        f.bookmark.assign(blob.begin(), blob.end());
        f.kind = s.textColumn(first + 2);
        f.includeSubfolders = s.intColumn(first + 3) != 0;
        f.registeredAt = dateFromStored(s.intColumn(first + 4));
        f.displayName = s.textColumn(first + 5);
        f.notes = s.optionalTextColumn(first + 6);
        return f;
    }
};

template <>
struct EntityTable<FileSnapshot> {
    static constexpr std::string_view name = "FileSnapshot";
    static constexpr std::array<std::string_view, 10> columns = {
        "id",           "registeredItem", "relativePath", "inode", "logicalSize",
        "physicalSize", "isCompressed",   "algorithm",    "mtime", "lastObservedAt"};
    static constexpr std::string_view uniqueColumn{};
    static constexpr int relationshipColumn = 1;

    static void bind(Statement& s, int first, const FileSnapshotFields& f) {
        s.bindText(first, f.id);
        s.bindText(first + 2, f.relativePath);
        s.bindInt(first + 3, f.inode);
        s.bindInt(first + 4, f.logicalSize);
        s.bindInt(first + 5, f.physicalSize);
        s.bindInt(first + 6, f.isCompressed ? 1 : 0);
        bindOptionalText(s, first + 7, f.algorithm);
        s.bindInt(first + 8, storedDate(f.mtime));
        s.bindInt(first + 9, storedDate(f.lastObservedAt));
    }
    static FileSnapshotFields read(const Statement& s, int first) {
        FileSnapshotFields f;
        f.id = s.textColumn(first);
        f.relativePath = s.textColumn(first + 2);
        f.inode = s.intColumn(first + 3);
        f.logicalSize = s.intColumn(first + 4);
        f.physicalSize = s.intColumn(first + 5);
        f.isCompressed = s.intColumn(first + 6) != 0;
        f.algorithm = s.optionalTextColumn(first + 7);
        f.mtime = dateFromStored(s.intColumn(first + 8));
        f.lastObservedAt = dateFromStored(s.intColumn(first + 9));
        return f;
    }
};

template <>
struct EntityTable<CompressionLog> {
    static constexpr std::string_view name = "CompressionLog";
    static constexpr std::array<std::string_view, 10> columns = {"id",         "executedAt",  "operation", "targetPath",
                                                                 "sizeBefore", "sizeAfter",   "algorithm", "durationMs",
                                                                 "success",    "errorMessage"};
    static constexpr std::string_view uniqueColumn{};
    static constexpr int relationshipColumn = -1;

    static void bind(Statement& s, int first, const CompressionLogFields& f) {
        s.bindText(first, f.id);
        s.bindInt(first + 1, storedDate(f.executedAt));
        s.bindText(first + 2, f.operation);
        s.bindText(first + 3, f.targetPath);
        s.bindInt(first + 4, f.sizeBefore);
        s.bindInt(first + 5, f.sizeAfter);
        s.bindText(first + 6, f.algorithm);
        s.bindInt(first + 7, f.durationMs);
        s.bindInt(first + 8, f.success ? 1 : 0);
        bindOptionalText(s, first + 9, f.errorMessage);
    }
    static CompressionLogFields read(const Statement& s, int first) {
        CompressionLogFields f;
        f.id = s.textColumn(first);
        f.executedAt = dateFromStored(s.intColumn(first + 1));
        f.operation = s.textColumn(first + 2);
        f.targetPath = s.textColumn(first + 3);
        f.sizeBefore = s.intColumn(first + 4);
        f.sizeAfter = s.intColumn(first + 5);
        f.algorithm = s.textColumn(first + 6);
        f.durationMs = s.intColumn(first + 7);
        f.success = s.intColumn(first + 8) != 0;
        f.errorMessage = s.optionalTextColumn(first + 9);
        return f;
    }
};

template <>
struct EntityTable<IncompressibleFile> {
    static constexpr std::string_view name = "IncompressibleFile";
    static constexpr std::array<std::string_view, 3> columns = {"targetPath", "recordedAt", "sizeAtRecord"};
    // Saving a new row whose targetPath is stored updates that row.
    static constexpr std::string_view uniqueColumn = "targetPath";
    static constexpr int relationshipColumn = -1;

    static void bind(Statement& s, int first, const IncompressibleFileFields& f) {
        s.bindText(first, f.targetPath);
        s.bindInt(first + 1, storedDate(f.recordedAt));
        s.bindInt(first + 2, f.sizeAtRecord);
    }
    static IncompressibleFileFields read(const Statement& s, int first) {
        IncompressibleFileFields f;
        f.targetPath = s.textColumn(first);
        f.recordedAt = dateFromStored(s.intColumn(first + 1));
        f.sizeAtRecord = s.intColumn(first + 2);
        return f;
    }
};

}  // namespace tolvane::models::detail
