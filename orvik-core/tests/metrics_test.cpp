/*
 * Checks how per-day metrics are derived from stored entries, feedback ratings and review time.
 * entry_seconds turns one entry's start and end into a duration, and compute_day_metrics reads the
 * store behind a TestStore and returns one DayMetrics per day that has entries, sorted by day. The
 * fixture tests save rows with save_entry, upsert_feedback, add_review_time or raw SQL through
 * store.db(), then read the result through store.core(). A read failure on any table surfaces as a
 * "storage" error rather than partial metrics.
 */
#include "actions/metrics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_forms.hpp"
#include "orvik/sqlite.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

TEST(EntrySeconds, WholeMillisecondsTruncatedAndNeverNegative) {
    struct Case {
        const char* start;
        const char* end;
        double seconds;
    };
    // The last pair spans more than a signed 64-bit count of nanoseconds holds, yet still yields
    // the positive, millisecond-truncated sum, and its reverse still yields 0.
    const Case cases[] = {
        {"2025-01-10T09:00:00Z", "2025-01-10T10:00:00Z", 3600.0},
        {"2025-01-10T09:00:00Z", "2025-01-10T09:00:01.9996Z", 1.999},
        {"2025-01-10T09:00:00Z", "2025-01-10T09:00:00.000999999Z", 0.0},
        {"2025-01-10T09:00:00Z", "2025-01-10T09:00:00Z", 0.0},
        {"2025-01-10T10:00:00Z", "2025-01-10T09:00:00Z", 0.0},
        // Only a hand-edited store holds these: further apart than nanoseconds count.
        {"1677-09-21T00:12:44Z", "2262-04-11T23:47:16.854775807Z", 18'446'744'072.854},
        {"2262-04-11T23:47:16.854775807Z", "1677-09-21T00:12:44Z", 0.0},
    };
    for (const Case& c : cases) {
        Entry entry =
            testing::pending_entry("e", "2025-01-10", c.start, c.end, "Editor", "Some window");
        // Streaming both timestamps names the failing row, since all cases share one loop.
        EXPECT_EQ(entry_seconds(entry), c.seconds) << c.start << " .. " << c.end;
    }
}

// Each test gets its own fresh TestStore, so days from one test never reach another.
class DayMetricsTest : public ::testing::Test {
  protected:
    testing::TestStore store;
};

// Read across the table, tracked time counts only non-manual entries, suggested time needs a
// suggestion, reviewed and correct time need an approved entry with a suggestion (correct only
// when the client equals it), unknown time is any entry without a client, and a correction is an
// approved suggestion whose client differs or was removed.
TEST_F(DayMetricsTest, OneEntryCountsByItsStatusClientsAndKind) {
    struct Case {
        const char* name;
        const char* status;
        std::optional<std::string> client;
        std::optional<std::string> suggested;
        bool manual;
        // The day is left empty here because every case shares one day, which is set just before
        // the compare.
        DayMetrics expected;  // day filled in below
    };
    // Builds the expected counters for a single entry, so entryCount is always 1, while day,
    // reviewSeconds and rating keep their defaults.
    auto metrics = [](double tracked, double suggested, double approved, double reviewed,
                      double correct, double manual, double unknown, std::uint64_t corrections) {
        DayMetrics m;
        m.trackedSeconds = tracked;
        m.suggestedSeconds = suggested;
        m.approvedSeconds = approved;
        m.reviewedSuggestionSeconds = reviewed;
        m.correctSuggestionSeconds = correct;
        m.manualSeconds = manual;
        m.unknownSeconds = unknown;
        m.corrections = corrections;
        m.entryCount = 1;
        return m;
    };
    const Case cases[] = {
        {"pending suggestion, unassigned", "pending", std::nullopt, "a", false,
         metrics(3600, 3600, 0, 0, 0, 0, 3600, 0)},
        {"approved as suggested", "approved", "a", "a", false,
         metrics(3600, 3600, 3600, 3600, 3600, 0, 0, 0)},
        {"approved, suggestion replaced", "approved", "b", "a", false,
         metrics(3600, 3600, 3600, 3600, 0, 0, 0, 1)},
        {"approved, suggestion removed", "approved", std::nullopt, "a", false,
         metrics(3600, 3600, 3600, 3600, 0, 0, 3600, 1)},
        {"approved without suggestion", "approved", "internal", std::nullopt, false,
         metrics(3600, 0, 3600, 0, 0, 0, 0, 0)},
        {"approved manual with client", "approved", "a", std::nullopt, true,
         metrics(0, 0, 3600, 0, 0, 3600, 0, 0)},
        {"pending manual without client", "pending", std::nullopt, std::nullopt, true,
         metrics(0, 0, 0, 0, 0, 3600, 3600, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case saved, so each case sees exactly one entry and one day.
        store.start_over();
        Entry entry = testing::pending_entry("e", "2025-01-10", "2025-01-10T09:00:00Z",
                                             "2025-01-10T10:00:00Z", "Editor", "Some window");
        entry.status = c.status;
        entry.clientId = c.client;
        entry.suggestedClientId = c.suggested;
        entry.manual = c.manual;
        ASSERT_TRUE(save_entry(store.db(), entry));

        auto result = compute_day_metrics(store.core());
        // Printing error_code shows why the computation failed instead of only that it did.
        ASSERT_TRUE(result) << result.error().error_code;
        DayMetrics expected = c.expected;
        expected.day = "2025-01-10";
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ(result->front(), expected);
    }
}

// Days come only from entries: a rating and review time on a day with no entries yield an empty
// result, not a zero row.
TEST_F(DayMetricsTest, EmptyStoreReportsNothingEvenWithFeedbackAndReviewTime) {
    ASSERT_TRUE(upsert_feedback(store.db(), Feedback{"2025-01-10", 4, "good"}));
    ASSERT_TRUE(add_review_time(store.db(), "2025-01-10", 30));
    auto result = compute_day_metrics(store.core());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
}

// An ignored entry still makes its day appear, but adds nothing, not even to entryCount, so the
// expected value is a default DayMetrics carrying only the day and that day's rating. The
// 2025-01-11 rating has no entries and so no row.
TEST_F(DayMetricsTest, IgnoredOnlyDayIsPresentWithZerosAndItsRating) {
    Entry ignored = testing::pending_entry("i", "2025-01-10", "2025-01-10T09:00:00Z",
                                           "2025-01-10T10:00:00Z", "Editor", "Some window");
    ignored.status = "ignored";
    ignored.clientId = std::nullopt;
    ignored.suggestedClientId = "a";
    ASSERT_TRUE(save_entry(store.db(), ignored));
    ASSERT_TRUE(upsert_feedback(store.db(), Feedback{"2025-01-10", 3, "note"}));
    ASSERT_TRUE(upsert_feedback(store.db(), Feedback{"2025-01-11", 5, "other day"}));

    auto result = compute_day_metrics(store.core());
    ASSERT_TRUE(result);
    DayMetrics expected;
    expected.day = "2025-01-10";
    expected.rating = 3;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front(), expected);
}

// Worked numbers: 2025-01-10 tracks 0.5 s from "b" plus 0 s from the reversed "c", and its review
// time is 60 + 65.5 = 125.5. Entry "a" belongs to 2025-01-11 by its day field even though it
// starts on 2025-01-09.
TEST_F(DayMetricsTest, DaysInDateOrderWithSumsAndReviewTimeReplacing) {
    // The later day's entry starts first, so load order and day order differ.
    ASSERT_TRUE(save_entry(
        store.db(), testing::pending_entry("a", "2025-01-11", "2025-01-09T08:00:00Z",
                                           "2025-01-09T08:30:00Z", "Editor", "Some window")));
    ASSERT_TRUE(save_entry(
        store.db(), testing::pending_entry("b", "2025-01-10", "2025-01-10T08:00:00Z",
                                           "2025-01-10T08:00:00.5Z", "Editor", "Some window")));
    ASSERT_TRUE(save_entry(
        store.db(), testing::pending_entry("c", "2025-01-10", "2025-01-10T09:00:00Z",
                                           "2025-01-10T08:00:00Z", "Editor", "Some window")));
    ASSERT_TRUE(add_review_time(store.db(), "2025-01-10", 60));
    ASSERT_TRUE(add_review_time(store.db(), "2025-01-10", 65.5));  // the table accumulates: 125.5
    ASSERT_TRUE(add_review_time(store.db(), "2025-01-12", 10));    // no entries that day

    auto result = compute_day_metrics(store.core());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].day, "2025-01-10");
    EXPECT_EQ((*result)[0].trackedSeconds, 0.5);
    EXPECT_EQ((*result)[0].entryCount, 2u);  // the backwards entry still counts
    EXPECT_EQ((*result)[0].reviewSeconds, 125.5);
    EXPECT_EQ((*result)[1].day, "2025-01-11");
    EXPECT_EQ((*result)[1].trackedSeconds, 1800.0);
    EXPECT_EQ((*result)[1].reviewSeconds, 0.0);
    // No feedback was stored for 2025-01-11, so its rating is empty.
    EXPECT_FALSE((*result)[1].rating);
}

