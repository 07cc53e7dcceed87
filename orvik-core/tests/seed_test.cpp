/*
 * Checks demo seeding: seed_demo writes three clients and 45 entries, nine per day over the five
 * most recent Stockholm weekdays, and approves only matched entries on past days. The reset_demo
 * action wipes user data and restores default settings. A failed insert undoes the seed's writes,
 * and a store opened without the demo flag is refused before anything is deleted. The SeedTest
 * fixture opens a demo store at a pinned clock, and seed_at moves that clock before seeding so the
 * tests can choose the weekday. Helpers read row counts and the raw settings payload straight from
 * the database, so the checks cover what reached storage and not only the in-memory core.
 */
#include "actions/seed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

class SeedTest : public ::testing::Test {
  protected:
    // Opened with the demo flag, so construction already seeds the store once, as
    // FirstOpenOfTheDemoStoreSeedsIt shows; each seed_at seeds again on top of that.
    testing::TestStore store{testing::kPinnedNow, /*demo=*/true};

    // Seeding takes today and the weekdays from the store's clock, so the clock must be set before
    // seed_demo. ASSERT_TRUE in a void helper only returns from the helper; the calling test keeps
    // running.
    void seed_at(const char* when) {
        store.clock().set(testing::at(when));
        auto seeded = seed_demo(store.core());
        ASSERT_TRUE(seeded) << seeded.error().error_code;
    }

    // On a load failure this records a non-fatal failure and returns an empty vector, so callers
    // can still compare against it.
    std::vector<Entry> entries() {
        auto loaded = load_entries(store.core());
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : std::vector<Entry>{};
    }

    // Counts the rows of the named table by querying the database directly; a failed step or
    // column read shows up as an expectation failure plus a count of -1.
    long long count(const char* table) {
        auto statement =
            Statement::prepare(store.db(), std::string("SELECT count(*) FROM ") + table);
        EXPECT_TRUE(statement);
        EXPECT_TRUE(statement->step().value_or(false));
        return static_cast<long long>(statement->column_number(0).value_or(-1));
    }

    // Reads the stored settings JSON as text; the sentinels "no row" and "not text" make a missing
    // row or a non-text column fail the caller's string comparison visibly.
    std::string settings_row() {
        auto statement = Statement::prepare(store.db(), "SELECT payload FROM settings");
        EXPECT_TRUE(statement);
        if (!statement->step().value_or(false)) return "no row";
        return std::string(statement->column_text(0).value_or("not text"));
    }
};

// Collects the distinct days over all entries for each clock setting. Weekends are skipped, and
// the day is the Stockholm date of now, not the UTC date.
TEST_F(SeedTest, FiveMostRecentWeekdaysInStockholm) {
    struct Case {
        const char* now;
        std::set<std::string> days;
    };
    const Case cases[] = {
        // Wednesday: back over the weekend to Thursday of the week before.
        {"2025-06-18T10:00:00Z",
         {"2025-06-18", "2025-06-17", "2025-06-16", "2025-06-13", "2025-06-12"}},
        // Saturday and Sunday start from the Friday before.
        {"2025-06-21T10:00:00Z",
         {"2025-06-20", "2025-06-19", "2025-06-18", "2025-06-17", "2025-06-16"}},
        {"2025-06-22T21:00:00Z",
         {"2025-06-20", "2025-06-19", "2025-06-18", "2025-06-17", "2025-06-16"}},
        // Friday 22:30 UTC is already Saturday in Stockholm.
        {"2025-06-20T22:30:00Z",
         {"2025-06-20", "2025-06-19", "2025-06-18", "2025-06-17", "2025-06-16"}},
        // Monday, across a year end.
        {"2024-12-30T12:00:00Z",
         {"2024-12-30", "2024-12-27", "2024-12-26", "2024-12-25", "2024-12-24"}},
    };
    // All cases run in one fixture, so each exact set match also shows that seeding again replaces
    // the previous seed instead of adding to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        seed_at(c.now);
        std::set<std::string> days;
        for (const Entry& entry : entries()) days.insert(entry.day);
        EXPECT_EQ(days, c.days);
    }
}

