/*
 * Drives refresh_connector against a fake ActivityWatch server. The tests check how the window
 * bucket is chosen, whether its AFK partner exists, whether the watchers still send events, which
 * requests are made, and what a failed check leaves behind. The fixture's TestStore is pointed at
 * the fake server's port and runs on a fixed clock equal to kNow. Each case calls serve to replace
 * the server's hostname and buckets, runs the refresh, then reads core->connector. BucketSpec
 * describes a bucket, and fake_bucket turns it into server data whose single event is placed
 * relative to kNow.
 */
#include "import/connector.hpp"

#include <gtest/gtest.h>

#include "fake_activitywatch.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::FakeActivityWatch;
using testing::FakeBucket;
using testing::FakeReply;
using testing::FakeRequest;

// Must equal the store's clock time, so that events placed relative to it count as recent or old
// in the connector's eyes.
const Instant kNow = at("2025-03-02T12:00:00Z");

// fresh gives one event that began 10 s before kNow. stopped gives one event that began 20 minutes
// before. empty gives no events at all.
enum class Watcher { fresh, stopped, empty };

struct BucketSpec {
    std::string id;
    std::string type;
    std::string host;
    Watcher watcher = Watcher::fresh;
};

FakeBucket fake_bucket(const BucketSpec& spec) {
    FakeBucket bucket{spec.id, spec.type, spec.host, {}};
    if (spec.watcher == Watcher::fresh)
        bucket.events = {{1, kNow - 10s, 10, Json::object()}};
    else if (spec.watcher == Watcher::stopped)
        bucket.events = {{1, kNow - 20min, 600, Json::object()}};
    return bucket;
}

class ConnectorTest : public ::testing::Test {
  protected:
    // The server is declared before the store. Members are built in declaration order, so
    // server.port() is ready when the store is constructed.
    FakeActivityWatch server;
    testing::TestStore store{"2025-03-02T12:00:00Z", false,
                             testing::activitywatch_at(server.port())};

    // Reopens the store's core. demo selects the demo variant used by DemoStoreIsNeverConnected.
    std::unique_ptr<Core> open(bool demo = false) {
        auto core = store.open_again(demo);
        if (!core) ADD_FAILURE() << core.error().message_en;
        return std::move(core).value();
    }

    // Clears earlier buckets first, so one server can serve successive table cases. A nullopt host
    // means the server reports no hostname.
    void serve(std::optional<std::string> host, const std::vector<BucketSpec>& buckets) {
        server.clear_buckets();
        server.set_hostname(std::move(host));
        for (const BucketSpec& spec : buckets) server.add_bucket(fake_bucket(spec));
    }
};

std::vector<std::string> ids(const std::vector<Bucket>& buckets) {
    std::vector<std::string> out;
    for (const Bucket& b : buckets) out.push_back(b.id);
    return out;
}

