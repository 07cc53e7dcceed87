// The blocking body of "save_export": the file is made under the lock, the dialog and the
// write happen after it is released, so the user may keep the dialog open while requests and
// the background import go on. The file is replaced all or nothing: a failed save leaves the
// previous export as it was.
#include <array>
#include <string_view>

#include "commands/atomic_file.hpp"
#include "commands/commands.hpp"

namespace morvale {

namespace {

struct ExportKind {
    std::string_view kind;
    std::string_view action;
    std::string_view filter;  // both the filter's name and its one extension
    bool private_file;        // readable by the user alone: it holds every title and note
};

constexpr std::array<ExportKind, 3> kKinds = {{
    {"csv", "export_csv", "csv", false},
    {"report", "export_report", "json", false},
    {"backup", "export_backup", "json", true},
}};

const ExportKind* find_kind(std::string_view kind) {
    for (const ExportKind& entry : kKinds)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

const std::string* text_member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

}  // namespace

Result<Json> run_save_export(const std::string& kind, const std::string& from,
                             const std::string& to, bool demo, const SaveDialog& dialog,
                             AppState& state) {
    const ExportKind* export_kind = find_kind(kind);
    if (!export_kind) return orvik::fail(orvik::Err::invalid_input);

    const Json payload = {{"from", from}, {"to", to}};
    const std::string action(export_kind->action);
    const Result<Json> file = state.with_core(
        demo, [&](orvik::Core& core) { return orvik::dispatch_action(core, action, payload); });
    if (!file) return std::unexpected(file.error());

    const std::string* filename = text_member(*file, "filename");
    if (!filename) return orvik::fail(orvik::Err::invalid_input);

    const std::string filter(export_kind->filter);
    const std::optional<std::filesystem::path> chosen =
        dialog(*filename, SaveFilter{filter, {filter}});
    if (!chosen) return Json{{"cancelled", true}};
    if (chosen->empty()) return orvik::fail(orvik::Err::invalid_input);

    const std::string* content = text_member(*file, "content");
    if (!content) return orvik::fail(orvik::Err::invalid_input);
    if (!replace_file(*chosen, *content, export_kind->kind, export_kind->private_file)) {
        return orvik::fail(orvik::Err::storage);
    }
    return Json{{"saved", true}};
}

}  // namespace morvale
