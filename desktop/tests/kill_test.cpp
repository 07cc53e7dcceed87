// The bridge killed (SIGKILL) at random moments of a big import and of a review of 5,000
// entries: every store reopened afterwards passes SQLite's integrity check and holds the whole
// change or none of it. And killed while it saves a big backup over an older one: the file holds
// the whole old or the whole new backup, and the next save leaves nothing else in the folder.
// MORVALE_KILL_TRIALS sets the kills per case (3 by default).
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_process.hpp"
#include "fake_activitywatch.hpp"
#include "orvik/time.hpp"
#include "store_fixture.hpp"
#include "synthetic_activity.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using morvale::testing::BridgeProcess;
using orvik::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kNow = "2025-11-15T12:00:00Z";
constexpr const char* kWindow = "aw-watcher-window_desk";

int trials() {
    const char* text = std::getenv("MORVALE_KILL_TRIALS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 3;
}

// The store's integrity check and every row of every table, read as SQLite reopens a store
// after a crash (rolling back what a killed writer left in its journal).
struct Reopened {
    std::string integrity;
    std::string rows;
};

Reopened reopen(const std::filesystem::path& file) {
    Reopened out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open", ""};
    }
    const auto each = [db](const char* sql, std::string& into) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            into += "<cannot run>";
            return;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                into += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
                into += '|';
            }
            into += '\n';
        }
        sqlite3_finalize(statement);
    };
    each("PRAGMA integrity_check", out.integrity);
    for (const char* sql :
         {"SELECT * FROM settings", "SELECT * FROM clients ORDER BY id",
          "SELECT * FROM entries ORDER BY id", "SELECT * FROM feedback ORDER BY day",
          "SELECT * FROM review_time ORDER BY day"})
        each(sql, out.rows);
    sqlite3_close(db);
    return out;
}

// One kill case: a live store laid out once, the request that changes it, and where its stand-in
// ActivityWatch server listens (0: nowhere).
struct KillCase {
    std::filesystem::path store;  // the laid-out orvik.sqlite3
    std::string request;          // one line
    int activitywatch_port = 0;
};

class KillTest : public ::testing::Test {
  protected:
    // Runs the request in a bridge over a copy of the store; kills it after `kill_after`, or lets
    // it answer and end when none. Returns how long it ran.
    Clock::duration run(const KillCase& c, const std::filesystem::path& directory,
                        std::optional<Clock::duration> kill_after) {
        std::filesystem::create_directories(directory);
        std::filesystem::copy_file(c.store, directory / "orvik.sqlite3",
                                   std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args{directory.string(), "--now", kNow};
        if (c.activitywatch_port != 0) {
            args.push_back("--activitywatch-port");
            args.push_back(std::to_string(c.activitywatch_port));
        }
        const auto started = Clock::now();
        BridgeProcess bridge(args);
        if (kill_after) {
            bridge.send(c.request);
            std::this_thread::sleep_for(*kill_after);
            bridge.kill9();
            bridge.wait();
        } else {
            bridge.send(c.request, true);
            const auto reply = bridge.read_line();
            EXPECT_TRUE(reply && Json::parse(*reply).contains("ok")) << reply.value_or("");
            EXPECT_EQ(WEXITSTATUS(bridge.wait()), 0);
        }
        return Clock::now() - started;
    }

    void kill_at_random_moments(const KillCase& c) {
        const Reopened before = reopen(c.store);
        ASSERT_EQ(before.integrity, "ok|\n");
        const auto whole_run = run(c, dir.path() / "whole", std::nullopt);
        const Reopened after = reopen(dir.path() / "whole" / "orvik.sqlite3");
        ASSERT_EQ(after.integrity, "ok|\n");
        ASSERT_NE(after.rows, before.rows) << "the request changed nothing";

        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // From the start of the process to a little past the end of the whole run.
        std::uniform_int_distribution<long long> moment(
            0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run * 5 / 4).count());
        int none = 0, whole = 0, mid_write = 0;
        for (int i = 0; i < trials(); ++i) {
            const auto after_us = std::chrono::microseconds(moment(random));
            const auto directory = dir.path() / ("kill-" + std::to_string(i));
            run(c, directory, after_us);
            // A journal left behind: the kill came in the middle of a write.
            mid_write += std::filesystem::exists(directory / "orvik.sqlite3-journal");
            const Reopened found = reopen(directory / "orvik.sqlite3");
            EXPECT_EQ(found.integrity, "ok|\n") << "killed after " << after_us.count() << " us";
            const bool is_none = found.rows == before.rows;
            const bool is_whole = found.rows == after.rows;
            EXPECT_TRUE(is_none || is_whole)
                << "killed after " << after_us.count() << " us: part of the change was kept";
            none += is_none;
            whole += is_whole;
            std::filesystem::remove_all(directory);
        }
        std::cout << "killed " << trials() << " times in a run of "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(whole_run).count()
                  << " ms, " << mid_write << " in the middle of a write: " << none
                  << " kept nothing, " << whole << " kept the whole change\n";
    }