// Checks the three seeded clients, then every field of all 45 entries against a template of nine
// rows that repeats each day.
TEST_F(SeedTest, EntriesClientsAndApprovals) {
    seed_at("2025-06-18T10:00:00Z");

    auto clients = load_clients(store.core());
    ASSERT_TRUE(clients);
    const std::vector<Client> expected_clients = {
        {"demo-north", "Studio North", "#b7b0d5", {"Studio North", "studionorth.example"}, false},
        {"demo-bageriet", "Bageriet", "#d8b49c", {"Bageriet"}, false},
        {"demo-luma", "Luma Design", "#b2c3ae", {"Luma Design", "lumadesign.example"}, false},
    };
    EXPECT_EQ(*clients, expected_clients);

    struct Row {
        const char* app;
        const char* title;
        const char* start;  // Stockholm summer time, UTC+2
        const char* end;
        const char* activity;
        std::optional<std::string> client;
        const char* evidence;
    };
    // Row r is the template for the entry with id demo-<day>-<r> on every seeded day.
    const Row rows[] = {
        {"Google Chrome", "Projektplan - Studio North - Google Docs", "06:45", "07:35", "documents",
         "demo-north", "Studio North"},
        {"Google Chrome", "Studio North - Figma", "07:35", "08:15", "work", "demo-north",
         "Studio North"},
        {"Microsoft Excel", "Budget Q4 - Bageriet.xlsx", "08:25", "09:10", "documents",
         "demo-bageriet", "Bageriet"},
        {"Mail", "Re: Underlag - Bageriet", "09:10", "09:40", "communication", "demo-bageriet",
         "Bageriet"},
        {"Google Chrome", "Inkorg - Gmail", "09:40", "10:00", "communication", std::nullopt, ""},
        {"Google Chrome", "Luma Design - Google Drive", "11:00", "11:50", "documents", "demo-luma",
         "Luma Design"},
        {"Safari", "lumadesign.example - Projektöversikt", "11:50", "12:30", "work", "demo-luma",
         "lumadesign.example"},
        {"Google Chrome", "Research - Google Sök", "12:40", "13:10", "work", std::nullopt, ""},
        {"Pages", "Förslag - Studio North.pages", "13:10", "14:00", "documents", "demo-north",
         "Studio North"},
    };

    // With now on Wednesday 2025-06-18, index 0 is today and the rest are earlier weekdays, newest
    // first.
    const std::vector<std::string> days = {"2025-06-18", "2025-06-17", "2025-06-16", "2025-06-13",
                                           "2025-06-12"};
    const std::vector<Entry> stored = entries();
    ASSERT_EQ(stored.size(), 45u);
    std::size_t approved = 0;
    for (std::size_t d = 0; d < days.size(); ++d) {
        for (std::size_t r = 0; r < 9; ++r) {
            const std::string id = "demo-" + days[d] + "-" + std::to_string(r);
            SCOPED_TRACE(id);
            const auto found = std::find_if(stored.begin(), stored.end(),
                                            [&](const Entry& e) { return e.id == id; });
            ASSERT_NE(found, stored.end());
            const Entry& e = *found;
            const Row& row = rows[r];
            EXPECT_EQ(e.day, days[d]);
            EXPECT_EQ(e.app, row.app);
            EXPECT_EQ(e.title, row.title);
            // The row times are used here as UTC instants. In June Stockholm is UTC+2, so 06:45
            // UTC is 08:45 local, the same local start the winter test finds at 07:45 UTC.
            EXPECT_EQ(e.start, testing::at((days[d] + "T" + row.start + ":00Z").c_str()));
            EXPECT_EQ(e.end, testing::at((days[d] + "T" + row.end + ":00Z").c_str()));
            EXPECT_EQ(e.activity, row.activity);
            EXPECT_EQ(e.clientId, row.client);
            EXPECT_EQ(e.suggestedClientId, row.client);
            EXPECT_EQ(e.matchKind, row.client ? "alias" : "unknown");
            EXPECT_EQ(e.matchEvidence, row.evidence);
            EXPECT_TRUE(e.billable);
            EXPECT_FALSE(e.edited || e.manual || e.groupBreak);
            // Only entries on past days that have a client get approved. Today's nine stay
            // pending, and so do the two unmatched rows on every day, which gives 4 past days × 7
            // client rows = 28.
            const bool should_approve = d != 0 && row.client.has_value();
            EXPECT_EQ(e.status, should_approve ? "approved" : "pending");
            EXPECT_EQ(e.description, should_approve ? "Projektarbete" : "");
            approved += should_approve;
        }
    }
    EXPECT_EQ(approved, 28u);
    // Seeding also switches the connector state to demo.
    EXPECT_EQ(store.core().connector.state, "demo");
}

// In January Stockholm is UTC+1, so slot 0 starts at 07:45 UTC, still 08:45 local; the seed keeps
// local times fixed across the offset change.
TEST_F(SeedTest, WinterDayStartsAnHourLaterInUtc) {
    seed_at("2025-01-15T10:00:00Z");
    const std::vector<Entry> stored = entries();
    const auto first = std::find_if(stored.begin(), stored.end(),
                                    [](const Entry& e) { return e.id == "demo-2025-01-15-0"; });
    ASSERT_NE(first, stored.end());
    EXPECT_EQ(first->start, testing::at("2025-01-15T07:45:00Z"));
}

