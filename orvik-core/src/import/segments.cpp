// Turning a day's window and away events into suggested entries.
//
// A day holds up to 50,000 events of each kind, so nothing here walks a whole list per event:
// the active and import times are merged, sorted lists searched by bisection, and the claimed
// time is an ordered map kept merged as stretches are added.
#include "import/segments.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <numeric>
#include <unordered_map>

#include "base/text.hpp"
#include "import/matching.hpp"

namespace orvik {

namespace {

using std::chrono::milliseconds;

// Entries keep at most this many characters of the app name and title; first_chars cuts them in
// new_entry.
constexpr std::size_t kMaxAppChars = 200;
constexpr std::size_t kMaxTitleChars = 1000;
// Uncovered stretches shorter than this are skipped without being claimed.
constexpr milliseconds kMinStretch{1000};

// The first `count` Unicode scalar values of a UTF-8 text (the JSON reader only lets valid
// UTF-8 through, so every non-continuation byte starts a character).
std::string first_chars(const std::string& text, std::size_t count) {
    // Counts lead bytes, and cuts before the lead of character count+1. With 'Åkerö' and count 2,
    // the lead at byte 3 ('e') is the third, so the result is bytes 0–2, 'Åk'. A count of 0 gives
    // an empty string.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == count) return text.substr(0, i);
    }
    return text;
}

// One privacy filter: its trimmed, non-empty items folded once. Folding goes through ICU
// character by character and the same applications and titles recur all day, so each distinct
// text is judged once.
class Filter {
  public:
    // Blank items are dropped; with none left, excludes returns false without folding anything.
    explicit Filter(const std::vector<std::string>& items) {
        for (const std::string& item : items) {
            const std::string trimmed = trim_white_space(item);
            if (!trimmed.empty()) folded_items_.push_back(normalize_text(trimmed));
        }
    }

    // The test is a substring search on the folded text, not a whole-word one: the item 'Bank'
    // excludes the title 'Online banking'. Verdicts are cached by the raw text.
    bool excludes(const std::string& text) {
        if (folded_items_.empty()) return false;
        const auto [known, added] = verdicts_.try_emplace(text, false);
        if (added) {
            const std::string folded = normalize_text(text);
            known->second = std::ranges::any_of(folded_items_, [&](const std::string& item) {
                return folded.find(item) != std::string::npos;
            });
        }
        return known->second;
    }

  private:
    std::vector<std::string> folded_items_;
    std::unordered_map<std::string, bool> verdicts_;
};

// The elements of a merged list that can overlap `interval`, found by bisection (a merged
// list is sorted by start and, being disjoint, by end as well).
std::span<const Interval> candidates(const std::vector<Interval>& merged, Interval interval) {
    // first is the first element ending after the interval's start; last is the first starting at
    // or after its end. An element that only touches the interval is left out, since it shares no
    // time.
    const auto first = std::ranges::partition_point(
        merged, [&](const Interval& i) { return i.end <= interval.start; });
    const auto last = std::partition_point(
        first, merged.end(), [&](const Interval& i) { return i.start < interval.end; });
    return {first, last};
}

// Claimed time: disjoint intervals by start, touching ones joined.
class Claimed {
  public:
    // The input is sorted and disjoint, so each insertion is hinted at the end.
    explicit Claimed(const std::vector<Interval>& merged) {
        for (const Interval& i : merged) by_start_.emplace_hint(by_start_.end(), i.start, i.end);
    }

    // The parts of `piece` that no claimed interval covers, in order.
    std::vector<Interval> uncovered(Interval piece) const {
        std::vector<Interval> parts;
        // upper_bound finds the first start after piece.start, and the step back takes in a
        // predecessor that covers it. With claimed [10,20) and [30,40) and piece [15,35), the
        // cursor moves from 15 to 20, [20,30) is emitted, and the cursor then jumps to 40, so
        // [20,30) is all that is returned.
        auto it = by_start_.upper_bound(piece.start);
        if (it != by_start_.begin() && std::prev(it)->second > piece.start) --it;
        Instant cursor = piece.start;
        for (; it != by_start_.end() && it->first < piece.end; ++it) {
            if (cursor < it->first) parts.push_back({cursor, it->first});
            cursor = std::max(cursor, it->second);
        }
        if (cursor < piece.end) parts.push_back({cursor, piece.end});
        return parts;
    }

    // Joins with a predecessor reaching added.start, touching included, then swallows every
    // successor starting at or before the new end. Claiming [20,25) over [10,20) and [25,30)
    // leaves the single [10,30).
    void claim(Interval added) {
        auto it = by_start_.upper_bound(added.start);
        if (it != by_start_.begin()) {
            const auto before = std::prev(it);
            if (before->second >= added.start) {
                added.start = before->first;
                added.end = std::max(added.end, before->second);
                by_start_.erase(before);
            }
        }
        while (it != by_start_.end() && it->first <= added.end) {
            added.end = std::max(added.end, it->second);
            it = by_start_.erase(it);
        }
        by_start_.emplace(added.start, added.end);
    }

  private:
    std::map<Instant, Instant> by_start_;
};

// The id joins the bucket, the event's id text and the stretch's start in milliseconds; the start
// keeps apart several stretches cut from one event. No client is set here, so every entry starts
// as 'unknown'.
Entry new_entry(std::string_view bucket_id, const std::string& id_text, std::string_view day,
                Interval stretch, const std::string& app, const std::string& title) {
    const auto start_ms =
        std::chrono::duration_cast<milliseconds>(stretch.start.time_since_epoch()).count();
    Entry entry;
    entry.id = "aw:";
    entry.id.append(bucket_id).append(":").append(id_text).append(":").append(
        std::to_string(start_ms));
    entry.day = std::string(day);
    entry.start = stretch.start;
    entry.end = stretch.end;
    entry.app = first_chars(app, kMaxAppChars);
    entry.title = first_chars(title, kMaxTitleChars);
    entry.matchKind = "unknown";
    entry.activity = "work";
    entry.billable = true;
    entry.status = "pending";
    return entry;
}

}  // namespace

// Empty and inverted intervals are dropped first. Because of the <=, touching intervals join:
// [1,3), [3,5) and [7,7) give [1,5).
std::vector<Interval> merge_intervals(std::vector<Interval> intervals) {
    std::erase_if(intervals, [](const Interval& i) { return i.start >= i.end; });
    std::ranges::sort(intervals, [](const Interval& a, const Interval& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<Interval> merged;
    for (const Interval& i : intervals) {
        if (!merged.empty() && i.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, i.end);
        else
            merged.push_back(i);
    }
    return merged;
}

// Pieces come in the list's order, so a sorted, disjoint list gives sorted, disjoint pieces.
std::vector<Interval> intersect_intervals(Interval interval, std::span<const Interval> list) {
    std::vector<Interval> pieces;
    for (const Interval& other : list) {
        const Interval piece{std::max(interval.start, other.start),
                             std::min(interval.end, other.end)};
        if (piece.start < piece.end) pieces.push_back(piece);
    }
    return pieces;
}

// Ties on the timestamp are broken by comparing the id texts as strings, so '10' sorts before '9'.
bool event_order(const Event& a, const Event& b) {
    if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
    return a.id < b.id;
}

std::vector<Entry> build_segments(std::string_view window_bucket_id,
                                  const std::vector<Event>& window_events,
                                  const std::vector<Event>& afk_events, const Settings& settings,
                                  std::string_view day, Instant day_start, Instant day_end,
                                  Instant now, const std::vector<Entry>& settled_entries) {
    std::vector<Interval> active_spans;
    for (const Event& event : afk_events) {
        if (event.data.status != "not-afk") continue;
        if (const auto span = event_span(event)) active_spans.push_back(*span);
    }
    const std::vector<Interval> active = merge_intervals(std::move(active_spans));

    std::vector<Interval> import_spans;
    // An import window without an end runs up to now.
    for (const ImportWindow& window : settings.importWindows)
        import_spans.push_back({window.start, window.end.value_or(now)});
    const std::vector<Interval> import_time = merge_intervals(std::move(import_spans));

    // Only settled entries claim time up front, so new stretches never overlap them.
    std::vector<Interval> settled_spans;
    for (const Entry& entry : settled_entries)
        if (is_settled_entry(entry)) settled_spans.push_back({entry.start, entry.end});
    Claimed claimed(merge_intervals(std::move(settled_spans)));

    // Indices are sorted rather than the events, which are never copied; stable_sort keeps input
    // order among events equal in timestamp and id.
    std::vector<std::size_t> order(window_events.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return event_order(window_events[a], window_events[b]);
    });

    Filter excluded_apps(settings.excludedApps);
    Filter excluded_terms(settings.excludedTerms);
    const std::string unknown_app = "Unknown";
    const std::string no_title;
    const Instant clip_end = std::min(day_end, now);

    std::vector<Entry> entries;
    // Events are taken earliest first, and each claims what it yields, so a later overlapping
    // event only gets the time still left.
    for (const std::size_t index : order) {
        const Event& event = window_events[index];
        const std::string& app = event.data.app ? *event.data.app : unknown_app;
        const std::string& title = event.data.title ? *event.data.title : no_title;
        // Excluded events are skipped before any time is claimed, so an overlapping event that is
        // not excluded can still take their time.
        if (excluded_apps.excludes(app) || excluded_terms.excludes(title)) continue;

        const auto span = event_span(event);
        if (!span) continue;
        // Nothing before the day's start or after the earlier of the day's end and now is kept.
        const Interval clipped{std::max(span->start, day_start), std::min(span->end, clip_end)};
        if (clipped.start >= clipped.end) continue;

        // Each stretch lies in active time, inside an import window, and outside claimed time, in
        // that order of narrowing.
        for (const Interval& active_piece :
             intersect_intervals(clipped, candidates(active, clipped)))
            for (const Interval& piece :
                 intersect_intervals(active_piece, candidates(import_time, active_piece))) {
                for (const Interval& stretch : claimed.uncovered(piece)) {
                    if (std::chrono::duration_cast<milliseconds>(stretch.end - stretch.start) <
                        kMinStretch)
                        continue;
                    entries.push_back(
                        new_entry(window_bucket_id, event.id, day, stretch, app, title));
                    // Claiming at once keeps the later pieces of this event, and later events, off
                    // this stretch.
                    claimed.claim(stretch);
                }
            }
    }

    // A stable sort keeps entries with the same start in the order they were made.
    std::ranges::stable_sort(entries, {}, &Entry::start);
    return entries;
}

}  // namespace orvik
