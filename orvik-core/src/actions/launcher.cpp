#include "actions/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "actions/payload_rules.hpp"

extern char** environ;

namespace orvik {

bool run_and_wait(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Only the standard streams reach the program: any other descriptor of this process (the
    // HTTP client's sockets, the bridge's reply stream) is none of its business, and a child
    // that outlives us would keep it open.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    const bool prepared = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // posix_spawn, not posix_spawnp: the launcher is a fixed path, and no shell ever sees it.
    pid_t child = 0;
    const bool started =
        prepared && posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<Json> launch_activitywatch_action(Core& core, const Json&) {
    if (!run_and_wait(core.options.launcher)) return fail(Err::activitywatch_not_found);
    return ok_reply();
}

}  // namespace orvik
