/*
 * Tests build_segments, which turns window events from one watcher bucket into pending entries for
 * a single local day, together with the interval helpers and the event ordering it relies on. An
 * entry only gets time that lies inside active (not-afk) spans, the day, the import windows and
 * before now, and outside any settled entry. Where events overlap, event_order decides, and the
 * earlier event keeps the time. The Day struct holds all inputs, with defaults of one all-day
 * active span, no privacy filters and an import window open since the day before, so each test
 * changes only what it exercises. Times are written as Stockholm wall clock on 2025-03-02, when
 * the offset is UTC+1 all day.
 */
#include "import/segments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "store_fixture.hpp"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::at;

// The bucket name becomes part of each entry id, as the expected ids show.
constexpr const char* kBucket = "aw-watcher-window_studio";

// Local day 2025-03-02 in Stockholm (UTC+1 all day).
const Instant kDayStart = at("2025-03-01T23:00:00Z");
const Instant kDayEnd = at("2025-03-02T23:00:00Z");

// A local wall-clock time of the day, "HH:MM" or "HH:MM:SS.mmm".
Instant local(std::string_view text) {
    // Fields that are not given stay zero, so "09:00" reads as 09:00:00.000. The part after the
    // dot is read as a plain integer, so it must have three digits: .250 is 250 ms, but .5 would
    // be 5 ms.
    int h = 0, m = 0, s = 0, ms = 0;
    std::sscanf(std::string(text).c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
    return kDayStart + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s) +
           std::chrono::milliseconds(ms);
}

// Inverse of local for printing. Whole seconds print as HH:MM:SS; otherwise milliseconds are
// appended, so sub-second ends stay visible in stretches.
std::string local_text(Instant t) {
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - kDayStart).count();
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", ms / 3600000, ms / 60000 % 60,
                      ms / 1000 % 60);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

double seconds_between(Instant a, Instant b) {
    return std::chrono::duration<double>(b - a).count();
}

// The id is passed through Json and dumped, so the number 4711 stays 4711 while the string "x"
// keeps its quotes, as the id tests expect.
Event window(Json id, std::string_view from, std::string_view to, std::string app = "Code",
             std::string title = "main.cpp") {
    return Event{id.dump(), local(from), seconds_between(local(from), local(to)),
                 {std::move(app), std::move(title), {}}};
}

// Ids come from a function-level counter, so every AFK event made here gets a distinct id across
// the whole run.
Event afk(std::string status, std::string_view from, std::string_view to) {
    static int next_id = 1;
    return Event{std::to_string(next_id++), local(from), seconds_between(local(from), local(to)),
                 {{}, {}, std::move(status)}};
}

// Builds an entry that build_segments receives as already stored; is_settled_entry decides from
// its status, edited and manual flags whether its time is off limits.
Entry settled(std::string status, std::string_view from, std::string_view to, bool edited = false,
              bool manual = false) {
    Entry entry;
    entry.id = "settled";
    entry.day = "2025-03-02";
    entry.start = local(from);
    entry.end = local(to);
    entry.status = std::move(status);
    entry.edited = edited;
    entry.manual = manual;
    return entry;
}

struct Day {
    std::vector<Event> windows;
    // By default the user is active for the whole day, up to one millisecond before midnight.
    std::vector<Event> afks = {afk("not-afk", "00:00", "23:59:59.999")};
    Settings settings = [] {
        Settings s = default_settings();
        s.excludedApps.clear();
        s.excludedTerms.clear();
        // The default import window opened the day before and has no end, so the whole day can be
        // imported up to now.
        s.importWindows = {ImportWindow{kDayStart - 24h, std::nullopt}};
        return s;
    }();
    // One hour past the day's end, so by default now cuts nothing.
    Instant now = kDayEnd + 1h;
    std::vector<Entry> settled_entries;

    // Passes the day as the text 2025-03-02 with its bounds at the Stockholm midnights kDayStart
    // and kDayEnd.
    std::vector<Entry> build() const {
        return build_segments(kBucket, windows, afks, settings, "2025-03-02", kDayStart, kDayEnd,
                              now, settled_entries);
    }
    // "HH:MM:SS-HH:MM:SS app" of each new entry.
    std::vector<std::string> stretches() const {
        std::vector<std::string> out;
        for (const Entry& e : build())
            out.push_back(local_text(e.start) + "-" + local_text(e.end) + " " + e.app);
        return out;
    }
};

