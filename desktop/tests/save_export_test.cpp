#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "broken_lock.hpp"
#include "commands/commands.hpp"
#include "store_fixture.hpp"

namespace morvale {
namespace {

using orvik::testing::PinnedClock;
using orvik::testing::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Each kind with the action that makes its file, and the days the CSV is asked for.
struct KindCase {
    const char* kind;
    const char* action;
};
constexpr KindCase kKinds[] = {
    {"csv", "export_csv"},
    {"report", "export_report"},
    {"backup", "export_backup"},
};
constexpr const char* kDay = "2025-06-17";

class SaveExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto options = PinnedClock(orvik::testing::at(orvik::testing::kPinnedNow)).options();
        auto live = orvik::open_core(dir_.path() / "data", false, options);
        auto demo = orvik::open_core(dir_.path() / "data", true, options);
        ASSERT_TRUE(live && demo);
        state_ = std::make_unique<AppState>(std::move(*live), std::move(*demo));
    }

    // A stand-in for the native dialog: records what it was shown and answers `answer`.
    SaveDialog dialog() {
        return [this](const std::string& name, const SaveFilter& filter) {
            shown_.push_back({name, filter});
            if (while_open_) while_open_();
            return answer_;
        };
    }

    Result<Json> save(const std::string& kind, const std::string& from, const std::string& to,
                      bool demo) {
        return run_save_export(kind, from, to, demo, dialog(), *state_);
    }

    // The file the dispatcher makes for this action, taken directly under the lock.
    Json export_file(const std::string& action, const Json& payload, bool demo) {
        auto file = state_->with_core(
            demo, [&](orvik::Core& core) { return orvik::dispatch_action(core, action, payload); });
        EXPECT_TRUE(file);
        return file ? *file : Json();
    }

    std::filesystem::path target(const char* name) const { return dir_.path() / name; }

    // What saving this kind of the demo store writes.
    std::string content_of(const KindCase& kind) {
        return export_file(kind.action, Json{{"from", kDay}, {"to", kDay}}, true)["content"];
    }

    struct Shown {
        std::string name;
        SaveFilter filter;
    };
    TempDir dir_;
    std::unique_ptr<AppState> state_;
    std::vector<Shown> shown_;
    std::optional<std::filesystem::path> answer_;
    std::function<void()> while_open_;
};

