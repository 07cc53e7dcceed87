/*
 * Drives the review actions (review_entries, approve_known, split_entries, add_manual) and the
 * helpers resuggest_pending, client_is_assignable, select_entries, find_overlap and
 * drop_exact_rules against a seeded store. ReviewTest seeds three clients and four entries and
 * fixes the clock at kNow; every refused payload goes through expect_refusals, which compares the
 * full store image and the in-memory settings before and after. SQLite triggers that abort updates
 * on chosen rows fail one write on purpose, showing that the review commits on its own and that
 * the re-suggestion afterwards is a second, all-or-nothing step. Local times use the UTC+1 winter
 * offset.
 */
#include "actions/review.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/dispatch.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::make_client;
using testing::pending_entry;
using testing::TestStore;

// Noon on the day after the days the tests review.
constexpr const char* kNow = "2025-11-15T12:00:00Z";

// 2025-11-10 is a Monday in winter time: local = UTC + 1.
constexpr const char* kDay = "2025-11-10";

// The dump is only evaluated when the assertion fails, which is exactly when a value exists to
// print; a failed ASSERT returns from this helper only, and the caller carries on.
void expect_error(const Result<Json>& result, std::string_view code, const std::string& context) {
    ASSERT_FALSE(result.has_value()) << context << ": got " << result->dump();
    EXPECT_EQ(result.error().error_code, code) << context;
}

// One refused payload: a name for the failure message, the payload, and the error code it must
// produce.
struct Refusal {
    const char* name;
    Json payload;
    const char* code;
};

// A small day: Acme time, Roadrunner (Acme's alias) time and an unrelated title, plus one
// entry on the next day; three clients, one archived.
class ReviewTest : public ::testing::Test {
  protected:
    // Acme carries the alias "Roadrunner" and Oldco is archived. In local time "a" is 09:00-09:30,
    // "b" 09:30-10:00 and "c" 10:00-11:00 on kDay, so the three form one unbroken stretch; "d"
    // lies on the next day.
    void SetUp() override {
        store.put({
            make_client("acme", "Acme", {"Roadrunner"}),
            make_client("north", "Studio North"),
            make_client("old", "Oldco", {}, true),
        });
        store.put({
            pending_entry("a", kDay, "2025-11-10T08:00:00Z", "2025-11-10T08:30:00Z", "Chrome",
                          "Acme - offert.pdf"),
            pending_entry("b", kDay, "2025-11-10T08:30:00Z", "2025-11-10T09:00:00Z", "Chrome",
                          "Acme - offert.pdf"),
            pending_entry("c", kDay, "2025-11-10T09:00:00Z", "2025-11-10T10:00:00Z", "Code",
                          "Roadrunner plan"),
            pending_entry("d", "2025-11-11", "2025-11-11T08:00:00Z", "2025-11-11T09:00:00Z", "Mail",
                          "Inbox"),
        });
    }

    // Runs each refused payload and checks that neither the store nor the in-memory settings
    // moved.
    template <class Action>
    void expect_refusals(Action action, const std::vector<Refusal>& refusals) {
        // Each payload gets its own before-snapshot, so one bad case cannot hide behind an earlier
        // one.
        for (const Refusal& refusal : refusals) {
            const std::string before = store.image();
            const Settings settings_before = store.core().settings;
            expect_error(action(store.core(), refusal.payload), refusal.code, refusal.name);
            EXPECT_EQ(store.image(), before) << refusal.name;
            EXPECT_EQ(store.core().settings, settings_before) << refusal.name;
        }
    }

    // Passing kNow fixes the store's clock; for example the "ends in the future" case ends at
    // 13:30 local, which is 12:30Z, after noon UTC.
    TestStore store{kNow};
};

// ---------------------------------------------------------------------------------------------
// review_entries

