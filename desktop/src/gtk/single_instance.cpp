#include "gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace morvale::gtk {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool fill_address(const std::filesystem::path& socket_path, sockaddr_un& address) {
    const std::string& text = socket_path.native();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// What the running copy answers once its window is shown.
constexpr std::string_view kShown = "shown\n";

// Asks the running copy to show its window and waits, until `deadline`, for it to say it has.
// A copy between taking the lock and listening refuses the connection; a copy that is quitting
// refuses it too, or drops it unanswered. The connect does not wait either: a copy that is
// frozen, or too busy to accept, fills its listening queue, and a blocking connect would then
// wait for as long as the copy stays so; a full queue refuses a non-blocking connect of a local
// socket at once, and the knock is tried again until `deadline`.
bool running_copy_showed(const sockaddr_un& address,
                         std::chrono::steady_clock::time_point deadline) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    char answer[kShown.size()];
    std::size_t got = 0;
    static constexpr char kShow[] = "show\n";
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) == sizeof kShow - 1) {
        while (got < kShown.size()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fd, POLLIN, 0};
            int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t n = recv(fd, answer + got, kShown.size() - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return std::string_view(answer, got) == kShown;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_runtime_folder(std::string_view app_id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base =
        runtime != nullptr && *runtime != '\0' ? runtime : g_get_user_cache_dir();
    if (g_mkdir_with_parents(base.c_str(), 0700) != 0) {
        return std::unexpected(system_error("cannot create " + base.string()));
    }
    std::filesystem::path folder = base / std::string(app_id);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error("cannot create " + folder.string()));
    }
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error("cannot open " + folder.string()));
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
              ((info.st_mode & 077) == 0 || fchmod(fd, 0700) == 0);
    close(fd);
    if (!ok) return std::unexpected(folder.string() + " is not private to this user");
    return folder;
}

std::expected<std::optional<InstanceGuard>, std::string> claim_single_instance(
    std::string_view app_id, std::chrono::milliseconds patience) {
    auto folder = private_runtime_folder(app_id);
    if (!folder) return std::unexpected(folder.error());
    InstanceGuard guard{*folder};
    const std::filesystem::path lock_path = guard.folder / kLockName;
    const std::filesystem::path socket_path = guard.folder / kSocketName;

    sockaddr_un address{};
    if (!fill_address(socket_path, address)) {
        return std::unexpected("the path " + socket_path.string() + " is too long for a socket");
    }

    guard.lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (guard.lock_fd < 0)
        return std::unexpected(system_error("cannot open " + lock_path.string()));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (flock(guard.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            close(guard.lock_fd);
            errno = error;
            return std::unexpected(system_error("cannot lock " + lock_path.string()));
        }
        if (running_copy_showed(address, deadline)) {
            close(guard.lock_fd);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            close(guard.lock_fd);
            return std::unexpected(std::string("the running copy neither answers nor ends"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    guard.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (guard.listen_fd < 0) return std::unexpected(system_error("cannot create a socket"));
    unlink(socket_path.c_str());  // left behind by a copy that was killed
    if (bind(guard.listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(guard.listen_fd, 8) != 0) {
        return std::unexpected(system_error("cannot listen on " + socket_path.string()));
    }
    return guard;
}

void watch_second_instances(InstanceGuard& guard, std::function<void()> on_second_instance) {
    GIOChannel* channel = g_io_channel_unix_new(guard.listen_fd);
    guard.watch = g_io_add_watch_full(
        channel, G_PRIORITY_DEFAULT, G_IO_IN,
        [](GIOChannel* source, GIOCondition, gpointer data) -> gboolean {
            int fd = accept4(g_io_channel_unix_get_fd(source), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Knocking is the whole message: anything a later copy sends means "show".
                (*static_cast<std::function<void()>*>(data))();
                (void)send(fd, kShown.data(), kShown.size(), MSG_NOSIGNAL);
                close(fd);
            }
            return G_SOURCE_CONTINUE;
        },
        new std::function<void()>(std::move(on_second_instance)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_io_channel_unref(channel);
}

void stop_answering_second_instances(InstanceGuard& guard) {
    if (guard.watch != 0) g_source_remove(guard.watch);
    guard.watch = 0;
    // Knocks still waiting to be accepted are dropped with the socket, unanswered.
    if (guard.listen_fd >= 0) close(guard.listen_fd);
    guard.listen_fd = -1;
}

}  // namespace morvale::gtk
