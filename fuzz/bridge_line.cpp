// The bridge's reading of one input line on temporary stores: every line gets exactly one
// reply line, a JSON object with the id and either "ok" or "error". The save dialog's stand-in
// always chooses a file inside the temporary directory, whatever "savePath" says.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "commands/bridge_line.hpp"
#include "fuzz_stores.hpp"

namespace {

struct Bridge {
    morvale::fuzz::FuzzDirectory directory;
    std::shared_ptr<morvale::AppState> state = open();

    std::shared_ptr<morvale::AppState> open() {
        auto opened = morvale::open_stores(directory.path(), directory.options());
        if (!opened) std::abort();
        return *opened;
    }

    morvale::SaveDialog dialog() const {
        return [this](const std::string&,
                      const morvale::SaveFilter&) -> std::optional<std::filesystem::path> {
            return directory.path() / "export";
        };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bridge bridge;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\n'));  // the bridge hands on one line at a time
    const std::string reply = morvale::answer_line(
        line, *bridge.state, [](const morvale::Json&) { return bridge.dialog(); });
    const auto read = orvik::Json::parse(reply, nullptr, false);
    if (!read.is_object() || !read.contains("id") || read.size() != 2 ||
        read.contains("ok") == read.contains("error"))
        std::abort();
    return 0;
}
