#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "store_fixture.hpp"

namespace morvale {
namespace {

using orvik::testing::PinnedClock;
using orvik::testing::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto options = PinnedClock(orvik::testing::at(orvik::testing::kPinnedNow)).options();
        auto live = orvik::open_core(dir_.path() / "data", false, options);
        auto demo = orvik::open_core(dir_.path() / "data", true, options);
        ASSERT_TRUE(live && demo);
        state_ = std::make_unique<AppState>(std::move(*live), std::move(*demo));
    }

    // A stand-in for the native dialog: records what it was shown and answers `answer`.
    SaveDialog dialog() {
        return [this](const std::string& name, const SaveFilter& filter) {
            shown_.push_back({name, filter});
            if (while_open_) while_open_();
            return answer_;
        };
    }

    Result<Json> save(const std::string& kind, const std::string& from, const std::string& to,
                      bool demo) {
        return run_save_export(kind, from, to, demo, dialog(), *state_);
    }

    // The file the dispatcher makes for this action, taken directly under the lock.
    Json export_file(const std::string& action, const Json& payload, bool demo) {
        auto file = state_->with_core(
            demo, [&](orvik::Core& core) { return orvik::dispatch_action(core, action, payload); });
        EXPECT_TRUE(file);
        return file ? *file : Json();
    }

    std::filesystem::path target(const char* name) const { return dir_.path() / name; }

    struct Shown {
        std::string name;
        SaveFilter filter;
    };
    TempDir dir_;
    std::unique_ptr<AppState> state_;
    std::vector<Shown> shown_;
    std::optional<std::filesystem::path> answer_;
    std::function<void()> while_open_;
};

TEST_F(SaveExportTest, EachKindWritesItsFileThroughTheDialog) {
    struct Case {
        const char* kind;
        const char* action;
        const char* proposed;
        const char* filter;
    };
    const Case cases[] = {
        {"csv", "export_csv", "morvale-2025-06-17-2025-06-17.csv", "csv"},
        {"report", "export_report", "morvale-orvik-2025-06-18.json", "json"},
        {"backup", "export_backup", "morvale-private-backup-2025-06-18.json", "json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        shown_.clear();
        answer_ = target(c.proposed);
        auto reply = save(c.kind, "2025-06-17", "2025-06-17", true);
        ASSERT_TRUE(reply) << reply.error().error_code;
        EXPECT_EQ(*reply, Json({{"saved", true}}));
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].name, c.proposed);
        EXPECT_EQ(shown_[0].filter.name, c.filter);
        EXPECT_EQ(shown_[0].filter.extensions, std::vector<std::string>{c.filter});
        const Json expected =
            export_file(c.action, Json{{"from", "2025-06-17"}, {"to", "2025-06-17"}}, true);
        EXPECT_EQ(read_file(*answer_), expected["content"].get<std::string>());
    }
    EXPECT_EQ(read_file(target("morvale-2025-06-17-2025-06-17.csv")).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(SaveExportTest, RefusalsComeBeforeTheDialog) {
    struct Case {
        const char* kind;
        const char* from;
        bool demo;
        const char* code;
    };
    const Case cases[] = {
        {"CSV", "2025-06-17", true, "invalid_input"},
        {"Report", "2025-06-17", true, "invalid_input"},
        {"csv ", "2025-06-17", true, "invalid_input"},
        {"", "2025-06-17", true, "invalid_input"},
        {"csv", "2025-06-17", false, "nothing_to_export"},  // the live store is empty
        {"csv", "2025-06-18", true, "nothing_to_export"},   // today is still pending
        {"csv", "17/06/2025", true, "invalid_input"},
    };
    answer_ = target("never.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto reply = save(c.kind, c.from, c.from, c.demo);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().error_code, c.code);
    }
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(std::filesystem::exists(target("never.csv")));
}

TEST_F(SaveExportTest, CancelWritesNothing) {
    answer_ = std::nullopt;
    auto reply = save("backup", "", "", false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json({{"cancelled", true}}));
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);  // only the data directory
}

TEST_F(SaveExportTest, ReplacesAnExistingFileWhole) {
    answer_ = target("report.json");
    std::ofstream(*answer_) << std::string(100000, 'x');
    ASSERT_TRUE(save("report", "any", "text", false));
    const std::string written = read_file(*answer_);
    EXPECT_EQ(written, export_file("export_report", Json::object(), false)["content"]);
}

