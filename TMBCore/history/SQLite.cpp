// The RAII owners of SQLite connections, statements and transactions.

#include "TMBCore/history/SQLite.h"

namespace TMB::Loftra::detail {

namespace {

// Another process may hold the database for a moment (a second instance of the program).
constexpr int busyTimeoutMilliseconds = 5000;

} // namespace

// INTEGER 3 equals REAL 3.0, but TEXT "3" equals neither of them, because text is never parsed
// into a number here.
bool sameSQLValue(const SQLValue& a, const SQLValue& b)
{
    const auto number = [](const SQLValue& value) -> std::optional<double> {
        if (const auto* integer = std::get_if<std::int64_t>(&value))
            return static_cast<double>(*integer);
        if (const auto* real = std::get_if<double>(&value))
            return *real;
        return std::nullopt;
    };
    // Two integers are compared as 64-bit values. Through double, 9007199254740993 would round to
    // 9007199254740992 and the two would wrongly count as equal.
    if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b))
        return a == b;
    const auto numberA = number(a);
    const auto numberB = number(b);
    if (numberA && numberB)
        return *numberA == *numberB;
    // At least one side is not a number here. The variant compares the held type first, so TEXT
    // and BLOB with the same bytes differ, while two NULLs are equal.
    return a == b;
}

