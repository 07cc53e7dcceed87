// The bridge under input meant to break it: values nested without bound, a session that never
// ends, a store holding a row nested without bound. It answers, goes on, or exits with its
// message; it never crashes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "bridge_process.hpp"
#include "commands/bridge_line.hpp"
#include "store_fixture.hpp"

namespace {

using Json = nlohmann::json;
using morvale::testing::BridgeProcess;
using orvik::testing::TempDir;

// Gives depth opening brackets then as many closing ones, so nested(2) is "[[]]", an array nested
// two deep; at 100000 the value is far deeper than a recursive reader could follow on its stack.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The payload is pasted in as raw text, not dumped, so it can be any JSON, however deep, and still
// sit on one line. For example, request_line(2, "feedback", "{}") gives
// {"id":2,"command":"request","args":{"action":"feedback","payload":{},"demo":false}} and a
// newline.
std::string request_line(const Json& id, const std::string& action, const std::string& payload) {
    return R"({"id":)" + id.dump() + R"(,"command":"request","args":{"action":")" + action +
           R"(","payload":)" + payload + R"(,"demo":false}})" + "\n";
}

// Left without its closing brace, so callers can add more members before the "}".
const std::string kFeedback = R"({"day":"2024-06-10","rating":4,"note":"")";

TEST(HostileBridge, DeepValuesAreRefusedAndTheBridgeGoesOn) {
    TempDir dir;
    const std::string deep = nested(100000);
    // The deep value goes in five places: the payload, the id, an unknown member of args, an
    // unknown member of the payload, and a whole line. Each line must get exactly one reply, and
    // that reply must carry a null id.
    const std::string deep_lines[] = {
        request_line(1, "feedback", deep),
        R"({"id":)" + deep + R"(,"command":"request","args":{}})" + "\n",
        R"({"id":1,"command":"request","args":{"action":"snapshot","payload":null,"demo":false,"x":)" +
            deep + "}}\n",
        request_line(1, "feedback", kFeedback + R"(,"x":)" + deep + "}"),
        deep + "\n",
    };
    std::string input;
    for (const auto& line : deep_lines) input += line;
    // Nesting of a sane depth is still read; the unknown member is skipped.
    input += request_line(2, "feedback", kFeedback + R"(,"x":)" + nested(32) + "}");
    input += request_line(3, "snapshot", R"({"day":"2024-06-10"})");

    // The same data folder and pinned instant are used in each test that runs the bridge over
    // requests.
    BridgeProcess bridge({dir.path().string(), "--now", "2024-06-10T12:00:00Z"});
    bridge.send(input, true);
    std::size_t refused = 0;
    std::set<Json> answered;
    // Reads until the bridge's output ends. A null id marks a refused line; any other reply must
    // carry "ok".
    while (const auto line = bridge.read_line()) {
        const Json reply = Json::parse(*line);
        if (reply.at("id").is_null()) {
            ++refused;
            EXPECT_TRUE(reply.at("error").is_string()) << *line;
        } else {
            EXPECT_TRUE(reply.contains("ok")) << *line;
            answered.insert(reply.at("id"));
        }
    }
    const int status = bridge.wait();
    // A signal, such as a stack overflow in a reader, counts as a crash, so it is checked before
    // the exit status is read.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // One refusal for each deep line, and replies for ids 2 and 3 only.
    EXPECT_EQ(refused, std::size(deep_lines));
    EXPECT_EQ(answered, (std::set<Json>{2, 3}));
}

// Lines that are not one request are answered once with "id":null; an id comes back spelt as
// sent; a save path cut short by a NUL is refused.
TEST(HostileBridge, LineRules) {
    TempDir dir;
    const std::string feedback = request_line(7, "feedback", kFeedback + "}");
    const std::string export_to =
        R"({"id":8,"command":"save_export","args":{"kind":"csv","from":"2024-06-10",)"
        R"("to":"2024-06-10","demo":false,"savePath":")" +
        (dir.path() / "export.csv").string() + R"(\u0000.txt"}})" + "\n";
    // The feedback line with its newline cut off, a NUL, then the whole line again. Together these
    // form a single line that holds a NUL. It is refused once, so id 7 never shows up in a reply.
    std::string input = feedback.substr(0, feedback.size() - 1) + std::string(1, '\0') + feedback;
    // The pad alone is kMaxLineBytes long, so with its framing the line is past the limit.
    input += R"({"id":9,"command":"request","args":{"pad":")" +
             std::string(morvale::kMaxLineBytes, 'x') + "\"}}\n";
    // request_line with a null id starts {"id":null. The four characters at offset 6 are the
    // "null" and are swapped for each id's text. The ids are one past the 64-bit range, a trailing
    // zero, negative zero, an exponent, and a string holding an escaped NUL.
    for (const char* id : {"18446744073709551616", "1.50", "-0.0", "1e2", "\"x\\u0000y\""})
        input += request_line(Json::parse("null"), "review_time", "null")
                     .replace(6, 4, id);
    input += export_to;

    BridgeProcess bridge({dir.path().string(), "--now", "2024-06-10T12:00:00Z"});
    bridge.send(input, true);
    std::vector<std::string> lines;
    while (const auto line = bridge.read_line()) lines.push_back(*line);
    EXPECT_EQ(WEXITSTATUS(bridge.wait()), 0);

    std::size_t refused = 0;
    std::set<std::string> ids;
    Json save_reply;
    for (const auto& line : lines) {
        const Json reply = Json::parse(line);
        if (reply.at("id").is_null()) {
            ++refused;
            EXPECT_TRUE(reply.at("error").is_string()) << line;
            continue;
        }
        // The id text is cut from the raw line, up to the next comma or brace, so the comparison
        // is of the spelling and not of the parsed value.
        const auto at = line.find("\"id\":") + 5;
        ids.insert(line.substr(at, line.find_first_of(",}", at) - at));
        if (reply.at("id") == 8) save_reply = reply;
    }
    EXPECT_EQ(refused, 2u);  // the line with a NUL, the line past the limit
    EXPECT_EQ(ids, (std::set<std::string>{"18446744073709551616", "1.50", "-0.0", "1e2",
                                          "\"x\\u0000y\"", "8"}));
    EXPECT_TRUE(save_reply.at("error").is_string()) << save_reply;
    // The path cut short at its NUL must not have been written either.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "export.csv"));
}

