// The connector check: which window bucket the import would read, whether an AFK bucket
// records the same host, and whether both are still being written. Each check starts from
// scratch; only a completed check replaces the buckets shown to the user.
#include "import/connector.hpp"

#include <algorithm>

#include "import/activitywatch.hpp"

namespace orvik {

namespace {

constexpr std::string_view kWindowType = "currentwindow";
constexpr std::string_view kAfkType = "afkstatus";

std::optional<std::string> choose_window_bucket(const std::vector<Bucket>& windows,
                                                const std::optional<std::string>& stored,
                                                const std::string& server_host) {
    const auto has_id = [&](const Bucket& b) { return b.id == *stored; };
    if (stored && std::ranges::any_of(windows, has_id)) return stored;
    const auto on_host = std::ranges::find(windows, server_host, &Bucket::hostname);
    if (on_host != windows.end()) return on_host->id;
    if (windows.size() == 1) return windows.front().id;
    return std::nullopt;
}

}  // namespace

std::vector<Bucket> window_buckets(const std::vector<Bucket>& buckets) {
    std::vector<Bucket> windows;
    std::ranges::copy_if(buckets, std::back_inserter(windows),
                         [](const Bucket& b) { return b.type == kWindowType; });
    return windows;
}

Status refresh_connector(Core& core) {
    ConnectorState& connector = core.connector;
    if (core.demo) {
        connector.state = "demo";
        return {};
    }
    auto listing = list_buckets(*core.http);
    if (!listing) {
        connector.state = "offline";
        return std::unexpected(std::move(listing).error());
    }

    std::vector<Bucket> windows = window_buckets(listing->buckets);
    const std::optional<std::string> chosen =
        choose_window_bucket(windows, core.settings.bucketId, listing->hostname);
    if (!chosen) {
        connector.state = "missing_window";
    } else {
        const std::string& host = std::ranges::find(windows, *chosen, &Bucket::id)->hostname;
        const auto afk = std::ranges::find_if(listing->buckets, [&](const Bucket& b) {
            return b.type == kAfkType && b.hostname == host;
        });
        if (afk == listing->buckets.end()) {
            connector.state = "missing_afk";
        } else {
            // A failed freshness request leaves "ready" with the previous buckets shown.
            connector.state = "ready";
            const Instant now = core.now();
            ORVIK_TRY_ASSIGN(const bool window_fresh, fetch_latest_event(*core.http, *chosen, now));
            bool fresh = window_fresh;
            if (fresh) {
                ORVIK_TRY_ASSIGN(const bool afk_fresh,
                                 fetch_latest_event(*core.http, afk->id, now));
                fresh = afk_fresh;
            }
            if (!fresh) connector.state = "stale";
        }
    }
    connector.buckets = std::move(windows);
    connector.selectedBucket = chosen;
    return {};
}

}  // namespace orvik
