#pragma once
// The background import: every 30 seconds, counted from the end of the previous pass, one
// import pass on the live store under the AppState lock while import is switched on. Plain
// C++ (no GTK), so it is tested with the real stores.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "commands/commands.hpp"
#include "orvik/sync.hpp"

namespace morvale {

struct SyncLoopOptions {
    std::chrono::milliseconds period = std::chrono::seconds(30);
    // The import pass; the real one but in tests.
    std::function<orvik::Status(orvik::Core&)> import = orvik::sync_activity;
};

enum class PassResult {
    ran,      // the lock was taken; the import ran if switched on, its result dropped
    skipped,  // the lock was broken; nothing ran
    failed,   // the import failed abnormally (threw), which broke the lock
};

// One pass: under the lock, runs the import on the live Core when its settings have import
// switched on.
PassResult sync_pass(AppState& state, const SyncLoopOptions& options);

// The background thread's body: sleep, pass, forever. It ends only when `stop` is requested
// (tests) or when a pass fails abnormally, which has broken the lock; a broken lock skips
// every pass.
void sync_loop(std::shared_ptr<AppState> state, SyncLoopOptions options = {},
               std::stop_token stop = {});

}  // namespace morvale
