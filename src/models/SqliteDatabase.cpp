/*
 * Wraps SQLite's C interface so that failures surface as StoreError and handles are released by
 * their owners. A Database opens the connection and keeps prepared statements by their SQL text; a
 * caller takes one, binds values, steps through its rows, reads columns and resets it. A
 * Transaction brackets such work and rolls back unless commit() succeeded.
 */
#include "models/SqliteDatabase.h"

#include <fmt/format.h>

namespace tolvane::models {

StoreError::StoreError(std::string_view step, std::string_view message, int code)
    : std::runtime_error(fmt::format("{}: {} (code {})", step, message, code)), m_code(code) {}

// Compiles just the first statement in `sql`; scripts with several go through Database::execute().
// The persistent flag tells SQLite that the statement will be kept and reused.
Statement::Statement(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
        throw StoreError("prepare", sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
    m_statement.reset(statement);
}

void Statement::check(int rc, std::string_view step) const {
    if (rc != SQLITE_OK) {
        sqlite3* db = sqlite3_db_handle(m_statement.get());
        throw StoreError(step, sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
}

// Parameter indexes start at 1, column indexes at 0. SQLite refuses to bind while a statement is
// partway through its rows, so it must be reset first.
void Statement::bindNull(int index) {
    check(sqlite3_bind_null(m_statement.get(), index), "bind");
}

void Statement::bindInt(int index, std::int64_t value) {
    check(sqlite3_bind_int64(m_statement.get(), index, value), "bind");
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may go away before
// the statement runs.
void Statement::bindText(int index, std::string_view value) {
    check(sqlite3_bind_text64(m_statement.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "bind");
}

void Statement::bindBlob(int index, std::span<const std::byte> value) {
    // A zero-length blob must still be a blob, not NULL: SQLite takes a null
    // pointer as NULL, so point at something.
    static constexpr std::byte empty{};
    const void* data = value.empty() ? &empty : value.data();
    check(sqlite3_bind_blob64(m_statement.get(), index, data, value.size(), SQLITE_TRANSIENT), "bind");
}

// Returns true while a row is ready to read and false once the statement has finished.
bool Statement::step() {
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    sqlite3* db = sqlite3_db_handle(m_statement.get());
    // The code and message are taken before the reset, since later calls on the connection can
    // overwrite both.
    const int code = sqlite3_extended_errcode(db);
    std::string message = sqlite3_errmsg(db);
    sqlite3_reset(m_statement.get());
    throw StoreError("step", message, code);
}

// Discards any rows. Bindings stay in place until reset().
void Statement::run() {
    while (step()) {
    }
}

// The result of sqlite3_reset is ignored because it repeats the last step's error, which step()
// has already thrown. Clearing the bindings keeps old values out of the next use.
void Statement::reset() {
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

// NULL reads as 0, so a caller that must tell them apart asks isNull() first.
std::int64_t Statement::intColumn(int column) const {
    return sqlite3_column_int64(m_statement.get(), column);
}

std::string Statement::textColumn(int column) const {
    // The text is fetched before its length because fetching may convert the value and change its
    // byte count.
    const auto* text = sqlite3_column_text(m_statement.get(), column);
    const int length = sqlite3_column_bytes(m_statement.get(), column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::string> Statement::optionalTextColumn(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return textColumn(column);
}

// The span points into SQLite's memory and is valid only until the next step or reset, so keep a
// copy of anything needed longer. A NULL and a zero-length blob both come back empty.
std::span<const std::byte> Statement::blobColumn(int column) const {
    const void* data = sqlite3_column_blob(m_statement.get(), column);
    const int length = sqlite3_column_bytes(m_statement.get(), column);
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::byte*>(data), static_cast<std::size_t>(length)};
}

Database::Database(const std::filesystem::path& path, OpenMode mode) {
    sqlite3* db = nullptr;
    const int access = mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, access | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    // SQLite usually returns a handle even when opening fails, so it is owned before the check and
    // gets closed on the throw.
    m_db.reset(db);
    if (rc != SQLITE_OK) {
        throw StoreError("open", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
    }
    // Waits up to 5000 milliseconds for another connection's lock before reporting busy.
    sqlite3_busy_timeout(db, 5000);
}

// Runs every statement in `sql` in turn and stops at the first failure. Earlier ones keep their
// effect unless a transaction surrounds the call.
void Database::execute(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw StoreError("exec", text, sqlite3_extended_errcode(m_db.get()));
    }
}

// The same SQL text gives the same statement, reset and unbound. Asking again while still reading
// its rows therefore ends that read.
Statement& Database::cached(const std::string& sql) {
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        found = m_statements.emplace(sql, Statement(m_db.get(), sql)).first;
    } else {
        found->second.reset();
    }
    return found->second;
}

Transaction::Transaction(Database& db) : m_db(db) {
    // IMMEDIATE takes the write lock now rather than at the first write, so a competing writer is
    // met before any work is done.
    m_db.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (m_open) {
        // Never throws from a destructor: a failed ROLLBACK leaves SQLite to
        // roll back itself when the connection closes.
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    m_db.execute("COMMIT");
    // Reached only if COMMIT succeeded; after a failure the destructor still rolls back.
    m_open = false;
}

}  // namespace tolvane::models
