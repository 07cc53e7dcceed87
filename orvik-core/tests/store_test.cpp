#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>

#include "base/json_forms.hpp"
#include "orvik/open_core.hpp"
#include "store_fixture.hpp"

namespace orvik {
namespace {

using testing::at;
using testing::make_entry;
using testing::PinnedClock;
using testing::rows;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Returns the permission bits, setuid, setgid and sticky included, or 0 when the path cannot be
// stat'ed, so a missing file fails the comparison.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
  protected:
    // On failure the error code goes into the failure message and null is returned.
    std::unique_ptr<Core> open(bool demo = false) {
        auto core = open_core(dir.path(), demo, clock.options());
        EXPECT_TRUE(core) << (core ? "" : core.error().error_code);
        return core ? std::move(*core) : nullptr;
    }

    TempDir dir;
    PinnedClock clock{at("2024-06-10T12:00:00Z")};
};

TEST_F(StoreTest, DirectoryAndFileModesAreTightenedOnEveryOpen) {
    const auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(open_core(nested, false, clock.options()));
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(mode_of(nested / "orvik.sqlite3"), 0600u);

    // Loosened so the second open has to tighten both again.
    std::filesystem::permissions(nested, std::filesystem::perms(0755));
    std::filesystem::permissions(nested / "orvik.sqlite3", std::filesystem::perms(0644));
    ASSERT_TRUE(open_core(nested, false, clock.options()));
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_EQ(mode_of(nested / "orvik.sqlite3"), 0600u);
    // The parents keep the mode they were made with.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask is read by setting it and putting it back; intermediate directories get 0777 less
    // that mask, not 0700.
    EXPECT_EQ(mode_of(dir.path() / "a"), 0777u & ~mask);
}

TEST_F(StoreTest, OpenFailsWithStorageWhereNoStoreCanBe) {
    std::ofstream(dir.path() / "plain-file") << "x";
    // An empty path, and a path whose parent is a regular file.
    for (const auto& path : {std::filesystem::path(), dir.path() / "plain-file" / "sub"}) {
        const auto core = open_core(path, false, clock.options());
        ASSERT_FALSE(core) << path;
        EXPECT_EQ(core.error().error_code, "storage");
    }
}

TEST_F(StoreTest, FreshStoreHasTheSchemaAndDefaultSettingsButNoSettingsRow) {
    auto core = open();
    ASSERT_TRUE(core);
    // Tables and index in creation order, skipping SQLite's automatic primary-key indexes.
    EXPECT_EQ(rows(core->db,
                   "SELECT type,name,sql FROM sqlite_master WHERE name NOT LIKE "
                   "'sqlite_autoindex%' ORDER BY rowid"),
              (Rows{
                  {"table", "settings",
                   "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK(id=1), payload TEXT NOT "
                   "NULL)"},
                  {"table", "clients",
                   "CREATE TABLE clients (id TEXT PRIMARY KEY, payload TEXT NOT NULL)"},
                  {"table", "entries",
                   "CREATE TABLE entries (id TEXT PRIMARY KEY, day TEXT NOT NULL, start TEXT NOT "
                   "NULL, payload TEXT NOT NULL)"},
                  {"index", "entries_day", "CREATE INDEX entries_day ON entries(day,start)"},
                  {"table", "feedback",
                   "CREATE TABLE feedback (day TEXT PRIMARY KEY, payload TEXT NOT NULL)"},
                  {"table", "review_time",
                   "CREATE TABLE review_time (day TEXT PRIMARY KEY, seconds REAL NOT NULL DEFAULT "
                   "0)"},
              }));
    // Rollback journal in delete mode, and secure_delete on, so freed content is overwritten with
    // zeros.
    EXPECT_EQ(rows(core->db, "PRAGMA journal_mode"), (Rows{{"delete"}}));
    EXPECT_EQ(rows(core->db, "PRAGMA secure_delete"), (Rows{{"1"}}));
    EXPECT_EQ(core->settings, default_settings());
    EXPECT_EQ(core->connector, ConnectorState{});
    EXPECT_EQ(core->data_directory, dir.path().native());
    EXPECT_FALSE(core->demo);
    // Defaults live only in memory until something stores them.
    EXPECT_TRUE(rows(core->db, "SELECT * FROM settings").empty());
}

TEST_F(StoreTest, StoredSettingsComeBackAtTheNextOpen) {
    {
        auto core = open();
        core->settings.locale = "en";
        core->settings.bucketId = "aw-watcher-window_host";
        ASSERT_TRUE(store_settings(*core));
        core->settings.locale = "sv";
        ASSERT_TRUE(store_settings(*core));  // the same row, updated in place
    }
    auto core = open();
    EXPECT_EQ(core->settings.locale, "sv");
    EXPECT_EQ(core->settings.bucketId, "aw-watcher-window_host");
    // CHECK(id=1) allows a single row, so both stores must have written that one row.
    EXPECT_EQ(rows(core->db, "SELECT id FROM settings"), (Rows{{"1"}}));
}

TEST_F(StoreTest, UnreadableStoredRowsFailWithStorage) {
    {
        auto core = open();
        ASSERT_TRUE(save_entry(core->db, make_entry("good", "2024-06-10", "2024-06-10T08:00:00Z",
                                                    "2024-06-10T09:00:00Z")));
        // A cut-down entry payload, a blob where client text is expected, and a feedback payload
        // holding only its day.
        ASSERT_TRUE(
            exec(core->db,
                 "INSERT INTO entries VALUES('bad','2024-06-10','2024-06-10T10:00:00+00:00',"
                 "'{\"id\":\"bad\"}');"
                 "INSERT INTO clients VALUES('c', x'7b7d');"
                 "INSERT INTO feedback VALUES('2024-06-10', '{\"day\":\"2024-06-10\"}');"));
        EXPECT_EQ(load_entries(*core).error().error_code, "storage");  // no partial list
        EXPECT_EQ(load_clients(*core).error().error_code, "storage");  // a blob is no text
        EXPECT_EQ(load_feedback(core->db).error().error_code, "storage");
        // A later open purges, so it loads the entries too and fails.
    }
    EXPECT_EQ(open_core(dir.path(), false, clock.options()).error().error_code, "storage");

    TempDir other;
    {
        // A settings payload holding only a locale makes the next open fail too.
        auto core = open_core(other.path(), false, clock.options());
        ASSERT_TRUE(core);
        ASSERT_TRUE(exec((*core)->db, "INSERT INTO settings VALUES(1, '{\"locale\":\"sv\"}')"));
    }
    EXPECT_EQ(open_core(other.path(), false, clock.options()).error().error_code, "storage");
}

TEST_F(StoreTest, EntriesLoadByStartThenIdWithTheOffsetSpellingInTheStartColumn) {
    auto core = open();
    const std::string day = "2024-06-10";
    // Inserted out of order: two share a start and differ only by id, one starts half a second
    // later, one a second earlier.
    for (const auto& entry : {
             make_entry("b", day, "2024-06-10T08:00:00Z", "2024-06-10T08:30:00Z"),
             make_entry("fraction", day, "2024-06-10T08:00:00.5Z", "2024-06-10T08:30:00Z"),
             make_entry("a", day, "2024-06-10T08:00:00Z", "2024-06-10T08:30:00Z"),
             make_entry("early", day, "2024-06-10T07:59:59Z", "2024-06-10T08:30:00Z"),
         })
        ASSERT_TRUE(save_entry(core->db, entry));
    const auto loaded = load_entries(*core);
    ASSERT_TRUE(loaded);
    std::vector<std::string> ids;
    for (const auto& entry : *loaded) ids.push_back(entry.id);
    // Start decides first, the fraction sorting after the whole second, and a tie falls to id.
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "a", "b", "fraction"}));
    // The start column holds milliseconds and a +00:00 offset, although the entry was given with a
    // Z.
    EXPECT_EQ(rows(core->db, "SELECT day,start FROM entries WHERE id='fraction'"),
              (Rows{{"2024-06-10", "2024-06-10T08:00:00.500+00:00"}}));

    // The upsert replaces the row whole, key columns included.
    auto moved = (*loaded)[0];
    // Moving the first loaded entry, early, to another day and start must rewrite its row rather
    // than add a second one.
    moved.day = "2024-06-11";
    moved.start = at("2024-06-11T08:00:00Z");
    ASSERT_TRUE(save_entry(core->db, moved));
    EXPECT_EQ(rows(core->db, "SELECT day,start FROM entries WHERE id='early'"),
              (Rows{{"2024-06-11", "2024-06-11T08:00:00+00:00"}}));
    // With its new start it now sorts last.
    EXPECT_EQ(load_entries(*core)->back(), moved);
}

