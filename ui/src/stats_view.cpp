/*
 * Builds the statistics tab of the settings page. Practice and review summaries are read from the
 * local store in the background and turned into JSON: today's figures, calendar cells, per-stage
 * lines, and the hardest sentences with their lesson titles. The practice record can also be
 * exported as CSV. StatsView::Impl keeps one state object that is pushed to the settings window
 * after each change, and handleMessage routes the four message names to its methods. The shared
 * alive flag is handed to every background run and to the save-dialog callback; the destructor
 * resets it.
 */
#include "praxilune/ui/stats_view.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "background_work.hpp"
#include "praxilune/host/export_file.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/practice_export.hpp"
#include "praxilune/store/practice_record.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/ui/settings_controller.hpp"

namespace praxilune {

using Json = nlohmann::json;

namespace {

// A missing value becomes JSON null, so the page can tell no data apart from zero.
Json rounded(std::optional<double> value, int decimals) {
    if (!value) {
        return nullptr;
    }
    return roundedFigure(*value, decimals);
}

// ms/6000 gives tenths of a minute, which are rounded and then divided by 10; e.g. 95,000 ms gives
// 15.83, then 16, then 1.6 minutes.
double minutesOf(Millis practisedMs) {
    return std::round(static_cast<double>(practisedMs) / 6000.0) / 10.0;
}

// Only the first {name} is replaced; a pattern without it comes back unchanged.
std::string replaced(std::string pattern, std::string_view name, std::string_view value) {
    const std::string placeholder = "{" + std::string(name) + "}";
    if (auto at = pattern.find(placeholder); at != std::string::npos) {
        pattern.replace(at, placeholder.size(), value);
    }
    return pattern;
}

// The lesson titles of the cached catalogue (service lessons and custom
// books); none when nothing is cached: the tab then shows the lesson's
// numbers alone.
LessonTitles cachedTitles(LocalStore& store) {
    LessonTitles titles;
    ServiceClient service(store, store.service());
    if (std::optional<CatalogueResult> catalogue = service.cachedCatalogue()) {
        for (const CourseEntry& entry : catalogue->entries) {
            // Keys are level/sublevel, the same form statsTabJson builds for each hardest
            // sentence.
            titles.emplace_back(entry.level + "/" + entry.sublevel, entry.title);
        }
    }
    return titles;
}

}  // namespace

// Buckets practice time into five shades: zero or less gives 0, under 5 minutes 1, under 15
// minutes 2, under 30 minutes 3, and anything longer 4; e.g. 12 minutes gives 2.
int calendarShade(Millis practisedMs) {
    const Millis minute = 60'000;
    if (practisedMs <= 0) {
        return 0;
    }
    if (practisedMs < 5 * minute) {
        return 1;
    }
    if (practisedMs < 15 * minute) {
        return 2;
    }
    if (practisedMs < 30 * minute) {
        return 3;
    }
    return 4;
}

Json reviewDaysJson(const ReviewDayFigures& r) {
    Json days = Json::array();
    for (const ReviewDayCount& d : r.ahead) {
        days.push_back({{"date", isoDate(d.day)}, {"due", d.due}});
    }
    return Json{{"dueToday", r.dueToday},
                {"learning", r.learning},
                {"review", r.review},
                {"total", r.total},
                {"days", std::move(days)}};
}

Json statsSummaryJson(const PracticeSummary& s, const ReviewDayFigures& review) {
    Json days = Json::array();
    for (const DayFigures& d : s.days) {
        days.push_back({{"date", isoDate(d.day)},
                        {"minutes", minutesOf(d.practisedMs)},
                        {"sentences", d.sentences}});
    }
    Json stages = Json::object();
    for (Stage stage : kAllStages) {
        Json points = Json::array();
        // stages is indexed by stageOrder minus one, so stage orders are taken as 1-based.
        for (const StageDayFigures& p : s.stages[static_cast<std::size_t>(stageOrder(stage) - 1)]) {
            points.push_back({{"date", isoDate(p.day)},
                              {"wpm", rounded(p.wpm, 1)},
                              {"accuracy", rounded(p.accuracy, 3)}});
        }
        stages[std::string(stageName(stage))] = std::move(points);
    }
    Json hardest = Json::array();
    for (const HardSentence& h : s.hardest) {
        hardest.push_back({{"sentenceId", h.sentenceId},
                           {"text", h.text},
                           {"level", h.level},
                           {"sublevel", h.sublevel},
                           {"misses", h.misses}});
    }
    return Json{{"today",
                 {{"sentences", s.todayFigures.sentences},
                  {"minutes", minutesOf(s.todayFigures.practisedMs)},
                  {"wpm", rounded(s.todayFigures.wpm, 1)},
                  {"accuracy", rounded(s.todayFigures.accuracy, 3)}}},
                {"streak", s.streak},
                {"longestStreak", s.longestStreak},
                {"days", std::move(days)},
                {"stages", std::move(stages)},
                {"hardest", std::move(hardest)},
                {"review", reviewDaysJson(review)}};
}

Json statsTabJson(const PracticeSummary& s, const ReviewDayFigures& review,
                  const LessonTitles& titles) {
    // Starts from the summary JSON and adds the parts the tab draws on top of it.
    Json tab = statsSummaryJson(s, review);

    // The review days as a row of bars: each day's weekday and its height
    // against the busiest of the seven (all 0 when none is due).
    static constexpr const char* kWeekdays[] = {"周一", "周二", "周三", "周四",
                                                "周五", "周六", "周日"};
    int busiest = 0;
    for (const ReviewDayCount& d : review.ahead) {
        busiest = std::max(busiest, d.due);
    }
    for (std::size_t i = 0; i < review.ahead.size(); ++i) {
        // The summary filled review days from review.ahead in the same order, so index i matches
        // ahead[i].
        Json& day = tab["review"]["days"][i];
        day["weekday"] = kWeekdays[weekdayOf(review.ahead[i].day)];
        // e.g. dues of 3, 6 and 0 give scales 0.5, 1 and 0.
        day["scale"] = busiest == 0 ? 0.0 : static_cast<double>(review.ahead[i].due) / busiest;
    }
    tab["empty"] = s.empty;
    tab["today"]["date"] = isoDate(s.today);

    // Every day of the calendar, Monday first, column by column; days after
    // today (the rest of this week) are not drawn.
    Json cells = Json::array();
    std::size_t next = 0;
    for (std::int64_t day = s.calendarFirstDay; day <= s.today; ++day) {
        // One cursor walks s.days, which is taken to be sorted by day; a day with no entry gets
        // zero minutes, zero sentences and shade 0.
        while (next < s.days.size() && s.days[next].day < day) {
            ++next;
        }
        const DayFigures* figures =
            next < s.days.size() && s.days[next].day == day ? &s.days[next] : nullptr;
        // offset/7 is the column and offset%7 the row; e.g. the tenth day after calendarFirstDay
        // is week 1, weekday 3.
        const std::int64_t offset = day - s.calendarFirstDay;
        cells.push_back({{"date", isoDate(day)},
                         {"week", offset / 7},
                         {"weekday", offset % 7},
                         {"minutes", figures ? minutesOf(figures->practisedMs) : 0.0},
                         {"sentences", figures ? figures->sentences : 0},
                         {"shade", figures ? calendarShade(figures->practisedMs) : 0}});
    }
    tab["calendar"] = {{"weeks", kCalendarWeeks}, {"cells", std::move(cells)}};

    // The lines: x is the day's place on the 30-day axis (0 the oldest, 29
    // today); the WPM axis ends at the next multiple of 20 above the fastest
    // point, accuracy always spans 0 to 1.
    double fastest = 0;
    Json lines = Json::array();
    // Counts back so that today lands at x = kStageLineDays - 1.
    const std::int64_t firstLineDay = s.today - (kStageLineDays - 1);
    for (Stage stage : kAllStages) {
        Json points = Json::array();
        for (const StageDayFigures& p : s.stages[static_cast<std::size_t>(stageOrder(stage) - 1)]) {
            if (p.wpm) {
                fastest = std::max(fastest, *p.wpm);
            }
            points.push_back({{"x", p.day - firstLineDay},
                              {"date", isoDate(p.day)},
                              {"wpm", rounded(p.wpm, 1)},
                              {"accuracy", rounded(p.accuracy, 3)}});
        }
        lines.push_back({{"stage", stageName(stage)},
                         {"label", stageLabel(stage)},
                         {"points", std::move(points)}});
    }
    // e.g. a fastest point of 47.3 gives ceil(2.365) = 3, so the axis ends at 60; with no WPM at
    // all, fastest stays 0 and the floor of 20 applies.
    tab["lines"] = {{"days", kStageLineDays},
                    {"firstDate", isoDate(firstLineDay)},
                    {"lastDate", isoDate(s.today)},
                    {"wpmMax", std::max(20.0, std::ceil(fastest / 20.0) * 20.0)},
                    {"stages", std::move(lines)}};

    // Each hardest sentence gets its title by a linear search of titles: the first match wins, and
    // no match leaves an empty string.
    for (Json& h : tab["hardest"]) {
        const std::string key =
            h["level"].get<std::string>() + "/" + h["sublevel"].get<std::string>();
        std::string lesson;
        for (const auto& [k, title] : titles) {
            if (k == key) {
                lesson = title;
                break;
            }
        }
        h["lesson"] = lesson;
    }
    return tab;
}

struct StatsView::Impl {
    Dependencies deps;
    // The tab's whole state. Each load merges every statsTabJson key into it. messageId rises with
    // each say, so a repeat of the same text can be told apart.
    Json state = Json{{"loaded", false},
                      {"loading", false},
                      {"exporting", false},
                      {"message", ""},
                      {"messageId", 0}};
    // Shared with background runs and with the save-dialog callback; the StatsView destructor
    // resets it before the Impl goes away.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit Impl(Dependencies d) : deps(d) {}

