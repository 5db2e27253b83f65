// The practice export as a spreadsheet opens it: a byte order mark, Chinese
// or English column names, local dates and times, and no cell that a
// spreadsheet would run as a formula.
#include "praxilune/store/practice_export.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace praxilune {
namespace {

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// 2026-12-15 14:16:18.900 UTC.
constexpr Millis kInstant = 1'797'344'178'900;

PracticeAttempt attempt() {
    PracticeAttempt a;
    a.level = "local:office";
    a.sublevel = "l1";
    a.sentenceId = "s1";
    a.sentenceText = "Hello there.";
    a.startedAt = kInstant - 12'000;
    a.endedAt = kInstant;
    a.length = 12;
    a.keystrokes = 12;
    a.source = LessonSource::Custom;
    return a;
}

TEST(PracticeExport, StartsWithAByteOrderMarkAndChineseOrEnglishColumnNames) {
    EXPECT_EQ(practiceCsvHeader(),
              "\xEF\xBB\xBF"
              "级别,课次,句子编号,句子,阶段,结果,开始时间,结束时间,用时（秒）,长度,按键数,"
              "错误按键数,错误提交次数,重听,来源,速度（WPM）,准确率,提示\r\n");
    EXPECT_EQ(practiceCsvHeader(ExportHeaders::English),
              "\xEF\xBB\xBF"
              "level,sublevel,sentence_id,sentence,stage,outcome,started_at,ended_at,"
              "duration_seconds,length,keystrokes,wrong_keystrokes,wrong_submissions,replayed,"
              "source,wpm,accuracy,hinted\r\n");
}

TEST(PracticeExport, DatesAreTheLearnersLocalDateAndTimeToTheSecond) {
    {
        TimeZone zone("Asia/Shanghai");
        EXPECT_EQ(localDateTime(kInstant), "2026-12-15 22:16:18");
        std::string row;
        appendPracticeCsvRow(row, attempt());
        EXPECT_EQ(row,
                  "local:office,l1,s1,Hello there.,copy,correct,2026-12-15 22:16:06,"
                  "2026-12-15 22:16:18,12.000,12,12,0,0,0,custom,12.0,1.000,0\r\n");
    }
    TimeZone zone("America/New_York");
    EXPECT_EQ(localDateTime(kInstant), "2026-12-15 09:16:18");
    // Before 1970 the second still rounds down, not towards zero.
    TimeZone utc("UTC");
    EXPECT_EQ(localDateTime(-1), "1969-12-31 23:59:59");
}

TEST(PracticeExport, TextThatASpreadsheetWouldRunAsAFormulaStartsWithAnApostrophe) {
    struct Case {
        std::string text;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x\",\"click\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"click\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\r=1", "\"'\r=1\""},
        {"a=b", "a=b"},
        {" =1", "\" =1\""},
        {"", ""},
        {"It's fine.", "It's fine."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csvTextField(c.text), c.field);
    }
    // Every text column is written so; the figures are numbers we write.
    TimeZone zone("UTC");
    PracticeAttempt a = attempt();
    a.level = "=1";
    a.sublevel = "+2";
    a.sentenceId = "-3";
    a.sentenceText = "@4";
    std::string row;
    appendPracticeCsvRow(row, a);
    EXPECT_TRUE(row.starts_with("'=1,'+2,'-3,'@4,copy,")) << row;
}

}  // namespace
}  // namespace praxilune
