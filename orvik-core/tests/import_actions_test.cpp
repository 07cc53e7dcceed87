/*
 * Tests the action that switches ActivityWatch import on and off, and the connection check.
 * SetImportTest calls set_import_action against a store whose ActivityWatch port is 9, so every
 * switch-on check fails as offline. SetImportOnTest runs a FakeActivityWatch server whose buckets
 * serve() rebuilds, so switching on can succeed. Each test seeds core.settings directly, calls the
 * action, then compares the in-memory settings with the single settings row, which stays absent
 * until an action stores. The store's clock is set by hand, so opened and closed import windows
 * land on known instants.
 */
#include "actions/import_actions.hpp"

#include <gtest/gtest.h>

#include "fake_activitywatch.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::rows;

class SetImportTest : public ::testing::Test {
  protected:
    // Reduces a reply to "ok" or to its error code, so outcomes compare as plain strings.
    std::string code(const Json& payload) {
        const auto result = set_import_action(core, payload);
        return result ? "ok" : result.error().error_code;
    }

    // Pinned at 2024-06-10T12:00:00Z, so any window this fixture closes ends at exactly that
    // instant; port 9 makes every switch-on check end in activitywatch_offline.
    testing::TestStore store{"2024-06-10T12:00:00Z", false,
                             testing::activitywatch_at(9)};  // nothing listens there
    // Members are initialised in declaration order, so core binds to a store that is already
    // built; declaring it before store would bind a reference into an object not yet constructed.
    Core& core = store.core();
};

// Only a JSON boolean counts: no payload, an empty object, a text, a number and null are each
// refused, and the empty settings table shows that none of them wrote anything.
TEST_F(SetImportTest, EnabledMustBeABoolean) {
    for (const Json& payload : {Json(), Json::object(), Json{{"enabled", "true"}},
                                Json{{"enabled", 1}}, Json{{"enabled", nullptr}}})
        EXPECT_EQ(code(payload), "invalid_input") << payload;
    EXPECT_TRUE(rows(core.db, "SELECT * FROM settings").empty());
}

// Two windows, one closed and one open: switching off must leave the closed one as it was, end the
// open one at the pinned now, keep orvikStartedAt, and write a row that decodes to exactly the
// in-memory settings.
TEST_F(SetImportTest, SwitchingOffClosesEveryOpenWindowAtNowAndStores) {
    core.settings.importEnabled = true;
    core.settings.importWindows = {{at("2024-06-01T08:00:00Z"), at("2024-06-02T08:00:00Z")},
                                   {at("2024-06-03T08:00:00Z"), std::nullopt}};
    core.settings.orvikStartedAt = at("2024-06-01T08:00:00Z");
    ASSERT_EQ(code({{"enabled", false}}), "ok");
    const std::vector<ImportWindow> closed = {
        {at("2024-06-01T08:00:00Z"), at("2024-06-02T08:00:00Z")},
        {at("2024-06-03T08:00:00Z"), at("2024-06-10T12:00:00Z")}};
    EXPECT_FALSE(core.settings.importEnabled);
    EXPECT_EQ(core.settings.importWindows, closed);
    EXPECT_EQ(core.settings.orvikStartedAt, at("2024-06-01T08:00:00Z"));
    EXPECT_EQ(*decode_settings(rows(core.db, "SELECT payload FROM settings").at(0).at(0)),
              core.settings);

    // Already off: still stored, nothing reopened.
    store.clock().set(at("2024-06-11T12:00:00Z"));
    ASSERT_EQ(code({{"enabled", false}}), "ok");
    EXPECT_EQ(core.settings.importWindows, closed);
}

// Already on with an open window: the call answers ok, but nothing changes, not even bucketId
// despite the new one in the payload, and no row is stored.
TEST_F(SetImportTest, SwitchingOnWhenAlreadyOnDoesNothing) {
    core.settings.importEnabled = true;
    core.settings.importWindows = {{at("2024-06-03T08:00:00Z"), std::nullopt}};
    const Settings before = core.settings;
    ASSERT_EQ(code({{"enabled", true}, {"bucketId", "other"}}), "ok");
    EXPECT_EQ(core.settings, before);
    EXPECT_TRUE(rows(core.db, "SELECT * FROM settings").empty());
}