SQLiteConnection::SQLiteConnection(const std::filesystem::path& file, OpenMode mode)
{
    // NOMUTEX means SQLite does not serialise calls on this connection, so callers must keep two
    // threads from using it at once. EXRESCODE makes calls return extended result codes.
    const int flags = (mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &opened, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails. Owning it before the result is
    // checked closes it if the constructor throws, and lets fail() read its message.
    connection_.reset(opened);
    if (result != SQLITE_OK) {
        // Without a handle there is no connection to ask, so the message is derived from the
        // result code alone.
        if (!opened)
            throw TMBError(TMBSQLiteErrorDomain, result, sqlite3_errstr(result));
        fail();
    }
    sqlite3_busy_timeout(opened, busyTimeoutMilliseconds);
    // A database from elsewhere may carry triggers or views; none of them may run our functions.
    sqlite3_db_config(opened, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(opened, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

void SQLiteConnection::execute(std::string_view sql)
{
    // The copy supplies the terminating zero that a view need not have. Several statements may
    // follow one another; the first failure stops the rest, and earlier ones stay done unless a
    // transaction surrounds them.
    if (sqlite3_exec(handle(), std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
}

SQLiteStatement SQLiteConnection::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so the view needs no terminator. Only the first statement in the text
    // is compiled; the null tail argument discards whatever follows it.
    if (sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        fail();
    }
    // The statement keeps a pointer to this object for reporting errors, so the connection must
    // neither move nor be destroyed while the statement is in use.
    return SQLiteStatement(*this, statement);
}

// Reads the connection's current error state, so it must be called before another SQLite call on
// the same connection replaces it.
void SQLiteConnection::fail() const
{
    throw TMBError(TMBSQLiteErrorDomain, sqlite3_extended_errcode(handle()), sqlite3_errmsg(handle()));
}

// Takes ownership of the compiled statement. Neither the statement nor the parameter counter is
// ever reset, so one object serves one set of values; binding past the last parameter throws.
SQLiteStatement::SQLiteStatement(SQLiteConnection& connection, sqlite3_stmt* statement)
    : connection_(&connection), statement_(statement)
{
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may end as soon as this
// returns.
SQLiteStatement& SQLiteStatement::bind(std::string_view text)
{
    // SQLite binds a null pointer as NULL; an empty view may have one, and is still empty text.
    if (sqlite3_bind_text64(statement_.get(), nextParameter_++, text.data() ? text.data() : "", text.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        connection_->fail();
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bindBlob(std::string_view bytes)
{
    // Likewise an empty BLOB is still a BLOB, not NULL.
    static const char empty = 0;
    if (sqlite3_bind_blob64(statement_.get(), nextParameter_++, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                            SQLITE_TRANSIENT) != SQLITE_OK) {
        connection_->fail();
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(std::int64_t number)
{
    if (sqlite3_bind_int64(statement_.get(), nextParameter_++, number) != SQLITE_OK)
        connection_->fail();
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(double number)
{
    if (sqlite3_bind_double(statement_.get(), nextParameter_++, number) != SQLITE_OK)
        connection_->fail();
    return *this;
}

SQLiteStatement& SQLiteStatement::bindNull()
{
    if (sqlite3_bind_null(statement_.get(), nextParameter_++) != SQLITE_OK)
        connection_->fail();
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(const SQLValue& value)
{
    std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            // The first two branches are needed: a monostate or an SQLBlob passed to bind() would
            // convert back to SQLValue, pick this overload again and recurse without end.
            if constexpr (std::is_same_v<T, std::monostate>) {
                bindNull();
            } else if constexpr (std::is_same_v<T, SQLBlob>) {
                bindBlob(held.bytes);
            } else {
                bind(held);
            }
        },
        value);
    return *this;
}

// An absent value becomes NULL, a present but empty one a zero-length BLOB; optionalBlob() reads
// the two back as different.
SQLiteStatement& SQLiteStatement::bindOptionalBlob(const std::optional<std::string>& bytes)
{
    return bytes ? bindBlob(*bytes) : bindNull();
}

SQLiteStatement& SQLiteStatement::bindOptional(const std::optional<std::string>& text)
{
    return text ? bind(*text) : bindNull();
}

// Column values may be read only after this returned true. Once it has returned false, do not call
// it again: SQLite may start the statement over.
bool SQLiteStatement::step()
{
    const int result = sqlite3_step(statement_.get());
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    connection_->fail();
}

void SQLiteStatement::run()
{
    // Stepping to the end matters, since a statement that does answer rows would otherwise stop at
    // its first one, unfinished.
    while (step()) {}
}

bool SQLiteStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::string SQLiteStatement::text(int column) const
{
    // The order matters: sqlite3_column_text may convert the value to UTF-8, and the byte count
    // must be that of the converted text. Using the count keeps embedded zero bytes.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return bytes ? std::string(bytes, sqlite3_column_bytes(statement_.get(), column)) : std::string();
}

std::string SQLiteStatement::blob(int column) const
{
    // SQLite returns a null pointer for a zero-length BLOB as well as for NULL, so both read as an
    // empty string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
    return bytes ? std::string(bytes, sqlite3_column_bytes(statement_.get(), column)) : std::string();
}

std::optional<std::string> SQLiteStatement::optionalText(int column) const
{
    // The type is asked before the text is read, because a conversion made by the read leaves the
    // reported type undefined.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::string> SQLiteStatement::optionalBlob(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return blob(column);
}

std::int64_t SQLiteStatement::integer(int column) const
{
    return sqlite3_column_int64(statement_.get(), column);
}

double SQLiteStatement::real(int column) const
{
    return sqlite3_column_double(statement_.get(), column);
}

SQLValue SQLiteStatement::value(int column) const
{
    // This is the type of the stored value, not the column's declared one, which SQLite does not
    // strictly enforce. Binding the result again keeps its type.
    switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_INTEGER:
        return integer(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB:
        return SQLBlob{blob(column)};
    default:
        return std::monostate{};
    }
}

WriteTransaction::WriteTransaction(SQLiteConnection& connection) : connection_(connection)
{
    // IMMEDIATE takes the write lock at once, so no other writer can change what is read before
    // the write. If this throws, the destructor does not run and nothing is rolled back.
    connection_.execute("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction()
{
    // The result is ignored because a destructor must not throw.
    if (open_)
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit()
{
    connection_.execute("COMMIT");
    // Reached only when COMMIT succeeded; after a failure the flag stays true and the destructor
    // rolls back.
    open_ = false;
}

ReadTransaction::ReadTransaction(SQLiteConnection& connection) : connection_(connection)
{
    // A deferred BEGIN takes no lock yet; the consistent view starts with the first read that
    // follows.
    connection_.execute("BEGIN");
}

ReadTransaction::~ReadTransaction()
{
    sqlite3_exec(connection_.handle(), "COMMIT", nullptr, nullptr, nullptr);
}

} // namespace TMB::Loftra::detail
