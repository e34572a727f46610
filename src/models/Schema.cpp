/*
 * Brings a store's tables to the current schema by running SQL scripts inside one transaction. The
 * recorded version is read from StoreMetadata, an empty database first gets the 1.0.0 tables, and
 * then each stage whose starting version matches is run. The scripts write the new version into
 * the store themselves, while the migration keeps a matching copy in memory to choose the next
 * stage. The commit comes after the final version check, so an unknown version leaves the file
 * untouched.
 */
#include "models/Schema.h"

#include "models/SqliteDatabase.h"

#include <charconv>
#include <fmt/format.h>

namespace tolvane::models {

namespace {

// Dates are stored as nanoseconds since 1970 UTC (the resolution of
// std::chrono::system_clock here), so they read back exactly; booleans as
// 0 and 1. `pk` is the store's row identity and is never reused.
constexpr const char* schemaV1Sql = R"sql(
CREATE TABLE StoreMetadata (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE RegisteredItem (
  pk INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL,
  bookmark BLOB NOT NULL,
  kind TEXT NOT NULL,
  includeSubfolders INTEGER NOT NULL,
  registeredAt INTEGER NOT NULL,
  displayName TEXT NOT NULL,
  notes TEXT
);
CREATE TABLE FileSnapshot (
  pk INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL,
  registeredItem INTEGER REFERENCES RegisteredItem(pk) ON DELETE CASCADE,
  relativePath TEXT NOT NULL,
  inode INTEGER NOT NULL,
  logicalSize INTEGER NOT NULL,
  physicalSize INTEGER NOT NULL,
  isCompressed INTEGER NOT NULL,
  algorithm TEXT,
  mtime INTEGER NOT NULL,
  lastObservedAt INTEGER NOT NULL
);
-- Lets the cascade find an item's snapshots without a full scan.
CREATE INDEX FileSnapshotByItem ON FileSnapshot(registeredItem);
CREATE TABLE CompressionLog (
  pk INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL,
  executedAt INTEGER NOT NULL,
  operation TEXT NOT NULL,
  targetPath TEXT NOT NULL,
  sizeBefore INTEGER NOT NULL,
  sizeAfter INTEGER NOT NULL,
  algorithm TEXT NOT NULL,
  durationMs INTEGER NOT NULL,
  success INTEGER NOT NULL,
  errorMessage TEXT
);
INSERT INTO StoreMetadata (key, value) VALUES ('schemaVersion', '1.0.0');
)sql";

// The lightweight stage from 1.0.0 to 2.0.0: one new, empty table.
constexpr const char* stageV1toV2Sql = R"sql(
CREATE TABLE IncompressibleFile (
  pk INTEGER PRIMARY KEY AUTOINCREMENT,
  targetPath TEXT NOT NULL UNIQUE,
  recordedAt INTEGER NOT NULL,
  sizeAtRecord INTEGER NOT NULL
);
UPDATE StoreMetadata SET value = '2.0.0' WHERE key = 'schemaVersion';
)sql";

// One upgrade step, chosen when the store is exactly at `from`. The script must also set the
// recorded version to `to`, because the loop that runs it updates just its own copy.
struct MigrationStage {
    VersionIdentifier from;
    VersionIdentifier to;
    const char* sql;
};

// TolvaneMigrationPlan: the schemas in order and one stage between them.
constexpr MigrationStage migrationPlan[] = {
    {{1, 0, 0}, {2, 0, 0}, stageV1toV2Sql},
};

// The reset before returning ends the read and drops the bound name, so the cached statement does
// not stay open in the surrounding transaction.
bool hasTable(Database& db, const char* name) {
    auto& statement = db.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    statement.bindText(1, name);
    const bool found = statement.step();
    statement.reset();
    return found;
}

}  // namespace

std::string VersionIdentifier::text() const {
    return fmt::format("{}.{}.{}", major, minor, patch);
}

