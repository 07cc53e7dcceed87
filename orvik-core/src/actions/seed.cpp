/*
 * Builds the demo store's content. It wipes the tables and resets the settings. For each recent
 * weekday it turns the nine kDemoRows into entries placed at that day's start in kDemoZone, runs
 * the client suggestion on each with no exact rules, and marks entries from earlier days that got
 * a client as approved. Clients and entries are then inserted in one transaction, after which the
 * connector state and the settings are stored.
 */
#include "actions/seed.hpp"

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_forms.hpp"
#include "import/matching.hpp"

namespace orvik {

namespace {

constexpr const char* kWipeDemo =
    "DELETE FROM entries; DELETE FROM clients; DELETE FROM settings; DELETE FROM feedback; "
    "DELETE FROM review_time;";
constexpr const char* kInsertClient = "INSERT INTO clients(id,payload) VALUES(?1,?2)";

// The demo's days are reckoned in this zone whatever the settings say.
constexpr std::string_view kDemoZone = "Europe/Stockholm";
constexpr int kDemoDays = 5;
constexpr std::string_view kApprovedDescription = "Projektarbete";

// Reserved example domains (RFC 2606), so the demo never names a real site.
constexpr std::string_view kNorthDomain = "studionorth.example";
constexpr std::string_view kLumaDomain = "lumadesign.example";

struct DemoRow {
    std::string_view app;
    std::string_view title;  // empty: the Luma domain alias, see demo_title
    int start_minutes;
    int end_minutes;
    std::string_view activity;
};

// Minutes since the day's start; at(8, 45) is 525.
constexpr int at(int hours, int minutes) {
    return hours * 60 + minutes;
}

// Times are minutes after the day's start; the gaps between rows, such as 12:00 to 13:00, stay
// untracked.
constexpr std::array<DemoRow, 9> kDemoRows = {{
    {"Google Chrome", "Projektplan - Studio North - Google Docs", at(8, 45), at(9, 35),
     "documents"},
    {"Google Chrome", "Studio North - Figma", at(9, 35), at(10, 15), "work"},
    {"Microsoft Excel", "Budget Q4 - Bageriet.xlsx", at(10, 25), at(11, 10), "documents"},
    {"Mail", "Re: Underlag - Bageriet", at(11, 10), at(11, 40), "communication"},
    {"Google Chrome", "Inkorg - Gmail", at(11, 40), at(12, 0), "communication"},
    {"Google Chrome", "Luma Design - Google Drive", at(13, 0), at(13, 50), "documents"},
    {"Safari", "", at(13, 50), at(14, 30), "work"},
    {"Google Chrome", "Research - Google Sök", at(14, 40), at(15, 10), "work"},
    {"Pages", "Förslag - Studio North.pages", at(15, 10), at(16, 0), "documents"},
}};

std::vector<Client> demo_clients() {
    return {
        Client{"demo-north",
               "Studio North",
               "#b7b0d5",
               {"Studio North", std::string(kNorthDomain)},
               false},
        Client{"demo-bageriet", "Bageriet", "#d8b49c", {"Bageriet"}, false},
        Client{"demo-luma",
               "Luma Design",
               "#b2c3ae",
               {"Luma Design", std::string(kLumaDomain)},
               false},
    };
}

std::string demo_title(const DemoRow& row, const std::vector<Client>& clients) {
    if (!row.title.empty()) return std::string(row.title);
    // Index 2 is the Luma client and alias 1 its domain, so an empty-titled row gets a title that
    // contains that client's domain alias.
    return clients[2].aliases[1] + " - Projektöversikt";
}

// Today and the weekdays before it, skipping Saturdays and Sundays, newest first.
std::vector<std::chrono::year_month_day> demo_days(std::chrono::year_month_day today) {
    using std::chrono::days;
    using std::chrono::sys_days;
    std::vector<std::chrono::year_month_day> chosen;
    sys_days day{today};
    // Walks back one day at a time from today, so today counts only when it is a weekday; on a
    // Sunday the first chosen day is the Friday before.
    while (static_cast<int>(chosen.size()) < kDemoDays) {
        const std::chrono::weekday weekday{day};
        if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday)
            chosen.emplace_back(day);
        day -= days{1};
    }
    return chosen;
}

Entry demo_entry(const std::string& day, std::size_t row_number, Instant midnight,
                 const std::vector<Client>& clients) {
    const DemoRow& row = kDemoRows[row_number];
    Entry entry;
    // The id joins the day and the row index, so it is unique per day and row and the same on
    // every seeding of that day.
    entry.id = "demo-" + day + "-" + std::to_string(row_number);
    entry.day = day;
    entry.start = midnight + std::chrono::minutes{row.start_minutes};
    entry.end = midnight + std::chrono::minutes{row.end_minutes};
    entry.app = std::string(row.app);
    entry.title = demo_title(row, clients);
    // Starts with no client; seed_demo runs suggest_client on the entry afterwards.
    entry.matchKind = "unknown";
    entry.activity = std::string(row.activity);
    entry.billable = true;
    entry.status = "pending";
    return entry;
}

Status insert_client(Database& db, const Client& client) {
    ORVIK_TRY_ASSIGN(const std::string payload, encode_client(client));
    ORVIK_TRY_ASSIGN(Statement statement, Statement::prepare(db, kInsertClient));
    ORVIK_TRY(statement.bind_text(1, client.id));
    ORVIK_TRY(statement.bind_text(2, payload));
    return statement.run();
}

}  // namespace

Status seed_demo(Core& core) {
    // A Core that is not the demo store is refused before anything is wiped.
    if (!core.demo) return fail(Err::invalid_input);
    // Statement by statement, outside the seed's transaction: a failure part-way leaves the
    // tables before it empty, and the next open finds no entry and seeds again.
    ORVIK_TRY(exec(core.db, kWipeDemo));
    core.settings = default_settings();

    const auto today = parse_day(today_in_zone(core.now()));
    // An unparsable day fails with invalid_input after the wipe has already run.
    if (!today) return fail(Err::invalid_input);
    const std::vector<Client> clients = demo_clients();

    std::vector<Entry> entries;
    const auto days = demo_days(*today);
    for (std::size_t index = 0; index < days.size(); ++index) {
        const std::string day = format_day(days[index]);
        // The bounds come from kDemoZone, so row minutes are added to that zone's start of the
        // day.
        ORVIK_TRY_ASSIGN(const DayBounds bounds, day_bounds(day, kDemoZone));
        for (std::size_t row = 0; row < kDemoRows.size(); ++row) {
            Entry entry = demo_entry(day, row, bounds.start, clients);
            // An empty rule list, so only the demo clients themselves can produce a suggestion.
            suggest_client(entry, clients, {});
            // Today stays to be reviewed; the earlier days look already reviewed.
            if (index != 0 && entry.clientId) {
                entry.status = "approved";
                entry.description = std::string(kApprovedDescription);
            }
            entries.push_back(std::move(entry));
        }
    }

    ORVIK_TRY_ASSIGN(Transaction transaction, Transaction::begin(core.db));
    // Plain inserts depend on the wipe above having emptied the clients table.
    for (const Client& client : clients) ORVIK_TRY(insert_client(core.db, client));
    for (const Entry& entry : entries) ORVIK_TRY(save_entry(core.db, entry));
    ORVIK_TRY(transaction.commit());

    // The settings are stored after the commit in a separate write, so a failure there leaves the
    // clients and entries stored.
    core.connector.state = "demo";
    return store_settings(core);
}

}  // namespace orvik