// Leaves a trace in every kind of user data first: changed settings, feedback, review time, an
// extra client, a manual entry and an offline connector. The counts after reset_demo then show
// each one was wiped and reseeded.
TEST_F(SeedTest, ResetWipesEverythingAndRestoresDefaultSettings) {
    store.core().settings.locale = "en";
    store.core().settings.retentionDays = 30;
    ASSERT_TRUE(store_settings(store.core()));
    ASSERT_TRUE(upsert_feedback(store.db(), Feedback{"2025-06-18", 2, "note"}));
    ASSERT_TRUE(add_review_time(store.db(), "2025-06-18", 30));
    store.put({Client{"mine", "Mine", "#000000", {"Mine"}, false}});
    Entry manual = testing::pending_entry("manual:x", "2025-06-18", "2025-06-18T05:00:00Z",
                                          "2025-06-18T05:30:00Z", "Editor", "Some window");
    manual.manual = true;
    store.put({manual});
    store.core().connector.state = "offline";

    auto reply = dispatch_action(store.core(), "reset_demo", Json::object());
    ASSERT_TRUE(reply) << reply.error().error_code;
    EXPECT_EQ(*reply, Json({{"ok", true}}));

    EXPECT_EQ(count("feedback"), 0);
    EXPECT_EQ(count("review_time"), 0);
    // Only the three demo clients remain, and the entries are the fresh 45, so the extra client
    // and the manual entry are gone.
    EXPECT_EQ(count("clients"), 3);
    EXPECT_EQ(count("entries"), 45);
    EXPECT_EQ(store.core().settings, default_settings());
    // Checks the persisted payload as well as the in-memory settings, including the key order of
    // the serialized JSON.
    EXPECT_EQ(settings_row(),
              R"({"locale":"sv","timezone":"Europe/Stockholm","importEnabled":false,)"
              R"("importWindows":[],"bucketId":null,"excludedApps":["1Password","Bitwarden",)"
              R"("Keychain Access","Morvale","ActivityWatch"],"excludedTerms":["Incognito",)"
              R"("Inkognito","Private Browsing","Privat surfning"],"retentionDays":14,)"
              R"("orvikStartedAt":null,"lastSyncAt":null,"exactRules":[]})");
    EXPECT_EQ(store.core().connector.state, "demo");
}

// The trigger aborts the insert of any slot-8 entry, so the seed fails partway and the test can
// check what survives the failure.
TEST_F(SeedTest, FailedInsertLeavesTheStoreEmptyAndConnectorAlone) {
    ASSERT_TRUE(exec(store.db(),
                     "CREATE TRIGGER refuse BEFORE INSERT ON entries "
                     "WHEN NEW.id LIKE 'demo-%-8' BEGIN SELECT RAISE(ABORT,'refused'); END;"));
    store.core().settings.locale = "en";
    store.core().connector.state = "offline";

    auto seeded = seed_demo(store.core());
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().error_code, "storage");
    EXPECT_EQ(count("entries"), 0);  // the wipe stays, the seed's writes are rolled back
    EXPECT_EQ(count("clients"), 0);
    // Settings are back to defaults in memory even though the seed failed, while the connector
    // keeps its offline state.
    EXPECT_EQ(store.core().settings, default_settings());
    EXPECT_EQ(store.core().connector.state, "offline");
}

// The store is opened without the demo flag and holds one entry. Both seed_demo and the reset_demo
// action must fail with invalid_input and leave that entry and the unchecked connector state as
// they were.
TEST(SeedStores, LiveStoreIsRefusedBeforeAnythingIsDeleted) {
    testing::TestStore store;
    store.put({testing::pending_entry("keep", "2025-06-18", "2025-06-18T05:00:00Z",
                                      "2025-06-18T05:30:00Z", "Editor", "Some window")});
    auto seeded = seed_demo(store.core());
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().error_code, "invalid_input");
    auto reply = dispatch_action(store.core(), "reset_demo", Json::object());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "invalid_input");
    EXPECT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.core().connector.state, "unchecked");
}

// Opening a demo store seeds it right away and sets the connector to demo.
TEST(SeedStores, FirstOpenOfTheDemoStoreSeedsIt) {
    testing::TestStore store{testing::kPinnedNow, /*demo=*/true};
    EXPECT_EQ(store.core().connector.state, "demo");
    EXPECT_EQ(store.entries().size(), 45u);  // nothing of it is old enough to be purged
}

}  // namespace
}  // namespace orvik