using Texts = std::vector<std::string>;

// Empty and reversed intervals are dropped, the rest are sorted by start, nested ones absorbed and
// touching ones joined: [10,20] and [20,30] become [10,30], and [50,60] with [55,70] becomes
// [50,70].
TEST(IntervalsTest, MergeDropsEmptySortsAndJoinsTouching) {
    const Instant t = kDayStart;
    const std::vector<Interval> merged = merge_intervals({
        {t + 50s, t + 60s},
        {t + 10s, t + 20s},
        {t + 20s, t + 30s},  // touches the previous one
        {t + 5s, t + 5s},    // empty
        {t + 40s, t + 35s},  // reversed, empty
        {t + 12s, t + 15s},  // inside
        {t + 55s, t + 70s},
    });
    EXPECT_EQ(merged, (std::vector<Interval>{{t + 10s, t + 30s}, {t + 50s, t + 70s}}));
}

// Each list item is clipped to the given interval in input order, with no sorting, so [30,40]
// clipped to [5,35] gives [30,35] first. Pieces that only touch the bounds, like [0,10] against
// [10,20], are empty and left out.
TEST(IntervalsTest, IntersectKeepsListOrderAndOnlyNonEmptyPieces) {
    const Instant t = kDayStart;
    const std::vector<Interval> list = {
        {t + 30s, t + 40s}, {t + 0s, t + 10s}, {t + 20s, t + 25s}, {t + 10s, t + 12s}};
    EXPECT_EQ(intersect_intervals({t + 5s, t + 35s}, list),
              (std::vector<Interval>{
                  {t + 30s, t + 35s}, {t + 5s, t + 10s}, {t + 20s, t + 25s}, {t + 10s, t + 12s}}));
    EXPECT_TRUE(intersect_intervals({t + 10s, t + 20s},
                                    std::vector<Interval>{{t + 0s, t + 10s}, {t + 20s, t + 30s}})
                    .empty());
}

// Events order by timestamp first and then by the id's raw bytes, not its numeric value, so a tie
// in time is settled by text.
TEST(EventOrderTest, TimestampThenIdTextBytes) {
    const Instant t = kDayStart;
    const Event ten{"10", t, 1, {}}, nine{"9", t, 1, {}}, text{"\"9\"", t, 1, {}},
        earlier{"99", t - 1ns, 1, {}};
    EXPECT_TRUE(event_order(ten, nine));  // "10" < "9"
    EXPECT_FALSE(event_order(nine, ten));
    EXPECT_TRUE(event_order(text, nine));  // "\"9\"" < "9"
    EXPECT_TRUE(event_order(earlier, ten));
    EXPECT_FALSE(event_order(ten, ten));
    // A shorter id is not always first, because the bytes are compared before the length.
    const Event prefix{"[1]", t, 1, {}}, longer{"[1,2]", t, 1, {}};
    EXPECT_TRUE(event_order(longer, prefix));  // "[1,2]" < "[1]" as ',' < ']'
}

// An entry is settled when it is edited or manual or has any status other than exactly "pending";
// the check is case-sensitive, so "Pending" counts as settled.
TEST(SettledTest, EditedManualOrNotPending) {
    EXPECT_FALSE(is_settled_entry(settled("pending", "09:00", "10:00")));
    EXPECT_TRUE(is_settled_entry(settled("pending", "09:00", "10:00", true)));
    EXPECT_TRUE(is_settled_entry(settled("pending", "09:00", "10:00", false, true)));
    EXPECT_TRUE(is_settled_entry(settled("approved", "09:00", "10:00")));
    EXPECT_TRUE(is_settled_entry(settled("ignored", "09:00", "10:00")));
    EXPECT_TRUE(is_settled_entry(settled("Pending", "09:00", "10:00")));
}