// The selection rules are as follows. A stored bucketId wins if it names a listed window bucket.
// Otherwise the window bucket on the server's host is chosen. Otherwise the only window bucket is
// chosen. Otherwise none is chosen, giving "missing_window". The AFK partner must be an
// "afkstatus" bucket on the selected bucket's host, or the state is "missing_afk". The state is
// "stale" if either watcher stopped or the AFK bucket is empty. Only "currentwindow" buckets are
// listed, in ascending id order rather than served order. A stored AFK id is ignored. With no
// server hostname, only an empty host matches.
TEST_F(ConnectorTest, ChoosesTheWindowBucketAndChecksItsAfkPartner) {
    struct Case {
        const char* name;
        std::optional<std::string> server_host;
        std::vector<BucketSpec> buckets;
        std::optional<std::string> stored;
        std::string state;
        std::optional<std::string> selected;
        std::vector<std::string> listed;
    };
    const BucketSpec win_desktop{"aw-watcher-window_desktop", "currentwindow", "desktop"};
    const BucketSpec afk_desktop{"aw-watcher-afk_desktop", "afkstatus", "desktop"};
    const BucketSpec win_laptop{"aw-watcher-window_laptop", "currentwindow", "laptop"};
    const BucketSpec afk_laptop{"aw-watcher-afk_laptop", "afkstatus", "laptop"};
    const BucketSpec web_laptop{"aw-watcher-web_laptop", "web.tab.current", "laptop"};
    const std::vector<Case> cases = {
        {"on the server's host",
         "desktop",
         {win_laptop, win_desktop, afk_desktop, afk_laptop},
         std::nullopt,
         "ready",
         win_desktop.id,
         {win_desktop.id, win_laptop.id}},
        {"the only window bucket, on another host",
         "desktop",
         {win_laptop, afk_laptop},
         std::nullopt,
         "ready",
         win_laptop.id,
         {win_laptop.id}},
        {"the only window bucket, AFK only elsewhere",
         "desktop",
         {win_laptop, afk_desktop},
         std::nullopt,
         "missing_afk",
         win_laptop.id,
         {win_laptop.id}},
        {"two window buckets, neither on the host",
         "server",
         {win_laptop, win_desktop, afk_laptop},
         std::nullopt,
         "missing_window",
         std::nullopt,
         {win_desktop.id, win_laptop.id}},
        {"stored bucket wins over the host",
         "desktop",
         {win_desktop, win_laptop, afk_laptop},
         win_laptop.id,
         "ready",
         win_laptop.id,
         {win_desktop.id, win_laptop.id}},
        {"stored bucket gone: host",
         "desktop",
         {win_desktop, win_laptop, afk_desktop},
         "aw-watcher-window_old",
         "ready",
         win_desktop.id,
         {win_desktop.id, win_laptop.id}},
        {"stored bucket gone: the only one",
         "server",
         {win_laptop, afk_laptop},
         "aw-watcher-window_old",
         "ready",
         win_laptop.id,
         {win_laptop.id}},
        {"stored id names an AFK bucket",
         "server",
         {win_laptop, win_desktop, afk_laptop},
         afk_laptop.id,
         "missing_window",
         std::nullopt,
         {win_desktop.id, win_laptop.id}},
        {"other types are neither window nor AFK",
         "laptop",
         {win_laptop, web_laptop},
         std::nullopt,
         "missing_afk",
         win_laptop.id,
         {win_laptop.id}},
        {"no window bucket at all",
         "laptop",
         {afk_laptop, web_laptop},
         std::nullopt,
         "missing_window",
         std::nullopt,
         {}},
        {"no host name matches only an empty one",
         std::nullopt,
         {{"w-empty", "currentwindow", ""}, {"w-x", "currentwindow", "x"}, {"a", "afkstatus", ""}},
         std::nullopt,
         "ready",
         "w-empty",
         {"w-empty", "w-x"}},
        {"window watcher stopped",
         "laptop",
         {{win_laptop.id, "currentwindow", "laptop", Watcher::stopped}, afk_laptop},
         std::nullopt,
         "stale",
         win_laptop.id,
         {win_laptop.id}},
        {"AFK watcher stopped",
         "laptop",
         {win_laptop, {afk_laptop.id, "afkstatus", "laptop", Watcher::stopped}},
         std::nullopt,
         "stale",
         win_laptop.id,
         {win_laptop.id}},
        {"empty AFK bucket",
         "laptop",
         {win_laptop, {afk_laptop.id, "afkstatus", "laptop", Watcher::empty}},
         std::nullopt,
         "stale",
         win_laptop.id,
         {win_laptop.id}},
    };
    // One core serves every case, so each case must reset both the served buckets and
    // settings.bucketId.
    auto core = open();
    for (const Case& c : cases) {
        serve(c.server_host, c.buckets);
        core->settings.bucketId = c.stored;
        ASSERT_TRUE(refresh_connector(*core)) << c.name;
        EXPECT_EQ(core->connector.state, c.state) << c.name;
        EXPECT_EQ(core->connector.selectedBucket, c.selected) << c.name;
        EXPECT_EQ(ids(core->connector.buckets), c.listed) << c.name;
        // The check never chooses for the user.
        EXPECT_EQ(core->settings.bucketId, c.stored) << c.name;
    }
}

