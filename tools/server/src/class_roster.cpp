/*
 * Turns an uploaded CSV of user names into names ready to create or a row-by-row list of problems,
 * writes the CSV of first-time passwords, and builds and exports the per-class table of lesson
 * stars. readNames consults Storage only to find names already taken; classTable reads every
 * account and its stars, and classCsv renders the table it returns. Both CSV writers start with
 * the byte order mark, end each row with CRLF and pass text fields through csvTextField.
 */
#include "class_roster.hpp"

#include <algorithm>
#include <set>

#include "praxilune/server/accounts.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/practice_export.hpp"

namespace praxilune::server::roster {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string trimmed(std::string_view text) {
    // Text that is empty or all whitespace gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Taken by value so it can be lowercased in place; tolower only changes ASCII letters, so the
// Chinese headers are compared as they are.
bool isHeaderCell(std::string cell) {
    std::transform(cell.begin(), cell.end(), cell.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return cell == "name" || cell == "username" || cell == "user name" || cell == "用户名" ||
           cell == "姓名";
}

void endRow(std::string& out) {
    out += "\r\n";
}

}  // namespace

NamesRead readNames(std::string_view csv, const Storage& storage) {
    // The mark is stripped before parsing so it does not become part of the first name or stop the
    // header from matching.
    if (csv.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        csv.remove_prefix(kByteOrderMark.size());
    }
    NamesRead read;
    std::vector<std::vector<std::string>> rows;
    try {
        rows = parseCsvRows(csv);
    } catch (const std::exception& e) {
        // A file that cannot be parsed gives one problem and no names.
        read.problems.push_back(e.what());
        return read;
    }
    std::set<std::string> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto name = rows[i].empty() ? std::string() : trimmed(rows[i][0]);
        // A header is only recognised in the first parsed row; a blank first cell is skipped in
        // any row.
        if (name.empty() || (i == 0 && isHeaderCell(name))) {
            continue;
        }
        // Row numbers count from 1 over every parsed row, blank ones included.
        const auto row = "第 " + std::to_string(i + 1) + " 行";
        if (!isValidUserName(name)) {
            read.problems.push_back(row + "：用户名需为 3–32 个英文字母、数字或 _ - . 。");
        } else if (!seen.insert(name).second) {
            read.problems.push_back(row + "：" + name + " 在文件中出现了两次。");
        } else if (storage.accountByName(name)) {
            read.problems.push_back(row + "：" + name + " 已被使用。");
        } else {
            read.names.push_back(name);
        }
    }
    // Rows with problems count toward the limit as well: with a limit of 200, 150 names and 60
    // problems give one more problem.
    if (read.names.size() + read.problems.size() > kMaxNamesPerFile) {
        read.problems.push_back("一个文件最多 " + std::to_string(kMaxNamesPerFile) +
                                " 个用户名，请分成几个文件。");
    }
    if (read.names.empty() && read.problems.empty()) {
        read.problems.push_back("文件里没有用户名：每行第一格写一个用户名。");
    }
    return read;
}

std::string passwordsCsv(std::string_view className, const std::vector<FirstPassword>& made) {
    std::string out(kByteOrderMark);
    out += "用户名,初始密码,班级";
    endRow(out);
    for (const auto& row : made) {
        out += csvTextField(row.name) + "," + csvTextField(row.password) + "," +
               csvTextField(className);
        endRow(out);
    }
    return out;
}

ClassTable classTable(const Storage& storage, const devservice::ContentLibrary& content,
                      std::string_view className) {
    ClassTable table;
    for (const auto& book : content.books()) {
        for (const auto& lesson : book.lessons) {
            table.lessons.push_back({lesson.level, lesson.sublevel, lesson.title, book.title});
        }
    }
    for (auto& account : storage.allAccounts()) {
        // Administrators are always left out; an empty className keeps every other account.
        if (account.admin || (!className.empty() && account.className != className)) {
            continue;
        }
        ClassTable::Row row;
        const auto stars = storage.starsOf(account.id);
        for (const auto& lesson : table.lessons) {
            int sum = 0;
            // A cell adds the best of stages 1 to 3, a missing stage giving 0: bests of 3 and 2
            // with no third stage give 5.
            for (int stage = 1; stage <= 3; ++stage) {
                const auto it = stars.find({lesson.level, lesson.sublevel, stage});
                sum += it == stars.end() ? 0 : it->second.best;
            }
            row.stars.push_back(sum);
            row.total += sum;
        }
        row.account = std::move(account);
        table.rows.push_back(std::move(row));
    }
    // Rows are ordered by comparing the name strings byte by byte.
    std::sort(table.rows.begin(), table.rows.end(),
              [](const auto& a, const auto& b) { return a.account.name < b.account.name; });
    return table;
}

std::string classCsv(const ClassTable& table) {
    std::string out(kByteOrderMark);
    out += "用户名,班级,已停用";
    for (const auto& lesson : table.lessons) {
        // One column per lesson, in the same order as each row's stars.
        out += "," + csvTextField(lesson.level + "/" + lesson.sublevel + " " + lesson.title);
    }
    out += ",总星数";
    endRow(out);
    for (const auto& row : table.rows) {
        out += csvTextField(row.account.name) + "," + csvTextField(row.account.className) + "," +
               (row.account.disabled ? "是" : "");
        for (int stars : row.stars) {
            out += "," + std::to_string(stars);
        }
        out += "," + std::to_string(row.total);
        endRow(out);
    }
    return out;
}

std::vector<std::string> classNames(const std::vector<Account>& accounts) {
    // The set drops duplicates and orders the names by byte comparison.
    std::set<std::string> names;
    for (const auto& account : accounts) {
        if (!account.className.empty()) {
            names.insert(account.className);
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace praxilune::server::roster
