// Drives the real morvale-bridge program over its standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fake_activitywatch.hpp"
#include "orvik/time.hpp"
#include "store_fixture.hpp"

// The bridge inherits this process's environment unchanged through posix_spawn.
extern char** environ;

namespace {

using Json = nlohmann::json;
using orvik::testing::TempDir;

// One run of the bridge: feed it lines, close its input, collect every output line, its
// standard error and its exit status.
struct BridgeRun {
    std::vector<std::string> lines;  // as written, for what parsing would hide
    // One parsed value per entry of lines, in the same order; Json::parse throws on a line that is
    // not JSON, so such output ends the test with an exception.
    std::vector<Json> replies;
    std::string stderr_text;
    // The raw waitpid status, read with WIFEXITED and WEXITSTATUS; it stays -1 only if the child
    // was never reaped.
    int status = -1;
};

// Reads until end of file or a read error, then closes fd, so each descriptor can be drained only
// once; it returns only once every writer of the pipe has closed it, here when the bridge exits.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fd);
    return text;
}

// Runs the bridge to completion with the whole of input as its standard input; nothing is read
// back until the input is closed, so this suits only short exchanges.
BridgeRun run_bridge(const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child closes all six pipe ends after the dup2 steps, keeping just 0, 1 and 2; if it kept
    // the write end of its own input it would never see end of input and never exit.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    // argv[0] is the bridge's full path, which posix_spawn uses as given, without a PATH search;
    // argv_text must outlive the spawn since argv points into its strings.
    std::vector<std::string> argv_text{MORVALE_BRIDGE_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so that reading standard output and standard error reaches
    // end of file once the bridge exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Input is small enough for the pipe buffer; write it all, then end it.
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::abort();
    // Closing the write end is what tells the bridge its input is over, the condition it exits on.
    close(in[1]);
    BridgeRun run;
    const std::string out_text = read_all(out[0]);
    run.stderr_text = read_all(err[0]);
    waitpid(pid, &run.status, 0);
    std::size_t begin = 0;
    // Each newline closes one line; afterwards begin is one past the last newline, so for "a\nb"
    // lines is {"a"}, begin is 2 and the trailing "b" is dropped and flagged by the check below.
    for (std::size_t end; (end = out_text.find('\n', begin)) != std::string::npos; begin = end + 1)
        run.lines.push_back(out_text.substr(begin, end - begin));
    for (const auto& line : run.lines) run.replies.push_back(Json::parse(line));
    EXPECT_EQ(begin, out_text.size()) << "output must end with a whole line";
    return run;
}

// Returns the first reply whose "id" equals id; on no match it records a non-fatal failure and
// returns a null Json.
Json reply_with_id(const BridgeRun& run, const Json& id) {
    for (const auto& reply : run.replies)
        if (reply.at("id") == id) return reply;
    ADD_FAILURE() << "no reply with id " << id;
    return Json();
}

// Six input lines give five replies: the blank line between ids 4 and 5 gets none. Id 2 has a
// capitalised action and id 3 a string demo flag, id 4 an unknown command.
TEST(Bridge, AnswersEachLineThroughTheCommandsAndExitsAtTheEndOfInput) {
    TempDir dir;
    const std::string input =
        R"({"id":1,"command":"request","args":{"action":"snapshot","payload":{"day":"2024-06-10"},"demo":false}})"
        "\n"
        R"({"id":2,"command":"request","args":{"action":"Snapshot","payload":null,"demo":false}})"
        "\n"
        R"({"id":3,"command":"request","args":{"action":"snapshot","payload":null,"demo":"false"}})"
        "\n"
        R"({"id":4,"command":"Request","args":{}})"
        "\n\n"
        R"({"id":5,"command":"request","args":{"action":"feedback","demo":true,"payload":{"day":"2024-06-10","rating":5,"note":"Bra dag – inga möten"}}})"
        "\n";
    const auto run = run_bridge({dir.path().string()}, input);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.stderr_text, "");
    // Exactly five replies also shows the empty line produced no reply.
    ASSERT_EQ(run.replies.size(), 5u);

    const auto snapshot = reply_with_id(run, 1);
    ASSERT_TRUE(snapshot.contains("ok")) << snapshot;
    EXPECT_EQ(snapshot["ok"]["demo"], false);
    EXPECT_EQ(snapshot["ok"]["dataDirectory"], dir.path().string());
    EXPECT_EQ(snapshot["ok"]["entries"], Json::array());

    // A wrong action name is an app error and comes back as the full error object with both
    // message languages.
    EXPECT_EQ(reply_with_id(run, 2).at("error"),
              (Json{{"error_code", "invalid_input"},
                    {"message_en", "Check the details and try again."},
                    {"message_sv", "Kontrollera uppgifterna och försök igen."}}));
    // A mistyped argument, unlike an app error, comes back as a plain string.
    EXPECT_TRUE(reply_with_id(run, 3).at("error").is_string());
    EXPECT_TRUE(reply_with_id(run, 4).at("error").is_string());
    EXPECT_EQ(reply_with_id(run, 5).at("ok"), (Json{{"ok", true}}));

    // Both stores were opened in the data directory, as the shell opens them.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "orvik.sqlite3"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "demo.sqlite3"));
}

