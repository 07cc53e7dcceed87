#include "actions/launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

TEST(RunAndWait, SucceedsOnlyWhenTheProgramStartsAndExitsWithZero) {
    const struct {
        std::vector<std::string> argv;
        bool ok;
    } cases[] = {
        {{"/bin/true"}, true},
        {{"/bin/false"}, false},
        {{"/bin/sh", "-c", "exit 3"}, false},
        {{"/bin/sh", "-c", "kill -TERM $$"}, false},
        {{"/nonexistent/launcher"}, false},
        {{"true"}, false},  // no PATH search: the launcher is a fixed path
        {{}, false},
        // Arguments reach the program verbatim; no shell ever reads them.
        {{"/usr/bin/test", "a;b $(x)", "=", "a;b $(x)"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_and_wait(c.argv), c.ok) << (c.argv.empty() ? "<none>" : c.argv.back());
    }
}

// The launched program sees only the standard streams, whatever this process holds open (the
// HTTP client's sockets, the bridge's reply stream), inheritable or not.
TEST(RunAndWait, PassesOnlyTheStandardStreams) {
    testing::TempDir dir;
    const auto listing = dir.path() / "fds";
    const int inheritable = open("/dev/null", O_RDONLY);
    const int cloexec = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inheritable, 3);
    ASSERT_GE(cloexec, 3);
    EXPECT_TRUE(run_and_wait({"/bin/sh", "-c", "exec ls /proc/self/fd > \"$0\"", listing.string()}));
    close(inheritable);
    close(cloexec);
    std::ifstream in(listing);
    std::ostringstream fds;
    for (std::string fd; in >> fd;) fds << fd << ' ';
    // 3 is the descriptor ls reads the listing through.
    EXPECT_EQ(fds.str(), "0 1 2 3 ");
}

TEST(LaunchActivityWatch, AnswersOkOrNotFound) {
    testing::TempDir dir;
    for (const auto& [launcher, code] :
         {std::pair{std::vector<std::string>{"/bin/true"}, "ok"},
          {std::vector<std::string>{"/bin/false"}, "activitywatch_not_found"},
          {std::vector<std::string>{"/nonexistent/open", "-a", "ActivityWatch"},
           "activitywatch_not_found"}}) {
        CoreOptions options;
        options.launcher = launcher;
        auto core = open_core(dir.path(), false, options);
        ASSERT_TRUE(core);
        const auto result = launch_activitywatch_action(**core, nullptr);
        EXPECT_EQ(result ? "ok" : result.error().error_code, code);
        if (result) {
            EXPECT_EQ(*result, (Json{{"ok", true}}));
        }
    }
}

}  // namespace
}  // namespace orvik