// A new entry takes day, start, end, app and title from the event and gets activity work,
// billable, status pending and match kind unknown; every other field keeps its default.
TEST(SegmentsTest, NewEntryFieldsAndIds) {
    Day day;
    day.windows = {window(4711, "09:00", "10:00", "Mail", "Offert"),
                   window("x", "10:00", "10:30:00.250", "Code", "")};
    const std::vector<Entry> entries = day.build();
    ASSERT_EQ(entries.size(), 2u);
    Entry expected;
    // 09:00 in Stockholm is 08:00 UTC. The id joins "aw", the bucket, the dumped event id and a
    // trailing number.
    expected.id = "aw:aw-watcher-window_studio:4711:1740902400000";
    expected.day = "2025-03-02";
    expected.start = at("2025-03-02T08:00:00Z");
    expected.end = at("2025-03-02T09:00:00Z");
    expected.app = "Mail";
    expected.title = "Offert";
    expected.matchKind = "unknown";
    expected.activity = "work";
    expected.billable = true;
    expected.status = "pending";
    EXPECT_EQ(entries[0], expected);
    // The string id keeps its JSON quotes. The trailing number is 3600000 higher than for 4711,
    // one hour in milliseconds, which matches the start at 10:00 instead of 09:00.
    EXPECT_EQ(entries[1].id, "aw:aw-watcher-window_studio:\"x\":1740906000000");
    // The quarter second in the event's duration survives to the entry end.
    EXPECT_EQ(entries[1].end, at("2025-03-02T09:30:00.250Z"));
}

TEST(SegmentsTest, ActiveTimeOnly) {
    Day day;
    day.windows = {window(1, "09:00", "10:00")};
    // With only an afk span there is no active time at all, so nothing is built.
    day.afks = {afk("afk", "00:00", "23:00")};
    EXPECT_TRUE(day.build().empty()) << "no not-afk event, no time";

    // Active from 08:00 to 12:00 except the afk gap 09:20–09:30. Event 77 has no status and, as
    // the result shows, adds no active time inside that gap.
    day.afks = {afk("not-afk", "08:00", "09:20"), afk("afk", "09:20", "09:30"),
                afk("not-afk", "09:30", "12:00"), Event{"77", local("09:25"), 60, {}}};
    const std::vector<Entry> entries = day.build();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(day.stretches(), (Texts{"09:00:00-09:20:00 Code", "09:30:00-10:00:00 Code"}));
    // The one event splits into two entries whose ids differ by 1800000, thirty minutes in
    // milliseconds, matching their starts.
    EXPECT_EQ(entries[0].id, "aw:aw-watcher-window_studio:1:1740902400000");
    EXPECT_EQ(entries[1].id, "aw:aw-watcher-window_studio:1:1740904200000");
}

TEST(SegmentsTest, ClippedToTheDayAndToNow) {
    Day day;
    // One active span covers the whole day and beyond, so only the day bounds and now clip here.
    day.afks = {Event{"1", kDayStart - 2h, 30 * 3600.0, {{}, {}, "not-afk"}}};
    // Began before midnight; the id uses midnight.
    day.windows = {Event{"5", kDayStart - 30min, 3600, {"Night", {}, {}}},
                   window(6, "22:30", "23:59:59"), Event{"7", kDayEnd, 600, {"Next", {}, {}}}};
    const std::vector<Entry> entries = day.build();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].start, kDayStart);
    EXPECT_EQ(entries[0].end, kDayStart + 30min);
    EXPECT_EQ(entries[0].id, "aw:aw-watcher-window_studio:5:1740870000000");
    // Event 7 starts exactly at kDayEnd, so none of it falls in the day and it yields no entry.
    EXPECT_EQ(entries[1].end, local("23:59:59"));

    // An open import window ends at now, and an event reaching past now is cut there.
    day.windows = {window(1, "09:00", "10:00")};
    // With now at 09:40, the open import window ends there.
    day.now = local("09:40");
    EXPECT_EQ(day.stretches(), (Texts{"09:00:00-09:40:00 Code"}));
    // An import window that opens at 09:10 cuts the start of the event.
    day.settings.importWindows = {ImportWindow{local("09:10"), std::nullopt}};
    day.now = kDayEnd + 1h;
    EXPECT_EQ(day.stretches(), (Texts{"09:10:00-10:00:00 Code"}));
}

