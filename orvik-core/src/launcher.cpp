/*
 * Starts the configured launcher command as a child process and waits for it to finish, so the
 * action turns any spawn failure or unsuccessful exit into an activitywatch_not_found failure.
 */
#include "orvik/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "orvik/dispatch.hpp"

extern char** environ;

namespace orvik {

bool run_and_wait(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // posix_spawn, not posix_spawnp: the launcher is a fixed path, and no shell ever sees it.
    pid_t child = 0;
    if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    pid_t waited = 0;
    do {
        // A wait that a signal interrupts is retried, so it is not reported as a failed launch.
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child killed by a signal fails WIFEXITED and counts as a failure.
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<Json> launch_activitywatch_action(Core& core, const Json&) {
    if (!run_and_wait(core.options.launcher)) return fail(Err::activitywatch_not_found);
    return ok_reply();
}

}  // namespace orvik
