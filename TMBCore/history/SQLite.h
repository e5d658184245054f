#pragma once
// The store's owners of SQLite objects: a connection, a prepared statement with bound parameters
// (values are always bound, never written into the statement's text), and a transaction that
// rolls back unless committed. SQLite failures are thrown as TMBError of TMBSQLiteErrorDomain.

#include "TMBCore/history/TMBHistoryError.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace TMB::Loftra::detail {

// A BLOB value, kept apart from TEXT.
struct SQLBlob {
    std::string bytes;
    bool operator==(const SQLBlob&) const = default;
};
// One stored value: NULL, INTEGER, REAL, TEXT or BLOB.
using SQLValue = std::variant<std::monostate, std::int64_t, double, std::string, SQLBlob>;
// Equal values; an INTEGER and a REAL holding the same number are equal.
bool sameSQLValue(const SQLValue& a, const SQLValue& b);

struct SQLiteReleaser {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

enum class OpenMode { readWrite, readOnly };

class SQLiteStatement;

class SQLiteConnection {
public:
    // Opens an existing or empty database file (SQLite creates nothing: the caller makes the file
    // with the permissions it wants first).
    SQLiteConnection(const std::filesystem::path& file, OpenMode mode);

    sqlite3* handle() const { return connection_.get(); }
    // Runs statements without parameters (schema and pragmas, all written by the store itself).
    void execute(std::string_view sql);
    SQLiteStatement prepare(std::string_view sql);
    // Throws the connection's last error.
    [[noreturn]] void fail() const;

private:
    std::unique_ptr<sqlite3, SQLiteReleaser> connection_;
};

class SQLiteStatement {
public:
    SQLiteStatement(SQLiteConnection& connection, sqlite3_stmt* statement);

    // Binds parameters 1, 2, ... in order.
    SQLiteStatement& bind(std::string_view text);
    SQLiteStatement& bind(const char* text) { return bind(std::string_view(text)); }
    SQLiteStatement& bind(const std::string& text) { return bind(std::string_view(text)); }
    SQLiteStatement& bindBlob(std::string_view bytes);
    SQLiteStatement& bind(std::int64_t number);
    SQLiteStatement& bind(double number);
    SQLiteStatement& bindNull();
    SQLiteStatement& bind(const SQLValue& value);
    SQLiteStatement& bindOptionalBlob(const std::optional<std::string>& bytes);
    SQLiteStatement& bindOptional(const std::optional<std::string>& text);

    // Steps once: true while a row is available.
    bool step();
    // Steps a statement that answers no rows.
    void run();

    bool isNull(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<std::string> optionalBlob(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    SQLValue value(int column) const;

private:
    SQLiteConnection* connection_;
    std::unique_ptr<sqlite3_stmt, SQLiteReleaser> statement_;
    int nextParameter_ = 1;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class WriteTransaction {
public:
    explicit WriteTransaction(SQLiteConnection& connection);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit();

private:
    SQLiteConnection& connection_;
    bool open_ = true;
};

// BEGIN (deferred) for a consistent read of several tables; ended on destruction.
class ReadTransaction {
public:
    explicit ReadTransaction(SQLiteConnection& connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    SQLiteConnection& connection_;
};

} // namespace TMB::Loftra::detail
