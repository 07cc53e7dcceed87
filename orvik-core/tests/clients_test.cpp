/*
 * Exercises the client save and archive actions and the client lookup helpers against a seeded
 * test store. The fixture starts with three clients, one of them archived, and two pending entries
 * whose titles the re-suggestion step matches against. Refused actions are checked twice: by error
 * code, and by comparing store.image() before and after to show nothing was written. The tests
 * cover validation limits, the order in which checks report, trimming and defaults, edits,
 * restores, and re-suggestion after a save or archive. Ids of new clients come from
 * TestStore::uuid(n), counted from 1 within each test.
 */
#include "actions/clients.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/review.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::make_client;
using testing::pending_entry;
using testing::TestStore;

// The context string labels the failing case inside table loops. The streamed message is built
// only when the assertion fails, which is when a value exists to dump. ASSERT_FALSE here returns
// only from this helper, not from the calling test.
void expect_error(const Result<Json>& result, std::string_view code, const std::string& context) {
    ASSERT_FALSE(result.has_value()) << context << ": got " << result->dump();
    EXPECT_EQ(result.error().error_code, code) << context;
}

// Yields "alias 0", "alias 1", … so every alias is distinct and valid. It is used for the 31-alias
// case, one past the 30 that SaveAcceptsTheEdgesOfEveryLimit accepts.
Json aliases_of(std::size_t count) {
    Json aliases = Json::array();
    for (std::size_t i = 0; i < count; ++i) aliases.push_back("alias " + std::to_string(i));
    return aliases;
}

class ClientsTest : public ::testing::Test {
  protected:
    // The trailing true on "old" marks it archived, as the archive tests read back. The alias
    // "Espresso Bar" on "cafe" is what entry e1 matches.
    void SetUp() override {
        store.put({
            make_client("cafe", "CAFE", {"Espresso Bar"}),
            make_client("north", "Studio North"),
            make_client("old", "Oldco", {"Legacy"}, true),
        });
        // Both entries start unmatched. e1's title contains cafe's alias up to case. e2's title
        // matches no client until a "Bakery" client is saved.
        store.put({
            pending_entry("e1", "2025-11-10", "2025-11-10T08:00:00Z", "2025-11-10T09:00:00Z",
                          "Chrome", "Espresso bar menu"),
            pending_entry("e2", "2025-11-10", "2025-11-10T09:00:00Z", "2025-11-10T10:00:00Z",
                          "Chrome", "Bakery Plans - Q3"),
        });
    }

    Result<Json> save(Json payload) { return save_client_action(store.core(), payload); }

    TestStore store;
};

// Each case must fail with its code and leave the store image unchanged. The limits shown are: the
// name must have at least two characters after trimming, so " Å " fails on one letter although it
// is two bytes. The name may have at most 200 bytes. There may be at most 30 aliases, each of at
// least three characters after trimming, so " x1 " fails. The colour must be exactly "#" plus six
// hex digits, unpadded. Duplicates fold case and accents, so "Café" clashes with active "CAFE".
// The last two cases fix the order: field validation, then id lookup, then the duplicate check.
TEST_F(ClientsTest, SaveRefusesInvalidClientsInCheckOrderAndChangesNothing) {
    struct Case {
        const char* name;
        Json payload;
        const char* code;
    };
    const Case cases[] = {
        {"no name", Json::object(), "invalid_client"},
        {"one letter", {{"name", "A"}}, "invalid_client"},
        {"one letter of two bytes", {{"name", " Å "}}, "invalid_client"},
        {"name of 201 bytes", {{"name", std::string(201, 'n')}}, "invalid_client"},
        {"31 aliases", {{"name", "Bakery"}, {"aliases", aliases_of(31)}}, "invalid_client"},
        {"two-letter alias",
         {{"name", "Bakery"}, {"aliases", {"Bakery AB", "ab"}}},
         "invalid_client"},
        {"alias x1 with spaces", {{"name", "Bakery"}, {"aliases", {" x1 "}}}, "invalid_client"},
        {"alias of 201 bytes",
         {{"name", "Bakery"}, {"aliases", {std::string(201, 'a')}}},
         "invalid_client"},
        {"colour of five digits", {{"name", "Bakery"}, {"color", "#12345"}}, "invalid_client"},
        {"colour without hash", {{"name", "Bakery"}, {"color", "123456"}}, "invalid_client"},
        {"colour not hexadecimal", {{"name", "Bakery"}, {"color", "#12345g"}}, "invalid_client"},
        {"colour too long", {{"name", "Bakery"}, {"color", "#1234567"}}, "invalid_client"},
        {"colour padded", {{"name", "Bakery"}, {"color", " #123456"}}, "invalid_client"},
        {"unknown id", {{"id", "nope"}, {"name", "Bakery"}}, "invalid_input"},
        {"empty id", {{"id", ""}, {"name", "Bakery"}}, "invalid_input"},
        {"duplicate of an active client", {{"name", "Café"}}, "duplicate_client"},
        {"duplicate of another client when editing",
         {{"id", "north"}, {"name", "cafe"}},
         "duplicate_client"},
        // The order of the checks.
        {"invalid_client before an unknown id", {{"id", "nope"}, {"name", "A"}}, "invalid_client"},
        {"unknown id before a duplicate", {{"id", "nope"}, {"name", "Cafe"}}, "invalid_input"},
    };
    // Each case takes a fresh "before" image, so one wrongly accepted save is reported only for
    // its own case.
    for (const auto& c : cases) {
        const std::string before = store.image();
        expect_error(save(c.payload), c.code, c.name);
        EXPECT_EQ(store.image(), before) << c.name;
    }
}