    TempDir dir;
};

TEST_F(KillTest, BigImportIsWholeOrAbsent) {
    orvik::testing::FakeActivityWatch server;
    server.set_hostname("desk");
    const orvik::Instant now = orvik::testing::at(kNow);
    const auto activity = orvik::testing::synthetic_activity(now - 36h, now, 20000);
    server.add_bucket({kWindow, "currentwindow", "desk", activity.windows});
    server.add_bucket({"aw-watcher-afk_desk", "afkstatus", "desk", activity.afks});

    const auto laid_out = dir.path() / "laid-out";
    {
        orvik::testing::PinnedClock clock(now);
        auto core = orvik::open_core(laid_out, false, clock.options());
        ASSERT_TRUE(core);
        (*core)->settings.importEnabled = true;
        (*core)->settings.importWindows = {orvik::ImportWindow{now - 36h, std::nullopt}};
        (*core)->settings.bucketId = kWindow;
        ASSERT_TRUE(orvik::store_settings(**core));
    }
    kill_at_random_moments(
        {laid_out / "orvik.sqlite3",
         R"({"id":1,"command":"request","args":{"action":"sync","payload":null,"demo":false}})"
         "\n",
         server.port()});
}

TEST_F(KillTest, ReviewOfFiveThousandEntriesIsWholeOrAbsent) {
    orvik::testing::TestStore store(kNow);
    store.put({orvik::testing::make_client("acme", "Acme")});
    std::vector<orvik::Entry> entries;
    Json ids = Json::array();
    const orvik::Instant from = orvik::testing::at("2025-11-14T07:00:00Z");
    for (int i = 0; i < 5000; ++i) {
        const auto start = orvik::format_instant(from + i * 6s);
        const auto end = orvik::format_instant(from + i * 6s + 5s);
        entries.push_back(orvik::testing::pending_entry("e" + std::to_string(i), "2025-11-14",
                                                        start, end, "Editor",
                                                        "draft " + std::to_string(i)));
        ids.push_back("e" + std::to_string(i));
    }
    store.put(entries);
    // Copied while no transaction is open: the file alone is the store.
    const auto laid_out = dir.path() / "laid-out.sqlite3";
    std::filesystem::copy_file(std::filesystem::path(store.core().data_directory) / "orvik.sqlite3",
                               laid_out);

    const Json request = {{"id", 1},
                          {"command", "request"},
                          {"args",
                           {{"action", "review_entries"},
                            {"payload",
                             {{"ids", ids},
                              {"status", "approved"},
                              {"clientId", "acme"},
                              {"description", "Budget review"}}},
                            {"demo", false}}}};
    kill_at_random_moments({laid_out, request.dump() + "\n", 0});
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The first file made or written in a folder once it is watched.
class FirstWrite {
  public:
    explicit FirstWrite(const std::filesystem::path& folder) : fd_(inotify_init1(IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY) < 0)
            std::abort();
    }
    ~FirstWrite() { close(fd_); }
    FirstWrite(const FirstWrite&) = delete;
    FirstWrite& operator=(const FirstWrite&) = delete;

    // Waits for it; false when none came in two minutes, so that a bridge that never got so far
    // fails the test instead of hanging it.
    bool wait() {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, 120'000) == 1;
    }

  private:
    int fd_;
};

