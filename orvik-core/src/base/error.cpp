/*
 * Gives each Err a stable code text plus a Swedish and an English message, all kept in one
 * constexpr table. A compile-time check makes sure a row's position equals its enum value, so
 * app_error can look up a row directly by index. new_app_error builds an AppError from any three
 * texts, and app_error uses it for the table's rows.
 */
#include "orvik/error.hpp"

#include <array>
#include <utility>

namespace orvik {

namespace {

// One row of the table. The string_views point at literals, so a row owns nothing and can live in
// a constexpr array.
struct Message {
    Err which;
    // The text that goes into AppError's code. Two rows share "watchers_required"
    // (watchers_required and sync_watchers_required), so a code does not always map back to a
    // single Err.
    std::string_view code;
    std::string_view sv;
    std::string_view en;
};

// The one message table. Order follows the enum, checked below.
constexpr std::array kMessages = {
    Message{Err::storage, "storage",
            "Det gick inte att spara lokalt. Kontrollera ledigt utrymme och filbehörigheter.",
            "Could not save locally. Check free disk space and file permissions."},
    Message{Err::invalid_input, "invalid_input", "Kontrollera uppgifterna och försök igen.",
            "Check the details and try again."},
    Message{Err::demo_only, "demo_only", "Demoläget importerar ingen aktivitet.",
            "Demo mode does not import activity."},
    Message{Err::watchers_required, "watchers_required",
            "Starta både fönster- och inaktivitetsinsamling i ActivityWatch.",
            "Start both the window and idle watchers in ActivityWatch."},
    Message{Err::sync_watchers_required, "watchers_required",
            "ActivityWatch behöver både fönster- och inaktivitetsinsamling.",
            "ActivityWatch needs both window and idle watchers."},
    Message{Err::activitywatch_not_found, "activitywatch_not_found",
            "ActivityWatch kunde inte startas. Öppna det manuellt.",
            "Could not launch ActivityWatch. Open it manually."},
    Message{Err::invalid_time, "invalid_time",
            "Ange en avslutad period inom samma dag, med sluttid efter starttid.",
            "Enter a completed period within the same day, with the end after the start."},
    Message{Err::overlap, "overlap",
            "Perioden överlappar befintlig tid. Undanta den befintliga aktiviteten eller välj en "
            "ledig period.",
            "This overlaps an existing entry. Exclude the existing activity or choose an unused "
            "period."},
    Message{Err::ambiguous_time, "ambiguous_time",
            "Tiden är tvetydig vid sommar- eller vintertidsbytet. Välj en annan tid.",
            "That time is ambiguous at the daylight-saving transition. Choose a different time."},
    Message{Err::invalid_split, "invalid_split", "Välj en tidpunkt inne i perioden.",
            "Choose a time inside the period."},
    Message{Err::client_required, "client_required",
            "Välj en kund, ett projekt eller intern tid före godkännande.",
            "Choose a client, project, or internal time before approving."},
    Message{Err::invalid_client, "invalid_client",
            "Ange ett namn och sökord med minst tre bokstäver eller siffror.",
            "Enter a name and matching phrases containing at least three letters or numbers."},
    Message{Err::duplicate_client, "duplicate_client", "Namnet finns redan. Använd ett annat namn.",
            "That name already exists. Choose a different name."},
    Message{Err::activitywatch_offline, "activitywatch_offline",
            "ActivityWatch svarar inte. Starta ActivityWatch och försök igen.",
            "ActivityWatch is not responding. Start ActivityWatch and try again."},
    Message{Err::too_many_events, "too_many_events",
            "Dagen innehåller för mycket aktivitet för orvikimporten. Ingen delvis import har "
            "sparats.",
            "This day exceeds the orvik import limit. No partial import was saved."},
    Message{Err::not_connected, "not_connected", "Anslut ActivityWatch och starta importen först.",
            "Connect ActivityWatch and start importing first."},
    Message{Err::nothing_to_export, "nothing_to_export",
            "Det finns ingen godkänd tid att exportera för perioden.",
            "There are no approved entries to export for this period."},
};

// Yields true only when row i holds the Err whose underlying value is i. For example, with overlap
// at row 7, swapping it with invalid_time at row 6 makes the loop return false at i = 6.
constexpr bool table_in_enum_order() {
    for (std::size_t i = 0; i < kMessages.size(); ++i)
        if (std::to_underlying(kMessages[i].which) != i) return false;
    return true;
}
// Any reordering of the table breaks the build instead of quietly giving the wrong message for an
// error.
static_assert(table_in_enum_order(), "message table must follow the Err enum");

}  // namespace

AppError new_app_error(std::string error_code, std::string message_sv, std::string message_en) {
    // The parameters come in code, sv, en order, but AppError is built as sv, en, code. Both call
    // sites must keep to the parameter order.
    return AppError{std::move(message_sv), std::move(message_en), std::move(error_code)};
}

AppError app_error(Err which) {
    // std::array::at throws std::out_of_range for an Err whose value lies past the table's last
    // row.
    const Message& m = kMessages.at(std::to_underlying(which));
    // The views are copied into owned strings, so the returned AppError does not depend on the
    // table.
    return new_app_error(std::string(m.code), std::string(m.sv), std::string(m.en));
}

}  // namespace orvik
