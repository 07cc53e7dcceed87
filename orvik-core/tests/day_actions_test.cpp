/*
 * Tests the day-level actions: the snapshot of one day, daily feedback and review time. The
 * actions are called either directly or through dispatch_action by name. The store clock is set
 * late in the UTC evening, when Stockholm has already reached the next day, so the default "today"
 * is observable. The code helper turns any result into "ok" or its error code, so the tables
 * compare one string per payload. Each test checks accepted and refused inputs, and then, where it
 * matters, the rows actually stored.
 */
#include "actions/day_actions.hpp"

#include <gtest/gtest.h>

#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::make_entry;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

class DayActionsTest : public ::testing::Test {
  protected:
    // Collapses success to "ok", so tables need no separate branch for accepted payloads.
    std::string code(std::string_view action, const Json& payload) {
        const auto result = dispatch_action(core, action, payload);
        return result ? "ok" : result.error().error_code;
    }

    // Keeps the order of the snapshot's entries, so tests can check sorting.
    std::vector<std::string> entry_ids(const Json& snapshot) {
        std::vector<std::string> ids;
        for (const auto& entry : snapshot.at("entries")) ids.push_back(entry.at("id"));
        return ids;
    }

    // 22:30 UTC on 9 June is already 10 June in Stockholm.
    testing::TestStore store{"2024-06-09T22:30:00Z"};
    // Bound after store is constructed, because members initialise in declaration order. It stays
    // valid for the fixture's life.
    Core& core = store.core();
};

// The settings zone is New York, yet only the entry dated by Stockholm's today is returned. A
// payload with no usable day string falls back to today rather than being refused: none, an
// object, a number, null or an array.
TEST_F(DayActionsTest, SnapshotDefaultsToTodayInStockholmWhateverTheSettingsZone) {
    ASSERT_TRUE(save_entry(core.db, make_entry("today", "2024-06-10", "2024-06-09T22:10:00Z",
                                               "2024-06-09T22:20:00Z")));
    ASSERT_TRUE(save_entry(core.db, make_entry("yesterday", "2024-06-09", "2024-06-09T08:00:00Z",
                                               "2024-06-09T09:00:00Z")));
    core.settings.timezone = "America/New_York";
    for (const Json& payload : {Json(), Json::object(), Json{{"day", 20240609}},
                                Json{{"day", nullptr}}, Json::array({"2024-06-09"})}) {
        const auto snapshot = snapshot_action(core, payload);
        ASSERT_TRUE(snapshot) << payload;
        EXPECT_EQ(entry_ids(*snapshot), std::vector<std::string>{"today"}) << payload;
    }
}

// Entries are chosen by their day field, not their times, so "other-day" is left out. They are
// ordered by start, then by id, so "first", "a", "b". Feedback is that day's only. Archived
// clients are included. Unknown keys in the payload are ignored.
TEST_F(DayActionsTest, SnapshotHoldsTheDayEveryClientAndTheStoreState) {
    const std::string day = "2024-06-05";
    for (const auto& entry : {
             make_entry("b", day, "2024-06-05T08:00:00Z", "2024-06-05T08:30:00Z"),
             make_entry("other-day", "2024-06-06", "2024-06-05T08:10:00Z", "2024-06-05T08:20:00Z"),
             make_entry("a", day, "2024-06-05T08:00:00Z", "2024-06-05T08:30:00Z"),
             make_entry("first", day, "2024-06-05T07:00:00Z", "2024-06-05T07:30:00Z"),
         })
        ASSERT_TRUE(save_entry(core.db, entry));
    ASSERT_TRUE(insert_client(core.db, Client{"c1", "Acme", "#b9b2d5", {}, true}));
    ASSERT_EQ(code("feedback", {{"day", day}, {"rating", 3}, {"note", "ok"}}), "ok");
    ASSERT_EQ(code("feedback", {{"day", "2024-06-06"}, {"rating", 5}, {"note", "other"}}), "ok");

    const auto snapshot = snapshot_action(core, {{"day", day}, {"ignored", 1}});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(entry_ids(*snapshot), (std::vector<std::string>{"first", "a", "b"}));
    EXPECT_EQ(snapshot->at("feedback"), (Json{{"day", day}, {"rating", 3}, {"note", "ok"}}));
    ASSERT_EQ(snapshot->at("clients").size(), 1u);
    EXPECT_EQ(snapshot->at("clients")[0].at("archived"), true);
    EXPECT_EQ(snapshot->at("settings"), settings_to_value(core.settings));
    EXPECT_EQ(snapshot->at("connector").at("state"), "unchecked");
    EXPECT_EQ(snapshot->at("demo"), false);
    EXPECT_EQ(snapshot->at("dataDirectory"), store.directory().string());
    EXPECT_TRUE(snapshot->at("metrics").is_array());

    // A day with nothing stored is still a day.
    const auto empty = snapshot_action(core, {{"day", "2024-06-07"}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->at("entries"), Json::array());
    EXPECT_EQ(empty->at("feedback"), nullptr);
}

// The raw row holds a payload that is not JSON, so reading that day yields "storage". Impossible
// dates, timestamps, empty strings and words get "invalid_input" without reaching that row. An
// unknown timezone is also refused before any read.
TEST_F(DayActionsTest, SnapshotRefusesADayThatIsNoDateAndReadsNothing) {
    ASSERT_TRUE(exec(core.db, "INSERT INTO entries VALUES('x','2024-06-05','x','not json')"));
    for (const char* day : {"2024-02-30", "2024-13-01", "2024-06-05T00:00", "", "yesterday"})
        EXPECT_EQ(code("snapshot", {{"day", day}}), "invalid_input") << day;
    EXPECT_EQ(code("snapshot", {{"day", "2024-06-05"}}), "storage");
    core.settings.timezone = "Europe/Atlantis";
    EXPECT_EQ(code("snapshot", {{"day", "2024-06-05"}}), "invalid_input");
}

// The directory name holds the byte 0xff, which is not valid UTF-8. The snapshot replaces it with
// U+FFFD, encoded as EF BF BD, so reply_text can serialise the reply without throwing. A null
// payload falls back to today.
TEST_F(DayActionsTest, SnapshotWritesTheDataDirectoryAsUtf8EvenWhenItIsNot) {
    const auto odd = store.directory() / "data-\xff";
    auto opened = open_core(odd, false, store.clock().options());
    ASSERT_TRUE(opened);
    const auto snapshot = snapshot_action(**opened, nullptr);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->at("dataDirectory"), store.directory().string() + "/data-\xef\xbf\xbd");
    EXPECT_NO_THROW((void)reply_text(*snapshot));
}

