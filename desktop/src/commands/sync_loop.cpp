#include "commands/sync_loop.hpp"

#include <condition_variable>
#include <mutex>

namespace morvale {

PassResult sync_pass(AppState& state, const SyncLoopOptions& options) {
    bool finished = false;
    try {
        const bool ran = state.with_live_core([&](orvik::Core& live) {
            if (live.settings.importEnabled) (void)options.import(live);
            finished = true;
        });
        if (!ran) return PassResult::skipped;
    } catch (...) {
        return PassResult::failed;
    }
    // The lock may keep the fault to itself; a pass that never finished failed all the same.
    return finished ? PassResult::ran : PassResult::failed;
}

void sync_loop(std::shared_ptr<AppState> state, SyncLoopOptions options, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        {
            // The wait goes on through spurious wake-ups; only a stop request cuts it short.
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, options.period, [] { return false; });
            if (stop.stop_requested()) return;
        }
        if (sync_pass(*state, options) == PassResult::failed) return;
    }
}

}  // namespace morvale
