/*
 * Exercises sync_activity against a FakeActivityWatch server. Each pass lists buckets, asks for
 * every local Stockholm day's window and AFK events, and turns window time that overlaps not-afk
 * time inside an import window into stored entries. The SyncTest fixture opens a Core on a
 * TestStore whose pinned clock starts at 2025-03-02T12:00:00Z, switches import on from 1 March
 * 07:00Z with the window bucket chosen, and keeps both watchers fresh with one-second events
 * ending at now. Tests add events through window() and active(), move the clock and run a pass.
 * They then compare stored entries, raw table rows, connector counters or the day requests the
 * server saw.
 */
#include "orvik/sync.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/json_forms.hpp"
#include "fake_activitywatch.hpp"
#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::FakeActivityWatch;
using testing::FakeBucket;
using testing::FakeEvent;
using testing::FakeReply;
using testing::FakeRequest;
using testing::make_entry;
using testing::rows;
using testing::TimestampStyle;
using Rows = std::vector<std::vector<std::string>>;

// Window and AFK bucket ids of host studio; the window id reappears inside every imported entry's
// id, as the expected ids show.
constexpr const char* kWindow = "aw-watcher-window_studio";
constexpr const char* kAfk = "aw-watcher-afk_studio";

// Length from a to b in fractional seconds: 08:00:00 to 09:00:00.125 gives 3600.125, which keeps
// the millisecond in the stored end of the first test's second entry.
double seconds_between(Instant a, Instant b) {
    return std::chrono::duration<double>(b - a).count();
}

class SyncTest : public ::testing::Test {
  public:
    // Declared before store, so it is already built, with its port, when store's initializer calls
    // server.port(); members are constructed in declaration order.
    FakeActivityWatch server;
    // 13:00 in Stockholm.
    testing::TestStore store{"2025-03-02T12:00:00Z", false,
                             testing::activitywatch_at(server.port())};
    std::unique_ptr<Core> core;
    // Generated ids start at 1000, above the explicit ids (1 to 42) that tests give window events.
    // keep_watchers_fresh and every active() call each take the next one, so the ids depend on
    // call order, as the expected ids 1000 and 1003 in the later-passes test show.
    int next_event_id = 1000;

    // The aw-watcher-afk_other bucket belongs to another host and stays in every listing until a
    // test clears the buckets.
    void SetUp() override {
        server.set_hostname("studio");
        server.add_bucket({kWindow, "currentwindow", "studio", {}});
        server.add_bucket({kAfk, "afkstatus", "studio", {}});
        server.add_bucket({"aw-watcher-afk_other", "afkstatus", "other", {}});
        core = open();
        core->settings.importEnabled = true;
        core->settings.importWindows = {ImportWindow{at("2025-03-01T07:00:00Z"), std::nullopt}};
        core->settings.bucketId = kWindow;
        ASSERT_TRUE(store_settings(*core));
        // Both watchers are running: the latest events reach now.
        keep_watchers_fresh();
    }

    std::unique_ptr<Core> open(bool demo = false) {
        auto opened = store.open_again(demo);
        if (!opened) ADD_FAILURE() << opened.error().message_en;
        return std::move(opened).value();
    }

    // Both watchers still writing; the AFK watcher says "afk", so this adds no active time.
    void keep_watchers_fresh() {
        // Both events end exactly at the pinned now; after moving the clock, call this again, or
        // the watchers' latest events stay at the old now.
        const Instant now = store.clock().now();
        window(next_event_id++, now - 1s, now, "Finder", "");
        active(now - 1s, now, "afk");
    }

    // The id is Json so a test can pass a number or a text such as "w"; the duration is derived
    // from the two instants.
    void window(Json id, Instant from, Instant to, std::string app, std::string title) {
        server.add_events(kWindow, {{std::move(id), from, seconds_between(from, to),
                                     Json{{"app", std::move(app)}, {"title", std::move(title)}}}});
    }
    void window(Json id, std::string_view from, std::string_view to, std::string app = "Code",
                std::string title = "main.cpp") {
        window(std::move(id), at(from), at(to), std::move(app), std::move(title));
    }
    void active(Instant from, Instant to, std::string status = "not-afk") {
        server.add_events(kAfk, {{next_event_id++, from, seconds_between(from, to),
                                  Json{{"status", std::move(status)}}}});
    }
    void active(std::string_view from, std::string_view to) { active(at(from), at(to)); }

    std::vector<Entry> stored() { return load_entries(*core).value(); }

    // id, day, start and end of every stored entry, by start.
    std::vector<std::string> stored_spans() {
        std::vector<std::string> out;
        for (const Entry& e : stored())
            out.push_back(e.id + " " + e.day + " " + format_instant(e.start) + " " +
                          format_instant(e.end));
        return out;
    }

