#pragma once
// A thin owner layer over the SQLite C library: one connection, prepared
// statements that bind every value, and one exception type for failures.
//
// A Database and its statements belong to one thread at a time.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane::models {

// A failing SQLite call: the step that failed, SQLite's message and its
// extended result code.
class StoreError : public std::runtime_error {
public:
    StoreError(std::string_view step, std::string_view message, int code);
    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Parameters are numbered from 1, as in SQL ("?1").
    void bindNull(int index);
    void bindInt(int index, std::int64_t value);
    void bindText(int index, std::string_view value);
    void bindBlob(int index, std::span<const std::byte> value);

    // Runs to the next row: true when a row is ready, false when done.
    [[nodiscard]] bool step();
    // Runs a statement that yields no rows (or whose rows are not wanted).
    void run();
    // Clears bindings and rewinds, so the statement can run again.
    void reset();

    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] std::int64_t intColumn(int column) const;
    [[nodiscard]] std::string textColumn(int column) const;
    [[nodiscard]] std::optional<std::string> optionalTextColumn(int column) const;
    [[nodiscard]] std::span<const std::byte> blobColumn(int column) const;

private:
    void check(int rc, std::string_view step) const;

    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

class Database {
public:
    // `readOnly` connections never write and never create the file; they let a
    // worker thread read a store that another connection writes (WAL mode).
    enum class OpenMode { readWrite, readOnly };

    // Opens (creating when missing, unless read-only) the database file at
    // `path`. Throws StoreError.
    explicit Database(const std::filesystem::path& path, OpenMode mode = OpenMode::readWrite);
    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;

    // Runs SQL text that is part of the program (never built from data).
    void execute(const char* sql);
    // A prepared statement for program SQL, prepared once per connection and
    // reused; it comes back reset with no bindings.
    [[nodiscard]] Statement& cached(const std::string& sql);

    [[nodiscard]] sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    std::unordered_map<std::string, Statement> m_statements;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

}  // namespace tolvane::models
