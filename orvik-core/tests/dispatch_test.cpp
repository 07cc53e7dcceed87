/*
 * Checks that the action dispatcher accepts only exact action names, and that an action bound to
 * the other kind of store is refused with the same code as an unknown name. It also pins the
 * payload helpers that read members, texts, flags and text lists and trim white space. The fixture
 * holds the live core of a test store and a demo core that SetUp opens again from the same store.
 * Each test reduces a dispatch result to one code string and compares only that.
 */
#include "orvik/dispatch.hpp"

#include <gtest/gtest.h>

#include "actions/payload_rules.hpp"
#include "base/text.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::rows;

class DispatchTest : public ::testing::Test {
  protected:
    // Every test dereferences demo, so SetUp must open it first; if opening fails, ASSERT_TRUE
    // ends SetUp early and demo stays null.
    void SetUp() override {
        auto opened_demo = store.open_again(/*demo=*/true);
        ASSERT_TRUE(opened_demo);
        demo = std::move(*opened_demo);
    }

    // Reduces a result to "ok" or the error's code, so success and each failure kind compare with
    // one EXPECT_EQ.
    std::string code(Core& core, std::string_view action, const Json& payload) {
        const auto result = dispatch_action(core, action, payload);
        return result ? "ok" : result.error().error_code;
    }

    testing::TestStore store{"2024-06-10T12:00:00Z"};
    // Members are initialised in declaration order, so store must come before live, which binds to
    // the store's core when the fixture is built.
    Core& live = store.core();
    std::unique_ptr<Core> demo;
};

TEST_F(DispatchTest, NamesMatchExactlyAndRefusedOnesChangeNothing) {
    // The table rows and the in-memory settings are copied first, so the final checks show that no
    // refused name wrote anything.
    const auto before = rows(live.db, "SELECT * FROM settings");
    const auto settings = live.settings;
    // Each name differs from a valid one only by case, a surrounding space, a shorter prefix, a
    // trailing newline or emptiness.
    for (const char* name : {"Snapshot", "snapshot ", " snapshot", "snap", "", "SAVE_SETTINGS",
                             "save_settings\n", "unknown"}) {
        EXPECT_EQ(code(live, name, Json::object()), "invalid_input") << name;
    }
    // The view is ten bytes long, "snapshot" then a NUL and an x, so a comparison that stopped at
    // the NUL would see a valid name.
    EXPECT_EQ(code(live, std::string_view("snapshot\0x", 10), Json::object()), "invalid_input");
    EXPECT_EQ(code(live, "snapshot", Json::object()), "ok");
    EXPECT_EQ(rows(live.db, "SELECT * FROM settings"), before);
    EXPECT_EQ(live.settings, settings);
}

TEST_F(DispatchTest, StoreBoundActionsAreRefusedOnTheOtherStoreLikeUnknownNames) {
    // reset_demo works only on the demo store, and the next action only on the live one; the wrong
    // store gives invalid_input, not a store-specific code.
    EXPECT_EQ(code(live, "reset_demo", nullptr), "invalid_input");
    EXPECT_EQ(code(*demo, "launch_activitywatch", nullptr), "invalid_input");
    // set_import knows the demo store and says so before it reads anything.
    for (const Json& payload : {Json(), Json::object(), Json{{"enabled", "yes"}}})
        EXPECT_EQ(code(*demo, "set_import", payload), "demo_only") << payload;
    EXPECT_EQ(code(*demo, "reset_demo", nullptr), "ok");
}

// payload_member gives null for a JSON null, an absent key or a non-object payload, but not for a
// present zero. read_text keeps only string members, empty ones included. A flag counts only as a
// JSON boolean, and anything else falls back to the reader's default. For example, "zero" holds 0,
// so the default-true reader gives true and the default-false reader gives false.
TEST(PayloadRules, AbsentKeysTextsAndFlags) {
    const Json payload = {{"text", "hej"}, {"empty", ""}, {"null", nullptr},
                          {"number", 5},   {"yes", true}, {"no", false},
                          {"list", {"a"}}, {"zero", 0},   {"object", Json::object()}};
    EXPECT_EQ(payload_member(payload, "null"), nullptr);
    EXPECT_EQ(payload_member(payload, "missing"), nullptr);
    EXPECT_EQ(payload_member(Json::array({1}), "0"), nullptr);
    EXPECT_NE(payload_member(payload, "zero"), nullptr);

    EXPECT_EQ(read_text(payload, "text"), "hej");
    EXPECT_EQ(read_text(payload, "empty"), "");
    for (const char* key : {"null", "number", "yes", "list", "object", "missing"})
        EXPECT_EQ(read_text(payload, key), std::nullopt) << key;
    // A payload that is itself a string is no object, so no key can be read from it.
    EXPECT_EQ(read_text(Json("text"), "text"), std::nullopt);
    EXPECT_EQ(require_text(std::nullopt).error().error_code, "invalid_input");
    EXPECT_EQ(*require_text(std::string("x")), "x");

    struct FlagCase {
        const char* key;
        bool default_true;
        bool default_false;
    };
    for (const auto& c : {FlagCase{"yes", true, true}, FlagCase{"no", false, false},
                          FlagCase{"null", true, false}, FlagCase{"missing", true, false},
                          FlagCase{"zero", true, false}, FlagCase{"text", true, false}}) {
        EXPECT_EQ(read_flag_default_true(payload, c.key), c.default_true) << c.key;
        EXPECT_EQ(read_flag_default_false(payload, c.key), c.default_false) << c.key;
    }
}

// Only an array whose every element is a string is accepted, with order, duplicates and empty
// texts kept. An empty array gives an empty list, not an error. Scalars, mixed or nested arrays
// and objects all give invalid_input.
TEST(PayloadRules, TextListsKeepOrderAndDuplicatesAndRefuseEverythingElse) {
    EXPECT_EQ(*read_text_list(Json{"b", "a", "b", ""}),
              (std::vector<std::string>{"b", "a", "b", ""}));
    EXPECT_TRUE(read_text_list(Json::array())->empty());
    for (const Json& bad : {Json(), Json("a"), Json{"a", 1}, Json{"a", nullptr}, Json::object(),
                            Json{{"a", "b"}}, Json{Json{"a"}}}) {
        const auto list = read_text_list(bad);
        ASSERT_FALSE(list) << bad;
        EXPECT_EQ(list.error().error_code, "invalid_input");
    }
}

// Trimming strips only leading and trailing white space, so the inner spaces of "Ö  Ä" stay. A
// text made only of white space, here spaces around U+0085, trims to empty.
TEST(PayloadRules, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Acme AB  ", "Acme AB"},
        {"\t\n\r Acme\v\f", "Acme"},
        {"\u00a0\u2003Acme\u3000\u2028", "Acme"},  // no-break, em and ideographic spaces
        {"\u200bAcme", "\u200bAcme"},              // zero width space is no White_Space
        {"Ö  Ä", "Ö  Ä"},
        {" \u0085 ", ""},
        {"", ""},
        {" \xff ", "\xff"},  // an ill-formed byte is content, not space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orvik
