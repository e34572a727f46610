#pragma once
// The store's schema versions and the migration plan between them.
//
// Version 1.0.0 holds RegisteredItem, FileSnapshot and CompressionLog;
// 2.0.0 adds IncompressibleFile and changes nothing else. The version a
// store file is at is recorded inside the file.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::models {

class Database;

struct VersionIdentifier {
    int major = 0;
    int minor = 0;
    int patch = 0;

    [[nodiscard]] std::string text() const;
    [[nodiscard]] static std::optional<VersionIdentifier> parse(std::string_view text);
    friend auto operator<=>(const VersionIdentifier&, const VersionIdentifier&) = default;
};

struct VersionedSchema {
    VersionIdentifier versionIdentifier;
    std::vector<std::string_view> models;  // entity names, in order
};

[[nodiscard]] const VersionedSchema& schemaV1();
[[nodiscard]] const VersionedSchema& schemaV2();
// The schema new stores are created at and older ones are upgraded to.
[[nodiscard]] const VersionedSchema& currentSchema();

// The version recorded in the open store, or nothing for a database that
// holds no tables at all (a new file). Throws StoreError when the file is
// not a store of this application.
[[nodiscard]] std::optional<VersionIdentifier> recordedSchemaVersion(Database& db);

// Creates the 1.0.0 tables in an empty database and records 1.0.0.
void createSchemaV1(Database& db);

// Brings the open database to the current schema: creates a new store at
// 1.0.0 and then runs every upgrade stage in order, all in one transaction.
// Each stage is lightweight (adds tables, keeps every row). Throws
// StoreError, leaving the file as it was, for a version this program does
// not know.
void migrateToCurrentSchema(Database& db);

}  // namespace tolvane::models