    // Entry rows followed by settings rows in one list, so a single equality check covers both
    // tables; rows() turns every column into text, so payload changes show too.
    Rows database() {
        Rows all = rows(core->db, "SELECT id,day,start,payload FROM entries ORDER BY id");
        for (auto& row : rows(core->db, "SELECT id,payload FROM settings")) all.push_back(row);
        return all;
    }

    // The local days whose events were asked for, in order (window and AFK bucket each).
    std::vector<std::string> asked_days() {
        std::vector<std::string> out;
        for (const FakeRequest& r : server.requests()) {
            // Only a day's event requests carry a start parameter; bucket listings and other
            // requests are skipped.
            if (!r.param("start")) continue;
            // Any request whose fourth path segment isn't the window bucket is counted as afk.
            const std::string bucket = r.segments.at(3) == kWindow ? "window" : "afk";
            // The changing day's request starts 24 hours before that day's local midnight, as
            // DaysAcrossDaylightSavingChanges checks. For 30 March that start is
            // 2025-03-28T23:00Z, and adding 24 hours gives 2025-03-29T23:00Z, local midnight of 30
            // March.
            const Instant day_start = at(*r.param("start")) + 24h;
            out.push_back(bucket + " " + local_day(day_start, "Europe/Stockholm"));
        }
        return out;
    }
};

TEST_F(SyncTest, ImportsEveryDayFromTheStartWithClientsAndRecordsThePass) {
    // Each pass starts from an empty store and reads the server's events in one timestamp
    // spelling; both spellings must give the same entries.
    for (const TimestampStyle style : {TimestampStyle::offset_millis, TimestampStyle::zulu_nanos}) {
        SCOPED_TRACE(static_cast<int>(style));
        store.start_over();
        core = open();
        core->settings.importWindows = {ImportWindow{at("2025-03-01T07:00:00Z"), std::nullopt}};
        core->settings.bucketId = kWindow;
        Client acme{"c-acme", "Acme", "#123456", {}, false};
        ASSERT_TRUE(insert_client(core->db, acme));
        server.set_timestamp_style(style);
        server.clear_requests();
        // Events are added only in the first iteration; the server keeps them, so the zulu_nanos
        // pass reads the same events in the other spelling and must store the same three entries.
        if (style == TimestampStyle::offset_millis) {
            active("2025-03-01T06:00:00Z", "2025-03-01T12:00:00Z");
            active("2025-03-02T08:00:00Z", "2025-03-02T11:30:00Z");
            window(1, "2025-03-01T06:30:00Z", "2025-03-01T08:00:00Z", "Mail", "Acme – offert");
            window(2, "2025-03-01T08:00:00Z", "2025-03-01T09:00:00.125Z", "Code", "  ");
            window(3, "2025-03-02T09:00:00Z", "2025-03-02T10:00:00Z", "Code", "orvik");
        }

        ASSERT_TRUE(sync_activity(*core));
        // Ids read aw:<bucket>:<event id>:<start in Unix milliseconds>. For example, 1740812400000
        // is 2025-03-01T07:00:00Z: event 1 is clipped from 06:30 to the import window's start. The
        // SetUp Finder event is absent because its AFK event says afk.
        EXPECT_EQ(stored_spans(), (std::vector<std::string>{
                                      "aw:aw-watcher-window_studio:1:1740812400000 2025-03-01 "
                                      "2025-03-01T07:00:00Z 2025-03-01T08:00:00Z",
                                      "aw:aw-watcher-window_studio:2:1740816000000 2025-03-01 "
                                      "2025-03-01T08:00:00Z 2025-03-01T09:00:00.125Z",
                                      "aw:aw-watcher-window_studio:3:1740906000000 2025-03-02 "
                                      "2025-03-02T09:00:00Z 2025-03-02T10:00:00Z",
                                  }));
        const std::vector<Entry> entries = stored();
        // Event 1's title "Acme – offert" contains the client name Acme, giving an alias match to
        // c-acme; event 3's title "orvik" matches no client.
        EXPECT_EQ(entries[0].clientId, "c-acme");
        EXPECT_EQ(entries[0].matchKind, "alias");
        EXPECT_EQ(entries[0].matchEvidence, "Acme");
        EXPECT_EQ(entries[2].matchKind, "unknown");
        // Yesterday and today, window bucket then AFK bucket each.
        EXPECT_EQ(asked_days(), (std::vector<std::string>{"window 2025-03-01", "afk 2025-03-01",
                                                          "window 2025-03-02", "afk 2025-03-02"}));

        // The pass records its time as lastSyncAt both in memory and in the stored settings
        // payload, which is read back raw here.
        EXPECT_EQ(core->settings.lastSyncAt, store.clock().now());
        EXPECT_EQ(
            decode_settings(rows(core->db, "SELECT payload FROM settings").at(0).at(0))->lastSyncAt,
            store.clock().now());
        EXPECT_EQ(core->connector.state, "ready");
        EXPECT_EQ(core->connector.lastImportCount, 3u);
        EXPECT_FALSE(core->connector.missingTitles);  // one of three has no title
    }
}

