// What the administrator's pages compute apart from HTTP: the names read
// from a class's CSV, the CSV of first-time passwords that answers it, and
// a class as a table of learners by lessons with its CSV export. Both CSVs
// take the same care as the app's practice export (store/practice_export):
// a byte order mark, and text that a spreadsheet would run as a formula
// shown as text (csvTextField).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "praxilune/devservice/content_library.hpp"
#include "praxilune/server/storage.hpp"

namespace praxilune::server::roster {

// At most this many names in one file: each account costs one Argon2id hash.
inline constexpr std::size_t kMaxNamesPerFile = 200;
// A class name: 1 to 64 bytes of text, trimmed.
inline constexpr std::size_t kMaxClassNameBytes = 64;
// First-time passwords: 12 characters (randomPassword).
inline constexpr std::size_t kFirstPasswordLength = 12;

// The names of a CSV: the first cell of each row, trimmed; a byte order
// mark, blank rows and a header row (first cell "name", "username",
// "用户名" or "姓名") are skipped. `problems` says, in Chinese, every name
// that cannot be made (invalid, twice in the file, taken already, too many),
// so that either the whole file is made or none of it.
struct NamesRead {
    std::vector<std::string> names;
    std::vector<std::string> problems;
};
NamesRead readNames(std::string_view csv, const Storage& storage);

struct FirstPassword {
    std::string name;
    std::string password;
};
// The answer to a class's CSV: 用户名, 初始密码, 班级, one row a learner.
std::string passwordsCsv(std::string_view className, const std::vector<FirstPassword>& made);

// A class as a table: every learner account (not the administrators) of the
// class (all learners when `className` is empty), by name, against every
// lesson of the content; a cell is the lesson's stars (the best of each of
// its three stages, added up).
struct ClassTable {
    struct Lesson {
        std::string level;
        std::string sublevel;
        std::string title;
        std::string bookTitle;
    };
    struct Row {
        Account account;
        std::vector<int> stars;  // one per lesson
        int total = 0;
    };
    std::vector<Lesson> lessons;
    std::vector<Row> rows;
};
ClassTable classTable(const Storage& storage, const devservice::ContentLibrary& content,
                      std::string_view className);
// Its CSV: 用户名, 班级, 已停用, one column a lesson ("a1/01 问路"), 总星数.
std::string classCsv(const ClassTable& table);

// The class names in use, sorted, without "".
std::vector<std::string> classNames(const std::vector<Account>& accounts);

}  // namespace praxilune::server::roster
