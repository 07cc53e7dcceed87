/*
 * Checks request, save_export, route_command and result_to_ipc against an AppState built on a live
 * and a demo store opened in one temporary directory under a clock pinned to noon UTC on
 * 2024-06-10. Argument mistakes come back as plain strings naming the command and the bad key,
 * before any action runs, while app errors travel as error objects with both message languages. An
 * exception thrown inside with_core breaks the AppState's lock so that every later call on either
 * store fails with storage, while a returned error leaves the lock working. A request made while
 * another thread holds the lock waits for it.
 */
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "broken_lock.hpp"
#include "orvik/reply_text.hpp"
#include "store_fixture.hpp"

namespace morvale {
namespace {

using orvik::testing::at;
using orvik::testing::PinnedClock;
using orvik::testing::rows;
using orvik::testing::TempDir;

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The same directory and pinned clock serve both cores; the bool picks the demo store.
        auto live = orvik::open_core(dir.path(), false, clock.options());
        auto demo = orvik::open_core(dir.path(), true, clock.options());
        ASSERT_TRUE(live && demo);
        // Taken before the core moves into state, so tests can query the live store directly with
        // rows.
        live_db = &(*live)->db;
        state = std::make_unique<AppState>(std::move(*live), std::move(*demo));
    }

    // Gives a fixed marker for ok replies and string errors, so comparing it with "storage" fails
    // visibly instead of throwing; a missing error_code gives "".
    static std::string error_code(const CommandReply& reply) {
        if (reply.ok || !reply.value.is_object()) return "<not an error object>";
        return reply.value.value("error_code", "");
    }

    TempDir dir;
    PinnedClock clock{at("2024-06-10T12:00:00Z")};
    std::unique_ptr<AppState> state;
    orvik::Database* live_db = nullptr;
};

const Json kFeedback = {{"day", "2024-06-10"}, {"rating", 4}, {"note", ""}};

// Each case must fail with a string naming both "request" and the offending key; the array case
// shows arguments must be an object with named keys.
TEST_F(CommandsTest, RequestRefusesMissingOrMistypedArgumentsBeforeAnythingRuns) {
    const struct {
        Json args;
        const char* key;
    } cases[] = {
        {Json{{"payload", kFeedback}, {"demo", false}}, "action"},
        {Json{{"action", nullptr}, {"payload", kFeedback}, {"demo", false}}, "action"},
        {Json{{"action", 5}, {"payload", kFeedback}, {"demo", false}}, "action"},
        {Json{{"action", "feedback"}, {"demo", false}}, "payload"},
        {Json{{"action", "feedback"}, {"payload", kFeedback}}, "demo"},
        {Json{{"action", "feedback"}, {"payload", kFeedback}, {"demo", "false"}}, "demo"},
        {Json{{"action", "feedback"}, {"payload", kFeedback}, {"demo", 0}}, "demo"},
        // The first bad key in argument order is the one named.
        {Json{{"action", 1}, {"demo", "x"}}, "action"},
        {Json::array({"feedback", kFeedback, false}), "action"},
    };
    for (const auto& c : cases) {
        const auto reply = request(c.args, *state);
        ASSERT_FALSE(reply.ok) << c.args;
        ASSERT_TRUE(reply.value.is_string()) << c.args;
        const auto text = reply.value.get<std::string>();
        EXPECT_NE(text.find("request"), std::string::npos) << text;
        EXPECT_NE(text.find(c.key), std::string::npos) << text;
    }
    // No feedback row proves that none of the bad requests ran the action.
    EXPECT_TRUE(rows(*live_db, "SELECT * FROM feedback").empty());
}

// The extra key is ignored rather than refused.
TEST_F(CommandsTest, RequestRunsTheActionOnTheChosenStore) {
    auto reply = request(
        Json{{"action", "feedback"}, {"payload", kFeedback}, {"demo", false}, {"extra", "ignored"}},
        *state);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, (Json{{"ok", true}}));
    EXPECT_EQ(rows(*live_db, "SELECT day FROM feedback").size(), 1u);

    // A null payload reaches the dispatcher as null: the snapshot then uses today.
    reply = request(Json{{"action", "snapshot"}, {"payload", nullptr}, {"demo", true}}, *state);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.at("demo"), true);
    // The pinned clock makes today 2024-06-10, and the demo store has no feedback for it, hence
    // null.
    EXPECT_EQ(reply.value.at("feedback"), nullptr);
}

TEST_F(CommandsTest, AnAppErrorTravelsAsTheErrorObject) {
    const auto reply =
        request(Json{{"action", "Snapshot"}, {"payload", nullptr}, {"demo", false}}, *state);
    ASSERT_FALSE(reply.ok);
    // The exact text also pins the key order of the error object.
    EXPECT_EQ(orvik::reply_text(reply.value),
              "{\"error_code\":\"invalid_input\",\"message_en\":\"Check the details and try "
              "again.\",\"message_sv\":\"Kontrollera uppgifterna och försök igen.\"}");

    const auto storage = result_to_ipc(orvik::fail(orvik::Err::storage));
    EXPECT_EQ(storage.value.size(), 3u);
    EXPECT_EQ(storage.value.at("message_sv"),
              "Det gick inte att spara lokalt. Kontrollera ledigt utrymme och filbehörigheter.");
    const auto value = result_to_ipc(Json{{"updated", 2}});
    EXPECT_TRUE(value.ok);
    EXPECT_EQ(value.value, (Json{{"updated", 2}}));
}