TEST_F(SyncTest, StartInstantRule) {
    struct Case {
        const char* name;
        Instant window_start;
        std::optional<Instant> last_sync;
        std::int64_t retention_days;
        std::string first_day;
    };
    // The first day asked for follows the latest of three starts: the first import window's start,
    // the last pass, and today minus retentionDays. Case 3: a window on 23 February beats a last
    // pass on 1 February. Case 4: 2 March minus 7 days is 23 February, later than a 31 January
    // window. Case 2: the last pass is set back, since 23:10Z is 00:10 on 2 March locally, yet 1
    // March is asked for.
    const std::vector<Case> cases = {
        {"switched on today, never synced", at("2025-03-02T10:00:00Z"), std::nullopt, 14,
         "2025-03-02"},
        {"last pass at 00:10 today", at("2025-02-23T10:00:00Z"), at("2025-03-01T23:10:00Z"), 14,
         "2025-03-01"},
        {"last pass long ago, window a week ago", at("2025-02-23T10:00:00Z"),
         at("2025-02-01T10:00:00Z"), 14, "2025-02-23"},
        {"retention wins", at("2025-01-31T10:00:00Z"), std::nullopt, 7, "2025-02-23"},
        {"negative retention: no day at all", at("2025-01-31T10:00:00Z"), std::nullopt, -2, ""},
    };
    for (const Case& c : cases) {
        // Two windows with a gap from 11:00 to 11:30; the first day comes from the earlier
        // window's start, and the open second window keeps today's AFK request last.
        core->settings.importWindows = {ImportWindow{c.window_start, at("2025-03-02T11:00:00Z")},
                                        ImportWindow{at("2025-03-02T11:30:00Z"), std::nullopt}};
        core->settings.lastSyncAt = c.last_sync;
        core->settings.retentionDays = c.retention_days;
        server.clear_requests();
        ASSERT_TRUE(sync_activity(*core)) << c.name;
        const std::vector<std::string> days = asked_days();
        // With negative retention the pass still succeeds but asks for no day at all.
        if (c.first_day.empty()) {
            EXPECT_TRUE(days.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(days.empty()) << c.name;
        EXPECT_EQ(days.front(), "window " + c.first_day) << c.name;
        EXPECT_EQ(days.back(), "afk 2025-03-02") << c.name;
    }
}

TEST_F(SyncTest, OnlyActivityAfterImportWasSwitchedOnCounts) {
    // Import is switched on at 09:00 while activity ran from 06:00, so the 08:00–10:00 window
    // event is cut at 09:00, and its id carries 1740906000000, which is 2025-03-02T09:00:00Z.
    core->settings.importWindows = {ImportWindow{at("2025-03-02T09:00:00Z"), std::nullopt}};
    active("2025-03-02T06:00:00Z", "2025-03-02T11:00:00Z");
    window(1, "2025-03-02T08:00:00Z", "2025-03-02T10:00:00Z");
    ASSERT_TRUE(sync_activity(*core));
    EXPECT_EQ(stored_spans(),
              (std::vector<std::string>{"aw:aw-watcher-window_studio:1:1740906000000 2025-03-02 "
                                        "2025-03-02T09:00:00Z 2025-03-02T10:00:00Z"}));
}

TEST_F(SyncTest, LaterPassesReplaceSuggestionsAndKeepSettledEntries) {
    // First pass: three one-window entries on 2 March; the SetUp Finder event at 11:59:59 lies
    // after the active span, which ends at 11:59, so it is not imported.
    active("2025-03-02T07:00:00Z", "2025-03-02T11:59:00Z");
    window(1, "2025-03-02T08:00:00Z", "2025-03-02T09:00:00Z");
    window(2, "2025-03-02T09:00:00Z", "2025-03-02T10:00:00Z", "Slack", "general");
    window(3, "2025-03-02T10:00:00Z", "2025-03-02T10:30:00Z", "Mail", "inbox");
    ASSERT_TRUE(sync_activity(*core));
    ASSERT_EQ(stored().size(), 3u);

    // The user settles two of them: one half of a split (edited) and an approval.
    std::vector<Entry> entries = stored();
    // Entry 1 is cut to 08:00–08:30 and marked edited, the kept half of a split.
    Entry half = entries[0];
    half.end = at("2025-03-02T08:30:00Z");
    half.edited = true;
    Entry approved = entries[2];
    approved.status = "approved";
    approved.clientId = "internal";
    ASSERT_TRUE(save_entry(core->db, half));
    ASSERT_TRUE(save_entry(core->db, approved));
    // An untouched suggestion of a day outside this pass stays.
    const Entry elsewhere =
        make_entry("aw:elsewhere", "2025-02-27", "2025-02-27T08:00:00Z", "2025-02-27T09:00:00Z");
    // Dated 27 February, before the days this pass asks for (from 1 March), so this pending entry
    // is left alone.
    ASSERT_TRUE(save_entry(core->db, elsewhere));
    // A newly excluded application: its suggestion is not found again.
    core->settings.excludedApps.push_back("slack");
    store.clock().set(at("2025-03-02T12:30:00Z"));
    // The pass at 12:30 needs fresh watchers again; here they take ids 1003 and 1004, since SetUp
    // took 1000 and 1001 and this test's first active() took 1002.
    keep_watchers_fresh();
    // Id 1005; this not-afk span makes SetUp's Finder event at 11:59:59 active time.
    active("2025-03-02T11:59:00Z", "2025-03-02T12:30:00Z");

    ASSERT_TRUE(sync_activity(*core));
    const std::vector<Entry> after = stored();
    std::vector<std::string> summary;
    for (const Entry& e : after)
        summary.push_back(e.id + " " + format_instant(e.start) + "-" + format_instant(e.end) + " " +
                          e.status + (e.edited ? " edited" : ""));
    // Settled entries survive as saved, and the uncovered rest of event 1 (08:30–09:00) comes back
    // as a new pending entry with its own start in the id. The Slack entry is gone, and both
    // Finder events from keep_watchers_fresh are now imported.
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "aw:elsewhere 2025-02-27T08:00:00Z-2025-02-27T09:00:00Z pending",
                           "aw:aw-watcher-window_studio:1:1740902400000 "
                           "2025-03-02T08:00:00Z-2025-03-02T08:30:00Z pending edited",
                           "aw:aw-watcher-window_studio:1:1740904200000 "
                           "2025-03-02T08:30:00Z-2025-03-02T09:00:00Z pending",
                           "aw:aw-watcher-window_studio:3:1740909600000 "
                           "2025-03-02T10:00:00Z-2025-03-02T10:30:00Z approved",
                           "aw:aw-watcher-window_studio:1000:1740916799000 "
                           "2025-03-02T11:59:59Z-2025-03-02T12:00:00Z pending",
                           "aw:aw-watcher-window_studio:1003:1740918599000 "
                           "2025-03-02T12:29:59Z-2025-03-02T12:30:00Z pending",
                       }));
    // after[3] is the approved entry; the client set by hand survives the pass.
    EXPECT_EQ(after[3].clientId, "internal");
    // Only the three new pending entries count: the rest of event 1 and the two Finder events, not
    // the kept ones.
    EXPECT_EQ(core->connector.lastImportCount, 3u);
}