// Import windows are merged before use, in any order. [08:00,10:00] and [10:00,12:00] act as one,
// so the event is not split at 10:00; a gap between windows splits it, and no window at all
// imports nothing.
TEST(SegmentsTest, ImportWindowsThatTouchActAsOne) {
    Day day;
    day.windows = {window(1, "09:00", "11:00")};
    day.settings.importWindows = {ImportWindow{local("10:00"), local("12:00")},
                                  ImportWindow{local("08:00"), local("10:00")}};
    EXPECT_EQ(day.stretches(), (Texts{"09:00:00-11:00:00 Code"}));
    day.settings.importWindows = {ImportWindow{local("08:00"), local("09:30")},
                                  ImportWindow{local("10:00"), local("12:00")}};
    EXPECT_EQ(day.stretches(), (Texts{"09:00:00-09:30:00 Code", "10:00:00-11:00:00 Code"}));
    day.settings.importWindows.clear();
    EXPECT_TRUE(day.build().empty());
}

// A settled entry of any kind is cut out of the event's time. One that reaches past the event
// removes it all, and a cut ending at 13:00:00.999 leaves the rest starting there.
TEST(SegmentsTest, SettledTimeIsNeverOverlapped) {
    struct Case {
        Entry entry;
        Texts expected;
    };
    const Texts cut = {"13:00:00-14:00:00 Code", "14:30:00-15:00:00 Code"};
    const std::vector<Case> cases = {
        {settled("approved", "14:00", "14:30"), cut},
        {settled("ignored", "14:00", "14:30"), cut},
        {settled("pending", "14:00", "14:30", true), cut},
        {settled("pending", "14:00", "14:30", false, true), cut},
        // An untouched suggestion claims nothing: it is about to be replaced.
        {settled("pending", "14:00", "14:30"), {"13:00:00-15:00:00 Code"}},
        {settled("approved", "12:00", "16:00"), {}},
        {settled("approved", "12:00", "13:00:00.999"), {"13:00:00.999-15:00:00 Code"}},
    };
    for (const Case& c : cases) {
        Day day;
        day.windows = {window(1, "13:00", "15:00")};
        day.settled_entries = {c.entry};
        EXPECT_EQ(day.stretches(), c.expected) << c.entry.status << " " << c.entry.edited;
    }
}

// Events are walked in event_order, and each keeps only the time no earlier event claimed: Ten
// gets 09:00–09:20, Nine its leftover 09:20–09:30, and Eleven 09:30–09:40.
TEST(SegmentsTest, EarlierEventKeepsOverlappingTime) {
    Day day;
    // Same timestamp: the id text "10" sorts before "9" and takes the time.
    day.windows = {window(9, "09:00", "09:30", "Nine"), window(10, "09:00", "09:20", "Ten"),
                   window(11, "09:10", "09:40", "Eleven")};
    EXPECT_EQ(day.stretches(), (Texts{"09:00:00-09:20:00 Ten", "09:20:00-09:30:00 Nine",
                                      "09:30:00-09:40:00 Eleven"}));
}

TEST(SegmentsTest, StretchesUnderOneSecondClaimNothing) {
    Day day;
    // The first event's part after the settled entry lasts 999 ms: dropped, so the later
    // event takes that time. A part of exactly 1000 ms becomes an entry.
    day.settled_entries = {settled("approved", "09:00", "09:00:10")};
    // Short would end at 09:00:10.9995, so under a second is left after the settled cut. Tiny
    // lasts 0.9995 s in all, so it yields nothing either.
    day.windows = {Event{"1", local("09:00:05"), 5.9995, {"Short", {}, {}}},
                   window(2, "09:00:06", "09:00:20", "Later"),
                   window(3, "09:01", "09:01:01", "Exact"),
                   Event{"4", local("09:02"), 0.9995, {"Tiny", {}, {}}}};
    EXPECT_EQ(day.stretches(), (Texts{"09:00:10-09:00:20 Later", "09:01:00-09:01:01 Exact"}));
}

// Zero, negative, infinite and over-long durations produce nothing; 172800.5 s is just over two
// days, so the limit lies at or below 172800 s. The printed 09:41:01.999 comes from local_text
// cutting to whole milliseconds.
TEST(SegmentsTest, SpansFollowTheDurationRules) {
    Day day;
    day.windows = {
        Event{"1", local("09:00"), 0, {"Zero", {}, {}}},
        Event{"2", local("09:10"), -5, {"Negative", {}, {}}},
        Event{"3", local("09:20"), 172800.5, {"TooLong", {}, {}}},
        Event{"4", local("09:30"), std::numeric_limits<double>::infinity(), {"Inf", {}, {}}},
        Event{"5", local("09:40"), 61.9999, {"Fine", {}, {}}},
    };
    EXPECT_EQ(day.stretches(), (Texts{"09:40:00-09:41:01.999 Fine"}));
}

