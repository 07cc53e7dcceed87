/*
 * Implements the store test fixtures: a unique temporary directory made with mkdtemp and removed
 * recursively, and a clock whose one shared instant backs every CoreOptions it hands out. It also
 * has an instant parser and an entry builder that abort on bad input, and a reader that returns
 * every row of a query as text.
 */
#include "temp_store.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "orvik/time.hpp"

namespace orvik::testing {

TempDir::TempDir() {
    // mkdtemp fills in the trailing XXXXXX in place, so the string's own writable buffer is
    // passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    // Both calls report failure through ec instead of throwing, so the destructor can't throw.
    std::error_code ec;
    // A test may have taken permissions away; give them back so the tree can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

CoreOptions PinnedClock::options() const {
    CoreOptions options;
    // The lambda copies the shared_ptr, so it sees later set() calls and keeps the instant alive
    // after the PinnedClock is gone.
    options.clock = [now = now_] { return *now; };
    return options;
}

Instant at(std::string_view text) {
    const auto instant = parse_instant(text);
    if (!instant) {
        std::fprintf(stderr, "bad instant in a test: %.*s\n", static_cast<int>(text.size()),
                     text.data());
        std::abort();
    }
    return *instant;
}

Entry make_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                 std::string status) {
    Entry entry;
    entry.id = std::move(id);
    entry.day = std::move(day);
    entry.start = at(start);
    entry.end = at(end);
    entry.app = "Code";
    entry.title = "orvik – store.cpp";
    entry.matchKind = "unknown";
    entry.activity = "work";
    entry.status = std::move(status);
    return entry;
}

std::vector<std::vector<std::string>> rows(Database& db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK)
        std::abort();
    std::vector<std::vector<std::string>> result;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(raw); ++i) {
            const auto* text = sqlite3_column_text(raw, i);
            // Numbers come back as their text; a NULL column gives a null pointer, which is shown
            // as <null>.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        result.push_back(std::move(row));
    }
    sqlite3_finalize(raw);
    return result;
}

}  // namespace orvik::testing
