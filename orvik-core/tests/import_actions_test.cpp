#include "orvik/import_actions.hpp"

#include <gtest/gtest.h>

#include "temp_store.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::PinnedClock;
using testing::rows;
using testing::TempDir;

class SetImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto options = clock.options();
        options.activitywatch_port = 9;  // nothing listens there
        auto opened = open_core(dir.path(), false, options);
        ASSERT_TRUE(opened);
        core = std::move(*opened);
    }

    std::string code(const Json& payload) {
        const auto result = set_import_action(*core, payload);
        return result ? "ok" : result.error().error_code;
    }

    TempDir dir;
    PinnedClock clock{at("2024-06-10T12:00:00Z")};
    std::unique_ptr<Core> core;
};

TEST_F(SetImportTest, EnabledMustBeABoolean) {
    for (const Json& payload : {Json(), Json::object(), Json{{"enabled", "true"}},
                                Json{{"enabled", 1}}, Json{{"enabled", nullptr}}})
        EXPECT_EQ(code(payload), "invalid_input") << payload;
    EXPECT_TRUE(rows(core->db, "SELECT * FROM settings").empty());
}

TEST_F(SetImportTest, SwitchingOffClosesEveryOpenWindowAtNowAndStores) {
    core->settings.importEnabled = true;
    core->settings.importWindows = {{at("2024-06-01T08:00:00Z"), at("2024-06-02T08:00:00Z")},
                                    {at("2024-06-03T08:00:00Z"), std::nullopt}};
    core->settings.orvikStartedAt = at("2024-06-01T08:00:00Z");
    ASSERT_EQ(code({{"enabled", false}}), "ok");
    const std::vector<ImportWindow> closed = {
        {at("2024-06-01T08:00:00Z"), at("2024-06-02T08:00:00Z")},
        {at("2024-06-03T08:00:00Z"), at("2024-06-10T12:00:00Z")}};
    EXPECT_FALSE(core->settings.importEnabled);
    EXPECT_EQ(core->settings.importWindows, closed);
    EXPECT_EQ(core->settings.orvikStartedAt, at("2024-06-01T08:00:00Z"));
    EXPECT_EQ(*decode_settings(rows(core->db, "SELECT payload FROM settings").at(0).at(0)),
              core->settings);

    // Already off: still stored, nothing reopened.
    clock.set(at("2024-06-11T12:00:00Z"));
    ASSERT_EQ(code({{"enabled", false}}), "ok");
    EXPECT_EQ(core->settings.importWindows, closed);
}

TEST_F(SetImportTest, SwitchingOnWhenAlreadyOnDoesNothing) {
    core->settings.importEnabled = true;
    core->settings.importWindows = {{at("2024-06-03T08:00:00Z"), std::nullopt}};
    const Settings before = core->settings;
    ASSERT_EQ(code({{"enabled", true}, {"bucketId", "other"}}), "ok");
    EXPECT_EQ(core->settings, before);
    EXPECT_TRUE(rows(core->db, "SELECT * FROM settings").empty());
}

TEST_F(SetImportTest, AFailedCheckLeavesImportOffAndStoresNothingButKeepsTheBucket) {
    const auto result = set_import_action(*core, {{"enabled", true}, {"bucketId", "my-bucket"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code, "activitywatch_offline");
    EXPECT_FALSE(core->settings.importEnabled);
    EXPECT_TRUE(core->settings.importWindows.empty());
    EXPECT_EQ(core->settings.orvikStartedAt, std::nullopt);
    EXPECT_EQ(core->settings.bucketId, "my-bucket");
    EXPECT_TRUE(rows(core->db, "SELECT * FROM settings").empty());
}

TEST(CheckConnection, DemoStoreAnswersTheDemoState) {
    TempDir dir;
    auto core = open_core(dir.path(), true);
    ASSERT_TRUE(core);
    const auto result = check_connection_action(**core, nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("state"), "demo");
}

}  // namespace
}  // namespace orvik