std::optional<VersionIdentifier> VersionIdentifier::parse(std::string_view text) {
    VersionIdentifier version;
    int* parts[] = {&version.major, &version.minor, &version.patch};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i != 0) {
            if (at == end || *at != '.') {
                return std::nullopt;
            }
            ++at;
        }
        // A number too large for int is reported through `ec`. A minus sign does parse, which is
        // why negative values are refused separately.
        const auto [next, ec] = std::from_chars(at, end, *parts[i]);
        if (ec != std::errc() || next == at || *parts[i] < 0) {
            return std::nullopt;
        }
        at = next;
    }
    if (at != end) {
        return std::nullopt;
    }
    return version;
}

// Built on the first call and kept for the program's life, so the reference stays valid. The
// tables come from the SQL script, not from this list of names, so the two have to be changed
// together.
const VersionedSchema& schemaV1() {
    static const VersionedSchema schema{{1, 0, 0}, {"RegisteredItem", "FileSnapshot", "CompressionLog"}};
    return schema;
}

const VersionedSchema& schemaV2() {
    static const VersionedSchema schema{{2, 0, 0},
                                        {"RegisteredItem", "FileSnapshot", "CompressionLog", "IncompressibleFile"}};
    return schema;
}

// Moving this to a newer schema needs a stage in the migration plan that ends there, or migration
// throws for every store.
const VersionedSchema& currentSchema() {
    return schemaV2();
}

// Three cases are told apart: no tables at all means a new file, tables without StoreMetadata mean
// some other database, and StoreMetadata without a readable version means a damaged store.
std::optional<VersionIdentifier> recordedSchemaVersion(Database& db) {
    if (!hasTable(db, "StoreMetadata")) {
        auto& any = db.cached("SELECT 1 FROM sqlite_master WHERE type = 'table'");
        const bool hasTables = any.step();
        any.reset();
        if (hasTables) {
            throw StoreError("open", "the file is not a Tolvane store", SQLITE_NOTADB);
        }
        return std::nullopt;
    }
    auto& statement = db.cached("SELECT value FROM StoreMetadata WHERE key = 'schemaVersion'");
    if (!statement.step()) {
        throw StoreError("open", "the store records no schema version", SQLITE_CORRUPT);
    }
    // The text is copied out before the reset, which invalidates SQLite's own column memory.
    const std::string text = statement.textColumn(0);
    statement.reset();
    const auto version = VersionIdentifier::parse(text);
    if (!version) {
        throw StoreError("open", fmt::format("unreadable schema version \"{}\"", text), SQLITE_CORRUPT);
    }
    return version;
}

// Opens no transaction of its own, so the caller's transaction is what makes the several
// statements take effect together. It fails if one of the tables already exists.
void createSchemaV1(Database& db) {
    db.execute(schemaV1Sql);
}

// The version is read after the transaction has taken the write lock, so no other connection can
// migrate the store between the check and the upgrade.
void migrateToCurrentSchema(Database& db) {
    Transaction transaction(db);
    auto version = recordedSchemaVersion(db);
    if (!version) {
        createSchemaV1(db);
        version = schemaV1().versionIdentifier;
    }
    // One pass is enough while stages are listed in ascending order, since each one leaves
    // `version` where the next begins. A new store goes from 1.0.0 to 2.0.0 here just like an old
    // one, and a store already at 2.0.0 matches no stage.
    for (const auto& stage : migrationPlan) {
        if (*version == stage.from) {
            db.execute(stage.sql);
            version = stage.to;
        }
    }
    // A store at 3.0.0, for example, matches no stage and ends here; the throw destroys the
    // transaction, which rolls back.
    if (*version != currentSchema().versionIdentifier) {
        throw StoreError("open", fmt::format("unsupported schema version {}", version->text()), SQLITE_CANTOPEN);
    }
    transaction.commit();
}

}  // namespace tolvane::models
