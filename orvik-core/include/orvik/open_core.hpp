#pragma once
// Opening a store as the shell does: the store's file, then the demo seed and the retention
// purge, which sit above the store.

#include <filesystem>
#include <memory>

#include "orvik/core.hpp"
#include "orvik/error.hpp"

namespace orvik {

// Creates the directory (mode 0700) and the file (mode 0600), runs the schema batch, reads the
// settings, seeds an empty demo store and purges. "storage" (or the seed's error) on failure;
// files made before the failing step remain.
Result<std::unique_ptr<Core>> open_core(const std::filesystem::path& data_directory, bool demo,
                                        CoreOptions options = {});

}  // namespace orvik
