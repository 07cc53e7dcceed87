/*
 * Holds the live and the demo Core behind one mutex and a broken flag. with_core and
 * with_live_core each take the lock and give up at once when the flag is set, and each sets the
 * flag when the callback throws, so no later caller touches a Core an exception may have left half
 * changed. open_stores builds the pair.
 */
#include "commands/app_state.hpp"

namespace morvale {

using orvik::Err;

AppState::AppState(std::unique_ptr<orvik::Core> live, std::unique_ptr<orvik::Core> demo)
    : live_(std::move(live)), demo_(std::move(demo)) {}

Result<Json> AppState::with_core(bool demo, const std::function<Result<Json>(orvik::Core&)>& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) return orvik::fail(Err::storage);
    try {
        return fn(demo ? *demo_ : *live_);
    } catch (...) {
        // The Core may be half changed; nothing may use it again in this process.
        broken_ = true;
        return orvik::fail(Err::storage);
    }
}

bool AppState::with_live_core(const std::function<void(orvik::Core&)>& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
        fn(*live_);
    } catch (...) {
        broken_ = true;
    }
    // True even when fn threw: it means fn ran, not that it succeeded; only a lock already broken
    // gives false.
    return true;
}

std::expected<std::shared_ptr<AppState>, std::string> open_stores(
    const std::filesystem::path& directory, const orvik::CoreOptions& options) {
    auto live = orvik::open_core(directory, false, options);
    if (!live) return std::unexpected(live.error().message_en);
    auto demo = orvik::open_core(directory, true, options);
    if (!demo) return std::unexpected(demo.error().message_en);  // the live store closes here
    return std::make_shared<AppState>(std::move(*live), std::move(*demo));
}

}  // namespace morvale
