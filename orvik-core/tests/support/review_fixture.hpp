#pragma once
// A real store in a temporary directory for the review and client actions (and their
// benchmark): pinned clock, predictable UUIDs, and direct ways to lay out rows and to read the
// whole store back for before/after comparisons.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/open_core.hpp"
#include "store/store.hpp"
#include "temp_store.hpp"

namespace orvik::testing {

class ReviewStore {
  public:
    // Opens a live store (or the demo store) in a fresh temporary directory; "now" is pinned.
    explicit ReviewStore(std::string_view now = "2025-11-15T12:00:00Z", bool demo = false);
    ~ReviewStore();
    ReviewStore(const ReviewStore&) = delete;
    ReviewStore& operator=(const ReviewStore&) = delete;

    Core& core() { return *core_; }
    const std::filesystem::path& directory() const { return directory_.path(); }

    // Writes the entries in one transaction, and the clients each as a new row, as stored.
    void put(const std::vector<Entry>& entries);
    void put(const std::vector<Client>& clients);
    // Replaces the remembered choices in memory and in the settings row.
    void remember(std::vector<ExactRule> rules);

    std::vector<Entry> entries();
    std::vector<Client> clients();
    Entry entry(std::string_view id);
    // Every row of every table as text, for "nothing changed" checks.
    std::string image();
    // Runs SQL on the store's own connection: triggers that make a chosen write fail.
    void exec_sql(std::string_view sql);

    // The UUIDs handed out so far come from this counter: ...-000000000001, -2, ...
    static std::string uuid(int n);

  private:
    TempDir directory_;
    std::unique_ptr<Core> core_;
};

// An untouched pending imported entry.
Entry pending_entry(std::string id, std::string day, std::string_view start, std::string_view end,
                    std::string app = "Chrome", std::string title = "");

Client make_client(std::string id, std::string name, std::vector<std::string> aliases = {},
                   bool archived = false);

}  // namespace orvik::testing
