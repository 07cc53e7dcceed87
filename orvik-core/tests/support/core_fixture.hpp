#pragma once
// A real store in a temporary directory with a pinned clock, and small builders for the rows
// that metrics, export and seed tests put into it (on top of temp_store.hpp).

#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>

#include "base/json_forms.hpp"
#include "orvik/open_core.hpp"
#include "orvik/sqlite.hpp"
#include "orvik/time.hpp"
#include "store/store.hpp"
#include "temp_store.hpp"

namespace orvik::fixture {

using testing::TempDir;

// An instant from its "Z" spelling.
inline Instant instant(const char* text) {
    return testing::at(text);
}

inline CoreOptions pinned_options(Instant now) {
    CoreOptions options;
    options.clock = [now] { return now; };
    return options;
}

// A plain pending, billable imported entry; tests set the fields that matter to them.
inline Entry entry_at(std::string id, std::string day, const char* start, const char* end) {
    Entry entry = testing::make_entry(std::move(id), std::move(day), start, end);
    entry.app = "Editor";
    entry.title = "Some window";
    entry.billable = true;
    return entry;
}

inline void run_sql(Database& db, const std::string& sql, const std::string& a,
                    const std::string& b) {
    auto statement = Statement::prepare(db, sql);
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_text(1, a));
    ASSERT_TRUE(statement->bind_text(2, b));
    ASSERT_TRUE(statement->run());
}

// A live (or demo) store in its own temporary directory; the clock is pinned to `now`.
class StoreFixture : public ::testing::Test {
  protected:
    void SetUp() override { reopen(); }

    // Starts over with an empty store in a new directory.
    void reopen(bool demo = false) {
        core_.reset();
        dir_ = std::make_unique<TempDir>();
        auto opened = open_core(dir_->path(), demo, pinned_options(now));
        ASSERT_TRUE(opened) << opened.error().error_code;
        core_ = std::move(*opened);
    }

    Core& core() { return *core_; }
    const std::filesystem::path& dir() const { return dir_->path(); }

    void add_entry(const Entry& entry) { ASSERT_TRUE(save_entry(core().db, entry)); }
    void add_client(const Client& client) {
        auto payload = encode_client(client);
        ASSERT_TRUE(payload);
        run_sql(core().db, "INSERT INTO clients(id,payload) VALUES(?1,?2)", client.id, *payload);
    }
    void add_feedback(const std::string& day, std::uint8_t rating, const std::string& note) {
        auto payload = encode_feedback(Feedback{day, rating, note});
        ASSERT_TRUE(payload);
        run_sql(core().db, "INSERT OR REPLACE INTO feedback(day,payload) VALUES(?1,?2)", day,
                *payload);
    }
    void add_review_time(const std::string& day, double seconds) {
        auto statement = Statement::prepare(
            core().db,
            "INSERT INTO review_time(day,seconds) VALUES(?1,?2) ON CONFLICT(day) DO UPDATE SET "
            "seconds=seconds+excluded.seconds");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind_text(1, day));
        ASSERT_TRUE(statement->bind_double(2, seconds));
        ASSERT_TRUE(statement->run());
    }

    Instant now = instant("2025-06-18T10:00:00Z");  // a Wednesday

  private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Core> core_;
};

}  // namespace orvik::fixture
