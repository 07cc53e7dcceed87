#pragma once
// The shell's shared state, the live and the demo store under one lock, and the one way both the
// shell and the stdio test bridge open it. Plain C++ (no GTK).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orvik/core.hpp"
#include "orvik/dispatch.hpp"
#include "orvik/open_core.hpp"

namespace morvale {

using orvik::AppError;
using orvik::Json;
template <class T>
using Result = orvik::Result<T>;

// The shell's shared state: one lock over the pair of stores. An exception that escapes a call
// made while holding the lock breaks it for the rest of the process.
class AppState {
public:
    AppState(std::unique_ptr<orvik::Core> live, std::unique_ptr<orvik::Core> demo);

    // Runs fn(core) on the demo or the live Core under the lock; "storage" when the lock is
    // broken, and breaks it (then answers "storage") when fn throws.
    Result<Json> with_core(bool demo, const std::function<Result<Json>(orvik::Core&)>& fn);

    // Runs fn(live core) under the lock unless it is broken (for the background sync).
    // Returns false when the lock was broken and nothing ran.
    bool with_live_core(const std::function<void(orvik::Core&)>& fn);

private:
    std::mutex mutex_;
    bool broken_ = false;                // GUARDED_BY(mutex_)
    std::unique_ptr<orvik::Core> live_;  // GUARDED_BY(mutex_)
    std::unique_ptr<orvik::Core> demo_;  // GUARDED_BY(mutex_)
};

// Opens the live then the demo store in `directory`; the English message of the first failure
// (the live store is closed again when the demo store fails).
std::expected<std::shared_ptr<AppState>, std::string> open_stores(
    const std::filesystem::path& directory, const orvik::CoreOptions& options = {});

}  // namespace morvale
