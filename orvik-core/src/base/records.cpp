/*
 * Supplies the default settings and decides whether an entry is settled: edited, manual or no
 * longer "pending".
 */
#include "orvik/records.hpp"

namespace orvik {

// Fields not set here keep the defaults the Settings type gives them.
Settings default_settings() {
    Settings s;
    s.locale = "sv";
    s.timezone = "Europe/Stockholm";
    s.importEnabled = false;
    s.excludedApps = {"1Password", "Bitwarden", "Keychain Access", "Morvale", "ActivityWatch"};
    s.excludedTerms = {"Incognito", "Inkognito", "Private Browsing", "Privat surfning"};
    s.retentionDays = 14;
    return s;
}

bool is_settled_entry(const Entry& entry) {
    return entry.edited || entry.manual || entry.status != "pending";
}

}  // namespace orvik