TEST_F(SaveExportTest, EachKindWritesItsFileThroughTheDialog) {
    struct Case {
        const char* kind;
        const char* action;
        const char* proposed;
        const char* filter;
    };
    const Case cases[] = {
        {"csv", "export_csv", "morvale-2025-06-17-2025-06-17.csv", "csv"},
        {"report", "export_report", "morvale-orvik-2025-06-18.json", "json"},
        {"backup", "export_backup", "morvale-private-backup-2025-06-18.json", "json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        shown_.clear();
        answer_ = target(c.proposed);
        auto reply = save(c.kind, "2025-06-17", "2025-06-17", true);
        ASSERT_TRUE(reply) << reply.error().error_code;
        EXPECT_EQ(*reply, Json({{"saved", true}}));
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].name, c.proposed);
        EXPECT_EQ(shown_[0].filter.name, c.filter);
        EXPECT_EQ(shown_[0].filter.extensions, std::vector<std::string>{c.filter});
        const Json expected =
            export_file(c.action, Json{{"from", "2025-06-17"}, {"to", "2025-06-17"}}, true);
        EXPECT_EQ(read_file(*answer_), expected["content"].get<std::string>());
    }
    EXPECT_EQ(read_file(target("morvale-2025-06-17-2025-06-17.csv")).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(SaveExportTest, RefusalsComeBeforeTheDialog) {
    struct Case {
        const char* kind;
        const char* from;
        bool demo;
        const char* code;
    };
    const Case cases[] = {
        {"CSV", "2025-06-17", true, "invalid_input"},
        {"Report", "2025-06-17", true, "invalid_input"},
        {"csv ", "2025-06-17", true, "invalid_input"},
        {"", "2025-06-17", true, "invalid_input"},
        {"csv", "2025-06-17", false, "nothing_to_export"},  // the live store is empty
        {"csv", "2025-06-18", true, "nothing_to_export"},   // today is still pending
        {"csv", "17/06/2025", true, "invalid_input"},
    };
    answer_ = target("never.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto reply = save(c.kind, c.from, c.from, c.demo);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().error_code, c.code);
    }
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(std::filesystem::exists(target("never.csv")));
}

TEST_F(SaveExportTest, CancelWritesNothing) {
    answer_ = std::nullopt;
    auto reply = save("backup", "", "", false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json({{"cancelled", true}}));
    EXPECT_EQ(shown_.size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);  // only the data directory
}

TEST_F(SaveExportTest, ReplacesAnExistingFileWhole) {
    answer_ = target("report.json");
    std::ofstream(*answer_) << std::string(100000, 'x');
    ASSERT_TRUE(save("report", "any", "text", false));
    const std::string written = read_file(*answer_);
    EXPECT_EQ(written, export_file("export_report", Json::object(), false)["content"]);
}

// A disk that fills up in the middle of the new file: the previous export stays whole, nothing is
// left beside it, and the same save works once there is room. A small file system of its own
// needs root to mount; without it the test is skipped.
TEST_F(SaveExportTest, FullDiskKeepsThePreviousFileWhole) {
    const auto disk = target("disk");
    std::filesystem::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
    const struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const auto folder = disk / "exports";
    std::filesystem::create_directories(folder);
    const auto chosen = folder / "last-week";
    const auto ballast = disk / "ballast";
    const std::string previous(64 * 1024, 'p');
    for (const KindCase& kind : kKinds) {
        SCOPED_TRACE(kind.kind);
        write_file(chosen, previous);
        const std::string content = content_of(kind);
        // The disk filled but for room for half the new file, in whole blocks.
        struct statvfs disk_status {};
        ASSERT_EQ(::statvfs(disk.c_str(), &disk_status), 0);
        const std::size_t block = disk_status.f_frsize;
        const std::size_t room = content.size() / 2 / block * block;
        write_file(ballast, std::string(disk_status.f_bavail * block - room, 'b'));
        ASSERT_EQ(std::filesystem::file_size(ballast), disk_status.f_bavail * block - room);

        answer_ = chosen;
        const auto refused = save(kind.kind, kDay, kDay, true);
        ASSERT_FALSE(refused) << "the new file found room";
        EXPECT_EQ(refused.error().error_code, "storage");
        EXPECT_TRUE(read_file(chosen) == previous) << "the previous file changed";
        EXPECT_EQ(names_in(folder), std::set<std::string>{"last-week"});

        std::filesystem::remove(ballast);
        ASSERT_TRUE(save(kind.kind, kDay, kDay, true));
        EXPECT_TRUE(read_file(chosen) == content);
    }
}

// A replaced CSV or report keeps its mode, a backup is the user's alone whatever it replaced, and
// a symbolic link stays while the file it points to is replaced (or made, when there is none).
TEST_F(SaveExportTest, ModesAndLinks) {
    struct Case {
        const char* kind;
        std::optional<mode_t> previous;  // the mode of the file there before, if any
        bool through_link;               // the chosen path is a link to "../files/export"
        mode_t expected;
    };
    const Case cases[] = {
        {"csv", std::nullopt, false, 0640},  // the usual mode of a new file under the umask
        {"csv", 0604, false, 0604},          // bits the umask would take stay
        {"report", 0666, false, 0666},        {"csv", 0604, true, 0604},
        {"report", std::nullopt, true, 0640}, {"backup", std::nullopt, false, 0600},
        {"backup", 0644, false, 0600},        {"backup", 0666, true, 0600},
    };
    const struct Umask {
        mode_t before = ::umask(027);
        ~Umask() { ::umask(before); }
    } umask_for_the_test;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " case " + std::to_string(n));
        const auto folder = target("modes") / std::to_string(n++);
        const auto chosen_folder = folder / "chosen";
        const auto files = folder / "files";
        std::filesystem::create_directories(chosen_folder);
        std::filesystem::create_directories(files);
        const auto chosen = chosen_folder / "export";
        const auto file = c.through_link ? files / "export" : chosen;
        if (c.through_link) std::filesystem::create_symlink("../files/export", chosen);
        if (c.previous) {
            write_file(file, "the previous export");
            ASSERT_EQ(::chmod(file.c_str(), *c.previous), 0);
        }

        answer_ = chosen;
        ASSERT_TRUE(save(c.kind, kDay, kDay, true));
        const KindCase& kind =
            *std::find_if(std::begin(kKinds), std::end(kKinds),
                          [&](const KindCase& k) { return std::string_view(k.kind) == c.kind; });
        EXPECT_TRUE(read_file(file) == content_of(kind));
        EXPECT_EQ(mode_of(file), c.expected);
        EXPECT_EQ(names_in(chosen_folder), std::set<std::string>{"export"});
        EXPECT_EQ(names_in(files).size(), c.through_link ? 1u : 0u);
        if (c.through_link) {
            EXPECT_TRUE(std::filesystem::is_symlink(chosen));
            EXPECT_EQ(std::filesystem::read_symlink(chosen), "../files/export");
        }
    }
}

