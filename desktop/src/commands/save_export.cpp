// The blocking body of "save_export": the file is made under the lock, the dialog and the
// write happen after it is released, so the user may keep the dialog open while requests and
// the background import go on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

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

// Creates the file or replaces its whole contents with exactly these bytes; a private file is
// made (or, when it was there, left) readable and writable by the user alone.
bool write_file(const std::filesystem::path& path, const std::string& content, bool private_file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          private_file ? 0600 : 0666);
    if (fd < 0) return false;
    bool ok = !private_file || ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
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
    if (!write_file(*chosen, *content, export_kind->private_file)) {
        return orvik::fail(orvik::Err::storage);
    }
    return Json{{"saved", true}};
}

}  // namespace morvale
