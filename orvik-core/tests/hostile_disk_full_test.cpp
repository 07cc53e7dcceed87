// A full disk under the big writes of many rows, a day's review and an import: the database may
// not grow by one page (SQLite's max_page_count on the store's own connection). Each answers
// "storage" with every row as it was, and succeeds once there is room again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_activitywatch.hpp"
#include "orvik/dispatch.hpp"
#include "orvik/sqlite.hpp"
#include "store_fixture.hpp"
#include "synthetic_activity.hpp"

namespace orvik {
namespace {

using testing::TestStore;

constexpr const char* kNow = "2025-11-15T12:00:00Z";
constexpr const char* kDay = "2025-11-14";
constexpr const char* kWindow = "aw-watcher-window_desk";
constexpr int kEntries = 3000;

std::string two_digits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// kEntries one-minute entries from 07:00 on kDay, every other one already holding "acme".
std::vector<Entry> day_of_entries() {
    std::vector<Entry> entries;
    for (int i = 0; i < kEntries; ++i) {
        const int minute = 7 * 60 + i / 4;
        const std::string at = std::string(kDay) + "T" + two_digits(minute / 60) + ":" +
                               two_digits(minute % 60) + ":" + two_digits(i % 4 * 15) + "Z";
        const std::string end = std::string(kDay) + "T" + two_digits(minute / 60) + ":" +
                                two_digits(minute % 60) + ":" + two_digits(i % 4 * 15 + 14) + "Z";
        Entry entry = testing::pending_entry("e" + std::to_string(i), kDay, at, end, "Editor",
                                             "Globex budget, draft " + std::to_string(i));
        if (i % 2 == 0) entry.clientId = "acme";
        entries.push_back(std::move(entry));
    }
    return entries;
}

Json all_ids() {
    Json ids = Json::array();
    for (int i = 0; i < kEntries; ++i) ids.push_back("e" + std::to_string(i));
    return ids;
}

// The review of a whole day: every entry rewritten, longer, in one transaction.
TEST(DiskFull, ReviewIsStorageWithEveryRowKeptAndWorksOnceThereIsRoom) {
    TestStore store{kNow};
    store.put({testing::make_client("acme", "Acme")});
    store.put(day_of_entries());
    const Json review = {{"ids", all_ids()},
                         {"status", "approved"},
                         {"clientId", "acme"},
                         {"description", "Quarterly budget for Globex"}};
    const std::string before = store.image();
    // The rows packed into as few pages as they fit, and the store unable to grow past them
    // (SQLite keeps the cap at the file's size when asked for less).
    store.exec_sql("VACUUM");
    store.exec_sql("PRAGMA max_page_count=1");
    const auto refused = dispatch_action(store.core(), "review_entries", review);
    store.exec_sql("PRAGMA max_page_count=1073741823");
    ASSERT_FALSE(refused) << "the review found room";
    EXPECT_EQ(refused.error().error_code, "storage");
    EXPECT_TRUE(store.image() == before) << "rows changed";

    const auto done = dispatch_action(store.core(), "review_entries", review);
    ASSERT_TRUE(done) << done.error().error_code;
    EXPECT_EQ(*done, (Json{{"updated", kEntries}}));
}

// The import of two busy days: thousands of entries and the settings in one transaction.
TEST(DiskFull, ImportIsStorageWithNothingWrittenAndWorksOnceThereIsRoom) {
    using namespace std::chrono_literals;
    testing::FakeActivityWatch server;
    server.set_hostname("desk");
    const Instant now = testing::at(kNow);
    const auto activity = testing::synthetic_activity(now - 36h, now, 4000);
    server.add_bucket({kWindow, "currentwindow", "desk", activity.windows});
    server.add_bucket({"aw-watcher-afk_desk", "afkstatus", "desk", activity.afks});

    CoreOptions options;
    options.activitywatch_port = server.port();
    TestStore store{kNow, false, options};
    Core& core = store.core();
    core.settings.importEnabled = true;
    core.settings.importWindows = {ImportWindow{now - 36h, std::nullopt}};
    core.settings.bucketId = kWindow;
    ASSERT_TRUE(store_settings(core));
    const auto image = [&] {
        return testing::rows(store.db(), "SELECT * FROM entries ORDER BY id");
    };
    const auto settings = [&] { return testing::rows(store.db(), "SELECT * FROM settings"); };
    const auto entries_before = image();
    const auto settings_before = settings();

    ASSERT_TRUE(exec(store.db(), "PRAGMA max_page_count=1"));
    const auto refused = dispatch_action(core, "sync", nullptr);
    ASSERT_TRUE(exec(store.db(), "PRAGMA max_page_count=1073741823"));
    ASSERT_FALSE(refused) << "the import found room";
    EXPECT_EQ(refused.error().error_code, "storage");
    EXPECT_TRUE(image() == entries_before) << "entries written";
    EXPECT_TRUE(settings() == settings_before) << "settings written";
    ASSERT_TRUE(dispatch_action(core, "sync", nullptr));
    EXPECT_GT(image().size(), 1000u);
    EXPECT_FALSE(settings() == settings_before);
}

}  // namespace
}  // namespace orvik