// The private backup holds every title and note: only its owner may read it. The report (as
// the CSV) is made as any file is.
TEST(HostileBridge, BackupIsReadableByItsOwnerAlone) {
    TempDir dir;
    // With umask 022 a file made as usual gets 0644. The old mask is put back once the bridge has
    // exited.
    const mode_t mask = umask(022);
    const std::string line = R"({"id":1,"command":"save_export","args":{"kind":"KIND",)"
                             R"("from":"2024-06-10","to":"2024-06-10","demo":true,"savePath":"PATH"}})";
    std::string input;
    // KIND and PATH are filled in for each kind, so the file names are "backup" and "report".
    for (const char* kind : {"backup", "report"}) {
        std::string one = line;
        one.replace(one.find("KIND"), 4, kind);
        one.replace(one.find("PATH"), 4, (dir.path() / kind).string());
        input += one + "\n";
    }
    // A backup saved over an older, readable file takes its place as a private one.
    { std::ofstream(dir.path() / "backup") << "old"; }
    std::filesystem::permissions(dir.path() / "backup", std::filesystem::perms(0644));

    BridgeProcess bridge({dir.path().string()});
    bridge.send(input, true);
    for (int i = 0; i < 2; ++i) {
        const auto reply = bridge.read_line();
        ASSERT_TRUE(reply);
        // value() gives null when "ok" is missing, so the failure message shows the reply.
        EXPECT_EQ(Json::parse(*reply).value("ok", Json()), (Json{{"saved", true}})) << *reply;
    }
    EXPECT_EQ(WEXITSTATUS(bridge.wait()), 0);
    umask(mask);
    const auto mode = [&](const char* name) {
        return static_cast<int>(std::filesystem::status(dir.path() / name).permissions());
    };
    EXPECT_EQ(mode("backup"), 0600);
    EXPECT_EQ(mode("report"), 0644);
}

// Tens of thousands of requests on one bridge: each answered, with a fixed set of threads and
// memory that does not grow with the count.
TEST(HostileBridge, LongSessionIsAnsweredWithBoundedThreadsAndMemory) {
    TempDir dir;
    constexpr int kRequests = 40000;
    std::string input;
    for (int i = 0; i < kRequests; ++i) input += request_line(i, "review_time", "null");

    BridgeProcess bridge({dir.path().string()});
    // The input is not ended here, so the thread and memory figures at 171–173 are read from a
    // bridge that is still running. The empty send at 174 ends it.
    bridge.send(input);
    std::set<int> ids;
    for (int i = 0; i < kRequests; ++i) {
        const auto line = bridge.read_line();
        ASSERT_TRUE(line) << "the bridge stopped after " << i << " replies";
        const Json reply = Json::parse(*line);
        ids.insert(reply.at("id").get<int>());
        ASSERT_EQ(reply.at("error").at("error_code"), "invalid_input") << *line;
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRequests));
    EXPECT_LE(bridge.status_field("Threads"), 8);
    // Both limits are in kB: 1 GiB for the peak of the address space and 256 MiB for the peak of
    // resident memory.
    EXPECT_LT(bridge.status_field("VmPeak"), 1024 * 1024);  // kB
    EXPECT_LT(bridge.status_field("VmHWM"), 256 * 1024);
    bridge.send("", true);
    const int status = bridge.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Writes a row straight into the store through SQLite, so the bridge never checks the payload.
// SQLITE_TRANSIENT has SQLite copy the text before the call returns.
void insert_raw_entry(const std::filesystem::path& file, const std::string& payload) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO entries(id,day,start,payload) "
                                 "VALUES('e1','2024-06-10','2024-06-10T08:00:00+00:00',?1)",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, payload.data(), static_cast<int>(payload.size()),
                      SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST(HostileBridge, DeepStoredEntryEndsTheStartWithTheMessage) {
    TempDir dir;
    {
        // A first run with empty input makes the store and its tables, which the raw insert needs.
        BridgeProcess first({dir.path().string()});
        first.send("", true);
        ASSERT_EQ(WEXITSTATUS(first.wait()), 0);
    }
    insert_raw_entry(dir.path() / "orvik.sqlite3", R"({"x":)" + nested(100000) + "}");

    BridgeProcess bridge({dir.path().string()});
    bridge.send("", true);
    const int status = bridge.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // Reading the deep row at start makes the bridge exit with status 1 and its storage message,
    // not die by a signal.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(bridge.error_text(),
              "Could not save locally. Check free disk space and file permissions.\n");
}

}  // namespace