// A chosen path that is not a regular file once its links are followed is refused and left as it
// is: a rename over a pipe, a socket or a device node would put a file where the node was. The
// device nodes are made in the test's own folder, never borrowed from /dev, so a save that went
// wrong cannot replace one of the machine's; making them needs root, so without it they are left
// out.
TEST_F(SaveExportTest, RefusesATargetThatIsNotARegularFile) {
    using Make = std::function<bool(const std::filesystem::path&)>;
    const Make fifo = [](const auto& at) { return ::mkfifo(at.c_str(), 0644) == 0; };
    const Make unix_socket = [](const auto& at) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (at.native().size() >= sizeof(address.sun_path)) return false;
        at.native().copy(address.sun_path, at.native().size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                             sizeof(address)) == 0;
        if (fd >= 0) ::close(fd);
        return bound;
    };
    const auto device = [](mode_t type, dev_t number) -> Make {
        return [=](const auto& at) { return ::mknod(at.c_str(), type | 0666, number) == 0; };
    };
    const Make folder = [](const auto& at) { return ::mkdir(at.c_str(), 0755) == 0; };
    struct Case {
        const char* what;
        Make make;
        bool through_link;  // the chosen path is a link to the node beside it
        bool needs_root;
    };
    const Case cases[] = {
        {"pipe", fifo, false, false},
        {"pipe through a link", fifo, true, false},
        {"socket", unix_socket, false, false},
        {"character device", device(S_IFCHR, ::makedev(1, 3)), false, true},
        {"character device through a link", device(S_IFCHR, ::makedev(1, 3)), true, true},
        {"block device", device(S_IFBLK, ::makedev(7, 0)), false, true},
        {"folder", folder, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder_path = target("nodes") / std::to_string(n++);
        std::filesystem::create_directories(folder_path);
        const auto node = folder_path / "node";
        if (!c.make(node)) {
            ASSERT_TRUE(c.needs_root && errno == EPERM) << std::strerror(errno);
            continue;
        }
        const auto chosen = c.through_link ? folder_path / "export" : node;
        if (c.through_link) std::filesystem::create_symlink("node", chosen);
        struct stat before {};
        ASSERT_EQ(::lstat(node.c_str(), &before), 0);
        const std::set<std::string> names = names_in(folder_path);

        for (const KindCase& kind : kKinds) {
            SCOPED_TRACE(kind.kind);
            answer_ = chosen;
            const auto reply = save(kind.kind, kDay, kDay, true);
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().error_code, "storage");
            struct stat after {};
            ASSERT_EQ(::lstat(node.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_dev, before.st_dev);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_EQ(names_in(folder_path), names);
            if (c.through_link) {
                EXPECT_EQ(std::filesystem::read_symlink(chosen), "node");
            }
        }
    }
}

// A temporary file a killed save left beside its export goes with the next save into that folder;
// a file that only looks like one, and one another save is still writing (it holds the lock), stay.
TEST_F(SaveExportTest, NextSaveRemovesOnlyAbandonedTemporaries) {
    const auto folder = target("exports");
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {".backup.json.morvale-backup-Ab12Cd", true},
        {".other.csv.morvale-csv-000000", true},
        {".backup.json.morvale-backup-Ab12C", false},
        {".backup.json.morvale-backup-Ab12Cd7", false},
        {"backup.json.morvale-backup-Ab12Cd", false},
        {".backup.json.morvale-Backup-Ab12Cd", false},
        {".backup.json.morvale--Ab12Cd", false},
        {"..morvale-backup-Ab12Cd", false},
        {".backup.json.morvale-backup-Ab_2Cd", false},
        // Line breaks are as much a part of a chosen name as any other byte, and as much out of
        // place in the parts a save adds.
        {".week\n25.csv.morvale-csv-Ab12Cd", true},
        {".week\r25.csv.morvale-csv-Ab12Cd", true},
        {".\r\n.morvale-backup-Ab12Cd", true},
        {".backup.json.morvale-backup-Ab12Cd\n", false},
        {".backup.json.morvale-backup-Ab12Cd\r", false},
        {"\n.backup.json.morvale-backup-Ab12Cd", false},
        {".backup.json.morvale-backup-Ab1\nCd", false},
        {".backup.json.morvale-back\rup-Ab12Cd", false},
        {".backup.json\n.morvale-backup-Ab12C", false},
        {"..morvale-backup-\nAb12Cd", false},
    };
    std::set<std::string> kept{"backup.json", ".busy.json.morvale-report-Zz99Yy"};
    for (const Case& c : cases) {
        write_file(folder / c.name, "left behind");
        if (!c.removed) kept.insert(c.name);
    }
    std::filesystem::create_directory(folder / ".folder.json.morvale-report-Qq11Rr");
    kept.insert(".folder.json.morvale-report-Qq11Rr");
    write_file(folder / ".busy.json.morvale-report-Zz99Yy", "being written");
    const int busy = ::open((folder / ".busy.json.morvale-report-Zz99Yy").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    answer_ = folder / "backup.json";
    ASSERT_TRUE(save("backup", "", "", true));
    ::close(busy);
    EXPECT_EQ(names_in(folder), kept);
}