TEST_F(StoreTest, ClientsLoadInInsertionOrderAndKeepTheirPlaceWhenUpdated) {
    auto core = open();
    // Inserted as z, a, m; upserting z afterwards must replace its fields without moving it behind
    // a and m.
    for (const char* id : {"z", "a", "m"}) {
        ASSERT_TRUE(insert_client(
            core->db, Client{id, std::string("Client ") + id, "#b9b2d5", {"alias"}, false}));
    }
    Client renamed{"z", "Renamed", "#000000", {}, true};
    ASSERT_TRUE(upsert_client(core->db, renamed));
    const auto clients = load_clients(*core);
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 3u);
    EXPECT_EQ((*clients)[0], renamed);
    EXPECT_EQ((*clients)[1].id, "a");
    EXPECT_EQ((*clients)[2].id, "m");
}

TEST_F(StoreTest, DemoStoreIsSeededOnlyWhenEmptyAndTheLiveStoreNever) {
    auto live = open(false);
    // The live store starts with no entries and its connector unchecked.
    EXPECT_EQ(live->connector.state, "unchecked");
    EXPECT_TRUE(load_entries(*live)->empty());

    // The seed marks the connector "demo"; an open that does not seed leaves it "unchecked".
    auto demo = open(true);
    EXPECT_EQ(demo->connector.state, "demo");
    EXPECT_TRUE(demo->demo);
    // The demo store lives in its own file in the same directory.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "demo.sqlite3"));

    auto mine =
        make_entry("mine", "2024-06-10", "2024-06-10T08:00:00Z", "2024-06-10T09:00:00Z", "ignored");
    // With the seeded entries deleted and one of our own saved, the next demo open finds a
    // non-empty store and must not seed again.
    ASSERT_TRUE(exec(demo->db, "DELETE FROM entries"));
    ASSERT_TRUE(save_entry(demo->db, mine));
    demo.reset();
    demo = open(true);
    EXPECT_EQ(demo->connector.state, "unchecked");
    EXPECT_EQ(*load_entries(*demo), std::vector<Entry>{mine});
}

