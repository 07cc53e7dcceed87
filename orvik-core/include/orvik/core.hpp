#pragma once
// One open store: its SQLite file, its in-memory settings and connector state, and its HTTP
// client. No record but the settings and the connector state is kept in memory between
// operations. A Core is used by one thread at a time (the shell's lock); open_core.hpp opens
// one, dispatch.hpp runs an action on it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvik/http.hpp"
#include "orvik/records.hpp"
#include "orvik/sqlite.hpp"
#include "orvik/time.hpp"

namespace orvik {

// Seams for tests; production uses the defaults.
struct CoreOptions {
    std::string activitywatch_host = "127.0.0.1";
    int activitywatch_port = 5600;
    // The program that starts ActivityWatch, run directly (never through a shell).
    std::vector<std::string> launcher = default_launcher();
    Clock clock = system_now;
    std::function<std::string()> new_uuid = random_uuid_v4;

    static std::vector<std::string> default_launcher();
    static std::string random_uuid_v4();
};

struct Core {
    Settings settings;         // the authority; store_settings writes it whole
    ConnectorState connector;  // never stored
    std::string data_directory;
    std::unique_ptr<HttpClient> http;
    Database db;
    bool demo = false;
    CoreOptions options;

    Instant now() const { return options.clock(); }
};

inline constexpr const char* kLiveFileName = "orvik.sqlite3";
inline constexpr const char* kDemoFileName = "demo.sqlite3";

}  // namespace orvik