TEST_F(SyncTest, MissingTitlesWhenMoreThanHalfHaveNone) {
    struct Case {
        std::vector<std::string> titles;
        bool missing;
    };
    // Blank means empty or only whitespace, the em space U+2003 included. Three of four blank is
    // more than half; two of four is exactly half and not missing; no events gives false; and a
    // single empty title gives true.
    const std::vector<Case> cases = {
        {{"a", "", " ", "\t"}, true},
        {{"a", "b", "", "\u2003"}, false},
        {{}, false},
        {{""}, true},
    };
    for (const Case& c : cases) {
        // Clearing the buckets drops the earlier cases' window events, whose ids 0 to 3 repeat in
        // every case.
        server.clear_buckets();
        // Watchers fresh, but their latest events fall outside the active and import time.
        server.add_bucket({kWindow,
                           "currentwindow",
                           "studio",
                           {{"w", store.clock().now() - 1s, 1, Json::object()}}});
        server.add_bucket({kAfk,
                           "afkstatus",
                           "studio",
                           {{"a", store.clock().now() - 1s, 1, Json{{"status", "afk"}}}}});
        active("2025-03-02T07:00:00Z", "2025-03-02T11:00:00Z");
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            // Event i starts 10·i minutes after 08:00 and lasts five minutes, inside the active
            // span 07:00–11:00; the fourth runs from 08:30 to 08:35.
            const Instant from = at("2025-03-02T08:00:00Z") + std::chrono::minutes(10 * i);
            window(static_cast<int>(i), from, from + 5min, "Code", c.titles[i]);
        }
        ASSERT_TRUE(sync_activity(*core));
        // Every event, titled or not, becomes an entry, and the fresh watcher events add none, so
        // the count equals the number of titles.
        EXPECT_EQ(core->connector.lastImportCount, c.titles.size());
        EXPECT_EQ(core->connector.missingTitles, c.missing) << c.titles.size();
    }
}