// Forty review_time requests with ids alternating between numbers and strings, a snapshot, then
// one non-JSON line: 42 replies in all, matched by id rather than by position.
TEST(Bridge, AnswersOverlappingRequestsEachByItsId) {
    TempDir dir;
    std::string input;
    std::set<Json> ids;
    for (int i = 0; i < 40; ++i) {
        // Odd i keeps the number, even i becomes a string, so ids run "0r", 1, "2r", 3 and so on.
        const Json id = i % 2 ? Json(i) : Json(std::to_string(i) + "r");
        ids.insert(id);
        input += Json{{"id", id},
                      {"command", "request"},
                      {"args",
                       {{"action", "review_time"},
                        {"payload", {{"day", "2024-06-10"}, {"seconds", 1.5}}},
                        {"demo", false}}}}
                     .dump() +
                 "\n";
    }
    input +=
        R"({"id":"snap","command":"request","args":{"action":"snapshot","payload":{"day":"2024-06-10"},"demo":false}})";
    // This newline ends the snapshot line; "not json" is then a line of its own.
    input += "\nnot json\n";
    const auto run = run_bridge({dir.path().string()}, input);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    std::set<Json> answered;
    for (const auto& reply : run.replies)
        if (reply.contains("ok") && reply["ok"] == Json{{"ok", true}}) answered.insert(reply["id"]);
    EXPECT_EQ(answered, ids);
    // A line that is no JSON object still gets one line back.
    EXPECT_EQ(run.replies.size(), 42u);
}

// One request line with demo false, newline included, ready to concatenate with others.
std::string request_line(const Json& id, const std::string& action, const Json& payload) {
    return Json{{"id", id},
                {"command", "request"},
                {"args", {{"action", action}, {"payload", payload}, {"demo", false}}}}
               .dump() +
           "\n";
}

// Two runs on the same data directory: the first stores the review time, the second reads it back
// in a snapshot.
TEST(Bridge, WritesFloatsInTheirShortestForm) {
    TempDir dir;
    // Pinned near the day, so the retention purge at opening keeps its entry.
    const std::vector<std::string> args{dir.path().string(), "--now", "2024-06-10T12:00:00Z"};
    // nlohmann's own dump writes this one as 25.340650719737152.
    const auto record = run_bridge(
        args,
        request_line(1, "review_time", {{"day", "2024-06-10"}, {"seconds", 25.34065071973715}}) +
            request_line(2, "add_manual",
                         {{"day", "2024-06-10"}, {"start", "09:00"}, {"end", "10:00"}}));
    EXPECT_EQ(reply_with_id(record, 1).at("ok"), (Json{{"ok", true}}));
    ASSERT_TRUE(reply_with_id(record, 2).contains("ok"));  // the day has metrics
    // A fresh process, so the value in the snapshot comes from the store, not from memory.
    const auto run = run_bridge(args, request_line(3, "snapshot", {{"day", "2024-06-10"}}));
    ASSERT_EQ(run.lines.size(), 1u);
    // The raw line is searched, since parsing would turn both spellings into the same double.
    EXPECT_NE(run.lines[0].find(R"("reviewSeconds":25.34065071973715,)"), std::string::npos)
        << run.lines[0];
}

TEST(Bridge, NowFixesTheClockSoTheSnapshotDefaultsToThatDay) {
    TempDir dir;
    std::string feedback;
    // Each request's id is its day string; both days get feedback.
    for (const char* day : {"2024-06-10", "2024-06-11"})
        feedback += request_line(day, "feedback", {{"day", day}, {"rating", 4}, {"note", day}});
    ASSERT_EQ(run_bridge({dir.path().string()}, feedback).replies.size(), 2u);

    // 22:30 UTC is already the next day in Stockholm.
    const struct {
        const char* now;
        const char* day;
    } cases[] = {{"2024-06-10T12:00:00Z", "2024-06-10"},
                 {"2024-06-10T22:30:00Z", "2024-06-11"},
                 {"2024-06-11T00:30:00+04:00", "2024-06-10"}};
    for (const auto& c : cases) {
        // The third case is 20:30 UTC on 2024-06-10, still that day in Stockholm, so the day
        // follows the instant and not the offset's own date.
        const auto run = run_bridge({dir.path().string(), "--now", c.now},
                                    request_line(1, "snapshot", nullptr));
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        const auto snapshot = reply_with_id(run, 1);
        ASSERT_TRUE(snapshot.contains("ok")) << snapshot;
        EXPECT_EQ(snapshot["ok"]["feedback"]["day"], c.day) << c.now;
    }
}

