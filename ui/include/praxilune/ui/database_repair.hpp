// The learner's way out of an unusable database, shared by the panel and the
// settings window: at start the panel says so and opens the settings window;
// there the damaged file is set aside (kept next to a new database) after a
// confirmation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "praxilune/base/loop.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

class LocalStore;

namespace database_text {
// The panel's toast at start when the database cannot be used.
inline constexpr const char* kUnusableToast = "本地数据库无法使用，成绩将无法保存，请在设置中处理";
// The settings window's notice; {problem} is the database's own words.
inline constexpr const char* kUnusableNotice =
    "本地数据库无法使用（{problem}），新的成绩无法保存。可将它移到一旁并新建数据库，原文件会保留。";
inline constexpr const char* kSetAsideQuestion =
    "将无法使用的本地数据库移到一旁并新建一个？原文件会保留在同一文件夹中。";
inline constexpr const char* kSetAsideAccept = "移开并新建";
inline constexpr const char* kSetAsideCancel = "取消";
inline constexpr const char* kSetAside = "已新建本地数据库，原文件保留为 {path}";
inline constexpr const char* kSetAsideFailed = "无法移开本地数据库：{message}";
}  // namespace database_text

// Checks the database on the loop's local lane; `done` gets what is wrong in
// the database's own words, "" when it is usable (also when the check
// itself failed: nothing better can be said then). Dropped when `alive` has
// expired.
void checkDatabase(Loop& loop, std::weak_ptr<bool> alive, LocalStore& store,
                   std::function<void(std::string problem)> done);

// Asks the learner with the confirmation dialog over `window` and, on
// acceptance, sets the database aside (LocalStore::setDatabaseAside) on the
// local lane. `done(moved, message)`: whether it was moved and the message to
// show (nothing to show when the learner declined).
void setDatabaseAsideAfterAsking(Loop& loop, std::weak_ptr<bool> alive, PageChannel& channel,
                                 const std::string& window, LocalStore& store,
                                 std::function<void(bool moved, std::string message)> done);

}  // namespace praxilune