TEST_F(ReviewTest, ReviewRefusesBadPayloadsInStepOrderAndChangesNothing) {
    // A list of 5001 copies of "a", used to hit the cap on the number of ids.
    const Json many = Json(std::vector<std::string>(5001, "a"));
    // The table pins the order of checks: payload shape, ids, status, client, the approval's
    // client requirement, description, activity, and only last whether every id exists. An empty
    // clientId counts as no client for approval, and the status must match exactly in lower case.
    expect_refusals(
        review_entries_action,
        {
            {"no payload object", Json(), "invalid_input"},
            {"no ids", {{"status", "ignored"}}, "invalid_input"},
            {"ids not a list", {{"ids", "a"}}, "invalid_input"},
            {"ids with a number", {{"ids", {"a", 1}}}, "invalid_input"},
            {"empty ids", {{"ids", Json::array()}}, "invalid_input"},
            {"5001 ids", {{"ids", many}}, "invalid_input"},
            {"unknown status", {{"ids", {"a"}}, {"status", "done"}}, "invalid_input"},
            {"status in capitals", {{"ids", {"a"}}, {"status", "Approved"}}, "invalid_input"},
            {"unknown client", {{"ids", {"a"}}, {"clientId", "nope"}}, "invalid_input"},
            {"archived client", {{"ids", {"a"}}, {"clientId", "old"}}, "invalid_input"},
            {"approved without client",
             {{"ids", {"a"}}, {"status", "approved"}},
             "client_required"},
            {"approved with empty client",
             {{"ids", {"a"}}, {"status", "approved"}, {"clientId", ""}},
             "client_required"},
            {"description of 2001 bytes",
             {{"ids", {"a"}}, {"description", std::string(2001, 'x')}},
             "invalid_input"},
            {"activity in capitals", {{"ids", {"a"}}, {"activity", "Work"}}, "invalid_input"},
            {"one unknown id among known ones", {{"ids", {"a", "zz", "b"}}}, "invalid_input"},
            // Earlier steps win.
            {"empty ids before client_required",
             {{"ids", Json::array()}, {"status", "approved"}},
             "invalid_input"},
            {"archived client before client_required",
             {{"ids", {"a"}}, {"status", "approved"}, {"clientId", "old"}},
             "invalid_input"},
            {"client_required before a bad activity",
             {{"ids", {"a"}}, {"status", "approved"}, {"activity", "nap"}},
             "client_required"},
            {"client_required before an unknown id",
             {{"ids", {"zz"}}, {"status", "approved"}, {"remember", true}},
             "client_required"},
        });
}

