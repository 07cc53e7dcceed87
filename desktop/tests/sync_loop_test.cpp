/*
 * Tests the background sync loop on a live and a demo store opened in a fresh temporary folder. A
 * single sync_pass calls the import hook for the live store only, and only while import is on.
 * sync_loop waits a full period before every pass, the first one included, counting from the end
 * of the previous pass. A pass that throws breaks the shared lock and ends the loop. After that,
 * passes are skipped and requests fail with a storage error.
 */
#include "commands/sync_loop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "broken_lock.hpp"

namespace morvale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SyncLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "sync-loop-XXXXXX");
        // mkdtemp fills in the XXXXXX of the buffer in place and returns null on failure, so it
        // needs a writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::shared_ptr<AppState> open_state(bool import_enabled) {
        auto live = orvik::open_core(folder_, false);
        auto demo = orvik::open_core(folder_, true);
        EXPECT_TRUE(live && demo);
        (*live)->settings.importEnabled = import_enabled;
        (*demo)->settings.importEnabled = true;  // never imported all the same
        return std::make_shared<AppState>(std::move(*live), std::move(*demo));
    }

    std::filesystem::path folder_;
};

TEST_F(SyncLoopTest, APassImportsTheLiveStoreOnlyWhileImportIsOn) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        auto state = open_state(enabled);
        std::vector<bool> demo_flags;
        // The hook records which store each call got. The failure it returns still leaves the pass
        // result as ran.
        SyncLoopOptions options{.import = [&](orvik::Core& core) -> orvik::Status {
            demo_flags.push_back(core.demo);
            return orvik::fail(orvik::Err::activitywatch_offline);  // dropped
        }};
        EXPECT_EQ(sync_pass(*state, options), PassResult::ran);
        EXPECT_EQ(sync_pass(*state, options), PassResult::ran);
        // With import on, two passes give two calls, both on the live store (demo false). With it
        // off, the hook is never called.
        const std::vector<bool> expected =
            enabled ? std::vector<bool>{false, false} : std::vector<bool>{};
        EXPECT_EQ(demo_flags, expected);
        EXPECT_FALSE(testing::lock_broken(*state));
    }
}

TEST_F(SyncLoopTest, PassesWaitAFullPeriodAfterThePreviousOneEnds) {
    auto state = open_state(true);
    std::mutex mutex;
    std::condition_variable passed;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> passes;
    const Clock::time_point started = Clock::now();
    // Each pass takes 40ms against a 60ms period. If the period were timed from a pass's start,
    // the gap would be only 20ms.
    SyncLoopOptions options{.period = 60ms, .import = [&](orvik::Core&) -> orvik::Status {
                                const auto begin = Clock::now();
                                std::this_thread::sleep_for(40ms);
                                std::lock_guard lock(mutex);
                                passes.emplace_back(begin, Clock::now());
                                passed.notify_all();
                                return orvik::fail(orvik::Err::not_connected);
                            }};
    bool three = false;
    {
        std::jthread loop([&](std::stop_token stop) { sync_loop(state, options, stop); });
        // Three passes, however slowly the machine runs them; the bound only ends a hang. The
        // lock goes before the loop is stopped, so a pass under way can finish.
        std::unique_lock lock(mutex);
        three = passed.wait_for(lock, 60s, [&] { return passes.size() >= 3; });
    }
    ASSERT_TRUE(three);
    std::lock_guard lock(mutex);
    EXPECT_GE(passes.front().first - started, 60ms);  // the first pass waits too
    for (std::size_t i = 1; i < passes.size(); ++i) {
        // For example, a pass ending at 100ms must not let the next begin before 160ms.
        EXPECT_GE(passes[i].first - passes[i - 1].second, 60ms) << "pass " << i;
    }
}

TEST_F(SyncLoopTest, AnAbnormalPassBreaksTheLockAndEndsTheLoop) {
    auto state = open_state(true);
    std::atomic<int> calls = 0;
    SyncLoopOptions options{.period = 10ms, .import = [&](orvik::Core&) -> orvik::Status {
                                ++calls;
                                throw std::runtime_error("fault inside the import");
                            }};
    std::thread loop([&] { sync_loop(state, options); });
    // join returns only because the thrown exception ends the loop. A second call would show up in
    // calls.
    loop.join();  // ends on its own, with no stop request
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(testing::lock_broken(*state));

    // A broken lock skips every later pass.
    EXPECT_EQ(sync_pass(*state, options), PassResult::skipped);
    EXPECT_EQ(calls, 1);
    // A request against the broken lock is refused with the "storage" error code rather than run.
    auto snapshot = run_request("snapshot", Json::object(), false, *state);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().error_code, "storage");
}

}  // namespace
}  // namespace morvale