    void sendState() { deps.channel.emitToPage(kStatsStateEvent, kSettingsPageWindow, state); }

    void say(std::string text) {
        state["message"] = std::move(text);
        state["messageId"] = state["messageId"].get<std::int64_t>() + 1;
        sendState();
    }

    template <class T>
    void inBackground(std::function<T()> work,
                      std::function<void(std::optional<T>, std::string)> done) {
        // Work runs on the Local lane, and done receives either a value or an error text.
        runInBackground<T>(deps.loop, Lane::Local, alive, std::move(work), std::move(done));
    }

    // Both read with one profile id and one "now", so the figures agree.
    struct Figures {
        PracticeSummary practice;
        ReviewDayFigures review;
    };

    // Pointers and "now" are taken on the calling thread; the profile id is read inside the
    // background work.
    std::function<Figures()> summaryWork() {
        LocalStore* store = &deps.store;
        const LocalCalendar* calendar = &deps.calendar;
        const Millis now = deps.clock.nowMs();
        return [store, calendar, now] {
            const std::string profile = store->currentProfileId();
            Figures figures;
            figures.practice = summarisePractice(store->database(), profile, now, *calendar);
            figures.review = summariseReviewDays(store->database(), profile, now, *calendar);
            return figures;
        };
    }

    void load(Answer answer) {
        state["loading"] = true;
        sendState();
        LocalStore* store = &deps.store;
        auto work = summaryWork();
        using Loaded = std::pair<Figures, LessonTitles>;
        inBackground<Loaded>(
            [work, store] {
                Figures summary = work();
                LessonTitles titles;
                // Titles are fetched only when there are hardest sentences to label.
                if (!summary.practice.hardest.empty()) {
                    try {
                        titles = cachedTitles(*store);
                    } catch (const std::exception&) {
                        // Titles are a courtesy: the figures stand without them.
                    }
                }
                return Loaded{std::move(summary), std::move(titles)};
            },
            [this, answer](std::optional<Loaded> loaded, std::string error) {
                state["loading"] = false;
                if (!loaded) {
                    say(replaced(stats_text::kLoadFailed, "message", error));
                    answer(std::nullopt, error);
                    return;
                }
                Json figures =
                    statsTabJson(loaded->first.practice, loaded->first.review, loaded->second);
                // Merges key by key, so fields such as exporting and message keep their values.
                for (auto& [key, value] : figures.items()) {
                    state[key] = value;
                }
                state["loaded"] = true;
                sendState();
                answer(Json(nullptr), {});
            });
    }

