#pragma once
// The records the core keeps and exchanges. Plain values, copied freely; their JSON forms are
// in json_forms.hpp. Field order is declaration order, which the payload texts follow.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvik/time.hpp"

namespace orvik {

// One time entry of a day.
struct Entry {
    std::string id;
    std::string day;  // "%Y-%m-%d" in the settings' zone
    Instant start{};
    Instant end{};
    std::string app;
    std::string title;
    std::optional<std::string> clientId;           // a Client id, "internal", or unassigned
    std::optional<std::string> suggestedClientId;  // proposed by the matching
    std::string matchKind;      // "alias" | "remembered" | "ambiguous" | "unknown" | "manual"
    std::string matchEvidence;  // why the matching proposed what it did; empty when nothing
    std::string description;
    std::string activity;  // "work" | "documents" | "communication" | "meeting" | "admin"
    bool billable = false;
    std::string status;  // "pending" | "approved" | "ignored"
    bool edited = false;
    bool manual = false;
    bool groupBreak = false;

    bool operator==(const Entry&) const = default;
};

// A client or project. Archived clients stay stored but the matching passes them over.
struct Client {
    std::string id;
    std::string name;
    std::string color;
    std::vector<std::string> aliases;
    bool archived = false;

    bool operator==(const Client&) const = default;
};

// The user's rating and note for one day.
struct Feedback {
    std::string day;
    std::uint8_t rating = 0;
    std::string note;

    bool operator==(const Feedback&) const = default;
};

// A remembered choice: this application and window title select this client.
struct ExactRule {
    std::string app;
    std::string title;
    std::string clientId;

    bool operator==(const ExactRule&) const = default;
};

// A period during which import was switched on; open while end is none.
struct ImportWindow {
    Instant start{};
    std::optional<Instant> end;

    bool operator==(const ImportWindow&) const = default;
};

// The one settings record of a store.
struct Settings {
    std::string locale;
    std::string timezone;
    bool importEnabled = false;
    std::vector<ImportWindow> importWindows;
    std::optional<std::string> bucketId;
    std::vector<std::string> excludedApps;
    std::vector<std::string> excludedTerms;
    std::int64_t retentionDays = 0;
    std::optional<Instant> orvikStartedAt;
    std::optional<Instant> lastSyncAt;
    std::vector<ExactRule> exactRules;

    bool operator==(const Settings&) const = default;
};

// One ActivityWatch bucket as the server lists it.
struct Bucket {
    std::string id;
    std::string hostname;
    std::string type;

    bool operator==(const Bucket&) const = default;
};

// The state of the ActivityWatch connection; in memory only, never stored.
struct ConnectorState {
    std::string state = "unchecked";  // "unchecked" | "ready" | "missing_afk" | "missing_window"
                                      // | "stale" | "offline" | "demo"
    std::vector<Bucket> buckets;      // window buckets of the last listing, by id
    std::optional<std::string> selectedBucket;
    std::uint64_t lastImportCount = 0;
    bool missingTitles = false;

    bool operator==(const ConnectorState&) const = default;
};

// The measurements of one day.
struct DayMetrics {
    std::string day;
    double trackedSeconds = 0;
    double suggestedSeconds = 0;
    double approvedSeconds = 0;
    double reviewedSuggestionSeconds = 0;
    double correctSuggestionSeconds = 0;
    double manualSeconds = 0;
    double unknownSeconds = 0;
    double reviewSeconds = 0;
    std::uint64_t corrections = 0;
    std::uint64_t entryCount = 0;
    std::optional<std::uint8_t> rating;

    bool operator==(const DayMetrics&) const = default;
};

// The reply of the snapshot action for one day.
struct Snapshot {
    std::vector<Client> clients;
    std::vector<Entry> entries;
    Settings settings;
    ConnectorState connector;
    std::vector<DayMetrics> metrics;
    std::optional<Feedback> feedback;
    bool demo = false;
    std::string dataDirectory;
};

// The Settings of a store without a settings row, and of the demo reset.
Settings default_settings();

// Edited, manual or not pending: the suggestion never changes it, the import never deletes it
// and new imported time never overlaps it.
bool is_settled_entry(const Entry& entry);

}  // namespace orvik
