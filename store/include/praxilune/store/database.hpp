// The local SQLite database: one file, shared by every thread of the process.
//
// Threading: every method may be called from any thread. Each thread gets its
// own SQLite connection to the file (WAL journal, busy timeout), opened on the
// thread's first statement and kept until the Database is destroyed. Most
// writes are a single statement (an upsert, an "insert or ignore" or an
// "insert or replace"); writes that only make sense together run inside
// `transaction`, which groups the statements of the calling thread.
//
// Failures: every method throws StoreError carrying SQLite's own message.
// Statement texts are constants of this module; every value that comes from
// the learner, a file or the service is passed as a bound parameter (?1, ?2 …;
// one number may stand several times and then binds the same value).
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace praxilune {

// A failed database operation; `what()` is the database's own text.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    StoreError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    // SQLite's primary result code (SQLITE_CORRUPT, SQLITE_BUSY …); 0 when
    // the failure is not SQLite's own (a folder that cannot be made).
    int code() const { return code_; }

  private:
    int code_ = 0;
};

// One bound value. Text is bound without copying, so the text must outlive
// the call that takes it (temporaries in the argument list do).
class SqlParam {
  public:
    SqlParam(std::nullptr_t) {}
    template <std::integral T>
    SqlParam(T v) : value_(static_cast<std::int64_t>(v)) {}
    SqlParam(double v) : value_(v) {}
    SqlParam(std::string_view v) : value_(v) {}
    SqlParam(const std::string& v) : value_(std::string_view(v)) {}
    SqlParam(const char* v) : value_(std::string_view(v)) {}

    using Value = std::variant<std::monostate, std::int64_t, double, std::string_view>;
    const Value& value() const { return value_; }

  private:
    Value value_;
};

// One result row while it is being read; valid only inside the callback.
class SqlRow {
  public:
    explicit SqlRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
    bool isNull(int column) const;
    std::string text(int column) const;           // "" for NULL
    std::int64_t integer(int column) const;       // 0 for NULL; reals are truncated
    double real(int column) const;                // 0 for NULL
    std::string_view textView(int column) const;  // valid until the next column access
    int columnCount() const;

  private:
    sqlite3_stmt* stmt_;
};

using SqlParams = std::initializer_list<SqlParam>;

class Database {
  public:
    // Nothing is opened yet; the first statement (or `open`) does that.
    explicit Database(std::filesystem::path path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Creates the file (and its folder) when absent and brings the schema up
    // to date: the twelve tables in their order, the column migrations, then
    // the indexes.
    // Runs once; later calls return at once. A failure is remembered: this
    // call and every later statement throw the same error, with no retry,
    // until a new Database is made for the file.
    void open();

    // Runs one statement and returns the number of rows it changed.
    int execute(std::string_view sql, SqlParams params = {});

    // Runs one query and calls `onRow` for each result row, in order.
    void select(std::string_view sql, SqlParams params,
                const std::function<void(const SqlRow&)>& onRow);

    // Runs `work` as one transaction: the statements it runs through this
    // Database on the calling thread are committed together when it returns,
    // and rolled back when it throws (the exception is passed on), so a
    // failure or a killed process leaves all of them or none. The write lock
    // is taken at the start (other threads' writers wait up to the busy
    // timeout), so keep `work` to database statements. A transaction begun
    // inside another on the same thread is a savepoint of the outer one:
    // its failure undoes only its own statements.
    void transaction(const std::function<void()>& work);

    // The virtual machine steps SQLite has run for the calling thread's
    // statements so far: a count of work that does not depend on the
    // machine's speed, for tests that check how a query's cost grows.
    std::int64_t statementSteps();

    // What is wrong with the file, in SQLite's words: it cannot be opened
    // or brought up to date (see `open`), or its pages fail SQLite's quick
    // check (a cut-off or overwritten file). Nothing when it is usable; a
    // file that another connection holds locked is not damaged and counts
    // as usable. Never throws.
    std::optional<std::string> problem();

    // Moves the file aside to `kept` (its write-ahead log and other
    // companions go with it, renamed alike, so none is applied to the new
    // file) and starts over: the remembered opening failure is forgotten and
    // every thread opens a new file at its next statement. Connections in
    // use stay valid on the kept file until the Database goes. Throws
    // StoreError with the system's text when the file cannot be moved
    // (nothing has changed then).
    void moveAside(const std::filesystem::path& kept);

    // Adds `column` with `definition` to `table` when `pragma table_info` does
    // not list it; existing rows take the column's default. Table, column and
    // definition are constants of this module, never outside input.
    void ensureColumn(std::string_view table, std::string_view column, std::string_view definition);

  private:
    struct Connection;
    Connection& connection();
    Connection& openConnection();
    void createSchema(Connection& c);

    std::filesystem::path path_;
    std::mutex openMutex_;
    bool opened_ = false;
    std::exception_ptr openError_;
    std::mutex connectionsMutex_;
    std::unordered_map<std::thread::id, std::unique_ptr<Connection>> connections_;
    // Connections to a file moved aside: kept open until the Database goes,
    // since a thread may be in the middle of a statement on one.
    std::vector<std::unique_ptr<Connection>> retired_;
};

}  // namespace praxilune