// The one-megabyte string's buffer address must be the same after result_to_ipc, proving the value
// was moved rather than copied.
TEST(ResultToIpc, TheReplyTakesTheValueWithoutCopyingIt) {
    // A snapshot's value can be megabytes; the reply must own the very same storage.
    Result<Json> result = Json::array({Json(std::string(1 << 20, 'x'))});
    const char* text = result->at(0).get_ref<const std::string&>().data();
    const CommandReply reply = result_to_ipc(std::move(result));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.at(0).get_ref<const std::string&>().data(), text);
}

// The exception surfaces as a storage error, and afterwards both the live and the demo store
// refuse requests with storage.
TEST_F(CommandsTest, AnExceptionUnderTheLockBreaksItForTheRestOfTheProcess) {
    const auto thrown = state->with_core(false, [](orvik::Core&) -> Result<Json> {
        throw std::runtime_error("a fault in an action");
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().error_code, "storage");
    EXPECT_TRUE(testing::lock_broken(*state));

    for (const bool demo : {false, true}) {
        const auto reply =
            request(Json{{"action", "snapshot"}, {"payload", nullptr}, {"demo", demo}}, *state);
        EXPECT_EQ(error_code(reply), "storage");
    }
    bool ran = false;
    // A broken lock makes with_live_core return false without calling the function.
    EXPECT_FALSE(state->with_live_core([&](orvik::Core&) { ran = true; }));
    EXPECT_FALSE(ran);
}

// An Err returned normally is passed through and the next request still succeeds.
TEST_F(CommandsTest, AnErrorReturnedUnderTheLockDoesNotBreakIt) {
    const auto failed = state->with_core(
        false, [](orvik::Core&) -> Result<Json> { return orvik::fail(orvik::Err::overlap); });
    EXPECT_EQ(failed.error().error_code, "overlap");
    EXPECT_FALSE(testing::lock_broken(*state));
    EXPECT_TRUE(
        request(Json{{"action", "snapshot"}, {"payload", nullptr}, {"demo", false}}, *state).ok);
}

// The holder signals once it is inside the lock and waits for release; the request must still be
// pending after 100 ms, then succeed once the lock is let go.
TEST_F(CommandsTest, ARequestWaitsForTheHolderOfTheLock) {
    std::promise<void> holding;
    std::promise<void> release;
    std::thread holder([&] {
        (void)state->with_core(false, [&](orvik::Core&) -> Result<Json> {
            holding.set_value();
            release.get_future().wait();
            return Json();
        });
    });
    holding.get_future().wait();
    auto answered = std::async(std::launch::async, [&] {
        return request(Json{{"action", "snapshot"}, {"payload", nullptr}, {"demo", true}}, *state);
    });
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(answered.get().ok);
    holder.join();
}

TEST_F(CommandsTest, SaveExportRefusesMissingOrMistypedArguments) {
    const Json good = {
        {"kind", "csv"}, {"from", "2024-06-10"}, {"to", "2024-06-10"}, {"demo", false}};
    bool dialog_shown = false;
    const SaveDialog dialog = [&](const std::string&, const SaveFilter&) {
        dialog_shown = true;
        return std::optional<std::filesystem::path>();
    };
    for (const char* key : {"kind", "from", "to", "demo"}) {
        // A null Json marks removal of the key; 7 and an empty array are the wrong types.
        for (const Json& bad : {Json(), Json(7), Json::array()}) {
            Json args = good;
            if (bad.is_null()) {
                args.erase(key);
            } else {
                args[key] = bad;
            }
            const auto reply = save_export(args, dialog, *state);
            ASSERT_FALSE(reply.ok);
            ASSERT_TRUE(reply.value.is_string()) << args;
            const auto text = reply.value.get<std::string>();
            EXPECT_NE(text.find("save_export"), std::string::npos) << text;
            EXPECT_NE(text.find(key), std::string::npos) << text;
        }
    }
    // A string "true" for demo is refused like any other non-boolean.
    Json mistyped_demo = good;
    mistyped_demo["demo"] = "true";
    EXPECT_TRUE(save_export(mistyped_demo, dialog, *state).value.is_string());
    // No argument error may reach the save dialog.
    EXPECT_FALSE(dialog_shown);
}

TEST_F(CommandsTest, RoutesOnlyTheTwoExactNames) {
    const Json args = {{"action", "snapshot"}, {"payload", nullptr}, {"demo", false}};
    EXPECT_TRUE(route_command("request", args, {}, *state).ok);
    // Case, trailing space, plural, empty and hyphenated spellings are all unknown commands,
    // answered with a string.
    for (const char* name : {"Request", "request ", "requests", "", "save-export"}) {
        const auto reply = route_command(name, args, {}, *state);
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_TRUE(reply.value.is_string()) << name;
    }
    // save_export is routed to its own argument checks.
    const auto reply = route_command("save_export", args, {}, *state);
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_NE(reply.value.get<std::string>().find("kind"), std::string::npos);
}

}  // namespace
}  // namespace morvale
