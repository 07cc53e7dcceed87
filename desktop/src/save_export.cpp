// Placeholder until the export command is built; answers "invalid_input".
#include "commands.hpp"

namespace morvale {

Result<Json> run_save_export(const std::string&, const std::string&, const std::string&, bool,
                             const SaveDialog&, AppState&) {
    return orvik::fail(orvik::Err::invalid_input);
}

}  // namespace morvale
