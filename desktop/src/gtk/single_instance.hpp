#pragma once
// One running copy per user. The first copy holds an exclusive lock on a file and listens on a
// Unix socket, both in a folder only the user can enter; a later copy finds the lock taken,
// asks the first over the socket to show its window, and ends once the first says it has. A
// copy that is quitting stops answering before its window goes, and a later copy then waits
// for the lock and starts in its place. A killed first copy leaves nothing that blocks the
// next start: the lock dies with its process and the socket is bound afresh.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvale::gtk {

struct InstanceGuard {
    std::filesystem::path folder;  // mode 0700, owned by the user
    int lock_fd = -1;              // held for the life of the process
    int listen_fd = -1;
    unsigned watch = 0;  // the main loop's source answering later copies
};

// The private folder <runtime dir>/<app_id>, where the runtime dir is $XDG_RUNTIME_DIR or, when
// that is unset, the user's cache folder. Created with mode 0700; refused when it is a link,
// belongs to someone else, or cannot be made private.
std::expected<std::filesystem::path, std::string> private_runtime_folder(std::string_view app_id);

// The guard when this is the first copy, also when the running copy was quitting and ended
// within `patience`; none when the running copy has shown its window (this copy should end
// with 0); an error text when the guard cannot be set up or the running copy neither answers
// nor ends within `patience`.
std::expected<std::optional<InstanceGuard>, std::string> claim_single_instance(
    std::string_view app_id, std::chrono::milliseconds patience);

// Calls on_second_instance on the main thread each time a later copy knocks, and tells that
// copy its window is shown once the call returns.
void watch_second_instances(InstanceGuard& guard, std::function<void()> on_second_instance);

// From now on later copies get no answer and wait for this one to end. Called as the quit
// begins, before the window goes.
void stop_answering_second_instances(InstanceGuard& guard);

}  // namespace morvale::gtk
