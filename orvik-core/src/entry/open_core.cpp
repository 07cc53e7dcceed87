/*
 * Opens the store, seeds a demo store that holds no entries, then purges by retention. A failing
 * step ends the open with its error.
 */
#include "orvik/open_core.hpp"

#include "actions/seed.hpp"
#include "store/store.hpp"

namespace orvik {

Result<std::unique_ptr<Core>> open_core(const std::filesystem::path& data_directory, bool demo,
                                        CoreOptions options) {
    ORVIK_TRY_ASSIGN(auto core, open_store(data_directory, demo, std::move(options)));
    if (demo) {
        ORVIK_TRY_ASSIGN(const auto entries, load_entries(*core));
        if (entries.empty()) ORVIK_TRY(seed_demo(*core));
    }
    ORVIK_TRY(purge_retention(*core));
    return core;
}

}  // namespace orvik
