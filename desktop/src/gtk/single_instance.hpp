#pragma once
// One running copy per user. The first copy holds an exclusive lock on a file and listens on a
// Unix socket, both in a folder only the user can enter; a later copy finds the lock taken,
// tells the first over the socket to show its window, and ends. A killed first copy leaves
// nothing that blocks the next start: the lock dies with its process and the socket is bound
// afresh.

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
};

// The private folder <runtime dir>/<app_id>, where the runtime dir is $XDG_RUNTIME_DIR or, when
// that is unset, the user's cache folder. Created with mode 0700; refused when it is a link,
// belongs to someone else, or cannot be made private.
std::expected<std::filesystem::path, std::string> private_runtime_folder(std::string_view app_id);

// The guard when this is the first copy; none when a running copy was asked to show its
// window (this copy should end with 0); an error text when the guard cannot be set up.
std::expected<std::optional<InstanceGuard>, std::string> claim_single_instance(
    std::string_view app_id);

// Calls on_second_instance on the main thread each time a later copy knocks.
void watch_second_instances(const InstanceGuard& guard, std::function<void()> on_second_instance);

}  // namespace morvale::gtk