// The description is 2004 bytes before trimming and 2000 after, and it is accepted, so the length
// cap applies to the trimmed text. The stray "start" key is ignored rather than refused.
TEST_F(ReviewTest, ReviewWritesTheChoiceOnEveryChosenEntryAndNothingElse) {
    const Entry untouched = store.entry("c");
    const std::string description = "  " + std::string(2000, 'd') + "\n ";
    const auto reply = review_entries_action(store.core(), {{"ids", {"b", "a", "b"}},
                                                            {"status", "approved"},
                                                            {"clientId", "north"},
                                                            {"description", description},
                                                            {"activity", "documents"},
                                                            {"billable", false},
                                                            {"start", "ignored"}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    EXPECT_EQ(*reply, Json({{"updated", 2}}));  // a duplicate id counts once

    for (const char* id : {"a", "b"}) {
        const Entry stored = store.entry(id);
        EXPECT_EQ(stored.clientId, "north");
        EXPECT_EQ(stored.description, std::string(2000, 'd'));
        EXPECT_EQ(stored.activity, "documents");
        EXPECT_FALSE(stored.billable);
        EXPECT_EQ(stored.status, "approved");
        EXPECT_TRUE(stored.edited);
        // The suggestion fields and the rest stay as they were.
        EXPECT_EQ(stored.suggestedClientId, std::nullopt);
        EXPECT_EQ(stored.matchKind, "unknown");
        EXPECT_EQ(stored.app, "Chrome");
        EXPECT_FALSE(stored.manual);
        EXPECT_FALSE(stored.groupBreak);
    }
    // Without "remember" neither the other entry nor the rule list changes.
    EXPECT_EQ(store.entry("c"), untouched);
    EXPECT_TRUE(store.core().settings.exactRules.empty());
}

// The settings row is written even when no rule is remembered, so after any review the stored
// settings match the in-memory ones.
TEST_F(ReviewTest, ReviewWithoutRememberStillWritesTheSettingsRow) {
    ASSERT_EQ(store.image().find("settings|"), std::string::npos);  // a fresh store has none
    ASSERT_TRUE(review_entries_action(store.core(), {{"ids", {"a"}}}));
    const std::string image = store.image();
    EXPECT_NE(image.find("settings|1|" + encode_settings(store.core().settings).value()),
              std::string::npos);
}

// Fields absent from the payload are reset to their defaults rather than kept: the client is
// cleared, billable returns to true, the description empties and the activity becomes "work".
TEST_F(ReviewTest, IgnoringWithoutClientClearsTheClientAndDefaultsTheRest) {
    Entry assigned = store.entry("a");
    assigned.clientId = "acme";
    assigned.billable = false;
    assigned.description = "old";
    store.put({assigned});
    ASSERT_TRUE(review_entries_action(store.core(), {{"ids", {"a"}}, {"status", "ignored"}}));
    const Entry stored = store.entry("a");
    EXPECT_EQ(stored.clientId, std::nullopt);
    EXPECT_TRUE(stored.billable);
    EXPECT_EQ(stored.description, "");
    EXPECT_EQ(stored.activity, "work");
    EXPECT_EQ(stored.status, "ignored");
    EXPECT_TRUE(stored.edited);
}

// Internal time is stored non-billable even when billable is requested, and "remember" adds no
// rule for it. The re-suggestion still runs over pending entries: "d" loses its stale north
// suggestion and client, and "b" is matched to Acme by its title.
TEST_F(ReviewTest, InternalTimeIsNeverBillableAndIsNotRememberedButStillResuggests) {
    // "d" carries a stale suggestion that the re-suggestion replaces.
    Entry stale = store.entry("d");
    stale.clientId = "north";
    stale.suggestedClientId = "north";
    stale.matchKind = "alias";
    stale.matchEvidence = "Studio North";
    store.put({stale});

    ASSERT_TRUE(review_entries_action(store.core(), {{"ids", {"a"}},
                                                     {"status", "approved"},
                                                     {"clientId", "internal"},
                                                     {"billable", true},
                                                     {"remember", true}}));
    const Entry reviewed = store.entry("a");
    EXPECT_EQ(reviewed.clientId, "internal");
    EXPECT_FALSE(reviewed.billable);
    EXPECT_TRUE(store.core().settings.exactRules.empty());
    EXPECT_EQ(store.entry("d").matchKind, "unknown");
    EXPECT_EQ(store.entry("d").clientId, std::nullopt);
    EXPECT_EQ(store.entry("b").matchKind, "alias");  // "Acme - offert.pdf" by the name
}

// Entries "a" and "b" share one app and title, so they leave one rule, whose client is replaced
// with north. The second review replaces the Mail rule and puts it at the end, so the newest rule
// is always last.
TEST_F(ReviewTest, RememberKeepsOneRulePerAppAndTitleNewestLast) {
    store.remember({{"Mail", "Inbox", "acme"}, {"Chrome", "Acme - offert.pdf", "acme"}});
    ASSERT_TRUE(review_entries_action(
        store.core(), {{"ids", {"a", "b"}}, {"clientId", "north"}, {"remember", true}}));
    const std::vector<ExactRule> after_first = {{"Mail", "Inbox", "acme"},
                                                {"Chrome", "Acme - offert.pdf", "north"}};
    EXPECT_EQ(store.core().settings.exactRules, after_first);

    // The untouched pending entries are re-suggested: "c" by Acme's alias, "d" by the older
    // rule, which still stands.
    EXPECT_EQ(store.entry("c").clientId, "acme");
    EXPECT_EQ(store.entry("c").matchKind, "alias");
    EXPECT_EQ(store.entry("d").matchKind, "remembered");
    EXPECT_EQ(store.entry("d").matchEvidence, "Inbox");

    ASSERT_TRUE(review_entries_action(store.core(),
                                      {{"ids", {"d"}}, {"clientId", "north"}, {"remember", true}}));
    const std::vector<ExactRule> after_second = {{"Chrome", "Acme - offert.pdf", "north"},
                                                 {"Mail", "Inbox", "north"}};
    EXPECT_EQ(store.core().settings.exactRules, after_second);

    // What is in memory is what is stored.
    const std::string image = store.image();
    // Finding the encoded in-memory settings inside the image shows that memory and store agree.
    EXPECT_NE(image.find(encode_settings(store.core().settings).value()), std::string::npos);
}

// A remembered rule sets both the suggestion and the client on a matching pending entry, but such
// an entry is not marked edited, so a later re-suggestion may still change it.
TEST_F(ReviewTest, RememberedChoicesReachOtherPendingEntriesOfTheSameAppAndTitle) {
    Entry twin = pending_entry("e", "2025-11-12", "2025-11-12T08:00:00Z", "2025-11-12T09:00:00Z",
                               "Code", "Roadrunner plan");
    store.put({twin});
    ASSERT_TRUE(review_entries_action(store.core(),
                                      {{"ids", {"c"}}, {"clientId", "north"}, {"remember", true}}));
    const Entry e = store.entry("e");
    EXPECT_EQ(e.clientId, "north");
    EXPECT_EQ(e.suggestedClientId, "north");
    EXPECT_EQ(e.matchKind, "remembered");
    EXPECT_EQ(e.matchEvidence, "Roadrunner plan");
    EXPECT_FALSE(e.edited);
}

// An empty title yields no rule, but the re-suggestion still runs, as "a" regaining its alias
// match shows.
TEST_F(ReviewTest, RememberSkipsEmptyTitlesButStillResuggests) {
    Entry untitled =
        pending_entry("u", kDay, "2025-11-10T11:00:00Z", "2025-11-10T11:30:00Z", "Finder", "");
    store.put({untitled});
    ASSERT_TRUE(review_entries_action(store.core(),
                                      {{"ids", {"u"}}, {"clientId", "acme"}, {"remember", true}}));
    EXPECT_TRUE(store.core().settings.exactRules.empty());
    EXPECT_EQ(store.entry("a").matchKind, "alias");
}

// The trigger aborts any update to "d", which only the re-suggestion touches. The reply is the
// storage error, yet the review of "a" and the remembered rule are already committed, both in
// memory and in the store.
TEST_F(ReviewTest, AFailingResuggestionKeepsTheCommittedReview) {
    store.exec_sql(
        "CREATE TRIGGER fail_d BEFORE UPDATE ON entries WHEN old.id = 'd' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    const Entry b_before = store.entry("b");
    const Entry c_before = store.entry("c");
    const Entry d_before = store.entry("d");
    const auto reply = review_entries_action(
        store.core(), {{"ids", {"a"}}, {"clientId", "north"}, {"remember", true}});
    expect_error(reply, "storage", "re-suggestion fails on d");

    EXPECT_EQ(store.entry("a").clientId, "north");
    EXPECT_TRUE(store.entry("a").edited);
    const std::vector<ExactRule> rules = {{"Chrome", "Acme - offert.pdf", "north"}};
    EXPECT_EQ(store.core().settings.exactRules, rules);
    EXPECT_NE(store.image().find(encode_settings(store.core().settings).value()),
              std::string::npos);
    // The re-suggestion itself is rolled back as a whole: "b" (now remembered for north) and "c"
    // (Acme's alias) come before "d" and are unchanged.
    EXPECT_EQ(store.entry("b"), b_before);
    EXPECT_EQ(store.entry("c"), c_before);
    EXPECT_EQ(store.entry("d"), d_before);
}

// Here the abort hits "b" inside the review itself, so "a" and the remembered rule are undone too
// and the in-memory settings stay as they were.
TEST_F(ReviewTest, AFailingWriteRollsTheWholeReviewBack) {
    store.exec_sql(
        "CREATE TRIGGER fail_b BEFORE UPDATE ON entries WHEN old.id = 'b' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    const std::string before = store.image();
    const Settings settings_before = store.core().settings;
    expect_error(review_entries_action(
                     store.core(), {{"ids", {"a", "b"}}, {"clientId", "acme"}, {"remember", true}}),
                 "storage", "write of b fails");
    EXPECT_EQ(store.image(), before);
    EXPECT_EQ(store.core().settings, settings_before);
}

// ---------------------------------------------------------------------------------------------
// approve_known

TEST_F(ReviewTest, ApproveKnownApprovesPendingEntriesWithAnAssignableClient) {
    // Builds one entry at 12:00-12:10Z on kDay with the given client, status and flags.
    auto with = [&](const char* id, std::optional<std::string> client, std::string status,
                    bool edited, bool manual) {
        Entry e = pending_entry(id, kDay, "2025-11-10T12:00:00Z", "2025-11-10T12:10:00Z");
        e.clientId = std::move(client);
        e.status = std::move(status);
        e.edited = edited;
        e.manual = manual;
        return e;
    };
    // Only p1 to p3 qualify: pending with an active or internal client, whatever their edited or
    // manual flags. An archived client, a client that does not exist, no client and a non-pending
    // status each keep the entry out.
    store.put({
        with("p1", "acme", "pending", false, false),
        with("p2", "internal", "pending", true, false),
        with("p3", "north", "pending", false, true),
        with("p4", "old", "pending", false, false),      // archived
        with("p5", "deleted", "pending", false, false),  // no such client
        with("p6", std::nullopt, "pending", false, false),
        with("p7", "acme", "ignored", false, false),
    });
    // "d" has an assignable client but lies on another day, so the day filter keeps it pending.
    Entry other_day = store.entry("d");
    other_day.clientId = "acme";
    store.put({other_day});

    const auto reply = approve_known_action(store.core(), {{"day", kDay}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    EXPECT_EQ(*reply, Json({{"updated", 3}}));
    for (const char* id : {"p1", "p2", "p3"}) EXPECT_EQ(store.entry(id).status, "approved") << id;
    // Approval leaves the edited flag as it was, so p1 stays false and p2 stays true.
    EXPECT_FALSE(store.entry("p1").edited);  // approving alone is not an edit
    EXPECT_TRUE(store.entry("p2").edited);
    for (const char* id : {"p4", "p5", "p6", "a", "d"}) {
        EXPECT_EQ(store.entry(id).status, "pending") << id;
    }
    EXPECT_EQ(store.entry("p7").status, "ignored");
}

TEST_F(ReviewTest, ApproveKnownWithNothingToApproveChangesNothing) {
    const std::string before = store.image();
    const auto reply = approve_known_action(store.core(), {{"day", kDay}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json({{"updated", 0}}));
    EXPECT_EQ(store.image(), before);
}

// The day must be a string naming a real calendar date, so 2025-02-30 and words are refused the
// same as a missing day.
TEST_F(ReviewTest, ApproveKnownRefusesAMissingOrMalformedDay) {
    expect_refusals(approve_known_action,
                    {
                        {"no day", Json::object(), "invalid_input"},
                        {"day as number", {{"day", 20251110}}, "invalid_input"},
                        {"no such date", {{"day", "2025-02-30"}}, "invalid_input"},
                        {"not a date", {{"day", "today"}}, "invalid_input"},
                    });
}

// ---------------------------------------------------------------------------------------------
// split_entries

TEST_F(ReviewTest, SplitCutsTheSpanningEntryAndReturnsTheBlockToReview) {
    // The hour is 09:00-10:00 local, so 09:30 cuts at 08:30Z. The first half keeps id "h"; the
    // second half copies every field, including the client, suggestion and description, and takes
    // the first generated id. Both halves return to pending, become edited and start a group.
    Entry hour = pending_entry("h", "2025-11-12", "2025-11-12T08:00:00Z", "2025-11-12T09:00:00Z",
                               "Code", "Roadrunner plan");
    hour.status = "approved";
    hour.clientId = "acme";
    hour.suggestedClientId = "acme";
    hour.matchKind = "alias";
    hour.matchEvidence = "Roadrunner";
    hour.description = "planning";
    hour.activity = "admin";
    store.put({hour});

    const auto reply = split_entries_action(store.core(), {{"ids", {"h"}}, {"at", "09:30"}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    EXPECT_EQ(*reply, Json({{"ok", true}}));

    Entry first = hour;
    first.end = at("2025-11-12T08:30:00Z");
    first.status = "pending";
    first.edited = true;
    first.groupBreak = true;
    Entry second = first;
    second.id = "split:" + TestStore::uuid(1);
    second.start = at("2025-11-12T08:30:00Z");
    second.end = at("2025-11-12T09:00:00Z");
    EXPECT_EQ(store.entry("h"), first);
    EXPECT_EQ(store.entry(second.id), second);
}

// 09:30 local is 08:30Z, the end of "a" and the start of "b", so no entry is cut: "a" opens the
// first group and "b" the second. The id order in the payload does not matter.
TEST_F(ReviewTest, SplitAtABoundaryMovesWholeEntries) {
    // a 09:00-09:30, b 09:30-10:00, c 10:00-11:00 local; cut at the end of a.
    const std::size_t count = store.entries().size();
    ASSERT_TRUE(split_entries_action(store.core(), {{"ids", {"c", "b", "a"}}, {"at", "09:30"}}));
    EXPECT_EQ(store.entries().size(), count);
    EXPECT_TRUE(store.entry("a").groupBreak);
    EXPECT_TRUE(store.entry("b").groupBreak);
    EXPECT_FALSE(store.entry("c").groupBreak);
    EXPECT_EQ(store.entry("a").end, at("2025-11-10T08:30:00Z"));
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_TRUE(store.entry(id).edited) << id;
        EXPECT_EQ(store.entry(id).status, "pending") << id;
    }
}

// 10:45 local is 09:45Z, inside "c" (09:00-10:00Z): "c" is cut there and the piece from 09:45Z to
// 10:00Z opens the second group. Only "a" and that piece start groups.
TEST_F(ReviewTest, SplitInsideTheLastEntryStartsTheSecondHalfWithTheCut) {
    ASSERT_TRUE(split_entries_action(store.core(), {{"ids", {"a", "b", "c"}}, {"at", "10:45"}}));
    const Entry cut_off = store.entry("split:" + TestStore::uuid(1));
    EXPECT_EQ(cut_off.start, at("2025-11-10T09:45:00Z"));
    EXPECT_EQ(cut_off.end, at("2025-11-10T10:00:00Z"));
    EXPECT_TRUE(cut_off.groupBreak);
    EXPECT_EQ(store.entry("c").end, at("2025-11-10T09:45:00Z"));
    EXPECT_TRUE(store.entry("a").groupBreak);
    EXPECT_FALSE(store.entry("b").groupBreak);
    EXPECT_FALSE(store.entry("c").groupBreak);
}

// The block must be at least one known, non-ignored entry on one day, and "at" must be HH:MM. A
// cut exactly at the block's first start or last end leaves an empty half, so it fails as
// invalid_split, like a time outside the block.
TEST_F(ReviewTest, SplitRefusesBadBlocksAndTimesAndChangesNothing) {
    Entry ignored = pending_entry("i", kDay, "2025-11-10T10:00:00Z", "2025-11-10T10:30:00Z");
    ignored.status = "ignored";
    store.put({ignored});
    expect_refusals(
        split_entries_action,
        {
            {"no ids", {{"at", "09:30"}}, "invalid_input"},
            {"empty ids", {{"ids", Json::array()}, {"at", "09:30"}}, "invalid_input"},
            {"unknown id", {{"ids", {"a", "zz"}}, {"at", "09:15"}}, "invalid_input"},
            {"two days", {{"ids", {"a", "d"}}, {"at", "09:15"}}, "invalid_input"},
            {"an ignored entry", {{"ids", {"a", "i"}}, {"at", "09:15"}}, "invalid_input"},
            {"no at", {{"ids", {"a"}}}, "invalid_input"},
            {"at with a full stop", {{"ids", {"a"}}, {"at", "9.15"}}, "invalid_input"},
            {"at with seconds", {{"ids", {"a"}}, {"at", "09:15:00"}}, "invalid_input"},
            {"at the first start", {{"ids", {"a", "b"}}, {"at", "09:00"}}, "invalid_split"},
            {"at the last end", {{"ids", {"a", "b"}}, {"at", "10:00"}}, "invalid_split"},
            {"outside the block", {{"ids", {"a"}}, {"at", "12:00"}}, "invalid_split"},
            // The block is checked before the time.
            {"ignored entry before a time outside",
             {{"ids", {"i"}}, {"at", "23:00"}},
             "invalid_input"},
        });
}

TEST_F(ReviewTest, SplitAtAWallClockTimeThatOccursTwiceIsAmbiguous) {
    // 2025-10-26 in Stockholm: 02:00-03:00 runs twice. The entry spans 01:00 CEST to 04:00 CET.
    store.put({pending_entry("n", "2025-10-26", "2025-10-25T23:00:00Z", "2025-10-26T03:00:00Z")});
    expect_refusals(split_entries_action,
                    {{"repeated time", {{"ids", {"n"}}, {"at", "02:30"}}, "ambiguous_time"}});
    // 03:30 local after the change back is CET, UTC+1, so it occurs once and maps to 02:30Z, where
    // "n" is now cut.
    ASSERT_TRUE(split_entries_action(store.core(), {{"ids", {"n"}}, {"at", "03:30"}}));
    EXPECT_EQ(store.entry("n").end, at("2025-10-26T02:30:00Z"));
}

// ---------------------------------------------------------------------------------------------
// add_manual

TEST_F(ReviewTest, AddManualStoresAndRepliesTheNewEntry) {
    // 13:00-14:15 local is 12:00-13:15Z. The requested approved status and "remember" have no
    // effect: the new entry is stored pending, edited, manual and group-starting, with the default
    // activity "meeting", a trimmed description and the first generated id after "manual:". The
    // reply is the stored entry's value.
    const auto reply = add_manual_action(store.core(), {{"day", "2025-11-12"},
                                                        {"start", "13:00"},
                                                        {"end", "14:15"},
                                                        {"clientId", "north"},
                                                        {"description", "  workshop "},
                                                        {"remember", true},
                                                        {"status", "approved"}});
    ASSERT_TRUE(reply) << reply.error().message_en;

    Entry expected;
    expected.id = "manual:" + TestStore::uuid(1);
    expected.day = "2025-11-12";
    expected.start = at("2025-11-12T12:00:00Z");
    expected.end = at("2025-11-12T13:15:00Z");
    expected.clientId = "north";
    expected.matchKind = "manual";
    expected.description = "workshop";
    expected.activity = "meeting";
    expected.billable = true;
    expected.status = "pending";
    expected.edited = true;
    expected.manual = true;
    expected.groupBreak = true;
    EXPECT_EQ(store.entry(expected.id), expected);
    EXPECT_EQ(*reply, entry_to_value(expected));
    EXPECT_TRUE(store.core().settings.exactRules.empty());
}

// Internal time is stored non-billable despite the request, while the given activity is kept.
TEST_F(ReviewTest, AddManualForInternalTimeIsNeverBillable) {
    const auto reply = add_manual_action(store.core(), {{"day", "2025-11-12"},
                                                        {"start", "13:00"},
                                                        {"end", "14:00"},
                                                        {"clientId", "internal"},
                                                        {"activity", "admin"},
                                                        {"billable", true}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    const Entry stored = store.entry("manual:" + TestStore::uuid(1));
    EXPECT_FALSE(stored.billable);
    EXPECT_EQ(stored.activity, "admin");
}

// In UTC the periods are 07:00-08:00Z ending where "a" starts, 11:00-11:30Z inside the ignored
// entry, and 10:00-10:30Z starting where "c" ends; each must be accepted, and they do not overlap
// one another.
TEST_F(ReviewTest, AddManualAcceptsTouchingPeriodsAndIgnoredTime) {
    Entry ignored = pending_entry("i", kDay, "2025-11-10T11:00:00Z", "2025-11-10T12:00:00Z");
    ignored.status = "ignored";
    store.put({ignored});
    // Touches a's start, then lies on ignored time, then touches c's end.
    const std::pair<const char*, const char*> periods[] = {
        {"08:00", "09:00"}, {"12:00", "12:30"}, {"11:00", "11:30"}};
    for (const auto& [start, end] : periods) {
        const auto reply =
            add_manual_action(store.core(), {{"day", kDay}, {"start", start}, {"end", end}});
        // The error is streamed only when the reply failed, so reading it never touches a missing
        // error.
        EXPECT_TRUE(reply) << start << "-" << end << ": " << reply.error().message_en;
    }
}

// Making "a" approved shows that the overlap check covers approved entries too, not only pending
// ones.
TEST_F(ReviewTest, AddManualRefusesBadPeriodsAndChangesNothing) {
    Entry approved = store.entry("a");
    approved.status = "approved";
    store.put({approved});
    auto period = [](const char* day, const char* start, const char* end) {
        return Json{{"day", day}, {"start", start}, {"end", end}};
    };
    Json archived = period(kDay, "12:00", "13:00");
    archived["clientId"] = "old";
    Json capital = period(kDay, "12:00", "13:00");
    capital["activity"] = "Work";
    Json long_text = period(kDay, "12:00", "13:00");
    long_text["description"] = std::string(2001, 'x');
    // End before start fails the time check before the archived client is even looked at.
    Json bad_time_first = period(kDay, "13:00", "12:00");
    bad_time_first["clientId"] = "old";
    // 09:15-09:45 local overlaps "a", but the unknown client is refused first.
    Json bad_client_first = period(kDay, "09:15", "09:45");
    bad_client_first["clientId"] = "nope";
    expect_refusals(
        add_manual_action,
        {
            {"no day", {{"start", "12:00"}, {"end", "13:00"}}, "invalid_input"},
            {"no start", {{"day", kDay}, {"end", "13:00"}}, "invalid_input"},
            {"no end", {{"day", kDay}, {"start", "12:00"}}, "invalid_input"},
            {"bad day", period("2025-11-31", "12:00", "13:00"), "invalid_input"},
            {"time with a full stop", period(kDay, "12.00", "13:00"), "invalid_input"},
            {"time with seconds", period(kDay, "12:00", "13:00:00"), "invalid_input"},
            {"end equals start", period(kDay, "12:00", "12:00"), "invalid_time"},
            {"crosses midnight", period(kDay, "23:00", "00:30"), "invalid_time"},
            {"ends in the future", period("2025-11-15", "12:30", "13:30"), "invalid_time"},
            {"repeated time", period("2025-10-26", "02:30", "04:00"), "ambiguous_time"},
            {"skipped time", period("2025-03-30", "01:00", "02:30"), "ambiguous_time"},
            {"archived client", archived, "invalid_input"},
            {"activity in capitals", capital, "invalid_input"},
            {"description of 2001 bytes", long_text, "invalid_input"},
            {"overlaps a pending entry", period(kDay, "10:30", "11:30"), "overlap"},
            {"overlaps an approved entry", period(kDay, "08:59", "09:01"), "overlap"},
            {"overlaps an entry of another day", period("2025-11-11", "09:30", "09:31"), "overlap"},
            // Earlier steps win.
            {"invalid_time before a client check", bad_time_first, "invalid_time"},
            {"client check before overlap", bad_client_first, "invalid_input"},
        });
}

// ---------------------------------------------------------------------------------------------
// resuggest_pending and the helpers

TEST_F(ReviewTest, ResuggestTouchesOnlyUntouchedPendingEntries) {
    // Each entry has a title Acme's name would match and an "ambiguous" match kind, then one
    // change that settles it; the re-suggestion must skip all four.
    auto settled = [&](const char* id, auto change) {
        Entry e = pending_entry(id, "2025-11-13", "2025-11-13T08:00:00Z", "2025-11-13T09:00:00Z",
                                "Chrome", "Acme");
        e.matchKind = "ambiguous";
        change(e);
        return e;
    };
    store.put({
        settled("edited", [](Entry& e) { e.edited = true; }),
        settled("manual", [](Entry& e) { e.manual = true; }),
        settled("approved", [](Entry& e) { e.status = "approved"; }),
        settled("ignored", [](Entry& e) { e.status = "ignored"; }),
    });
    const std::vector<Entry> settled_before = {store.entry("edited"), store.entry("manual"),
                                               store.entry("approved"), store.entry("ignored")};
    ASSERT_TRUE(resuggest_pending(store.core()));
    EXPECT_EQ(store.entry("edited"), settled_before[0]);
    EXPECT_EQ(store.entry("manual"), settled_before[1]);
    EXPECT_EQ(store.entry("approved"), settled_before[2]);
    EXPECT_EQ(store.entry("ignored"), settled_before[3]);
    // The untouched pending entries are still re-suggested: "a" to Acme by name, "c" by the alias,
    // and "d" finds nothing.
    EXPECT_EQ(store.entry("a").clientId, "acme");
    EXPECT_EQ(store.entry("c").matchEvidence, "Roadrunner");
    EXPECT_EQ(store.entry("d").matchKind, "unknown");
}

// The trigger aborts the update of "c", so the earlier update of "a" is rolled back with it and
// the image is unchanged.
TEST_F(ReviewTest, ResuggestIsAllOrNothing) {
    store.exec_sql(
        "CREATE TRIGGER fail_c BEFORE UPDATE ON entries WHEN old.id = 'c' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    const std::string before = store.image();
    const auto result = resuggest_pending(store.core());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "storage");
    EXPECT_EQ(store.image(), before);
}

// Client ids match exactly, so "ACME" and the empty string are not assignable, and neither is an
// archived client.
TEST_F(ReviewTest, ClientIsAssignableWhenInternalOrActive) {
    EXPECT_TRUE(client_is_assignable(store.core(), "internal"));
    EXPECT_TRUE(client_is_assignable(store.core(), "acme"));
    EXPECT_FALSE(client_is_assignable(store.core(), "old"));
    EXPECT_FALSE(client_is_assignable(store.core(), "ACME"));
    EXPECT_FALSE(client_is_assignable(store.core(), ""));
    // An unreadable client table has no assignable client, but internal time stays assignable.
    ASSERT_TRUE(insert_client_payload(store.core().db, "broken", "{"));
    EXPECT_FALSE(client_is_assignable(store.core(), "acme"));
    EXPECT_TRUE(client_is_assignable(store.core(), "internal"));
    expect_error(review_entries_action(store.core(), {{"ids", {"a"}}, {"clientId", "acme"}}),
                 "invalid_input", "unreadable clients");
}

// select_entries keeps the list's order, takes each id once and skips unknown ones. find_overlap
// treats periods as half-open, so touching ends do not overlap while one second past a start does.
// drop_exact_rules removes only rules whose app and title equal the entry's exactly, case and
// trailing space included, and keeps the rest in order.
TEST(ReviewHelpers, SelectOverlapAndDropRules) {
    const std::vector<Entry> entries = {
        pending_entry("x", kDay, "2025-11-10T08:00:00Z", "2025-11-10T09:00:00Z"),
        pending_entry("y", kDay, "2025-11-10T09:00:00Z", "2025-11-10T10:00:00Z"),
        pending_entry("z", kDay, "2025-11-10T10:00:00Z", "2025-11-10T11:00:00Z"),
    };
    const auto chosen = select_entries(entries, {"z", "x", "z", "nope"});
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].id, "x");
    EXPECT_EQ(chosen[1].id, "z");

    EXPECT_FALSE(find_overlap(entries, at("2025-11-10T07:00:00Z"), at("2025-11-10T08:00:00Z")));
    EXPECT_TRUE(find_overlap(entries, at("2025-11-10T07:00:00Z"), at("2025-11-10T08:00:01Z")));
    EXPECT_TRUE(find_overlap(entries, at("2025-11-10T08:10:00Z"), at("2025-11-10T08:20:00Z")));
    EXPECT_FALSE(find_overlap(entries, at("2025-11-10T11:00:00Z"), at("2025-11-10T12:00:00Z")));

    Entry entry = entries[0];
    entry.app = "Code";
    entry.title = "plan";
    const std::vector<ExactRule> rules = {{"Code", "plan", "a"},
                                          {"code", "plan", "b"},
                                          {"Code", "plan ", "c"},
                                          {"Code", "plan", "d"}};
    const std::vector<ExactRule> kept = {{"code", "plan", "b"}, {"Code", "plan ", "c"}};
    EXPECT_EQ(drop_exact_rules(rules, entry), kept);
}

}  // namespace
}  // namespace orvik
