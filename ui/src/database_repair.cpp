/*
 * Two helpers for an unusable local database. One asks the store on the local lane what is wrong
 * with the database. The other asks the learner through the page channel and, if they accept,
 * moves the file aside on the local lane. Both report to `done` on the loop thread, and neither
 * calls it once `alive` has expired.
 */
#include "praxilune/ui/database_repair.hpp"

#include <optional>
#include <utility>

#include "background_work.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/local_store.hpp"

namespace praxilune {

void checkDatabase(Loop& loop, std::weak_ptr<bool> alive, LocalStore& store,
                   std::function<void(std::string problem)> done) {
    LocalStore* s = &store;
    runInBackground<std::optional<std::string>>(
        loop, Lane::Local, std::move(alive), [s] { return s->databaseProblem(); },
        [done = std::move(done)](std::optional<std::optional<std::string>> problem,
                                 const std::string&) {
            // An empty string means there is no problem, and it is also what a check that threw
            // gives, because the error text is ignored.
            done(problem && *problem ? **problem : std::string());
        });
}

void setDatabaseAsideAfterAsking(Loop& loop, std::weak_ptr<bool> alive, PageChannel& channel,
                                 const std::string& window, LocalStore& store,
                                 std::function<void(bool moved, std::string message)> done) {
    PageChannel::Question question;
    question.window = window;
    question.message = database_text::kSetAsideQuestion;
    question.acceptLabel = database_text::kSetAsideAccept;
    question.cancelLabel = database_text::kSetAsideCancel;
    LocalStore* s = &store;
    channel.confirm(question, [&loop, alive, s, done = std::move(done)](bool accepted) mutable {
        // The learner may answer after the controller has gone; nothing runs then.
        if (!alive.lock()) {
            return;
        }
        if (!accepted) {
            // A declined question reports that nothing moved, with an empty message.
            done(false, {});
            return;
        }
        runInBackground<std::string>(
            loop, Lane::Local, alive, [s] { return s->setDatabaseAside().string(); },
            [done = std::move(done)](std::optional<std::string> kept, std::string error) {
                if (kept) {
                    done(true, fillMessage(database_text::kSetAside, "path", *kept));
                } else {
                    done(false, fillMessage(database_text::kSetAsideFailed, "message", error));
                }
            });
    });
}

}  // namespace praxilune
