// Every step after the folder is opened goes through its descriptor, so the temporary file and
// the rename stay in that one folder even if its path changes meanwhile.
#include "commands/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace morvale {

namespace {

// A temporary file is "." + the chosen name + ".morvale-" + the kind + "-" + six random letters
// or digits: hidden, and told apart from anything a user or another program would name a file.
constexpr std::string_view kMarker = ".morvale-";
constexpr std::string_view kRandomLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomLength = 6;
// How much of the chosen name goes into the temporary one: a name may have 255 bytes, and the
// dot, the marker, the kind and the random part need room beside it.
constexpr std::size_t kNameRoom = 200;
// The kernel follows at most this many links in one path; a longer chain is taken as a loop.
constexpr int kLinkHops = 40;
constexpr int kNameAttempts = 100;

bool is_temporary_name(const std::string& name) {
    // Not `.`, which stops at a line break, and a chosen name may hold one.
    static const std::regex pattern(R"(\.[\s\S]+\.morvale-[a-z]+-[A-Za-z0-9]{6})");
    return std::regex_match(name, pattern);
}

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // Closing needs no check: the only file whose contents matter was flushed by fsync first.
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The file the chosen path names once the symbolic links of its last part are followed, so that
// replacing it leaves the links where they are; none for a loop of links. Links among the
// folders above need no following: the rename goes through them.
std::optional<std::filesystem::path> link_target(std::filesystem::path path) {
    for (int hop = 0; hop < kLinkHops; ++hop) {
        std::error_code not_a_link;
        const std::filesystem::path target = std::filesystem::read_symlink(path, not_a_link);
        if (not_a_link) return path;  // a plain file, or nothing there yet
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;
}

// Whether `name` in the folder is still the file open as `fd`.
bool names_file(int folder, const std::string& name, int fd) {
    struct stat by_name, by_fd;
    return ::fstatat(folder, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

// Removes the temporary files that writers killed before their rename left in the folder. A
// writer holds a lock on its file from before its first byte until after the rename, and the
// lock ends with its process, so a file that can be locked is one nobody is writing. Opened for
// writing because a network file system grants an exclusive lock only on such a descriptor.
void remove_abandoned_temporaries(const std::filesystem::path& folder_path, int folder) {
    std::vector<std::string> found;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator(folder_path, unreadable)) {
        std::string name = entry.path().filename().string();
        if (is_temporary_name(name)) found.push_back(std::move(name));
    }
    for (const std::string& name : found) {
        const Fd file(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Checked under the lock: a name removed and made again meanwhile is a live writer's.
        if (names_file(folder, name, file.get())) ::unlinkat(folder, name.c_str(), 0);
    }
}

// A new temporary file beside `name`, created with `mode` and locked; its name goes to
// `temporary`. Fails (no descriptor) only when the folder refuses a new file.
Fd create_temporary(int folder, const std::string& name, std::string_view kind, mode_t mode,
                    std::string& temporary) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, kRandomLetters.size() - 1);
    const std::string stem =
        "." + name.substr(0, kNameRoom) + std::string(kMarker) + std::string(kind) + "-";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = stem;
        for (int i = 0; i < kRandomLength; ++i) temporary += kRandomLetters[letter(random)];
        Fd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!file) {
            if (errno == EEXIST) continue;
            return Fd();
        }
        // Another save's clean-up may have taken the file for abandoned in the moment before the
        // lock; then it is gone and another name is tried. A file system without locks refuses
        // them to the clean-up as well, so the file is safe without one.
        ::flock(file.get(), LOCK_EX);
        if (names_file(folder, temporary, file.get())) return file;
    }
    return Fd();
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool replace_file(const std::filesystem::path& path, std::string_view content,
                  std::string_view kind, bool private_file) {
    const std::optional<std::filesystem::path> target = link_target(path);
    if (!target || !target->has_filename()) return false;
    const std::string name = target->filename().string();
    const std::filesystem::path folder_path =
        target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
    const Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return false;
    remove_abandoned_temporaries(folder_path, folder.get());

    // The mode the new file must have whatever the umask says; none: the usual mode of a new file.
    std::optional<mode_t> exact_mode;
    if (private_file) exact_mode = 0600;
    struct stat old;
    if (::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // The rename would put a file where a pipe, a socket, a device or a folder was, where
        // writing to it would not.
        if (!S_ISREG(old.st_mode)) return false;
        // A file the user may not write stays protected, as it would against writing into it.
        if (::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0) return false;
        if (!exact_mode) exact_mode = old.st_mode & 0777;
    } else if (errno != ENOENT) {
        return false;
    }

    std::string temporary;
    const Fd file =
        create_temporary(folder.get(), name, kind, exact_mode.value_or(0666), temporary);
    if (!file) return false;
    const bool replaced =
        (!exact_mode || ::fchmod(file.get(), *exact_mode) == 0) && write_all(file.get(), content) &&
        ::fsync(file.get()) == 0 &&
        ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0;
    if (!replaced) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    return ::fsync(folder.get()) == 0;
}

}  // namespace morvale
