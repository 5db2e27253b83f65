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

// The speed and the plays join the same record: a record stored before they
// existed reads as 1.0 and 1, a change of them keeps the rest, and the file
// opened again keeps them.
TEST(BarSettings, TheSpeedAndThePlaysJoinTheRecordAndKeepTheRest) {
    StoreWorld w;
    w.db->execute(
        "insert into app_state (state_key, payload, updated_at) values ('bar', "
        "'{\"stayOnMiss\":false,\"translationInCopy\":true}', 0)",
        {});
    EXPECT_EQ(loadBarPreferences(*w.db), (BarPreferences{false, true, 1.0, 1}));
    BarPreferencesPatch patch;
    patch.playbackRate = 0.85;
    patch.playsOnArrival = 3;
    EXPECT_EQ(saveBarPreferences(*w.db, patch, kNow), (BarPreferences{false, true, 0.85, 3}));
    EXPECT_EQ(saveBarPreferences(*w.db, {true, std::nullopt}, kNow + 1),
              (BarPreferences{true, true, 0.85, 3}));
    Database again(w.dbPath);
    EXPECT_EQ(loadBarPreferences(again), (BarPreferences{true, true, 0.85, 3}));
    EXPECT_EQ(barPreferencesJson(loadBarPreferences(again)),
              Json::parse(R"({"stayOnMiss":true,"translationInCopy":true,)"
                          R"("playbackRate":0.85,"playsOnArrival":3})"));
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
        {R"({"playbackRate":0.75,"playsOnArrival":2})", {true, false, 0.75, 2}},
        {R"({"playbackRate":0.8,"playsOnArrival":4})", {true, false, 1.0, 1}},
        {R"({"playbackRate":"0.75","playsOnArrival":2.5})", {true, false, 1.0, 1}},
        {R"({"playbackRate":0.5,"playsOnArrival":0})", {true, false, 1.0, 1}},
        {R"({"playbackRate":null,"playsOnArrival":-1})", {true, false, 1.0, 1}},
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
