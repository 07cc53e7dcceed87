#pragma once
// Whether an AppState's lock is broken, asked as the background import asks: a broken lock runs
// nothing at all.

#include "commands/app_state.hpp"

namespace morvale::testing {

inline bool lock_broken(AppState& state) {
    return !state.with_live_core([](orvik::Core&) {});
}

}  // namespace morvale::testing