std::string save_line(const char* kind, const std::filesystem::path& path) {
    return Json{{"id", 1},
                {"command", "save_export"},
                {"args",
                 {{"kind", kind},
                  {"from", ""},
                  {"to", ""},
                  {"demo", false},
                  {"savePath", path.string()}}}}
               .dump() +
           "\n";
}

// A backup of 20,000 entries saved over last week's, the bridge killed while it writes: between
// its first write into the folder and a little past its reply, as long as that took in a save
// that ran to the end.
TEST(KillSave, BigBackupIsWholeOldOrWholeNewAndNothingStaysBeside) {
    TempDir dir;
    const auto data = dir.path() / "data";
    {
        orvik::testing::TestStore store(kNow);
        std::vector<orvik::Entry> entries;
        const orvik::Instant from = orvik::testing::at("2025-11-10T07:00:00Z");
        for (int i = 0; i < 20000; ++i) {
            entries.push_back(orvik::testing::pending_entry(
                "e" + std::to_string(i), "2025-11-10", orvik::format_instant(from + i * 2s),
                orvik::format_instant(from + i * 2s + 1s), "Editor",
                "Quarterly budget for Globex, draft " + std::to_string(i)));
        }
        store.put(entries);
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(
            std::filesystem::path(store.core().data_directory) / "orvik.sqlite3",
            data / "orvik.sqlite3");
    }
    const std::vector<std::string> args{data.string(), "--now", kNow};
    const std::string old_backup(4 << 20, 'o');
    const auto saved_reply = [](BridgeProcess& bridge) {
        const auto reply = bridge.read_line();
        EXPECT_TRUE(reply && Json::parse(*reply)["ok"] == Json({{"saved", true}}))
            << reply.value_or("no reply");
    };
    // A folder holding last week's backup, and what happens in it from now on.
    const auto laid_out = [&](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "backup.json", std::ios::binary) << old_backup;
        return std::make_unique<FirstWrite>(folder);
    };

    const auto whole = dir.path() / "whole";
    Clock::duration writing;
    {
        const auto first_write = laid_out(whole);
        BridgeProcess bridge(args);
        bridge.send(save_line("backup", whole / "backup.json"), true);
        ASSERT_TRUE(first_write->wait());
        const auto started = Clock::now();
        saved_reply(bridge);
        writing = Clock::now() - started;
        EXPECT_EQ(WEXITSTATUS(bridge.wait()), 0);
    }
    const std::string new_backup = read_file(whole / "backup.json");
    ASSERT_GT(new_backup.size(), 4u << 20);
    ASSERT_EQ(names_in(whole), std::set<std::string>{"backup.json"});

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(writing * 5 / 4).count());
    int left_behind = 0, old_kept = 0, new_kept = 0;
    for (int i = 0; i < trials(); ++i) {
        const auto folder = dir.path() / ("kill-" + std::to_string(i));
        const auto after_us = std::chrono::microseconds(moment(random));
        {
            const auto first_write = laid_out(folder);
            BridgeProcess bridge(args);
            bridge.send(save_line("backup", folder / "backup.json"));
            ASSERT_TRUE(first_write->wait());
            std::this_thread::sleep_for(after_us);
            bridge.kill9();
            bridge.wait();
        }
        const std::string found = read_file(folder / "backup.json");
        EXPECT_TRUE(found == old_backup || found == new_backup)
            << "killed " << after_us.count() << " us into the write: " << found.size()
            << " bytes, neither backup whole";
        old_kept += found == old_backup;
        new_kept += found == new_backup;
        left_behind += names_in(folder).size() > 1;

        BridgeProcess next(args);
        next.send(save_line("report", folder / "report.json"), true);
        saved_reply(next);
        EXPECT_EQ(WEXITSTATUS(next.wait()), 0);
        EXPECT_EQ(names_in(folder), (std::set<std::string>{"backup.json", "report.json"}));
        std::filesystem::remove_all(folder);
    }
    std::cout << "killed " << trials() << " times while a " << new_backup.size() / (1 << 20)
              << " MiB backup was written ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(writing).count()
              << " ms from the first write to the reply): " << left_behind
              << " left a temporary file, " << old_kept << " kept the old backup, " << new_kept
              << " the new one\n";
}

}  // namespace