TEST_F(SaveExportTest, ReportAndBackupIgnoreTheRange) {
    for (const char* kind : {"report", "backup"}) {
        SCOPED_TRACE(kind);
        answer_ = target("a.json");
        ASSERT_TRUE(save(kind, "not a day", "", true));
        answer_ = target("b.json");
        ASSERT_TRUE(save(kind, "2025-01-01", "2025-12-31", true));
        EXPECT_EQ(read_file(target("a.json")), read_file(target("b.json")));
    }
}

TEST_F(SaveExportTest, LockIsFreeWhileTheDialogIsOpen) {
    answer_ = target("r.json");
    bool answered = false;
    while_open_ = [&] {
        // Another request from another thread must get the lock at once.
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        std::thread([this, done] {
            auto reply = state_->with_core(false, [](orvik::Core& core) {
                return orvik::dispatch_action(core, "snapshot", Json::object());
            });
            done->set_value(reply.has_value());
        }).detach();
        answered =
            result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
    };
    ASSERT_TRUE(save("report", "", "", false));
    EXPECT_TRUE(answered);
}

TEST_F(SaveExportTest, FailuresAfterTheDialog) {
    answer_ = target("missing-folder") / "r.json";
    auto reply = save("report", "", "", false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "storage");

    answer_ = std::filesystem::path();
    reply = save("report", "", "", false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "invalid_input");
}

TEST_F(SaveExportTest, BrokenLockAnswersStorageWithoutADialog) {
    auto broken = state_->with_core(
        false, [](orvik::Core&) -> Result<Json> { throw std::runtime_error("abnormal"); });
    ASSERT_FALSE(broken);
    ASSERT_TRUE(state_->broken());
    answer_ = target("r.json");
    auto reply = save("report", "", "", false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "storage");
    EXPECT_TRUE(shown_.empty());
}

// The stdio test bridge answers save_export through the same code, with "savePath" standing in
// for the dialog's choice.
TEST(SaveExportBridge, SavedCancelledAndRefused) {
    TempDir dir;
    const auto saved = dir.path() / "report.json";
    const std::vector<Json> lines = {
        {{"id", 1},
         {"command", "save_export"},
         {"args",
          {{"kind", "report"},
           {"from", ""},
           {"to", ""},
           {"demo", true},
           {"savePath", saved.string()}}}},
        {{"id", 2},
         {"command", "save_export"},
         {"args", {{"kind", "backup"}, {"from", ""}, {"to", ""}, {"demo", false}}}},
        {{"id", 3},
         {"command", "save_export"},
         {"args", {{"kind", "CSV"}, {"from", ""}, {"to", ""}, {"demo", false}}}},
        {{"id", 4},
         {"command", "save_export"},
         {"args", {{"kind", "csv"}, {"from", ""}, {"to", ""}}}},
    };
    const auto input = dir.path() / "in.jsonl";
    const auto output = dir.path() / "out.jsonl";
    {
        std::ofstream in(input);
        for (const Json& line : lines) in << line.dump() << "\n";
    }
    const std::string command = std::string("'") + MORVALE_BRIDGE_PATH + "' '" +
                                (dir.path() / "data").string() + "' < '" + input.string() +
                                "' > '" + output.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::map<int, Json> replies;
    std::ifstream out(output);
    for (std::string line; std::getline(out, line);) {
        const Json reply = Json::parse(line);
        replies[reply["id"].get<int>()] = reply;
    }
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[1]["ok"], Json({{"saved", true}}));
    EXPECT_EQ(replies[2]["ok"], Json({{"cancelled", true}}));
    EXPECT_EQ(replies[3]["error"]["error_code"], "invalid_input");
    EXPECT_EQ(replies[3]["error"]["message_en"], "Check the details and try again.");
    EXPECT_TRUE(replies[4]["error"].is_string());  // the shell's own refusal of a missing key

    const Json report = Json::parse(read_file(saved));
    EXPECT_EQ(report["demo"], true);
    EXPECT_EQ(report["days"].size(), 5u);  // the seeded demo week
}

}  // namespace
}  // namespace morvale
