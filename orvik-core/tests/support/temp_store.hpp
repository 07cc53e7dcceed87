#pragma once
// Fixtures for tests that need a real store: a temporary directory, a clock the test moves by
// hand, entries built in one line, and raw reads of a table to compare a file before and after.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/open_core.hpp"
#include "store/store.hpp"

namespace orvik::testing {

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

// A pending imported entry of `day` from start to end (both "Z" texts).
Entry make_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                 std::string status = "pending");

// Every row of a query as texts (NULL as "<null>"), for comparing a table before and after.
std::vector<std::vector<std::string>> rows(Database& db, std::string_view sql);

}  // namespace orvik::testing