TEST_F(SyncTest, DaysAcrossDaylightSavingChanges) {
    struct Case {
        const char* now;
        const char* window_start;
        // Local midnight to midnight of the changing day, in UTC.
        const char* day;
        const char* day_start;
        const char* day_end;
    };
    // Stockholm's changing days in UTC: 30 March runs 23 hours, from 2025-03-29T23:00Z to
    // 2025-03-30T22:00Z; 26 October runs 25 hours, from 2025-10-25T22:00Z to 2025-10-26T23:00Z.
    const std::vector<Case> cases = {
        {"2025-03-31T10:00:00Z", "2025-03-29T12:00:00Z", "2025-03-30", "2025-03-29T23:00:00Z",
         "2025-03-30T22:00:00Z"},
        {"2025-10-27T10:00:00Z", "2025-10-25T12:00:00Z", "2025-10-26", "2025-10-25T22:00:00Z",
         "2025-10-26T23:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        // Fresh buckets drop the previous case's events, event 42 included.
        server.clear_buckets();
        server.add_bucket({kWindow, "currentwindow", "studio", {}});
        server.add_bucket({kAfk, "afkstatus", "studio", {}});
        store.clock().set(at(c.now));
        keep_watchers_fresh();
        // The window opens two days before now and no last pass is set, so the changing day is
        // among the days asked for.
        core->settings.importWindows = {ImportWindow{at(c.window_start), std::nullopt}};
        core->settings.lastSyncAt.reset();
        server.clear_requests();
        // One long event over the whole changing day, and beyond it on both sides.
        const Instant from = at(c.day_start) - 1h, to = at(c.day_end) + 1h;
        // Event 42 runs from an hour before the day's start to an hour after its end, so its part
        // on the changing day must be cut at both local midnights.
        active(from, to);
        window(42, from, to, "Code", "night shift");

        ASSERT_TRUE(sync_activity(*core));
        std::vector<std::string> mine;
        for (const Entry& e : stored())
            if (e.id.find(":42:") != std::string::npos && e.day == c.day)
                mine.push_back(format_instant(e.start) + " " + format_instant(e.end));
        // Exactly one entry for the changing day, bounded by its local midnights whatever the
        // day's length.
        EXPECT_EQ(mine, (std::vector<std::string>{std::string(c.day_start) + " " + c.day_end}));
        // The changing day's query runs from the local midnight a day before to its own end.
        bool asked = false;
        for (const FakeRequest& r : server.requests()) {
            // Requests are matched by their end parameter in the offset spelling the client sends.
            if (r.param("end") != format_instant_offset(at(c.day_end))) continue;
            asked = true;
            // For 30 March the start must be 2025-03-28T23:00Z, exactly 24 hours before
            // 2025-03-29T23:00Z.
            EXPECT_EQ(r.param("start"), format_instant_offset(at(c.day_start) - 24h));
        }
        EXPECT_TRUE(asked);
    }
}

TEST_F(SyncTest, DemoStoreIsNeverSynced) {
    // A store opened in demo mode: sync reports success yet sends no request, and neither the
    // entries nor the settings change.
    auto demo = open(true);
    const auto before = rows(demo->db, "SELECT id,payload FROM entries ORDER BY id");
    const Settings settings = demo->settings;
    server.clear_requests();
    ASSERT_TRUE(sync_activity(*demo));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(rows(demo->db, "SELECT id,payload FROM entries ORDER BY id"), before);
    EXPECT_EQ(demo->settings, settings);
}

// Every failure before the commit leaves the file, the settings and the counters as they were.
TEST_F(SyncTest, AFailedPassSavesNothing) {
    // The first pass saves event 1 on 1 March and event 2 on 2 March, so later cases compare
    // against a store that already has entries.
    active("2025-03-01T07:00:00Z", "2025-03-02T11:00:00Z");
    window(1, "2025-03-01T08:00:00Z", "2025-03-01T09:00:00Z");
    window(2, "2025-03-02T08:00:00Z", "2025-03-02T09:00:00Z");
    ASSERT_TRUE(sync_activity(*core));
    // Something new on both days that a failed pass must not save.
    window(3, "2025-03-01T10:00:00Z", "2025-03-01T11:00:00Z");
    window(4, "2025-03-02T10:00:00Z", "2025-03-02T11:00:00Z");
    store.clock().set(at("2025-03-02T12:00:30Z"));
    keep_watchers_fresh();

    // Builds an override that answers only the events request of one bucket whose end is the given
    // day's end; every other request gets nullopt.
    const auto events_of = [](const char* bucket, const char* day_end, FakeReply reply) {
        return [=](const FakeRequest& r) -> std::optional<FakeReply> {
            if (r.is_events_of(bucket) && r.param("end") == std::string(day_end)) return reply;
            return std::nullopt;
        };
    };
    // End of 2 March in Stockholm (local midnight of 3 March is 23:00Z), written with an offset as
    // the client sends it. Failing on the second day means the first day was already fetched, so
    // anything saved day by day would show in the comparison.
    const char* second_day = "2025-03-02T23:00:00+00:00";
    const auto body = [](std::string text) { return FakeReply{200, std::move(text), 0ms, false}; };
    std::string too_many = "[";
    // 50,001 events in one reply, enough to trip the event limit, which reports too_many_events
    // rather than activitywatch_offline.
    for (int i = 0; i < 50001; ++i)
        too_many += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                    R"(,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}})";
    too_many += "]";
    // A hostile local server: an id nested far beyond any real one, and a valid body past the
    // largest the client reads (streamed by the stand-in, never built).
    const std::string deep_id = R"([{"id":)" + std::string(100'000, '[') +
                                std::string(100'000, ']') +
                                R"(,"timestamp":"2025-03-02T10:30:00Z","duration":60,"data":{}}])";
    FakeReply huge =
        body(R"([{"id":9,"timestamp":"2025-03-02T10:30:00Z","duration":60,"data":{}}])");
    // The reply is valid JSON followed by kMaxReplyBytes spaces, so it exceeds the limit by the
    // JSON's own length.
    huge.trailing_spaces = kMaxReplyBytes;

    struct Case {
        const char* name;
        FakeActivityWatch::Override answer;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"second day's AFK events fail",
         events_of(kAfk, second_day, FakeReply{500, "{}", 0ms, false}), "activitywatch_offline"},
        {"an event without data",
         events_of(kWindow, second_day,
                   body(R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1}])")),
         "activitywatch_offline"},
        {"a timestamp of the wrong type",
         events_of(kAfk, second_day,
                   body(R"([{"id":1,"timestamp":false,"duration":1,"data":{}}])")),
         "activitywatch_offline"},
        {"a truncated body",
         events_of(
             kWindow, second_day,
             FakeReply{200,
                       R"([{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}])",
                       0ms, true}),
         "activitywatch_offline"},
        {"too many events", events_of(kWindow, second_day, body(too_many)), "too_many_events"},
        {"an id nested 100,000 deep", events_of(kWindow, second_day, body(deep_id)),
         "activitywatch_offline"},
        {"a body past the size limit", events_of(kWindow, second_day, huge),
         "activitywatch_offline"},
        {"the second listing loses the AFK bucket",
         [n = std::make_shared<int>(0)](const FakeRequest& r) -> std::optional<FakeReply> {
             // n counts bucket listings; the int is shared by every copy of this function. The
             // first listing passes through, and the second answers with only the window bucket,
             // which gives invalid_input.
             if (r.target != "/api/0/buckets/" || ++*n % 2 == 1) return std::nullopt;
             return FakeReply{
                 200,
                 R"({"aw-watcher-window_studio":{"type":"currentwindow","hostname":"studio"}})",
                 0ms, false};
         },
         "invalid_input"},
    };
    // Each case first snapshots the tables, settings and counter, since the failed pass must leave
    // all three as they were.
    for (const Case& c : cases) {
        const Rows before = database();
        const Settings settings = core->settings;
        const ConnectorState connector = core->connector;
        // Each override replaces the previous case's one.
        server.set_override(c.answer);
        const Status result = sync_activity(*core);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().error_code, c.code) << c.name;
        EXPECT_EQ(database(), before) << c.name;
        EXPECT_EQ(core->settings, settings) << c.name;
        EXPECT_EQ(core->connector.lastImportCount, connector.lastImportCount) << c.name;
    }

    // A statement failing inside the transaction: everything rolled back.
    server.set_override(nullptr);
    // Only event 4's entry is refused; the comparison shows that the rest of the pass's writes,
    // event 3's entry included, are rolled back with it.
    ASSERT_TRUE(exec(core->db,
                     "CREATE TRIGGER fail_save BEFORE INSERT ON entries WHEN "
                     "new.id LIKE '%:4:%' BEGIN SELECT RAISE(ABORT,'injected'); END;"));
    const Rows before = database();
    const Settings settings = core->settings;
    const Status failed = sync_activity(*core);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "storage");
    EXPECT_EQ(database(), before);
    EXPECT_EQ(core->settings, settings);
    // Still 2, the count from the first successful pass.
    EXPECT_EQ(core->connector.lastImportCount, 2u);

    // Once the fault is gone the same pass saves everything.
    ASSERT_TRUE(exec(core->db, "DROP TRIGGER fail_save"));
    ASSERT_TRUE(sync_activity(*core));
    // Events 1 to 4; the Finder events stay out because their AFK events say afk.
    EXPECT_EQ(stored().size(), 4u);
    EXPECT_EQ(core->settings.lastSyncAt, store.clock().now());
}