// Request 1 carries savePath and expects the backup written there; request 2 has none and expects
// cancelled; request 3 lacks from and to.
TEST(Bridge, TheSaveDialogStandInReadsSavePath) {
    TempDir dir;
    const auto target = dir.path() / "backup.json";
    const std::string args = R"("kind":"backup","from":"x","to":"y","demo":true)";
    const std::string input =
        R"({"id":1,"command":"save_export","args":{)" + args + R"(,"savePath":")" +
        target.string() + "\"}}\n" + R"({"id":2,"command":"save_export","args":{)" + args + "}}\n" +
        R"({"id":3,"command":"save_export","args":{"kind":"backup","demo":true}})" + "\n";
    // The data directory is a subdirectory, kept apart from where the backup file goes.
    const auto run = run_bridge({(dir.path() / "data").string()}, input);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(reply_with_id(run, 1).at("ok"), (Json{{"saved", true}}));
    EXPECT_EQ(reply_with_id(run, 2).at("ok"), (Json{{"cancelled", true}}));
    EXPECT_TRUE(reply_with_id(run, 3).at("error").is_string());  // "from" is missing
    std::ifstream saved(target);
    // Json::parse throws if the file is missing or holds no JSON, which fails the test.
    const Json backup = Json::parse(saved);
    EXPECT_TRUE(backup.is_object());
}

// A fake ActivityWatch server for host "desk" with a window bucket and an AFK bucket, each holding
// one event from five seconds ago.
TEST(Bridge, TalksToActivityWatchOnTheGivenPort) {
    using namespace std::chrono_literals;
    orvik::testing::FakeActivityWatch server;
    server.set_hostname("desk");
    const auto now = orvik::system_now();
    server.add_bucket({"aw-watcher-window_desk",
                       "currentwindow",
                       "desk",
                       {{1, now - 5s, 5, Json{{"app", "Code"}, {"title", "x"}}}}});
    server.add_bucket({"aw-watcher-afk_desk",
                       "afkstatus",
                       "desk",
                       {{1, now - 5s, 5, Json{{"status", "not-afk"}}}}});
    TempDir dir;
    const std::string check =
        R"({"id":1,"command":"request","args":{"action":"check_connection","payload":null,"demo":false}})"
        "\n";
    const auto run = run_bridge(
        {dir.path().string(), "--activitywatch-port", std::to_string(server.port())}, check);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const auto reply = reply_with_id(run, 1);
    ASSERT_TRUE(reply.contains("ok")) << reply;
    EXPECT_EQ(reply["ok"]["state"], "ready");
    EXPECT_EQ(reply["ok"]["selectedBucket"], "aw-watcher-window_desk");
}

// A regular file where the data directory should be keeps the stores from opening.
TEST(Bridge, ExitsWithTheEnglishMessageWhenAStoreCannotBeOpened) {
    TempDir dir;
    const auto blocked = dir.path() / "not-a-directory";
    { std::ofstream(blocked) << "x"; }
    // Empty input: the failure must come at startup, before any line is read.
    const auto run = run_bridge({blocked.string()}, "");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.stderr_text,
              "Could not save locally. Check free disk space and file permissions.\n");
    // Exit status 1, unlike the 2 of bad usage, with the English storage message and no reply
    // lines.
    EXPECT_TRUE(run.replies.empty());
}

// Each case must exit with status 2, and standard error must start with the reason, if any,
// directly followed by the usage text.
TEST(Bridge, RefusesBadUsage) {
    const struct {
        std::vector<std::string> args;
        const char* reason;  // what stands before the usage text, if anything
    } cases[] = {
        {{}, ""},
        {{"/tmp/x", "/tmp/y"}, ""},
        // An option missing its value, or one the bridge does not know, is no data folder.
        {{"--now"}, ""},
        {{"--activitywatch-port"}, ""},
        {{"--now", "2024-06-10T09:00:00Z", "--activitywatch-port"}, ""},
        {{"/tmp/x", "--now"}, ""},
        {{"--data-dir"}, ""},
        {{"/tmp/x", "--activitywatch-port", "port"},
         "morvale-bridge: --activitywatch-port takes a number, not \"port\"\n"},
        {{"/tmp/x", "--now", "2024-06-10"},
         "morvale-bridge: --now takes an RFC 3339 instant, not \"2024-06-10\"\n"},
        {{"/tmp/x", "--now", "2024-06-10T25:00:00Z"},
         "morvale-bridge: --now takes an RFC 3339 instant, not \"2024-06-10T25:00:00Z\"\n"},
    };
    for (const auto& c : cases) {
        // Empty input, so any reply or hang could only come from the arguments.
        const auto run = run_bridge(c.args, "");
        EXPECT_EQ(WEXITSTATUS(run.status), 2) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(run.stderr_text.starts_with(std::string(c.reason) + "usage: morvale-bridge"))
            << run.stderr_text;
    }
}

}  // namespace
