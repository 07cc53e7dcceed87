#pragma once
// The one store the tests (and benchmarks) run on: a real Core opened through open_core on a
// SQLite file in a temporary directory that goes afterwards, with a pinned clock and UUIDs
// counted from one, plus the few ways tests lay out rows and read a store back.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/open_core.hpp"
#include "store/store.hpp"

namespace orvik::testing {

// The instant every test store starts at unless a test needs another: a Wednesday morning.
inline constexpr std::string_view kPinnedNow = "2025-06-18T10:00:00Z";

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// "now" for a Core, set by the test; every Core made from options() sees each change.
class PinnedClock {
  public:
    explicit PinnedClock(Instant now) : now_(std::make_shared<Instant>(now)) {}
    void set(Instant now) { *now_ = now; }
    Instant now() const { return *now_; }
    CoreOptions options() const;

  private:
    std::shared_ptr<Instant> now_;
};

// An instant from its "Z" spelling; aborts the test program on a typo.
Instant at(std::string_view text);

// Options that send the store's ActivityWatch requests to `port` (a stand-in, or nothing).
CoreOptions activitywatch_at(int port);

class TestStore {
  public:
    // Opens a live store (or the demo store) in a fresh temporary directory; `base` says where
    // ActivityWatch and its launcher are, its clock and UUIDs give way to the pinned ones.
    explicit TestStore(std::string_view now = kPinnedNow, bool demo = false, CoreOptions base = {});
    ~TestStore();
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    Core& core() { return *core_; }
    Database& db() { return core_->db; }
    // The store's data directory; files a test writes beside it go here too.
    const std::filesystem::path& directory() const { return data_; }
    PinnedClock& clock() { return clock_; }
    // The pinned clock and the counted UUIDs, for a second Core on the same files.
    CoreOptions options() const;

    // Starts over with an empty store in a new directory; the clock stays where it is.
    void start_over(bool demo = false);
    // Opens the same directory again, as a restart does; with `demo`, its demo store beside.
    Result<std::unique_ptr<Core>> open_again() const;
    Result<std::unique_ptr<Core>> open_again(bool demo) const;

    // Writes the entries in one transaction, and the clients each as a new row, as stored.
    void put(const std::vector<Entry>& entries);
    void put(const std::vector<Client>& clients);
    // Replaces the remembered choices in memory and in the settings row.
    void remember(std::vector<ExactRule> rules);

    std::vector<Entry> entries();
    std::vector<Client> clients();
    Entry entry(std::string_view id);
    // Every row of every table as text, for "nothing changed" checks.
    std::string image();
    // Runs SQL on the store's own connection: corrupt rows, or triggers that make a write fail.
    // With texts, one statement whose ?1, ?2, ... they fill.
    void exec_sql(std::string_view sql, const std::vector<std::string>& texts = {});

    // The UUIDs handed out so far come from this counter: ...-000000000001, -2, ...
    static std::string uuid(int n);

  private:
    void open(bool demo);

    CoreOptions base_;
    PinnedClock clock_;
    std::shared_ptr<int> uuids_ = std::make_shared<int>(0);
    std::unique_ptr<TempDir> directory_;
    std::filesystem::path data_;
    std::unique_ptr<Core> core_;
};

// An untouched pending imported entry.
Entry pending_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                    std::string app = "Chrome", std::string title = "");

// A pending imported entry of `day` from start to end, not billable, in the editor.
Entry make_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                 std::string status = "pending");

Client make_client(std::string id, std::string name, std::vector<std::string> aliases = {},
                   bool archived = false);

// Every row of a query as texts (NULL as "<null>"), for comparing a table before and after.
std::vector<std::vector<std::string>> rows(Database& db, std::string_view sql);

}  // namespace orvik::testing
