// StatsView: the practice record and the review cards behind the settings
// window's 统计 tab, the headless `stats_summary` and the export.
//
// The figures are computed in C++ (practice_stats.hpp) on the local lane and
// sent ready to draw: the page lays out the calendar's cells and the lines'
// points it is given and computes nothing.
//
// Page messages (arguments are JSON objects):
//   stats_load              the tab is shown: computes the figures and sends
//                           "stats-state" to the settings window
//   stats_summary           answers the figures (statsSummaryJson)
//   stats_export {path, headers?}  writes the record as CSV to `path`
//                           (headers "chinese", the default, or "english"),
//                           answers null or the failure
//   stats_export_choose     "导出练习记录": the save dialog, then the export;
//                           the outcome goes on the message line
//
// Threading: loop thread only; the database and the file are written on
// Loop::background.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/store/practice_stats.hpp"
#include "praxilune/store/review_days.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

class LocalStore;

namespace stats_text {
inline constexpr const char* kEmpty = "还没有练习记录，开始第一课吧";
inline constexpr const char* kExportButton = "导出练习记录";
inline constexpr const char* kExportTitle = "导出练习记录";
inline constexpr const char* kExportFilter = "CSV 文件";
inline constexpr const char* kExportFileName = "praxilune-练习记录.csv";
inline constexpr const char* kExporting = "正在导出练习记录…";
inline constexpr const char* kExported = "已导出 {n} 条练习记录";
inline constexpr const char* kExportFailed = "导出失败：{message}";
inline constexpr const char* kLoadFailed = "统计读取失败：{message}";
}  // namespace stats_text

inline constexpr const char* kStatsStateEvent = "stats-state";
inline constexpr const char* kBadExportPath =
    "invalid path: expected the path of the file to write";
inline constexpr const char* kBadExportHeaders =
    "invalid headers: expected \"chinese\" or \"english\"";

// The review cards by local day (review_days.hpp) as `stats_summary`'s
// "review" member: {"dueToday", "learning", "review", "total",
// "days": [{"date", "due"} × 7]}.
nlohmann::json reviewDaysJson(const ReviewDayFigures& review);

// The JSON answer of `stats_summary` (docs/headless.md): WPM and minutes with
// one decimal, accuracy with three, a figure without attempts null; the
// review cards under "review".
nlohmann::json statsSummaryJson(const PracticeSummary& summary, const ReviewDayFigures& review);

// The lesson titles the tab shows beside a hardest sentence, by
// "level/sublevel".
using LessonTitles = std::vector<std::pair<std::string, std::string>>;

// What the tab draws (docs/pages.md): the summary with the calendar's cells
// (every day of its 26 weeks, shaded), the lines' points placed on the
// 30-day axis, the hardest sentences with their lessons, and the review
// days with their weekday and bar height.
nlohmann::json statsTabJson(const PracticeSummary& summary, const ReviewDayFigures& review,
                            const LessonTitles& titles);

// The calendar's shade of a day, 0 (no practice) to 4, by minutes
// practised: under 5, under 15, under 30, 30 and more.
int calendarShade(Millis practisedMs);

class StatsView {
  public:
    struct Dependencies {
        Loop& loop;
        const Clock& clock;
        PageChannel& channel;
        LocalStore& store;
        const LocalCalendar& calendar;
    };
    using Answer = std::function<void(std::optional<nlohmann::json> ok, std::string error)>;

    explicit StatsView(Dependencies deps);
    ~StatsView();
    StatsView(const StatsView&) = delete;
    StatsView& operator=(const StatsView&) = delete;

    static const std::vector<std::string>& messageNames();
    // Handles one message; `answer` is called exactly once (at once for
    // unusable arguments, else when the work is done).
    void handleMessage(std::string_view name, const nlohmann::json& args, Answer answer);

    // The tab's last state (what "stats-state" carried).
    nlohmann::json state() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace praxilune