TEST_F(StoreTest, PurgeDeletesOldActivityAndBlanksOldApprovedTime) {
    auto core = open();
    ASSERT_EQ(core->settings.retentionDays, 14);
    // now 2024-06-10T12:00:00Z, cutoff 2024-05-27T12:00:00Z.
    struct Case {
        const char* id;
        const char* end;
        const char* status;
        bool kept;
        bool blanked;
    };
    // Every row shares the day 2024-05-27 yet outcomes differ, so the end time decides: ending
    // strictly before the cutoff, pending and ignored entries are deleted and approved ones kept
    // but blanked, while both ending exactly at the cutoff stay untouched.
    const Case cases[] = {
        {"pending-old", "2024-05-27T11:59:59Z", "pending", false, false},
        {"ignored-old", "2024-05-20T10:00:00Z", "ignored", false, false},
        {"approved-old", "2024-05-27T11:59:59Z", "approved", true, true},
        {"pending-at-cutoff", "2024-05-27T12:00:00Z", "pending", true, false},
        {"approved-at-cutoff", "2024-05-27T12:00:00Z", "approved", true, false},
        {"pending-new", "2024-06-10T09:00:00Z", "pending", true, false},
    };
    for (const auto& c : cases) {
        auto entry = make_entry(c.id, "2024-05-27", "2024-05-20T08:00:00Z", c.end, c.status);
        entry.clientId = "acme";
        entry.description = "Review";
        entry.matchEvidence = "acme";
        ASSERT_TRUE(save_entry(core->db, entry));
    }
    const auto before = *load_entries(*core);
    ASSERT_TRUE(purge_retention(*core));
    const auto after = *load_entries(*core);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto old = std::ranges::find(before, std::string(c.id), &Entry::id);
        const auto now = std::ranges::find(after, std::string(c.id), &Entry::id);
        ASSERT_EQ(now != after.end(), c.kept);
        if (!c.kept) continue;
        auto expected = *old;
        // Client, description and every other field survive blanking; only app, title and
        // matchEvidence are cleared.
        if (c.blanked) {
            expected.app.clear();
            expected.title.clear();
            expected.matchEvidence.clear();
        }
        EXPECT_EQ(*now, expected);
    }
    // A second run over blanked entries changes nothing further.
    ASSERT_TRUE(purge_retention(*core));
    EXPECT_EQ(*load_entries(*core), after);
}

