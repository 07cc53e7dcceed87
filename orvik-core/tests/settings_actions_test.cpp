/*
 * Exercises save_settings_action against a store whose clock is pinned at 2024-06-10T12:00:00Z.
 * Refused payloads must fail with invalid_input and leave both the in-memory settings and the
 * settings table untouched. Accepted ones change only the fields they carry, answer {"ok": true},
 * write one settings row and then purge entries under the resulting retention. Each table-driven
 * test snapshots or resets the core's settings so one case cannot feed the next.
 */
#include "actions/settings_actions.hpp"

#include <gtest/gtest.h>

#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::make_entry;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

class SaveSettingsTest : public ::testing::Test {
  protected:
    // Reads every row rather than one, so a second written row would show up as a mismatch, and an
    // empty result means nothing was stored.
    Rows settings_row() { return rows(core.db, "SELECT payload FROM settings"); }

    // core is bound from store, so store must stay declared first to be constructed first.
    testing::TestStore store{"2024-06-10T12:00:00Z"};
    Core& core = store.core();
};

// Builds count copies of one string, used to reach the 100-item list limit (accepted) and to go
// one past it (refused).
std::vector<std::string> texts(std::size_t count, std::string text) {
    return std::vector<std::string>(count, std::move(text));
}

TEST_F(SaveSettingsTest, RefusedPayloadsChangeNothingInMemoryOrInTheStore) {
    const Json refused[] = {
        {{"locale", "de"}},
        {{"locale", "SV"}},
        {{"excludedApps", nullptr}},
        {{"excludedTerms", "Incognito"}},
        {{"excludedApps", {"ok", 5}}},
        {{"excludedTerms", texts(101, "term")}},
        {{"excludedTerms", {""}}},
        {{"excludedApps", {std::string(201, 'x')}}},
        {{"retentionDays", 15}},
        {{"retentionDays", 0}},
        {{"retentionDays", -7}},
        // Every check passes before anything changes: a good locale does not slip through.
        {{"locale", "en"}, {"retentionDays", 15}},
        {{"locale", "en"}, {"excludedApps", {"Slack"}}, {"excludedTerms", {""}}},
    };
    // Taken once: since every payload is refused, the same snapshot must still hold after each of
    // them.
    const Settings before = core.settings;
    for (const auto& payload : refused) {
        const auto result = save_settings_action(core, payload);
        ASSERT_FALSE(result) << payload;
        EXPECT_EQ(result.error().error_code, "invalid_input") << payload;
        EXPECT_EQ(core.settings, before) << payload;
    }
    // No settings row at all shows that validation finishes before anything is stored.
    EXPECT_TRUE(settings_row().empty());
}

TEST_F(SaveSettingsTest, AcceptedPayloadsChangeOnlyWhatTheyName) {
    struct Case {
        Json payload;
        std::function<void(Settings&)> expect;
    };
    // Values of the wrong kind for locale or retentionDays (a number, null, 14.0, "7", a value
    // past the signed 64-bit range) are skipped as if absent rather than refused, and unknown keys
    // are ignored; only the list fields refuse a wrong kind. Duplicates and surrounding spaces in
    // list items are kept as given.
    const Case cases[] = {
        {Json::object(), [](Settings&) {}},
        {Json(), [](Settings&) {}},
        {{{"locale", "en"}}, [](Settings& s) { s.locale = "en"; }},
        {{{"locale", 5}}, [](Settings&) {}},
        {{{"locale", nullptr}}, [](Settings&) {}},
        {{{"retentionDays", 7}}, [](Settings& s) { s.retentionDays = 7; }},
        {{{"retentionDays", 30}}, [](Settings& s) { s.retentionDays = 30; }},
        {{{"retentionDays", 14.0}}, [](Settings&) {}},
        {{{"retentionDays", "7"}}, [](Settings&) {}},
        {{{"retentionDays", 9223372036854775808u}}, [](Settings&) {}},
        {{{"excludedApps", Json::array()}}, [](Settings& s) { s.excludedApps.clear(); }},
        {{{"excludedTerms", {" Hemligt ", " Hemligt ", std::string(200, 'x')}}},
         [](Settings& s) {
             s.excludedTerms = {" Hemligt ", " Hemligt ", std::string(200, 'x')};
         }},
        {{{"excludedApps", texts(100, "App")}},
         [](Settings& s) { s.excludedApps = texts(100, "App"); }},
        {{{"timezone", "UTC"}, {"importEnabled", true}, {"exactRules", Json::array({1})}},
         [](Settings&) {}},
    };
    for (const auto& c : cases) {
        // Both sides start from the defaults, so each case's expectation is the defaults plus only
        // what its payload names.
        core.settings = default_settings();
        Settings expected = default_settings();
        c.expect(expected);
        const auto result = save_settings_action(core, c.payload);
        ASSERT_TRUE(result) << c.payload;
        EXPECT_EQ(*result, (Json{{"ok", true}}));
        EXPECT_EQ(core.settings, expected) << c.payload;
        // Even an empty or null payload writes the row, and its text must be exactly what
        // encode_settings produces for the expected settings.
        EXPECT_EQ(settings_row(), (Rows{{*encode_settings(expected)}})) << c.payload;
    }
}

// The entry ended about ten days before the pinned now: kept under the default 14-day retention,
// gone once the save sets 7.
TEST_F(SaveSettingsTest, PurgesWithTheNewRetention) {
    ASSERT_TRUE(save_entry(core.db, make_entry("ten-days-old", "2024-05-31", "2024-05-31T08:00:00Z",
                                               "2024-05-31T09:00:00Z")));
    // A save with nothing to change still runs the purge; at 14 days this entry survives it.
    ASSERT_TRUE(save_settings_action(core, Json::object()));
    EXPECT_EQ(rows(core.db, "SELECT id FROM entries"), (Rows{{"ten-days-old"}}));
    ASSERT_TRUE(save_settings_action(core, {{"retentionDays", 7}}));
    EXPECT_TRUE(rows(core.db, "SELECT id FROM entries").empty());
}

TEST_F(SaveSettingsTest, AFailedPurgeKeepsTheStoredSettings) {
    // A row whose payload is not JSON makes the purge fail when it reads entries back.
    ASSERT_TRUE(exec(core.db, "INSERT INTO entries VALUES('x','2024-06-10','x','not json')"));
    const auto result = save_settings_action(core, {{"locale", "en"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "storage");
    // The storage error comes from the purge, which runs after the new settings are set in memory
    // and stored; neither of those is undone.
    EXPECT_EQ(core.settings.locale, "en");
    EXPECT_EQ(decode_settings(settings_row().at(0).at(0))->locale, "en");
}

}  // namespace
}  // namespace orvik