// The name loses surrounding spaces and the tab. Blank aliases are dropped, and the rest are
// trimmed with the repeated "a-b-c" kept. The colour defaults to "#b9b2d5". archived: true is
// ignored on a new client. The client is appended after the three seeded ones.
TEST_F(ClientsTest, SaveNewClientTrimsDefaultsAndComesLast) {
    const auto reply = save({{"name", "  Bakery Plans \t"},
                             {"aliases", {" a-b-c ", "   ", "", "Q 4 2", "a-b-c"}},
                             {"archived", true}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    const Client expected{
        TestStore::uuid(1), "Bakery Plans", "#b9b2d5", {"a-b-c", "Q 4 2", "a-b-c"}, false};
    EXPECT_EQ(*reply, client_to_value(expected));
    const auto clients = store.clients();
    ASSERT_EQ(clients.size(), 4u);
    EXPECT_EQ(clients.back(), expected);
}

// Every case is accepted and appended to the same store. Aliases that are not an all-string array
// are dropped whole, as the text and the array holding 5 show. A colour of the wrong type falls
// back to the default, while hex case is kept. An archived client's name is free to reuse. A
// non-string id creates a new client.
TEST_F(ClientsTest, SaveAcceptsTheEdgesOfEveryLimit) {
    struct Case {
        const char* name;
        Json payload;
        Client stored;  // id filled in below
    };
    const std::string name200(200, 'n');
    const std::string alias200 = std::string(197, ' ') + "abc";  // trimmed to 3 bytes
    std::vector<std::string> thirty;
    for (std::size_t i = 0; i < 30; ++i) thirty.push_back("alias " + std::to_string(i));
    const Case cases[] = {
        {"two letters", {{"name", " Ab "}}, {"", "Ab", "#b9b2d5", {}, false}},
        {"two letters of two bytes each", {{"name", "Åö"}}, {"", "Åö", "#b9b2d5", {}, false}},
        {"name of 200 bytes", {{"name", name200}}, {"", name200, "#b9b2d5", {}, false}},
        {"30 aliases",
         {{"name", "Thirty"}, {"aliases", thirty}},
         {"", "Thirty", "#b9b2d5", thirty, false}},
        {"alias trimmed below 200 bytes",
         {{"name", "Trimmed"}, {"aliases", {alias200 + "   "}}},
         {"", "Trimmed", "#b9b2d5", {"abc"}, false}},
        {"aliases as one text",
         {{"name", "One text"}, {"aliases", "Bakery"}},
         {"", "One text", "#b9b2d5", {}, false}},
        {"aliases with a number",
         {{"name", "Numbered"}, {"aliases", {"Bakery", 5}}},
         {"", "Numbered", "#b9b2d5", {}, false}},
        {"upper-case colour",
         {{"name", "Coloured"}, {"color", "#ABCdef"}},
         {"", "Coloured", "#ABCdef", {}, false}},
        {"colour of the wrong kind",
         {{"name", "Grey"}, {"color", 5}},
         {"", "Grey", "#b9b2d5", {}, false}},
        {"an archived client's name is free",
         {{"name", "OLDCO"}},
         {"", "OLDCO", "#b9b2d5", {}, false}},
        {"id of the wrong kind makes a new client",
         {{"id", 7}, {"name", "Seventh"}},
         {"", "Seventh", "#b9b2d5", {}, false}},
    };
    // Each accepted case adds one client, so the nth save's id is uuid(n). Cases must stay
    // all-accepting, or every later expected id shifts.
    int n = 0;
    for (const auto& c : cases) {
        const auto reply = save(c.payload);
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().message_en;
        Client expected = c.stored;
        expected.id = TestStore::uuid(++n);
        EXPECT_EQ(store.clients().back(), expected) << c.name;
        EXPECT_EQ(*reply, client_to_value(expected)) << c.name;
    }
}

// Renaming "cafe" to "Café" is no clash because its own entry is skipped. Its alias is not carried
// over, because the payload omits aliases. Saving the archived "old" restores it, as the reply's
// archived flag shows.
TEST_F(ClientsTest, EditingKeepsIdAndPlaceAndRestoresArchivedClients) {
    // Its own name in another case and with accents is no duplicate.
    auto reply = save({{"id", "cafe"}, {"name", "Café"}, {"color", "#000000"}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    reply = save({{"id", "old"}, {"name", "Oldco Restored"}, {"aliases", {"Legacy"}}});
    ASSERT_TRUE(reply) << reply.error().message_en;
    EXPECT_EQ((*reply)["archived"], false);

    // Edited clients keep their ids and their places in the list.
    const std::vector<Client> expected = {
        {"cafe", "Café", "#000000", {}, false},
        make_client("north", "Studio North"),
        {"old", "Oldco Restored", "#b9b2d5", {"Legacy"}, false},
    };
    EXPECT_EQ(store.clients(), expected);
}

TEST_F(ClientsTest, SavingResuggestsUntouchedPendingEntries) {
    ASSERT_EQ(store.entries().front().matchKind, "unknown");  // as laid out
    // The save re-suggests every pending entry, so e1 also gains cafe, not only e2, which the new
    // client matches.
    ASSERT_TRUE(save({{"name", "Bakery"}, {"aliases", {"Bakery Plans"}}}));
    const Entry e1 = store.entries()[0];
    const Entry e2 = store.entries()[1];
    EXPECT_EQ(e1.clientId, "cafe");
    EXPECT_EQ(e1.matchEvidence, "Espresso Bar");
    EXPECT_EQ(e2.clientId, TestStore::uuid(1));
    EXPECT_EQ(e2.matchKind, "alias");
    EXPECT_EQ(e2.matchEvidence, "Bakery");  // the name wins over the alias
}

// The trigger aborts any update of e2, so re-suggestion fails with "storage". The client insert is
// still kept, and the entries read back exactly as before, so no partial suggestion shows.
TEST_F(ClientsTest, AFailingResuggestionKeepsTheSavedClient) {
    store.exec_sql(
        "CREATE TRIGGER fail_e2 BEFORE UPDATE ON entries WHEN old.id = 'e2' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    const auto entries_before = store.entries();
    expect_error(save({{"name", "Bakery"}}), "storage", "re-suggestion fails");
    EXPECT_EQ(store.clients().back().name, "Bakery");
    EXPECT_EQ(store.entries(), entries_before);
}

// A missing key, null or the text "false" all archive. Only a JSON false restores. The reply is
// always {"ok": true}. The cases run in sequence on one store, so the final state reflects the
// last action per id.
TEST_F(ClientsTest, ArchiveDefaultsToArchivingAndOnlyFalseRestores) {
    struct Case {
        const char* name;
        Json payload;
        bool archived;
    };
    const Case cases[] = {
        {"no archived key", {{"id", "north"}}, true},
        {"archived false", {{"id", "north"}, {"archived", false}}, false},
        {"archived null", {{"id", "north"}, {"archived", nullptr}}, true},
        {"archived as text", {{"id", "north"}, {"archived", "false"}}, true},
        {"restore an archived client", {{"id", "old"}, {"archived", false}}, false},
        {"archive again", {{"id", "north"}, {"archived", true}}, true},
    };
    for (const auto& c : cases) {
        const auto reply = archive_client_action(store.core(), c.payload);
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().message_en;
        EXPECT_EQ(*reply, Json({{"ok", true}})) << c.name;
        // Every case carries a string id, so this conversion does not fail. The inner loop then
        // checks only the targeted client's flag.
        const std::string id = c.payload["id"];
        for (const Client& client : store.clients()) {
            if (client.id == id) {
                EXPECT_EQ(client.archived, c.archived) << c.name;
            }
        }
    }
    // Nothing but the flag changes, and the order stays.
    const std::vector<Client> expected = {make_client("cafe", "CAFE", {"Espresso Bar"}),
                                          make_client("north", "Studio North", {}, true),
                                          make_client("old", "Oldco", {"Legacy"}, false)};
    EXPECT_EQ(store.clients(), expected);
}

// The action refuses a missing id, a non-string id, an unknown id and "CAFE", which differs from
// "cafe" only in case. Id lookup is therefore exact.
TEST_F(ClientsTest, ArchiveRefusesUnknownIdsAndChangesNothing) {
    const Json payloads[] = {Json::object(), {{"id", 5}}, {{"id", "nope"}}, {{"id", "CAFE"}}};
    for (const Json& payload : payloads) {
        const std::string before = store.image();
        expect_error(archive_client_action(store.core(), payload), "invalid_input", payload.dump());
        EXPECT_EQ(store.image(), before);
    }
}

// "cafe2" is archived under "Café", which folds to active CAFE. "old2" shares a name with the
// archived "old". Restoring checks duplicates against active clients only, while archiving never
// does.
TEST_F(ClientsTest, RestoreRefusesANameThatAnActiveClientHolds) {
    store.put(
        {make_client("cafe2", "Café", {"Latte"}, true), make_client("old2", "OLDCO", {}, true)});
    const auto archive = [&](Json payload) { return archive_client_action(store.core(), payload); };

    std::string before = store.image();
    expect_error(archive({{"id", "cafe2"}, {"archived", false}}), "duplicate_client",
                 "restore while CAFE is active");
    EXPECT_EQ(store.image(), before);
    // Archiving it again is never refused.
    ASSERT_TRUE(archive({{"id", "cafe2"}}));

    // Two archived clients of one name: the first restore wins, the second is refused.
    ASSERT_TRUE(archive({{"id", "old"}, {"archived", false}}));
    before = store.image();
    expect_error(archive({{"id", "old2"}, {"archived", false}}), "duplicate_client",
                 "restore while Oldco is active");
    EXPECT_EQ(store.image(), before);

    // Once the active holder is archived the name is free again.
    ASSERT_TRUE(archive({{"id", "cafe"}}));
    ASSERT_TRUE(archive({{"id", "cafe2"}, {"archived", false}}));
    // The list is cafe, north, old, cafe2, old2, so index 3 is cafe2.
    EXPECT_FALSE(store.clients()[3].archived);
}

// Archiving re-suggests pending entries without the archived client. e1 moves from cafe to bar,
// which holds the same alias. Once bar is archived too, no client matches, and e1 returns to
// "unknown" with no client.
TEST_F(ClientsTest, ArchivingTakesTheClientOutOfTheSuggestions) {
    ASSERT_TRUE(resuggest_pending(store.core()));
    ASSERT_EQ(store.entries()[0].clientId, "cafe");
    store.put({make_client("bar", "Bar Espresso", {"Espresso Bar"})});
    ASSERT_TRUE(archive_client_action(store.core(), {{"id", "cafe"}}));
    const Entry e1 = store.entries()[0];
    EXPECT_EQ(e1.clientId, "bar");
    EXPECT_EQ(e1.matchEvidence, "Espresso Bar");

    ASSERT_TRUE(archive_client_action(store.core(), {{"id", "bar"}}));
    EXPECT_EQ(store.entries()[0].matchKind, "unknown");
    EXPECT_EQ(store.entries()[0].clientId, std::nullopt);
}

// client_exists compares ids exactly. name_is_taken folds case and accents, skips the client with
// the given id, and skips archived ones, so "akero" does not clash with archived "Åkerö".
// take_client returns the client with that id, or nothing.
TEST(ClientHelpers, ExistenceNameTestAndTake) {
    const std::vector<Client> clients = {
        make_client("a", "CAFE"), make_client("b", "Åkerö", {}, true), make_client("c", "Studio")};
    EXPECT_TRUE(client_exists(clients, "b"));
    EXPECT_FALSE(client_exists(clients, "B"));

    EXPECT_TRUE(name_is_taken(clients, "new", "Café"));
    EXPECT_FALSE(name_is_taken(clients, "a", "Café"));     // its own name does not count
    EXPECT_FALSE(name_is_taken(clients, "new", "akero"));  // archived
    EXPECT_FALSE(name_is_taken(clients, "new", "Cafe "));  // white space is not folded away

    const auto taken = take_client(clients, "c");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name, "Studio");
    EXPECT_FALSE(take_client(clients, "zz"));
}

}  // namespace
}  // namespace orvik