// The file's change counter (bytes 24 to 27 of its header), which every committed write moves.
std::string change_counter(const std::filesystem::path& file) {
    // Reads the first 28 bytes; a shorter file leaves the rest as NUL bytes.
    std::ifstream in(file, std::ios::binary);
    std::string header(28, '\0');
    in.read(header.data(), 28);
    return header.substr(24);
}

// A purge leaves each row exactly as rewriting its stripped entry would (old approved ones,
// whatever their spelling, come out as the payload writer lays them out), but writes only the
// rows that this changes: one already stripped and written so is left alone, and a purge over
// a purged store writes nothing at all.
TEST_F(StoreTest, PurgeWritesOnlyTheRowsItChanges) {
    auto core = open();
    // Replaces the first occurrence of from, and fails the case when from is absent so a spelling
    // that changes nothing cannot pass unnoticed.
    const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    // Each spelling turns the payload writer's text into other text for the same JSON: unchanged,
    // a space after the opening brace, an escaped slash, or members reordered.
    const auto as_written = [](std::string text) { return text; };
    const auto spaced = [](std::string text) { return text.insert(1, " "); };
    const auto slash_escaped = [&](std::string text) {
        return replaced(std::move(text), "Review/plan", "Review\\/plan");
    };
    // The same members, and as many bytes, with the id moved to the end.
    const auto id_last = [](std::string text) {
        // The first comma ends the leading id member, as no id here holds a comma; the remaining
        // members, minus the closing brace, are followed by that id member.
        const auto comma = text.find(',');
        return "{" + text.substr(comma + 1, text.size() - comma - 2) + "," +
               text.substr(1, comma - 1) + "}";
    };
    // written says whether the first purge changes the row, by rewriting it or deleting it.
    struct Case {
        const char* id;
        const char* end;
        const char* status;
        bool already_stripped;
        std::function<std::string(std::string)> spell;
        bool written;  // by the first purge
    };
    // now 2024-06-10T12:00:00Z, cutoff 2024-05-27T12:00:00Z.
    const char* old = "2024-05-27T11:59:59Z";
    // young ends exactly at the cutoff, old one second before it.
    const char* young = "2024-05-27T12:00:00Z";
    // An old approved row is rewritten unless its stored text already equals the writer's text for
    // the stripped entry, so any other spelling of a stripped entry is rewritten; old rows that
    // are not approved are deleted; young rows stay as stored whatever their spelling.
    const Case cases[] = {
        {"approved-old", old, "approved", false, as_written, true},
        {"approved-old-spaced", old, "approved", false, spaced, true},
        {"stripped-old", old, "approved", true, as_written, false},
        {"stripped-old-spaced", old, "approved", true, spaced, true},
        {"stripped-old-escaped", old, "approved", true, slash_escaped, true},
        {"stripped-old-reordered", old, "approved", true, id_last, true},
        {"pending-old", old, "pending", false, as_written, true},
        {"ignored-old-stripped", old, "ignored", true, as_written, true},
        {"approved-young-spaced", young, "approved", false, spaced, false},
        {"pending-young", young, "pending", false, as_written, false},
    };
    const auto entry_of = [](const Case& c) {
        auto entry = make_entry(c.id, "2024-05-20", "2024-05-20T08:00:00Z", c.end, c.status);
        entry.clientId = "acme";
        entry.description = "Review/plan";
        entry.matchEvidence = "acme";
        if (c.already_stripped) {
            entry.app.clear();
            entry.title.clear();
            entry.matchEvidence.clear();
        }
        return entry;
    };
    for (const Case& c : cases) {
        // A raw INSERT rather than save_entry, so the payload can carry any of the spellings.
        auto statement = Statement::prepare(
            core->db, "INSERT INTO entries(id,day,start,payload) VALUES(?1,?2,?3,?4)");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind_text(1, c.id));
        ASSERT_TRUE(statement->bind_text(2, "2024-05-20"));
        ASSERT_TRUE(statement->bind_text(3, "2024-05-20T08:00:00+00:00"));
        ASSERT_TRUE(statement->bind_text(4, c.spell(*encode_entry(entry_of(c)))));
        ASSERT_TRUE(statement->run());
    }
    const std::string query = "SELECT id,day,start,payload FROM entries ORDER BY id";
    const auto before = rows(core->db, query);

    // What the purge has always left: each old approved entry stripped and saved again whole,
    // every other old one gone, the young ones as they were.
    Rows expected;
    // Expected rows come from the stored ones: a row not before the cutoff stays byte for byte, an
    // old unapproved one is dropped, an old approved one is re-encoded after stripping.
    for (const auto& row : before) {
        auto entry = *decode_entry(row[3]);
        if (!(entry.end < at("2024-05-27T12:00:00Z"))) {
            expected.push_back(row);
            continue;
        }
        if (entry.status != "approved") continue;
        entry.app.clear();
        entry.title.clear();
        entry.matchEvidence.clear();
        expected.push_back({row[0], row[1], row[2], *encode_entry(entry)});
    }
    // total_changes() counts the rows this connection has inserted, updated or deleted so far, so
    // its difference across a purge is the number of rows the purge wrote.
    const auto total_changes = [&] { return rows(core->db, "SELECT total_changes()").at(0).at(0); };
    // Seven of the ten cases are written: five rewrites and two deletions.
    const auto written = std::ranges::count_if(cases, [](const Case& c) { return c.written; });
    const auto file = dir.path() / "orvik.sqlite3";

    const std::string changes_before = total_changes();
    ASSERT_TRUE(purge_retention(*core));
    EXPECT_EQ(std::stoll(total_changes()) - std::stoll(changes_before), written);
    const auto once = rows(core->db, query);
    EXPECT_EQ(once, expected);

    // A second purge must change no rows and leave the file's change counter alone, so it commits
    // no write to the file at all.
    const std::string counter = change_counter(file);
    const std::string changes_once = total_changes();
    ASSERT_TRUE(purge_retention(*core));
    EXPECT_EQ(total_changes(), changes_once);
    EXPECT_EQ(change_counter(file), counter);
    EXPECT_EQ(rows(core->db, query), once);
}

