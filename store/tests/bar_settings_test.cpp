// The bar's teaching preferences kept in the database: their defaults, a
// change of one keeping the other, a later opening of the file, and the
// records that fall back to the defaults.
#include "praxilune/store/bar_settings.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;

constexpr Millis kNow = 1773129600000;

TEST(BarSettings, DefaultsUntilChangedAndEachChangeKeepsTheOther) {
    StoreWorld w;
    EXPECT_EQ(loadBarPreferences(*w.db), (BarPreferences{true, false}));

    EXPECT_EQ(saveBarPreferences(*w.db, {false, std::nullopt}, kNow),
              (BarPreferences{false, false}));
    EXPECT_EQ(saveBarPreferences(*w.db, {std::nullopt, true}, kNow + 1),
              (BarPreferences{false, true}));
    EXPECT_EQ(loadBarPreferences(*w.db), (BarPreferences{false, true}));
    EXPECT_EQ(w.rows("select payload from app_state where state_key = 'bar'"),
              (std::vector<std::vector<std::string>>{
                  {R"({"stayOnMiss":false,"translationInCopy":true})"}}));
    // A later opening of the same file reads them back.
    Database again(w.dbPath);
    EXPECT_EQ(loadBarPreferences(again), (BarPreferences{false, true}));
    EXPECT_EQ(saveBarPreferences(again, {true, std::nullopt}, kNow + 2),
              (BarPreferences{true, true}));
}

TEST(BarSettings, ARecordOfAnotherShapeReadsAsTheDefaults) {
    struct Case {
        const char* payload;
        BarPreferences read;
    };
    const Case cases[] = {
        {"[]", {true, false}},
        {"\"stay\"", {true, false}},
        {"null", {true, false}},
        {R"({"stayOnMiss":0,"translationInCopy":"yes"})", {true, false}},
        {R"({"stayOnMiss":false})", {false, false}},
        {R"({"translationInCopy":true,"later":1})", {true, true}},
        {"not json", {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        StoreWorld w;
        w.db->execute(
            "insert or replace into app_state (state_key, payload, updated_at) values ('bar', ?1, "
            "0)",
            {std::string_view(c.payload)});
        EXPECT_EQ(loadBarPreferences(*w.db), c.read);
    }
    // A member a later version added is kept by a change.
    StoreWorld w;
    w.db->execute(
        "insert into app_state (state_key, payload, updated_at) values ('bar', "
        "'{\"later\":1}', 0)",
        {});
    saveBarPreferences(*w.db, {false, std::nullopt}, kNow);
    EXPECT_EQ(w.rows("select payload from app_state where state_key = 'bar'"),
              (std::vector<std::vector<std::string>>{{R"({"later":1,"stayOnMiss":false})"}}));
}

}  // namespace
}  // namespace praxilune
