#pragma once
// One morvale-bridge process driven over pipes while it runs: input written on a thread of its
// own (so a long input never dead-locks against unread replies), replies read line by line,
// and the process ended normally or killed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace morvale::testing {

class BridgeProcess {
  public:
    explicit BridgeProcess(const std::vector<std::string>& args) {
        // A write to a bridge that was killed must fail, not end the test program.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv_text{MORVALE_BRIDGE_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }

    ~BridgeProcess() {
        kill9();
        wait();
        if (input_ >= 0) close(input_);
        close(output_);
        close(errors_);
    }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `text` on a thread of its own; `then_close` ends the input after it.
    void send(std::string text, bool then_close = false) {
        if (writer_.joinable()) writer_.join();
        writer_ = std::thread([this, text = std::move(text), then_close] {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = write(input_, text.data() + done, text.size() - done);
                if (n <= 0) break;  // the bridge is gone
                done += static_cast<std::size_t>(n);
            }
            if (then_close) {
                close(input_);
                input_ = -1;
            }
        });
    }

    // The next reply line, or none when the output ended.
    std::optional<std::string> read_line() {
        for (;;) {
            const auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Everything left on standard output once it ends (a partial line included).
    std::string rest_of_output() {
        char chunk[65536];
        for (ssize_t n; (n = read(output_, chunk, sizeof chunk)) > 0;)
            buffered_.append(chunk, static_cast<std::size_t>(n));
        return std::exchange(buffered_, std::string());
    }

    std::string error_text() {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(errors_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    // One field of /proc/PID/status ("Threads", "VmPeak" in kB ...), or -1.
    long status_field(const std::string& name) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
        }
        return -1;
    }

    void kill9() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }

    // The wait status of the ended process.
    int wait() {
        if (writer_.joinable()) writer_.join();
        if (pid_ <= 0) return status_;
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int status_ = -1;
    std::string buffered_;
    std::thread writer_;
};

}  // namespace morvale::testing