TEST_F(StoreTest, FailedPurgeLeavesEveryRowAsItWas) {
    auto core = open();
    for (const auto& [id, status] : {std::pair{"a-approved", "approved"},
                                     {"b-pending", "pending"},
                                     {"c-pending", "pending"},
                                     {"d-approved", "approved"}}) {
        ASSERT_TRUE(save_entry(core->db, make_entry(id, "2024-06-01", "2024-06-01T08:00:00Z",
                                                    "2024-06-01T09:00:00Z", status)));
    }
    // Fails the purge after it has blanked one entry and deleted another.
    ASSERT_TRUE(exec(core->db,
                     "CREATE TRIGGER fail_purge BEFORE DELETE ON entries WHEN "
                     "old.id='c-pending' BEGIN SELECT RAISE(ABORT,'injected'); END;"));
    const auto before = rows(core->db, "SELECT id,day,start,payload FROM entries ORDER BY id");
    // Now 2024-07-01T00:00:00Z puts the cutoff at 2024-06-17T00:00:00Z, which makes all four
    // entries old.
    clock.set(at("2024-07-01T00:00:00Z"));

    const auto purged = purge_retention(*core);
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().error_code, "storage");
    // The abort undoes the blanking and the deletion that came before the trigger fired.
    EXPECT_EQ(rows(core->db, "SELECT id,day,start,payload FROM entries ORDER BY id"), before);

    // The connection is not left inside the abandoned transaction.
    ASSERT_TRUE(exec(core->db, "DROP TRIGGER fail_purge"));
    ASSERT_TRUE(purge_retention(*core));
    // Without the trigger the same purge deletes both pending entries and keeps the approved ones.
    EXPECT_EQ(rows(core->db, "SELECT id FROM entries ORDER BY id"),
              (Rows{{"a-approved"}, {"d-approved"}}));
}

