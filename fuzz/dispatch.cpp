// dispatch_action on a temporary live or demo store with any name and any payload. Input: a
// first byte choosing the store, the action's name up to the first line feed, then the payload
// as the page channel reads it. An exception out of the dispatcher ends the run, as it would
// break the shell's lock.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "commands/message.hpp"
#include "fuzz_stores.hpp"
#include "orvik/dispatch.hpp"

namespace {

struct Stores {
    morvale::fuzz::FuzzDirectory directory;
    std::unique_ptr<orvik::Core> live = open(false);
    std::unique_ptr<orvik::Core> demo = open(true);

    std::unique_ptr<orvik::Core> open(bool demo_store) {
        auto core = orvik::open_core(directory.path(), demo_store, directory.options());
        if (!core) std::abort();
        return std::move(*core);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Stores stores;
    if (size == 0) return 0;
    const bool demo = (data[0] & 1) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto end = rest.find('\n');
    const std::string_view name = rest.substr(0, end);
    const std::string_view payload_text =
        end == std::string_view::npos ? std::string_view("null") : rest.substr(end + 1);
    const auto payload = morvale::parse_message(payload_text);
    if (!payload) return 0;
    const auto reply = orvik::dispatch_action(demo ? *stores.demo : *stores.live, name, *payload);
    if (!reply && reply.error().error_code.empty()) std::abort();
    return 0;
}