TEST_F(SaveExportTest, ReportAndBackupIgnoreTheRange) {
    for (const char* kind : {"report", "backup"}) {
        SCOPED_TRACE(kind);
        answer_ = target("a.json");
        ASSERT_TRUE(save(kind, "not a day", "", true));
        answer_ = target("b.json");
        ASSERT_TRUE(save(kind, "2025-01-01", "2025-12-31", true));
        EXPECT_EQ(read_file(target("a.json")), read_file(target("b.json")));
    }
}

TEST_F(SaveExportTest, LockIsFreeWhileTheDialogIsOpen) {
    answer_ = target("r.json");
    bool answered = false;
    while_open_ = [&] {
        // Another request from another thread must get the lock at once.
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        std::thread([this, done] {
            auto reply = state_->with_core(false, [](orvik::Core& core) {
                return orvik::dispatch_action(core, "snapshot", Json::object());
            });
            done->set_value(reply.has_value());
        }).detach();
        answered =
            result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
    };
    ASSERT_TRUE(save("report", "", "", false));
    EXPECT_TRUE(answered);
}

TEST_F(SaveExportTest, FailuresAfterTheDialog) {
    answer_ = target("missing-folder") / "r.json";
    auto reply = save("report", "", "", false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "storage");

    answer_ = std::filesystem::path();
    reply = save("report", "", "", false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "invalid_input");
}

TEST_F(SaveExportTest, BrokenLockAnswersStorageWithoutADialog) {
    auto broken = state_->with_core(
        false, [](orvik::Core&) -> Result<Json> { throw std::runtime_error("abnormal"); });
    ASSERT_FALSE(broken);
    ASSERT_TRUE(testing::lock_broken(*state_));
    answer_ = target("r.json");
    auto reply = save("report", "", "", false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error_code, "storage");
    EXPECT_TRUE(shown_.empty());
}

// The stdio test bridge answers save_export through the same code, with "savePath" standing in
// for the dialog's choice.
TEST(SaveExportBridge, SavedCancelledAndRefused) {
    TempDir dir;
    const auto saved = dir.path() / "report.json";
    const std::vector<Json> lines = {
        {{"id", 1},
         {"command", "save_export"},
         {"args",
          {{"kind", "report"},
           {"from", ""},
           {"to", ""},
           {"demo", true},
           {"savePath", saved.string()}}}},
        {{"id", 2},
         {"command", "save_export"},
         {"args", {{"kind", "backup"}, {"from", ""}, {"to", ""}, {"demo", false}}}},
        {{"id", 3},
         {"command", "save_export"},
         {"args", {{"kind", "CSV"}, {"from", ""}, {"to", ""}, {"demo", false}}}},
        {{"id", 4},
         {"command", "save_export"},
         {"args", {{"kind", "csv"}, {"from", ""}, {"to", ""}}}},
    };
    const auto input = dir.path() / "in.jsonl";
    const auto output = dir.path() / "out.jsonl";
    {
        std::ofstream in(input);
        for (const Json& line : lines) in << line.dump() << "\n";
    }
    const std::string command = std::string("'") + MORVALE_BRIDGE_PATH + "' '" +
                                (dir.path() / "data").string() + "' < '" + input.string() +
                                "' > '" + output.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::map<int, Json> replies;
    std::ifstream out(output);
    for (std::string line; std::getline(out, line);) {
        const Json reply = Json::parse(line);
        replies[reply["id"].get<int>()] = reply;
    }
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[1]["ok"], Json({{"saved", true}}));
    EXPECT_EQ(replies[2]["ok"], Json({{"cancelled", true}}));
    EXPECT_EQ(replies[3]["error"]["error_code"], "invalid_input");
    EXPECT_EQ(replies[3]["error"]["message_en"], "Check the details and try again.");
    EXPECT_TRUE(replies[4]["error"].is_string());  // the shell's own refusal of a missing key

    const Json report = Json::parse(read_file(saved));
    EXPECT_EQ(report["demo"], true);
    EXPECT_EQ(report["days"].size(), 5u);  // the seeded demo week
}

}  // namespace
}  // namespace morvale
