#include "sync_loop.hpp"

#include <condition_variable>
#include <mutex>

namespace morvale {

bool sync_pass(AppState& state, const SyncLoopOptions& options) {
    return state.with_live_core([&](orvik::Core& live) {
        if (live.settings.importEnabled) (void)options.import(live);
    });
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
        try {
            (void)sync_pass(*state, options);
        } catch (...) {
            return;
        }
    }
}

}  // namespace morvale