// The rating must be an integer from 1 to 5, so 4.0 and "4" are refused. The note must be a
// string, and may be empty. The 4001-byte note is refused even at 4000 characters, so the limit
// counts bytes. Extra keys are ignored. A missing or invalid day, or a non-object payload, is
// refused.
TEST_F(DayActionsTest, FeedbackChecksEveryFieldAndReportsInvalidInputNeverStorage) {
    const std::string note_4000(4000, 'a');
    const std::string note_4001 = std::string(3999, 'a') + "ö";  // 4001 bytes, 4000 characters
    const struct {
        Json payload;
        const char* code;
    } cases[] = {
        {{{"day", "2024-06-10"}, {"rating", 1}, {"note", ""}}, "ok"},
        {{{"day", "2024-06-10"}, {"rating", 5}, {"note", note_4000}, {"extra", {1, 2}}}, "ok"},
        {{{"day", "2024-06-10"}, {"rating", 0}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", 6}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", 300}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", -1}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", 4.0}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", "4"}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", 4}, {"note", note_4001}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", 4}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"rating", 4}, {"note", nullptr}}, "invalid_input"},
        {{{"rating", 4}, {"note", ""}}, "invalid_input"},
        {{{"day", "2024-02-30"}, {"rating", 4}, {"note", ""}}, "invalid_input"},
        {Json(), "invalid_input"},
        {Json::array({"2024-06-10", 4, ""}), "invalid_input"},
    };
    for (const auto& c : cases) EXPECT_EQ(code("feedback", c.payload), c.code) << c.payload;
}

// One row per day: the second save overwrites the first. The note is stored untrimmed, exactly as
// sent.
TEST_F(DayActionsTest, ASecondFeedbackReplacesTheFirst) {
    ASSERT_EQ(code("feedback", {{"day", "2024-06-10"}, {"rating", 2}, {"note", " first "}}), "ok");
    ASSERT_EQ(code("feedback", {{"day", "2024-06-10"}, {"rating", 4}, {"note", " second "}}), "ok");
    EXPECT_EQ(rows(core.db, "SELECT day,payload FROM feedback"),
              (Rows{{"2024-06-10", R"({"day":"2024-06-10","rating":4,"note":" second "})"}}));
}

// Seconds must be a number from 0 to 60 inclusive. Fractions are allowed, while text, booleans and
// null are refused. Accepted values add up in one row per day: 30 + 30 + 0 + 60 + 0.25 = 120.25.
TEST_F(DayActionsTest, ReviewTimeAddsUpToSixtySecondsAReport) {
    const struct {
        Json payload;
        const char* code;
    } cases[] = {
        {{{"day", "2024-06-10"}, {"seconds", 30}}, "ok"},
        {{{"day", "2024-06-10"}, {"seconds", 30u}}, "ok"},
        {{{"day", "2024-06-10"}, {"seconds", 0}}, "ok"},
        {{{"day", "2024-06-10"}, {"seconds", 60}}, "ok"},
        {{{"day", "2024-06-10"}, {"seconds", 0.25}}, "ok"},
        {{{"day", "2024-06-10"}, {"seconds", 60.5}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"seconds", -1}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"seconds", "30"}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"seconds", true}}, "invalid_input"},
        {{{"day", "2024-06-10"}, {"seconds", nullptr}}, "invalid_input"},
        {{{"day", "2024-06-10"}}, "invalid_input"},
        {{{"seconds", 5}}, "invalid_input"},
        {{{"day", "2024-6-1x"}, {"seconds", 5}}, "invalid_input"},
        {Json(5), "invalid_input"},
    };
    for (const auto& c : cases) EXPECT_EQ(code("review_time", c.payload), c.code) << c.payload;
    EXPECT_EQ(rows(core.db, "SELECT day,seconds FROM review_time"),
              (Rows{{"2024-06-10", "120.25"}}));
}

}  // namespace
}  // namespace orvik