    void summary(Answer answer) {
        inBackground<Figures>(summaryWork(), [answer](std::optional<Figures> s, std::string error) {
            if (s) {
                // Gives the summary to the caller only; unlike load, it leaves state alone.
                answer(statsSummaryJson(s->practice, s->review), {});
            } else {
                answer(std::nullopt, error);
            }
        });
    }

    // Writes the current profile's record to `path`; gives the number of
    // attempts written. The file is replaced whole: an interrupted export
    // leaves the old file (or none), never half a record.
    std::function<std::int64_t()> exportWork(std::string path,
                                             ExportHeaders headers = ExportHeaders::Chinese) {
        LocalStore* store = &deps.store;
        // The whole CSV is built in memory and written in one call, so count is returned only
        // after the write has succeeded; a write failure is thrown rather than returned.
        return [store, path = std::move(path), headers]() -> std::int64_t {
            std::string csv = practiceCsvHeader(headers);
            std::int64_t count = 0;
            PracticeRecord(store->database())
                .forEachAttempt(store->currentProfileId(), [&](const PracticeAttempt& a) {
                    appendPracticeCsvRow(csv, a);
                    ++count;
                });
            if (std::optional<std::string> failure = writeExportFile(path, csv)) {
                throw std::runtime_error(*failure);
            }
            return count;
        };
    }