TEST_F(SyncTest, AbsurdDurationsAreSkippedNotImported) {
    active("2025-03-02T07:00:00Z", "2025-03-02T11:00:00Z");
    // Durations beyond a double's range, as Python writes what a watcher posted.
    const auto beyond = [](int id, const char* duration) {
        FakeEvent event{id, at("2025-03-02T08:30:00Z"), 0, Json::object()};
        // 1e999 and -1e999 exceed a double's range, so these events are written as verbatim JSON
        // text.
        event.verbatim = R"({"id": )" + std::to_string(id) +
                         R"(, "timestamp": "2025-03-02T08:30:00+00:00", "duration": )" +
                         duration + R"(, "data": {"app": "Beyond"}})";
        return event;
    };
    // 1e300 seconds fits a double but no real duration, and -60 runs backwards. With ±1e999, these
    // are dropped without failing the pass, and only the 60-second Fine event inside the active
    // span becomes an entry.
    server.add_events(kWindow, {{1, at("2025-03-02T08:00:00Z"), 1e300, Json{{"app", "Huge"}}},
                                beyond(2, "1e999"),
                                {3, at("2025-03-02T08:00:00Z"), -60, Json{{"app", "Back"}}},
                                beyond(5, "-1e999"),
                                {4, at("2025-03-02T09:00:00Z"), 60, Json{{"app", "Fine"}}}});
    ASSERT_TRUE(sync_activity(*core));
    const std::vector<Entry> entries = stored();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].app, "Fine");
}

