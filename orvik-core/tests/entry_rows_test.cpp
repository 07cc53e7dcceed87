// The entries are read in batches on reading threads once a table is big; whatever the row's
// place (read on the calling thread, first or last of a batch, in the last short batch), the
// rows must come in order and a failure must end the read right there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "orvik/time.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::TestStore;

// Past the rows read on the calling thread, over many batches, ending in a short one.
constexpr int kRows = 6000;

std::string id_of(int i) {
    return "e" + std::to_string(100000 + i);
}

class EntryRows : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<Entry> entries;
        const Instant first = testing::at("2025-06-01T06:00:00Z");
        for (int i = 0; i < kRows; ++i) {
            const Instant start = first + std::chrono::seconds(10 * i);
            entries.push_back(testing::make_entry(id_of(i), "2025-06-01", format_instant(start),
                                                  format_instant(start + std::chrono::seconds(5))));
        }
        store.put(entries);
    }

    // The ids the outline reading saw, and its result.
    std::vector<std::string> outline_ids(Status& result) {
        std::vector<std::string> ids;
        result = for_each_entry_outline(store.core(), [&](std::string_view, const Entry& e) {
            ids.push_back(e.day + "/" + e.status);
            return Status{};
        });
        return ids;
    }

    TestStore store;
};

TEST_F(EntryRows, EveryRowInStartOrder) {
    std::vector<std::string> ids;
    ASSERT_TRUE(for_each_entry(store.core(), [&](Entry&& e) { ids.push_back(e.id); }));
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(ids[i], id_of(i));

    Status result;
    const auto outlines = outline_ids(result);
    ASSERT_TRUE(result);
    EXPECT_EQ(outlines, std::vector<std::string>(kRows, "2025-06-01/pending"));
    EXPECT_EQ(load_entries(store.core()).value().size(), static_cast<std::size_t>(kRows));
}

TEST_F(EntryRows, AnUnreadableRowEndsTheReadRightThere) {
    struct Case {
        const char* name;
        int row;
        const char* payload_sql;  // what the row's payload becomes
    };
    for (const Case& c : {
             Case{"on the calling thread", 10, "'{'"},
             Case{"first of the batches", 4096, "'{'"},
             Case{"first of a batch", 4096 + 256, "'[]'"},
             Case{"last of a batch", 4096 + 511, "'{}'"},
             Case{"last row", kRows - 1, "'{'"},
             Case{"a blob", 5000, "CAST('{}' AS BLOB)"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string original = testing::rows(
            store.db(), "SELECT payload FROM entries WHERE id='" + id_of(c.row) + "'")[0][0];
        store.exec_sql(std::string("UPDATE entries SET payload=") + c.payload_sql + " WHERE id=?1",
                       {id_of(c.row)});
        std::vector<std::string> ids;
        const Status whole = for_each_entry(store.core(), [&](Entry&& e) { ids.push_back(e.id); });
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().error_code, "storage");
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(c.row));
        EXPECT_EQ(ids.back(), id_of(c.row - 1));

        Status outlined;
        EXPECT_EQ(outline_ids(outlined).size(), static_cast<std::size_t>(c.row));
        ASSERT_FALSE(outlined);
        EXPECT_EQ(outlined.error().error_code, "storage");
        EXPECT_EQ(load_entries(store.core()).error().error_code, "storage");

        store.exec_sql("UPDATE entries SET payload=?2 WHERE id=?1", {id_of(c.row), original});
    }
}

TEST_F(EntryRows, AFailedVisitEndsTheReadWithItsFailure) {
    for (const int row : {5, 4096, 4096 + 255, kRows - 1}) {
        int seen = 0;
        const Status result =
            for_each_entry_outline(store.core(), [&](std::string_view, const Entry&) -> Status {
                if (seen == row) return fail(Err::invalid_input);
                ++seen;
                return {};
            });
        ASSERT_FALSE(result) << row;
        EXPECT_EQ(result.error().error_code, "invalid_input");
        EXPECT_EQ(seen, row);
    }
}

}  // namespace
}  // namespace orvik