TEST_F(StoreTest, RetentionBeyondTheTimeRangeDoesNotOverflow) {
    auto core = open();
    ASSERT_TRUE(save_entry(
        core->db, make_entry("old", "1999-01-01", "1999-01-01T08:00:00Z", "1999-01-01T09:00:00Z")));
    // Now minus the largest retention must not overflow; nothing counts as old, so the 1999 entry
    // stays.
    core->settings.retentionDays = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(purge_retention(*core));
    EXPECT_EQ(load_entries(*core)->size(), 1u);
    // With the smallest retention the cutoff lies past every time, and the entry, not approved, is
    // deleted.
    core->settings.retentionDays = std::numeric_limits<std::int64_t>::min();
    ASSERT_TRUE(purge_retention(*core));
    EXPECT_TRUE(load_entries(*core)->empty());
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

TEST(StoreFileName, ARelativeDirectoryThatLooksLikeAUriIsStillAPlainDirectory) {
    testing::TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The current directory is switched so the relative path lands in the temporary one, and
    // restored before any assertion can return early.
    std::filesystem::current_path(dir.path());
    const std::filesystem::path odd = "file:data?mode=ro";
    auto core = open_core(odd, false);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(core);
    // The name is taken literally as a directory, not read as a SQLite URI with a mode query.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:data?mode=ro" / "orvik.sqlite3"));
    EXPECT_TRUE(store_settings(**core));  // opened read-write, whatever the "query" says
}

TEST(CoreOptionsDefaults, UuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    // Sixty-four draws: lowercase hex in 8-4-4-4-12 groups, version digit 4 at index 14, variant
    // digit 8, 9, a or b at index 19, and no repeats.
    for (int i = 0; i < 64; ++i) {
        const std::string uuid = CoreOptions::random_uuid_v4();
        ASSERT_EQ(uuid.size(), 36u);
        for (std::size_t k = 0; k < uuid.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(uuid[k], '-') << uuid;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[k])) &&
                            !std::isupper(static_cast<unsigned char>(uuid[k])))
                    << uuid;
            }
        }
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace orvik