// Each corruption is one unreadable row: review seconds as text or as a blob, an entry payload
// that is not JSON, and a feedback payload that is JSON but not an object. The valid entry "a"
// keeps a day present, so the failure must come from the bad row.
TEST_F(DayMetricsTest, UnreadableRowsFailWithStorage) {
    ASSERT_TRUE(save_entry(
        store.db(), testing::pending_entry("a", "2025-01-10", "2025-01-10T08:00:00Z",
                                           "2025-01-10T08:30:00Z", "Editor", "Some window")));
    const char* corruptions[] = {
        "INSERT INTO review_time(day,seconds) VALUES('2025-01-10','many')",
        "INSERT INTO review_time(day,seconds) VALUES('2025-01-10',x'00')",
        "INSERT INTO entries(id,day,start,payload) VALUES('z','2025-01-10','x','{')",
        "INSERT INTO feedback(day,payload) VALUES('2025-01-10','[1]')",
    };
    for (const char* corruption : corruptions) {
        SCOPED_TRACE(corruption);
        // Removes the previous iteration's bad row before inserting the next one, so exactly one
        // corruption is present per check.
        ASSERT_TRUE(exec(store.db(),
                         "DELETE FROM review_time; DELETE FROM feedback; "
                         "DELETE FROM entries WHERE id='z';"));
        ASSERT_TRUE(exec(store.db(), corruption));
        auto result = compute_day_metrics(store.core());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, "storage");
    }
}

}  // namespace
}  // namespace orvik