TEST_F(SyncTest, RefusesToImportWithoutWhatItNeeds) {
    struct Case {
        const char* name;
        std::function<void(SyncTest&)> arrange;
        std::string code;
        std::string message_en;
    };
    // Each case breaks one precondition; the pass must fail with the given code and English
    // message, change no rows and fetch no day's events.
    const std::vector<Case> cases = {
        {"never switched on", [](SyncTest& t) { t.core->settings.importWindows.clear(); },
         "not_connected", "Connect ActivityWatch and start importing first."},
        {"window watcher stopped",
         [](SyncTest& t) {
             t.server.clear_buckets();
             // The window bucket's latest event ended 9 minutes ago (it started 10 minutes before
             // now and is 60 seconds long), while the AFK bucket's latest event is fresh.
             t.server.add_bucket({kWindow,
                                  "currentwindow",
                                  "studio",
                                  {{1, t.store.clock().now() - 10min, 60, Json::object()}}});
             t.server.add_bucket({kAfk,
                                  "afkstatus",
                                  "studio",
                                  {{1, t.store.clock().now() - 1s, 1, Json::object()}}});
         },
         "watchers_required", "ActivityWatch needs both window and idle watchers."},
        {"bucket chosen by host name only", [](SyncTest& t) { t.core->settings.bucketId.reset(); },
         "invalid_input", "Check the details and try again."},
        {"unknown time zone", [](SyncTest& t) { t.core->settings.timezone = "Mars/Olympus"; },
         "invalid_input", "Check the details and try again."},
        {"offline",
         [](SyncTest& t) {
             t.server.set_override([](const FakeRequest&) {
                 return FakeReply{503, "", 0ms, false};
             });
         },
         "activitywatch_offline",
         "ActivityWatch is not responding. Start ActivityWatch and try again."},
    };
    for (const Case& c : cases) {
        server.clear_requests();
        c.arrange(*this);
        const Rows before = database();
        const Status result = sync_activity(*core);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().error_code, c.code) << c.name;
        EXPECT_EQ(result.error().message_en, c.message_en) << c.name;
        EXPECT_EQ(database(), before) << c.name;
        // Bucket listings may be requested; no request may carry a start parameter.
        for (const FakeRequest& r : server.requests())
            EXPECT_FALSE(r.param("start")) << c.name << ": no day's events are fetched";
        // Put the fixture back for the next case.
        server.set_override(nullptr);
        // A new Core and fresh buckets undo what the case changed before the next case runs.
        core = open();
        core->settings.importWindows = {ImportWindow{at("2025-03-01T07:00:00Z"), std::nullopt}};
        core->settings.bucketId = kWindow;
        server.clear_buckets();
        server.add_bucket({kWindow, "currentwindow", "studio", {}});
        server.add_bucket({kAfk, "afkstatus", "studio", {}});
        keep_watchers_fresh();
    }
}