// With nothing listening, the check fails, so import stays off with no window and no start instant
// and no row is written; the requested bucketId is still set in memory.
TEST_F(SetImportTest, AFailedCheckLeavesImportOffAndStoresNothingButKeepsTheBucket) {
    const auto result = set_import_action(core, {{"enabled", true}, {"bucketId", "my-bucket"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "activitywatch_offline");
    EXPECT_FALSE(core.settings.importEnabled);
    EXPECT_TRUE(core.settings.importWindows.empty());
    EXPECT_EQ(core.settings.orvikStartedAt, std::nullopt);
    EXPECT_EQ(core.settings.bucketId, "my-bucket");
    EXPECT_TRUE(rows(core.db, "SELECT * FROM settings").empty());
}

// The switch-on path against a stand-in server: a window and an AFK bucket of one host.
class SetImportOnTest : public ::testing::Test {
  protected:
    // Every test starts with both watchers of host desk present.
    void SetUp() override { serve(true); }

    // Clears and refills the server, so a test can drop the AFK bucket or serve again after moving
    // the clock; each event is stamped ten seconds before the store's current clock. The second
    // window bucket, on host other, gives the check more than one window bucket to choose from.
    void serve(bool with_afk) {
        using namespace std::chrono_literals;
        server.clear_buckets();
        server.set_hostname("desk");
        const Instant now = store.clock().now();
        server.add_bucket({"aw-watcher-window_desk",
                           "currentwindow",
                           "desk",
                           {{1, now - 10s, 10, Json{{"app", "Code"}, {"title", "x"}}}}});
        server.add_bucket({"aw-watcher-window_other", "currentwindow", "other", {}});
        if (with_afk)
            server.add_bucket({"aw-watcher-afk_desk",
                               "afkstatus",
                               "desk",
                               {{1, now - 10s, 10, Json{{"status", "not-afk"}}}}});
    }

    // Reads back the stored settings, or the defaults when no row exists yet, so a test can
    // compare them with core.settings.
    Settings stored() {
        const auto row = rows(core.db, "SELECT payload FROM settings");
        return row.empty() ? default_settings() : *decode_settings(row.at(0).at(0));
    }

    testing::FakeActivityWatch server;
    // Declared after server because it needs server.port(); member order matters here as well.
    testing::TestStore store{"2024-06-10T12:00:00Z", false,
                             testing::activitywatch_at(server.port())};
    Core& core = store.core();
};

// Trace: on at 12:00, on again at 13:00 (no change), off at 13:00, on at 14:00. The result is two
// windows, the first closed at 13:00 and a new open one from 14:00, while orvikStartedAt stays at
// the first switch-on.
TEST_F(SetImportOnTest, OnOffOnOpensTwoWindowsAndKeepsTheFirstStart) {
    const Instant first = store.clock().now();
    ASSERT_TRUE(set_import_action(core, {{"enabled", true}, {"bucketId", "not-listed"}}));
    EXPECT_TRUE(core.settings.importEnabled);
    EXPECT_EQ(core.settings.bucketId, "aw-watcher-window_desk");  // the check's own pick
    EXPECT_EQ(core.settings.orvikStartedAt, first);
    EXPECT_EQ(core.settings.importWindows, (std::vector<ImportWindow>{{first, std::nullopt}}));
    EXPECT_EQ(stored(), core.settings);

    store.clock().set(at("2024-06-10T13:00:00Z"));
    ASSERT_TRUE(set_import_action(core, {{"enabled", true}}));  // already on: nothing
    EXPECT_EQ(core.settings.importWindows.size(), 1u);
    ASSERT_TRUE(set_import_action(core, {{"enabled", false}}));
    store.clock().set(at("2024-06-10T14:00:00Z"));
    // Serving again moves the events to ten seconds before the new clock time of 14:00.
    serve(true);
    ASSERT_TRUE(set_import_action(core, {{"enabled", true}}));
    EXPECT_EQ(core.settings.importWindows,
              (std::vector<ImportWindow>{{first, at("2024-06-10T13:00:00Z")},
                                         {at("2024-06-10T14:00:00Z"), std::nullopt}}));
    EXPECT_EQ(core.settings.orvikStartedAt, first);
    EXPECT_EQ(stored(), core.settings);
}

// Without the AFK bucket, the check fails with watchers_required and a fixed English message,
// records missing_afk as the connector state, and leaves import off with nothing stored.
TEST_F(SetImportOnTest, WatchersMustBeRunningAndNothingIsStoredOtherwise) {
    serve(false);
    const auto result = set_import_action(core, {{"enabled", true}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "watchers_required");
    EXPECT_EQ(result.error().message_en,
              "Start both the window and idle watchers in ActivityWatch.");
    EXPECT_EQ(core.connector.state, "missing_afk");
    EXPECT_FALSE(core.settings.importEnabled);
    EXPECT_TRUE(rows(core.db, "SELECT * FROM settings").empty());
}

// A demo store answers the connection check with the state demo, even though no ActivityWatch
// options are given to it.
TEST(CheckConnection, DemoStoreAnswersTheDemoState) {
    testing::TestStore store{testing::kPinnedNow, /*demo=*/true};
    const auto result = check_connection_action(store.core(), nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("state"), "demo");
}

}  // namespace
}  // namespace orvik