    // "导出练习记录": the save dialog, then the export; the outcome is the
    // tab's message. A second press while one runs is ignored.
    void exportChosen() {
        if (state["exporting"].get<bool>()) {
            return;
        }
        state["exporting"] = true;
        sendState();
        PageChannel::SaveChoice choice;
        choice.window = kSettingsPageWindow;
        choice.title = stats_text::kExportTitle;
        choice.filterName = stats_text::kExportFilter;
        choice.patterns = {"*.csv", "*.CSV"};
        choice.mimeTypes = {"text/csv"};
        choice.suggestedName = stats_text::kExportFileName;
        std::weak_ptr<bool> live = alive;
        deps.channel.chooseSaveFile(choice, [this, live](std::optional<std::string> path) {
            // The dialog can answer after the view is gone; a dead alive flag drops the answer
            // before state is touched.
            if (!live.lock()) {
                return;
            }
            if (!path) {
                state["exporting"] = false;
                sendState();  // cancelled: nothing to say
                return;
            }
            say(stats_text::kExporting);
            inBackground<std::int64_t>(
                exportWork(*path), [this](std::optional<std::int64_t> count, std::string error) {
                    state["exporting"] = false;
                    say(count ? replaced(stats_text::kExported, "n", std::to_string(*count))
                              : replaced(stats_text::kExportFailed, "message", error));
                });
        });
    }

    // Unlike exportChosen, leaves the tab state alone and reports only to the caller, with the
    // failure text already filled in.
    void exportTo(std::string path, ExportHeaders headers, Answer answer) {
        inBackground<std::int64_t>(
            exportWork(std::move(path), headers),
            [answer](std::optional<std::int64_t> count, std::string error) {
                if (count) {
                    answer(Json(nullptr), {});
                } else {
                    answer(std::nullopt, replaced(stats_text::kExportFailed, "message", error));
                }
            });
    }
};

StatsView::StatsView(Dependencies deps) : impl_(std::make_unique<Impl>(deps)) {}

StatsView::~StatsView() {
    // Drops the flag before impl_ is destroyed, so a dialog answer arriving later finds live
    // empty.
    impl_->alive.reset();
}

const std::vector<std::string>& StatsView::messageNames() {
    static const std::vector<std::string> names = {"stats_load", "stats_summary", "stats_export",
                                                   "stats_export_choose"};
    return names;
}

void StatsView::handleMessage(std::string_view name, const Json& args, Answer answer) {
    if (name == "stats_load") {
        impl_->load(std::move(answer));
    } else if (name == "stats_summary") {
        impl_->summary(std::move(answer));
    } else if (name == "stats_export") {
        const Json path = args.value("path", Json());
        // A missing, non-string or empty path is refused before any work starts.
        if (!path.is_string() || path.get<std::string>().empty()) {
            answer(std::nullopt, kBadExportPath);
            return;
        }
        // headers defaults to chinese when absent, and any value other than the two names is
        // refused.
        const Json headers = args.value("headers", Json("chinese"));
        if (headers != "chinese" && headers != "english") {
            answer(std::nullopt, kBadExportHeaders);
            return;
        }
        impl_->exportTo(path.get<std::string>(),
                        headers == "english" ? ExportHeaders::English : ExportHeaders::Chinese,
                        std::move(answer));
    } else if (name == "stats_export_choose") {
        impl_->exportChosen();
        // Answers at once; the export's outcome reaches the page as the tab's message, not through
        // this answer.
        answer(Json(nullptr), {});
    } else {
        // The error text is the unknown-message prefix followed by the name.
        answer(std::nullopt, std::string(kUnknownSettingsMessage) + std::string(name));
    }
}

Json StatsView::state() const {
    // Returns the state by value, as a copy.
    return impl_->state;
}

}  // namespace praxilune