TEST_F(SyncTest, AFailingPurgeComesAfterTheImportIsSaved) {
    // An old untouched suggestion the pass does not look at, but the purge removes.
    ASSERT_TRUE(save_entry(
        core->db, make_entry("old", "2025-01-10", "2025-01-10T08:00:00Z", "2025-01-10T09:00:00Z")));
    // The trigger refuses only the deletion of the old entry, so only the purge step fails.
    ASSERT_TRUE(exec(core->db,
                     "CREATE TRIGGER fail_purge BEFORE DELETE ON entries WHEN old.id='old' "
                     "BEGIN SELECT RAISE(ABORT,'injected'); END;"));
    active("2025-03-02T07:00:00Z", "2025-03-02T11:00:00Z");
    window(1, "2025-03-02T08:00:00Z", "2025-03-02T09:00:00Z");
    const Status result = sync_activity(*core);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "storage");
    // Both the new entry and the old one are there, and lastSyncAt and the counter are updated:
    // the import was committed before the purge failed, though the pass still reports storage.
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(core->settings.lastSyncAt, store.clock().now());
    EXPECT_EQ(core->connector.lastImportCount, 1u);
}

// The way the interface drives it: check, switch import on, sync, all through the dispatcher.
TEST_F(SyncTest, ThroughTheDispatcherFromSwitchOnToImport) {
    // Default settings are written to the store, so this Core starts with import never switched
    // on.
    auto fresh = open();
    fresh->settings = default_settings();
    ASSERT_TRUE(store_settings(*fresh));
    active("2025-03-02T11:00:00Z", "2025-03-02T11:59:00Z");
    window(7, "2025-03-02T11:10:00Z", "2025-03-02T11:40:00Z", "Code", "");

    // check_connection lists only the window bucket of host studio and marks it as selected, with
    // no import window yet.
    const auto checked = dispatch_action(*fresh, "check_connection", Json::object());
    ASSERT_TRUE(checked);
    EXPECT_EQ(reply_text(*checked),
              R"({"buckets":[{"hostname":"studio","id":"aw-watcher-window_studio","type":)"
              R"("currentwindow"}],"lastImportCount":0,"missingTitles":false,)"
              R"("selectedBucket":"aw-watcher-window_studio","state":"ready"})");
    // The check chose by host name; only switching import on keeps that choice.
    EXPECT_FALSE(fresh->settings.bucketId);
    // The check alone doesn't allow a pass: with no import window, sync is refused as
    // not_connected.
    const auto refused = dispatch_action(*fresh, "sync", Json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "not_connected");

    // Switching on at 12:00 stores the bucket the check chose and opens an import window from
    // then.
    ASSERT_TRUE(dispatch_action(*fresh, "set_import", Json{{"enabled", true}}));
    EXPECT_EQ(fresh->settings.bucketId, kWindow);
    // Half a second later; the pass's time becomes lastSyncAt exactly, milliseconds included.
    store.clock().set(at("2025-03-02T12:00:00.500Z"));
    const auto synced = dispatch_action(*fresh, "sync", Json::object());
    ASSERT_TRUE(synced) << synced.error().error_code;
    // Switched on at 12:00: the activity before it stays out.
    EXPECT_EQ((*synced)["lastImportCount"], 0);
    EXPECT_EQ((*synced)["state"], "ready");
    EXPECT_EQ(fresh->settings.lastSyncAt, store.clock().now());

    // Switched off and on again an hour later: the activity in between stays out.
    ASSERT_TRUE(dispatch_action(*fresh, "set_import", Json{{"enabled", false}}));
    // An hour with import off: window 8 at 12:10–12:59 and its not-afk time are added while no
    // window is open.
    store.clock().set(at("2025-03-02T13:00:00Z"));
    keep_watchers_fresh();
    active("2025-03-02T12:00:00Z", "2025-03-02T13:00:00Z");
    window(8, "2025-03-02T12:10:00Z", "2025-03-02T12:59:00Z", "Code", "orvik");
    ASSERT_TRUE(dispatch_action(*fresh, "set_import", Json{{"enabled", true}}));
    // Five seconds after switching back on at 13:00, new watcher events cover 13:00:04–13:00:05,
    // with active time from 13:00.
    store.clock().set(at("2025-03-02T13:00:05Z"));
    keep_watchers_fresh();
    active("2025-03-02T13:00:00Z", "2025-03-02T13:00:05Z");
    ASSERT_TRUE(dispatch_action(*fresh, "sync", Json::object()));
    const auto entries = load_entries(*fresh).value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].app, "Finder");
    // The only entry is the Finder event from 13:00:04, inside the new window; window 8 and the
    // 12:59:59 Finder event fall in the gap.
    EXPECT_EQ(entries[0].start, at("2025-03-02T13:00:04Z"));
}

}  // namespace
}  // namespace orvik