// An absent app becomes Unknown, but an app given as an empty string stays empty, and an absent
// title becomes empty. App text is cut to 200 characters and title text to 1000, and for å, two
// bytes each in UTF-8, 200 characters are 400 bytes.
TEST(SegmentsTest, AppAndTitleFromDataAndCutToLength) {
    std::string long_app;
    for (int i = 0; i < 250; ++i) long_app += "å";
    std::string long_title(1200, 't');
    Day day;
    day.windows = {Event{"1", local("09:00"), 60, {{}, "x", {}}},
                   Event{"2", local("09:10"), 60, {"", {}, {}}},
                   Event{"3", local("09:20"), 60, {}},
                   Event{"4", local("09:30"), 60, {long_app, long_title, {}}}};
    const std::vector<Entry> entries = day.build();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].app, "Unknown");
    EXPECT_EQ(entries[0].title, "x");
    EXPECT_EQ(entries[1].app, "");
    EXPECT_EQ(entries[1].title, "");
    EXPECT_EQ(entries[2].app, "Unknown");
    EXPECT_EQ(entries[3].app, long_app.substr(0, 400));  // 200 characters of two bytes
    EXPECT_EQ(entries[3].title, long_title.substr(0, 1000));
}

// Excluded apps and terms are compared after trimming and folding case and accents: " slack " and
// "SLÄCK" both drop Slack Beta, and "Privat surfning" drops the Safari title written in capitals.
// Blank entries, including a lone no-break space, exclude nothing.
TEST(SegmentsTest, PrivacyFiltersOnFoldedTexts) {
    struct Case {
        std::vector<std::string> apps;
        std::vector<std::string> terms;
        Texts expected;
    };
    const Texts everything = {"09:00:00-09:10:00 Slack Beta", "09:10:00-09:20:00 Safari",
                              "09:20:00-09:30:00 Code"};
    const std::vector<Case> cases = {
        {{" slack "}, {}, {"09:10:00-09:20:00 Safari", "09:20:00-09:30:00 Code"}},
        {{}, {"Privat surfning"}, {"09:00:00-09:10:00 Slack Beta", "09:20:00-09:30:00 Code"}},
        {{"", "   ", "\u00a0"}, {"", " \t"}, everything},
        {{"SLÄCK"}, {}, {"09:10:00-09:20:00 Safari", "09:20:00-09:30:00 Code"}},
        {{"Code"}, {"Code"}, {"09:00:00-09:10:00 Slack Beta", "09:10:00-09:20:00 Safari"}},
        // A term hidden beyond the first 1000 characters still excludes the event.
        {{}, {"hidden tail"}, {"09:00:00-09:10:00 Slack Beta", "09:10:00-09:20:00 Safari"}},
    };
    for (const Case& c : cases) {
        Day day;
        day.windows = {window(1, "09:00", "09:10", "Slack Beta", "general"),
                       window(2, "09:10", "09:20", "Safari", "PRIVAT SURFNING – Safari"),
                       window(3, "09:20", "09:30", "Code", std::string(1000, 'x') + "Hidden Tail")};
        day.settings.excludedApps = c.apps;
        day.settings.excludedTerms = c.terms;
        EXPECT_EQ(day.stretches(), c.expected)
            << ::testing::PrintToString(c.apps) << ::testing::PrintToString(c.terms);
    }
}

// Entries come out sorted by start, not by input order, and the settled cut splits event 1 into
// two entries.
TEST(SegmentsTest, OrderedByStartWhateverTheEventOrder) {
    Day day;
    day.windows = {window(3, "11:00", "11:30"), window(1, "09:00", "09:30"),
                   window(2, "10:00", "10:30")};
    day.settled_entries = {settled("approved", "09:10", "09:20")};
    EXPECT_EQ(day.stretches(), (Texts{"09:00:00-09:10:00 Code", "09:20:00-09:30:00 Code",
                                      "10:00:00-10:30:00 Code", "11:00:00-11:30:00 Code"}));
}

}  // namespace
}  // namespace orvik