// With a stopped window watcher, the last of 3 requests reads the window bucket's events and the
// AFK bucket is never asked. When the window bucket is fresh, exactly one more request follows,
// for the AFK bucket's events.
TEST_F(ConnectorTest, AsksTheAfkBucketOnlyWhenTheWindowBucketIsFresh) {
    auto core = open();
    serve("laptop",
          {{"w", "currentwindow", "laptop", Watcher::stopped}, {"a", "afkstatus", "laptop"}});
    ASSERT_TRUE(refresh_connector(*core));
    EXPECT_EQ(core->connector.state, "stale");
    const auto stopped = server.requests();
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_TRUE(stopped[2].is_events_of("w"));

    // Resets the recorded requests, so the second count covers only the second refresh.
    server.clear_requests();
    serve("laptop", {{"w", "currentwindow", "laptop"}, {"a", "afkstatus", "laptop"}});
    ASSERT_TRUE(refresh_connector(*core));
    EXPECT_EQ(core->connector.state, "ready");
    const auto fresh = server.requests();
    ASSERT_EQ(fresh.size(), 4u);
    EXPECT_TRUE(fresh[3].is_events_of("a"));
}

// A failed listing sets the state to "offline". A failed latest-event read leaves the state
// "ready". Both report "activitywatch_offline" and keep the buckets and selection from the last
// successful refresh.
TEST_F(ConnectorTest, FailuresKeepThePreviousBuckets) {
    auto core = open();
    serve("laptop", {{"w", "currentwindow", "laptop"}, {"a", "afkstatus", "laptop"}});
    ASSERT_TRUE(refresh_connector(*core));
    const ConnectorState before = core->connector;
    core->connector.lastImportCount = 7;  // the import's own counter is never touched here

    // The listing fails: offline.
    server.set_override([](const FakeRequest&) { return FakeReply{500, "{}", 0ms, false}; });
    // The server now lists "other" instead of "w". The buckets still equal the earlier ones, which
    // shows the failed refresh stored nothing it read.
    serve("laptop", {{"other", "currentwindow", "laptop"}, {"a", "afkstatus", "laptop"}});
    auto checked = refresh_connector(*core);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().error_code, "activitywatch_offline");
    EXPECT_EQ(core->connector.state, "offline");
    EXPECT_EQ(core->connector.buckets, before.buckets);
    EXPECT_EQ(core->connector.selectedBucket, before.selectedBucket);

    // A latest-event request fails: still "ready", previous buckets shown.
    for (const char* failing : {"other", "a"}) {
        // Returning nullopt lets the fake answer normally. Only the named bucket's events get the
        // unparseable body "[{]". Both the window and the AFK bucket are tried in turn.
        server.set_override([failing](const FakeRequest& request) -> std::optional<FakeReply> {
            if (request.is_events_of(failing)) return FakeReply{200, "[{]", 0ms, false};
            return std::nullopt;
        });
        checked = refresh_connector(*core);
        ASSERT_FALSE(checked) << failing;
        EXPECT_EQ(checked.error().error_code, "activitywatch_offline");
        EXPECT_EQ(core->connector.state, "ready") << failing;
        EXPECT_EQ(core->connector.buckets, before.buckets) << failing;
        EXPECT_EQ(core->connector.selectedBucket, before.selectedBucket) << failing;
    }
    EXPECT_EQ(core->connector.lastImportCount, 7u);
}

// A demo core reports "demo" without sending a single request to the server, even while a healthy
// server is running.
TEST_F(ConnectorTest, DemoStoreIsNeverConnected) {
    auto demo = open(true);
    serve("laptop", {{"w", "currentwindow", "laptop"}, {"a", "afkstatus", "laptop"}});
    ASSERT_TRUE(refresh_connector(*demo));
    EXPECT_EQ(demo->connector.state, "demo");
    EXPECT_TRUE(demo->connector.buckets.empty());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvik
