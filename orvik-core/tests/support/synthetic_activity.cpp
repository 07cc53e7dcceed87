/*
 * Builds reproducible window and AFK events from a seeded std::mt19937, a client list whose names
 * and aliases recur in those titles, and a converter from FakeEvent to the importer's Event.
 * synthetic_activity draws its random numbers in a fixed order for each event, so the same
 * arguments and seed always give the same vectors, while reordering the draws changes every later
 * event.
 */
#include "synthetic_activity.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <string>

namespace orvik::testing {

namespace {

constexpr std::array kApps = {"Code",    "Firefox",           "Slack", "Terminal",
                              "Finder",  "Microsoft Outlook", "Zoom",  "Numbers",
                              "Keynote", "Google Chrome",     "Notes", "Bitwarden"};

constexpr std::array kTitles = {
    "segments.cpp — orvik — Visual Studio Code",
    "Offert Acme AB Q3.pdf",
    "acme-projekt | Acme AB – Slack",
    "~/src/orvik: ninja -C build",
    "Inkorg – anna.svensson@example.se — Fjordkonsult: faktura mars",
    "Privat surfning – Nordsjö Bygg – ritningar",
    "Standup Nordsjö Bygg — Zoom",
    "Budget 2025 — Åkerö Bygg",
    "",
    "Pull request #1284: Fix the day bounds at the DST change · morvale/orvik",
    "Studio North — moodboard.key",
    "Untitled",
};

}  // namespace

SyntheticActivity synthetic_activity(Instant from, Instant to, std::size_t count,
                                     std::int64_t first_id, std::uint32_t seed) {
    using std::chrono::duration;
    using std::chrono::duration_cast;
    // Seeded here and used only by this call, so the output depends on the arguments alone.
    std::mt19937 random(seed);
    const double span = duration<double>(to - from).count();
    // With count zero the step is not finite, but the loop then runs no times and both vectors
    // stay empty.
    const double step = span / static_cast<double>(count);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    SyntheticActivity activity;
    activity.windows.reserve(count);
    activity.afks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Event i starts somewhere in the first half of its slot of width step: with step 60 s, i
        // 10 and a draw of 0.4, at is 10.2 × 60 = 612 s after from.
        const double at = (static_cast<double>(i) + unit(random) * 0.5) * step;
        const Instant start = from + duration_cast<Instant::duration>(duration<double>(at));
        // Mostly back to back, now and then overlapping the next event or two.
        const double length = std::min(300.0, step * (0.3 + 2.2 * unit(random)));
        // The length above spans 0.3 to 2.5 slots, capped at 300 s (18 to 150 s when step is 60
        // s). App and title come from raw generator output modulo the list size, app drawn first
        // since the declarators run in order.
        const std::size_t app = random() % kApps.size(), title = random() % kTitles.size();
        // Window event i and AFK event i share the id first_id + i.
        activity.windows.push_back({first_id + static_cast<std::int64_t>(i), start, length,
                                    Json{{"app", kApps[app]}, {"title", kTitles[title]}}});

        // Away for a quarter of every two hours.
        const double hour_part = std::fmod(at, 7200.0);
        // The cycle counts from `from`, not from the wall clock: offsets 5400 to 7200 s within
        // each 7200 s are away, so at 6000 s the event is "afk" and at 612 s "not-afk".
        const bool away = hour_part >= 5400.0;
        // AFK events last 180 to 400 s whatever the step.
        activity.afks.push_back({first_id + static_cast<std::int64_t>(i), start,
                                 180.0 + 220.0 * unit(random),
                                 Json{{"status", away ? "afk" : "not-afk"}}});
    }
    return activity;
}

std::vector<Client> synthetic_clients() {
    std::vector<Client> clients = {
        {"acme", "Acme AB", "#ff0000", {"Acme", "acme-projekt"}, false},
        {"nordsjo", "Nordsjö Bygg", "#00ff00", {"Nordsjo"}, false},
        {"fjord", "Fjordkonsult", "#0000ff", {}, false},
        {"akero", "Åkerö Bygg", "#ffff00", {"Akero"}, false},
        {"studio", "Studio North", "#00ffff", {"moodboard"}, false},
    };
    // Adds 25 fillers; those with i divisible by 5 (0, 5, 10, 15, 20) are archived, giving 30
    // clients of which 5 are archived.
    for (int i = 0; i < 25; ++i)
        clients.push_back({"filler-" + std::to_string(i),
                           "Filler client " + std::to_string(i),
                           "#888888",
                           {"filler alias " + std::to_string(i)},
                           i % 5 == 0});
    return clients;
}

std::vector<Event> to_events(const std::vector<FakeEvent>& events) {
    std::vector<Event> out;
    out.reserve(events.size());
    // Yields a value only when data is an object holding key as a string; otherwise that field of
    // EventData stays empty.
    const auto text = [](const Json& data, const char* key) -> std::optional<std::string> {
        if (!data.is_object() || !data.contains(key) || !data[key].is_string()) return std::nullopt;
        return data[key].get<std::string>();
    };
    for (const FakeEvent& e : events)
        out.push_back(Event{e.id.dump(), e.timestamp, e.duration,
                            EventData{text(e.data, "app"), text(e.data, "title"),
                                      text(e.data, "status")}});
    return out;
}

}  // namespace orvik::testing
